// Digests, block-cipher MACs under a session key and HMACs, in one step or
// in parts, and an HMAC under a key given in clear. Where the arguments fix
// the result's size (a known hash id, a MAC, an HMAC once hmacInit chose its
// length) a size query or a short buffer is answered on the host, so it
// consumes no data on the token.
#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"

using namespace cosapi::skf;

namespace {

// Size of every block-cipher MAC result. mac and macFinal pass it to keyedResult as the known
// size, so the host answers a MAC size query without asking the token.
constexpr size_t kMacLength = 16;

// Result size for a hash id: 20 bytes for SGD_SHA1 and 32 for any other id. Every caller here
// first checks the id with hashCode, so the 32 applies only to the other ids of that table.
size_t digestLength(uint32_t hashAlgId) { return hashAlgId == SGD_SHA1 ? 20 : 32; }

// A MAC or HMAC step on a session key: the key reference and the data
// (when there is some), the result by the reply-copy rule; with a known
// size (non-zero) a size query is answered on the host.
uint32_t keyedResult(TokenLink &link, void *handle, void *context, unsigned char ins, unsigned short appId,
                     unsigned short containerId, unsigned short sessionKey, const unsigned char *data, size_t length,
                     size_t le, unsigned char *out, size_t *outLength) {
    CommandData field;
    // The key reference always leads the field, so appId, containerId and sessionKey reach the
    // token before any data bytes.
    keyReference(field, appId, containerId, sessionKey);
    // Data is appended only when the pointer is non-null and the length is non-zero. A macFinal
    // with a null or empty last part therefore sends the key reference alone.
    if (data && length != 0) field.bytes(data, length);
    // le serves as the Apdu's expected length and as the known size for sendForData. A le of 0
    // leaves the result size to the token's reply.
    return sendForData(link, handle, context, Apdu(ins).with(field).expect(le), le, out, outLength);
}

// A MAC or HMAC update: the key reference and the data.
uint32_t keyedUpdate(TokenLink &link, void *handle, void *context, unsigned char ins, unsigned short appId,
                     unsigned short containerId, unsigned short sessionKey, const unsigned char *data, size_t length) {
    // Unlike keyedResult, a null pointer is refused here even with length 0, so every update sends
    // a data part after the key reference.
    if (!data) return COSAPI_ARGUMENTBAD;
    CommandData field;
    keyReference(field, appId, containerId, sessionKey);
    field.bytes(data, length);
    // sendOnly takes no reply data; the caller gets only the status.
    return sendOnly(link, handle, context, Apdu(ins).with(field));
}

}  // namespace

// ---- digests -----------------------------------------------------------------------------

namespace {

// Shared by digestInit and digestInit_v2. code is the token's hash code from hashCode, sent as P2
// with P1 0.
uint32_t initDigest(TokenLink &link, void *handle, void *context, unsigned char code, uint32_t pubKeyBits,
                    const unsigned char *pubKey, size_t pubKeyLength, const unsigned char *userId,
                    size_t userIdLength) {
    // With a public key and a signer id an SM3 digest starts with Z; without
    // either the data field is empty.
    CommandData data;
    if (pubKey && userId) {
        // Z inputs: key bits u32, key bytes, id length u32, id bytes. pubKeyLength is sent as
        // given and is not compared with pubKeyBits here.
        data.u32(pubKeyBits).bytes(pubKey, pubKeyLength).u32(userIdLength).bytes(userId, userIdLength);
    }
    return sendOnly(link, handle, context, Apdu(SKF_INS_DIGEST_INIT, 0x00, code).with(data));
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::digestInit(void *handle, void *context, uint32_t hashAlgId, uint32_t pubKeyBits,
                                            const unsigned char *pubKey, size_t pubKeyLength,
                                            const unsigned char *userId, size_t userIdLength) {
    // Every entry point checks ready() before its arguments, so a not-ready state is reported even
    // when the arguments are also bad.
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char code = 0;
    // An id outside the hashCode table is refused before anything is sent.
    if (!hashCode(hashAlgId, &code)) return COSAPI_ARGUMENTBAD;
    return initDigest(link(), handle, context, code, pubKeyBits, pubKey, pubKeyLength, userId, userIdLength);
}

uint32_t SKFAPI_CommandTemplate::digestInit_v2(void *handle, void *context, uint32_t hashAlgId,
                                               uint32_t pubKeyBits, const unsigned char *pubKey,
                                               size_t pubKeyLength, const unsigned char *userId,
                                               size_t userIdLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char code = 0;
    // The second form refuses SGD_SHA1 even though hashCode maps it. Every other id is handled
    // exactly as in digestInit.
    if (hashAlgId == SGD_SHA1 || !hashCode(hashAlgId, &code)) return COSAPI_ARGUMENTBAD;
    return initDigest(link(), handle, context, code, pubKeyBits, pubKey, pubKeyLength, userId, userIdLength);
}

uint32_t SKFAPI_CommandTemplate::digest(void *handle, void *context, uint32_t hashAlgId, const unsigned char *data,
                                        size_t length, unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char code = 0;
    // outLength is required even for a size query, and a null data pointer is refused even with
    // length 0.
    if (!outLength || !data || !hashCode(hashAlgId, &code)) return COSAPI_ARGUMENTBAD;
    CommandData field;
    field.bytes(data, length);
    // The Apdu sets no expected length. The digest length goes only to sendForData, so with
    // SGD_SHA1 (20) a 16-byte buffer is answered on the host as too short.
    return sendForData(link(), handle, context, Apdu(SKF_INS_DIGEST).with(field), digestLength(hashAlgId), out,
                         outLength);
}

uint32_t SKFAPI_CommandTemplate::digestUpdate(void *handle, void *context, const unsigned char *data,
                                              size_t length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // An update carries no hash id. The token continues whatever digest the last init started.
    if (!data) return COSAPI_ARGUMENTBAD;
    CommandData field;
    field.bytes(data, length);
    return sendOnly(link(), handle, context, Apdu(SKF_INS_DIGEST_UPDATE).with(field));
}

uint32_t SKFAPI_CommandTemplate::digestFinal(void *handle, void *context, uint32_t hashAlgId,
                                             const unsigned char *data, size_t length, unsigned char *out,
                                             size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char code = 0;
    // digestFinal checks its data with present, the same check initMac applies to its IV, instead
    // of digest's plain null test.
    if (!outLength || !hashCode(hashAlgId, &code) || !present(data, length)) return COSAPI_ARGUMENTBAD;
    CommandData field;
    field.bytes(data, length);
    // Same size rule as digest: the result length comes from the hash id given to this call, not
    // from the one given at init.
    return sendForData(link(), handle, context, Apdu(SKF_INS_DIGEST_FINAL).with(field), digestLength(hashAlgId),
                         out, outLength);
}

// ---- MACs -----------------------------------------------------------------------------------

namespace {

// firstForm picks macInit's layout (padding as a flag, then feedback bits) over macInit_v2's (the
// raw padding type alone).
uint32_t initMac(TokenLink &link, void *handle, void *context, bool firstForm, unsigned short appId,
                 unsigned short containerId, unsigned short sessionKey, uint32_t algId, const unsigned char *iv,
                 size_t ivLength, uint32_t paddingType, uint32_t feedbackBits) {
    // An IV length without its IV would announce bytes that never come.
    if (!present(iv, ivLength)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    keyReference(data, appId, containerId, sessionKey);
    // The IV length goes as a u16 right before the IV bytes, after the key reference and the
    // algorithm id.
    data.u32(algId).u16(ivLength).bytes(iv, ivLength);
    if (firstForm) {
        // Any non-zero paddingType is sent as 1, e.g. 2 becomes 1, followed by the feedback bit
        // count.
        data.u32(paddingType != 0 ? 1 : 0).u32(feedbackBits);
    } else {
        // The second form sends paddingType unchanged and has no feedback field.
        data.u32(paddingType);
    }
    return sendOnly(link, handle, context, Apdu(SKF_INS_MAC_INIT).with(data));
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::macInit(void *handle, void *context, unsigned short appId,
                                         unsigned short containerId, unsigned short sessionKey, uint32_t algId,
                                         const unsigned char *iv, size_t ivLength, uint32_t paddingType,
                                         uint32_t feedbackBits) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return initMac(link(), handle, context, true, appId, containerId, sessionKey, algId, iv, ivLength, paddingType,
                   feedbackBits);
}

uint32_t SKFAPI_CommandTemplate::macInit_v2(void *handle, void *context, unsigned short appId,
                                            unsigned short containerId, unsigned short sessionKey, uint32_t algId,
                                            const unsigned char *iv, size_t ivLength, uint32_t paddingType) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The 0 is never sent, because the second form drops the feedback field.
    return initMac(link(), handle, context, false, appId, containerId, sessionKey, algId, iv, ivLength, paddingType,
                   0);
}

uint32_t SKFAPI_CommandTemplate::mac(void *handle, void *context, unsigned short appId, unsigned short containerId,
                                     unsigned short sessionKey, const unsigned char *data, size_t length,
                                     unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // data must be non-null, but a length of 0 passes and sends the key reference alone.
    if (!outLength || !data) return COSAPI_ARGUMENTBAD;
    return keyedResult(link(), handle, context, SKF_INS_MAC, appId, containerId, sessionKey, data, length,
                       kMacLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::macUpdate(void *handle, void *context, unsigned short appId,
                                           unsigned short containerId, unsigned short sessionKey,
                                           const unsigned char *data, size_t length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return keyedUpdate(link(), handle, context, SKF_INS_MAC_UPDATE, appId, containerId, sessionKey, data, length);
}

uint32_t SKFAPI_CommandTemplate::macFinal(void *handle, void *context, unsigned short appId,
                                          unsigned short containerId, unsigned short sessionKey,
                                          const unsigned char *data, size_t length, unsigned char *out,
                                          size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // data may be null here, so the last part of a MAC is optional.
    if (!outLength) return COSAPI_ARGUMENTBAD;
    return keyedResult(link(), handle, context, SKF_INS_MAC_FINAL, appId, containerId, sessionKey, data, length,
                       kMacLength, out, outLength);
}

// ---- HMACs ----------------------------------------------------------------------------------

uint32_t SKFAPI_CommandTemplate::hmacInit(void *handle, void *context, unsigned short appId,
                                          unsigned short containerId, unsigned short sessionKey, uint32_t hashAlgId) {
    uint32_t rc = ready();
    // Unlike the other methods here, rc is reused for the init's own status, which decides whether
    // m_hmacLen changes.
    if (rc != COSAPI_OK) return rc;
    uint64_t length = 0;
    // checkHashAlg both checks the id and yields the HMAC length into length. Any failure is
    // reported as COSAPI_ARGUMENTBAD, not as checkHashAlg's own code.
    if (checkHashAlg(hashAlgId, length) != COSAPI_OK) return COSAPI_ARGUMENTBAD;
    CommandData data;
    keyReference(data, appId, containerId, sessionKey);
    // The raw 32-bit hash id goes out, not the one-byte hashCode the digests use.
    data.u32(hashAlgId);
    rc = sendOnly(link(), handle, context, Apdu(SKF_INS_HMAC_INIT).with(data));
    // The length of the HMACs to come changes only once the token took the init.
    if (rc == COSAPI_OK) m_hmacLen = length;
    return rc;
}

uint32_t SKFAPI_CommandTemplate::hmac(void *handle, void *context, unsigned short appId, unsigned short containerId,
                                      unsigned short sessionKey, const unsigned char *data, size_t length,
                                      unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!outLength || !data) return COSAPI_ARGUMENTBAD;
    // m_hmacLen belongs to this object, not to the session key. hmac and hmacFinal use the length
    // from the latest accepted hmacInit on this object, whatever key they name.
    return keyedResult(link(), handle, context, SKF_INS_HMAC, appId, containerId, sessionKey, data, length,
                       static_cast<size_t>(m_hmacLen), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::hmacUpdate(void *handle, void *context, unsigned short appId,
                                            unsigned short containerId, unsigned short sessionKey,
                                            const unsigned char *data, size_t length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Same key-reference-plus-data update as macUpdate, sent with the HMAC update instruction.
    return keyedUpdate(link(), handle, context, SKF_INS_HMAC_UPDATE, appId, containerId, sessionKey, data, length);
}

uint32_t SKFAPI_CommandTemplate::hmacFinal(void *handle, void *context, unsigned short appId,
                                           unsigned short containerId, unsigned short sessionKey,
                                           const unsigned char *data, size_t length, unsigned char *out,
                                           size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Unlike macFinal, a null last part is refused here.
    if (!outLength || !data) return COSAPI_ARGUMENTBAD;
    return keyedResult(link(), handle, context, SKF_INS_HMAC_FINAL, appId, containerId, sessionKey, data, length,
                       static_cast<size_t>(m_hmacLen), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extHMAC(void *handle, void *context, uint32_t hashAlgId, const unsigned char *key,
                                         size_t keyLength, const unsigned char *data, size_t dataLength,
                                         unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!key || !data || !outLength) return COSAPI_ARGUMENTBAD;
    // The token checks the hash id; its length is known here only for the ids of the table.
    unsigned char code = 0;
    // Example: SGD_SHA1 gives 20. An id outside the table gives 0, yet the command is still sent
    // and the token's reply decides the size.
    const size_t known = hashCode(hashAlgId, &code) ? digestLength(hashAlgId) : 0;
    CommandData field;
    // Layout: hash id u32, key length u16, key bytes, data length u32, data bytes.
    field.u32(hashAlgId).u16(keyLength).bytes(key, keyLength).u32(dataLength).bytes(data, dataLength);
    // expect(0) asks for the whole reply whatever its length.
    return sendForData(link(), handle, context, Apdu(SKF_INS_EXT_HMAC).with(field).expect(0), known, out,
                         outLength);
}
