// Session keys (imported wrapped, imported or set in clear, destroyed) and
// the symmetric ciphers over them, in one step or in parts, and with a key
// the caller gives in clear. The token does the cryptography.
//
// A session key wrapped under SM2, as the caller gives it: X || Y (B / 4),
// hash (32), cipher; sent as u32 (L + 8), u32 B, X || Y, hash, u32 cipher
// length, cipher.
#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"

using namespace cosapi::skf;

namespace {

// Builds and sends the token commands for session keys and symmetric ciphers. Each public method
// calls ready() first and returns its code on failure, then lays out a CommandData and sends one
// APDU. Key imports return the handle found in the first two reply bytes. Cipher commands name a
// key by application, container and that handle through keyReference. A cipher runs either in one
// step (encrypt, decrypt) or as the Init, Update and Final commands. The ext commands send key, IV
// and data together and name no handle.
constexpr size_t kHashLength = 32;
// Session-key handles are two bytes long; most import commands set this as the expected reply
// length.
constexpr size_t kHandleLength = 2;

// False when the wrapped key cannot hold its point and hash.
bool appendSm2Wrapped(CommandData &data, uint32_t keyBits, const unsigned char *wrapped, size_t length) {
    // point is the size of X || Y in bytes. keyBits / 4 is two coordinates of keyBits / 8 each, so
    // 256 bits give 64.
    const size_t point = keyBits / 4;
    // The checks are ordered so that length - point and the later subtraction never underflow.
    if (keyBits > kMaxEccBits || length < point || length - point < kHashLength) return false;
    const size_t cipher = length - point - kHashLength;
    // The leading field is the whole wrapped key plus the 8 bytes of the bit-length and
    // cipher-length fields. For example, keyBits 256 and length 112 give point 64, cipher 16 and a
    // leading field of 120 (4 + 64 + 32 + 4 + 16).
    data.u32(static_cast<uint64_t>(length) + 8).u32(keyBits).bytes(wrapped, point);
    data.bytes(wrapped + point, kHashLength).u32(cipher).bytes(wrapped + point + kHashLength, cipher);
    return true;
}

// The handle a key command answers: reply bytes 0 and 1.
uint32_t takeHandle(TokenExchange &exchange, unsigned short *sessionKey) {
    uint16_t handle = 0;
    // When be16At fails, sessionKey is left unwritten and RECEIVE_DATA_INVALID is returned.
    if (!exchange.reply().be16At(0, handle)) return COSAPI_RECEIVE_DATA_INVALID;
    *sessionKey = handle;
    return COSAPI_OK;
}

// One command that answers a session-key handle.
uint32_t sendForHandle(TokenLink &link, void *handle, void *context, const Apdu &apdu, unsigned short *sessionKey) {
    // The handle is read from the reply of this same exchange, right after the send succeeds.
    TokenExchange exchange(link, handle, context);
    const uint32_t rc = exchange.send(apdu, true);
    if (rc != COSAPI_OK) return rc;
    return takeHandle(exchange, sessionKey);
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::importSessionKey(void *handle, void *context, unsigned short appId,
                                                  unsigned short containerId, uint32_t algId, unsigned char wrapFlag,
                                                  uint32_t keyBits, const unsigned char *wrappedKey, size_t length,
                                                  unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // wrapFlag 0 sends the key as a u32 length followed by its bytes. Any other value parses the
    // key as an SM2-wrapped key and returns ARGUMENTBAD, with nothing sent, when it is too short
    // for its point and hash.
    if (!wrappedKey || !sessionKey) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId).u32(algId);
    if (wrapFlag == 0) {
        data.u32(length).bytes(wrappedKey, length);
    } else if (!appendSm2Wrapped(data, keyBits, wrappedKey, length)) {
        return COSAPI_ARGUMENTBAD;
    }
    // Unlike the v2 form, no expected reply length is set here. The handle still comes from the
    // first two reply bytes.
    return sendForHandle(link(), handle, context, Apdu(SKF_INS_IMPORT_SESSION_KEY).with(data), sessionKey);
}

uint32_t SKFAPI_CommandTemplate::importSessionKey_v2(void *handle, void *context, unsigned short appId,
                                                     unsigned short containerId, uint32_t algId, uint32_t wrapType,
                                                     uint32_t keyBits, const unsigned char *wrappedKey, size_t length,
                                                     unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!sessionKey || !wrappedKey) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId).u32(algId);
    // The wrap type picks the layout: RSA as length and bytes, SM2_1 as the SM2 structure, ASYM3
    // as a bare key. Any other type is refused before anything is sent.
    switch (wrapType) {
        case SGD_RSA:
            data.u32(length).bytes(wrappedKey, length);
            break;
        case SGD_SM2_1:
            if (!appendSm2Wrapped(data, keyBits, wrappedKey, length)) return COSAPI_ARGUMENTBAD;
            break;
        case SGD_ASYM3:
            // A bare key of B / 4 bytes: its length field counts exactly what goes out.
            if (keyBits > kMaxEccBits || length != keyBits / 4) return COSAPI_ARGUMENTBAD;
            // For example, keyBits 256 needs length 64. It goes out as a field of 68, then the bit
            // length, then the 64 bytes.
            data.u32(static_cast<uint64_t>(length) + 4).u32(keyBits).bytes(wrappedKey, length);
            break;
        default:
            return COSAPI_ARGUMENTBAD;
    }
    return sendForHandle(link(), handle, context,
                         Apdu(SKF_INS_IMPORT_SESSION_KEY).with(data).expect(kHandleLength), sessionKey);
}

uint32_t SKFAPI_CommandTemplate::importSymmKey(void *handle, void *context, unsigned short appId,
                                               unsigned short containerId, uint32_t algId, const unsigned char *key,
                                               size_t length, unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!sessionKey || !key) return COSAPI_ARGUMENTBAD;
    CommandData data;
    // The key length goes out as a u16 here, where importSessionKey sends a u32.
    data.u16(appId).u16(containerId).u32(algId).u16(length).bytes(key, length);
    return sendForHandle(link(), handle, context, Apdu(SKF_INS_IMPORT_SYMM_KEY).with(data).expect(kHandleLength),
                         sessionKey);
}

uint32_t SKFAPI_CommandTemplate::setSymmKey(void *handle, void *context, unsigned short appId,
                                            unsigned short containerId, uint32_t algId, const unsigned char *key,
                                            size_t length, unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!sessionKey || !key) return COSAPI_ARGUMENTBAD;
    CommandData data;
    // Unlike importSymmKey, no length field precedes the key; its bytes follow the algorithm id
    // directly.
    data.u16(appId).u16(containerId).u32(algId).bytes(key, length);
    return sendForHandle(link(), handle, context, Apdu(SKF_INS_SET_SYMM_KEY).with(data).expect(kHandleLength),
                         sessionKey);
}

uint32_t SKFAPI_CommandTemplate::destroySessionKey(void *handle, void *context, unsigned short appId,
                                                   unsigned short containerId, unsigned short sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    // The key is named through keyReference, the same reference the cipher commands use.
    // runCommand returns only a status, and no handle is read.
    keyReference(data, appId, containerId, sessionKey);
    return runCommand(handle, context, Apdu(SKF_INS_DESTROY_SESSION_KEY).with(data).expect(0));
}

// ---- cipher set-up ----------------------------------------------------------------------

namespace {

// The Init commands. The first forms send the padding as 0 or 1 and a
// feedback bit length; the second forms the padding as given and none.
struct InitForm {
    // The INS of the Init command, for encryption or decryption.
    unsigned char ins;
    // True for the first form: the padding is reduced to 0 or 1, followed by a u32 feedback bit
    // length.
    bool firstForm;
};

// Layout: key reference, u32 algId, u16 IV length and IV, the padding fields of the form, then the
// extra blocks, each as a u16 length and its bytes. The command goes out through sendOnly, so no
// reply data reaches the caller.
uint32_t initCipher(TokenLink &link, void *handle, void *context, InitForm form, unsigned short appId,
                    unsigned short containerId, unsigned short sessionKey, uint32_t algId, const unsigned char *iv,
                    size_t ivLength, uint32_t paddingType, uint32_t feedbackBits, const unsigned char *extra,
                    size_t extraLength, const unsigned char *extra2, size_t extra2Length, bool decrypting) {
    if (!present(iv, ivLength) || !present(extra, extraLength) || !present(extra2, extra2Length)) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    keyReference(data, appId, containerId, sessionKey);
    data.u32(algId).u16(ivLength).bytes(iv, ivLength);
    if (form.firstForm) {
        // Any nonzero padding type becomes 1, so paddingType 2 is sent as 1 and 0 as 0.
        data.u32(paddingType != 0 ? 1 : 0).u32(feedbackBits);
    } else {
        data.u32(paddingType);
    }
    // Decryption carries its second extra block ahead of the first.
    if (decrypting) data.u16(extra2Length).bytes(extra2, extra2Length);
    data.u16(extraLength).bytes(extra, extraLength);
    return sendOnly(link, handle, context, Apdu(form.ins).with(data));
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::encryptInit(void *handle, void *context, unsigned short appId,
                                             unsigned short containerId, unsigned short sessionKey, uint32_t algId,
                                             const unsigned char *iv, size_t ivLength, uint32_t paddingType,
                                             uint32_t feedbackBits, const unsigned char *extra, size_t extraLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // First form: feedbackBits is sent, and there is no second extra block.
    return initCipher(link(), handle, context, {SKF_INS_ENCRYPT_INIT, true}, appId, containerId, sessionKey, algId,
                      iv, ivLength, paddingType, feedbackBits, extra, extraLength, nullptr, 0, false);
}

uint32_t SKFAPI_CommandTemplate::encryptInit_v2(void *handle, void *context, unsigned short appId,
                                                unsigned short containerId, unsigned short sessionKey,
                                                uint32_t algId, const unsigned char *iv, size_t ivLength,
                                                uint32_t paddingType, const unsigned char *extra,
                                                size_t extraLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Second form: paddingType is sent as given, and the 0 passed for feedback is never written.
    return initCipher(link(), handle, context, {SKF_INS_ENCRYPT_INIT, false}, appId, containerId, sessionKey, algId,
                      iv, ivLength, paddingType, 0, extra, extraLength, nullptr, 0, false);
}

uint32_t SKFAPI_CommandTemplate::decryptInit(void *handle, void *context, unsigned short appId,
                                             unsigned short containerId, unsigned short sessionKey, uint32_t algId,
                                             const unsigned char *iv, size_t ivLength, uint32_t paddingType,
                                             uint32_t feedbackBits, const unsigned char *extra, size_t extraLength,
                                             const unsigned char *extra2, size_t extra2Length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Both extra blocks are passed, and decrypting puts extra2 first in the data.
    return initCipher(link(), handle, context, {SKF_INS_DECRYPT_INIT, true}, appId, containerId, sessionKey, algId,
                      iv, ivLength, paddingType, feedbackBits, extra, extraLength, extra2, extra2Length, true);
}

uint32_t SKFAPI_CommandTemplate::decryptInit_v2(void *handle, void *context, unsigned short appId,
                                                unsigned short containerId, unsigned short sessionKey,
                                                uint32_t algId, const unsigned char *iv, size_t ivLength,
                                                uint32_t paddingType, const unsigned char *extra,
                                                size_t extraLength, const unsigned char *extra2,
                                                size_t extra2Length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Same as decryptInit, but the padding is sent as given and there is no feedback field.
    return initCipher(link(), handle, context, {SKF_INS_DECRYPT_INIT, false}, appId, containerId, sessionKey, algId,
                      iv, ivLength, paddingType, 0, extra, extraLength, extra2, extra2Length, true);
}

// ---- cipher steps ------------------------------------------------------------------------

namespace {

// encrypt (Le 0), encryptUpdate, decrypt, decryptUpdate: the key reference
// and the input; the output by the reply-copy rule.
uint32_t cipherStep(TokenLink &link, void *handle, void *context, unsigned char ins, bool askAll,
                    unsigned short appId, unsigned short containerId, unsigned short sessionKey,
                    const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength) {
    // in must be non-null even for zero length, unlike in cipherFinal. The data is the key
    // reference followed by the raw input, with no length field.
    if (!outLength || !in) return COSAPI_ARGUMENTBAD;
    CommandData data;
    keyReference(data, appId, containerId, sessionKey);
    data.bytes(in, inLength);
    Apdu apdu = Apdu(ins).with(data);
    // Only the one-step encrypt sets askAll and asks for Le 0. The other steps keep the Apdu's
    // default expectation.
    if (askAll) apdu.expect(0);
    // Output is copied from reply offset 0 into out and outLength by sendForData.
    return sendForData(link, handle, context, apdu, 0, out, outLength);
}

// encryptFinal, decryptFinal: the input only when there is one.
uint32_t cipherFinal(TokenLink &link, void *handle, void *context, unsigned char ins, unsigned short appId,
                     unsigned short containerId, unsigned short sessionKey, const unsigned char *in, size_t inLength,
                     unsigned char *out, size_t *outLength) {
    // A null or empty input is allowed here: the command then carries the key reference alone.
    if (!outLength) return COSAPI_ARGUMENTBAD;
    CommandData data;
    keyReference(data, appId, containerId, sessionKey);
    if (in && inLength != 0) data.bytes(in, inLength);
    return sendForData(link, handle, context, Apdu(ins).with(data), 0, out, outLength);
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::encrypt(void *handle, void *context, unsigned short appId,
                                         unsigned short containerId, unsigned short sessionKey,
                                         const unsigned char *in, size_t inLength, unsigned char *out,
                                         size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The only caller that passes askAll true.
    return cipherStep(link(), handle, context, SKF_INS_ENCRYPT, true, appId, containerId, sessionKey, in, inLength,
                      out, outLength);
}

uint32_t SKFAPI_CommandTemplate::encryptUpdate(void *handle, void *context, unsigned short appId,
                                               unsigned short containerId, unsigned short sessionKey,
                                               const unsigned char *in, size_t inLength, unsigned char *out,
                                               size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // encryptUpdate, decrypt and decryptUpdate build the same command and differ only in the INS.
    return cipherStep(link(), handle, context, SKF_INS_ENCRYPT_UPDATE, false, appId, containerId, sessionKey, in,
                      inLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::encryptFinal(void *handle, void *context, unsigned short appId,
                                              unsigned short containerId, unsigned short sessionKey,
                                              const unsigned char *in, size_t inLength, unsigned char *out,
                                              size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Ends the sequence begun by encryptInit on the same key handle. Any last input goes with the
    // command.
    return cipherFinal(link(), handle, context, SKF_INS_ENCRYPT_FINAL, appId, containerId, sessionKey, in, inLength,
                       out, outLength);
}

uint32_t SKFAPI_CommandTemplate::decrypt(void *handle, void *context, unsigned short appId,
                                         unsigned short containerId, unsigned short sessionKey,
                                         const unsigned char *in, size_t inLength, unsigned char *out,
                                         size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Unlike encrypt, the one-step decrypt sets no expected reply length.
    return cipherStep(link(), handle, context, SKF_INS_DECRYPT, false, appId, containerId, sessionKey, in, inLength,
                      out, outLength);
}

uint32_t SKFAPI_CommandTemplate::decryptUpdate(void *handle, void *context, unsigned short appId,
                                               unsigned short containerId, unsigned short sessionKey,
                                               const unsigned char *in, size_t inLength, unsigned char *out,
                                               size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The input goes out raw after the key reference, as in encryptUpdate.
    return cipherStep(link(), handle, context, SKF_INS_DECRYPT_UPDATE, false, appId, containerId, sessionKey, in,
                      inLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::decryptFinal(void *handle, void *context, unsigned short appId,
                                              unsigned short containerId, unsigned short sessionKey,
                                              const unsigned char *in, size_t inLength, unsigned char *out,
                                              size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Same command shape as encryptFinal, with the decrypt INS.
    return cipherFinal(link(), handle, context, SKF_INS_DECRYPT_FINAL, appId, containerId, sessionKey, in, inLength,
                       out, outLength);
}

// ---- keys in clear ------------------------------------------------------------------------

namespace {

uint32_t externalCipher(TokenLink &link, void *handle, void *context, unsigned char ins, uint32_t algId,
                        const unsigned char *key, size_t keyLength, const unsigned char *iv, size_t ivLength,
                        uint32_t paddingType, const unsigned char *in, size_t inLength, unsigned char *out,
                        size_t *outLength) {
    // in, key and outLength must be non-null. The IV is checked against its length through
    // present.
    if (!in || !key || !present(iv, ivLength) || !outLength) return COSAPI_ARGUMENTBAD;
    // The key travels in clear, as the command defines it; its copy here is wiped.
    CommandData data;
    // Layout: u32 algId, u16 key length and key, u16 IV length and IV, u32 padding type, u32 input
    // length and input.
    data.u32(algId).u16(keyLength).bytes(key, keyLength).u16(ivLength).bytes(iv, ivLength);
    data.u32(paddingType).u32(inLength).bytes(in, inLength);
    // Le 0 is requested, and the output is copied from reply offset 0.
    return sendForData(link, handle, context, Apdu(ins).with(data).expect(0), 0, out, outLength);
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::extSymmKeyEncrypt(void *handle, void *context, uint32_t algId,
                                                   const unsigned char *key, size_t keyLength,
                                                   const unsigned char *iv, size_t ivLength, uint32_t paddingType,
                                                   const unsigned char *in, size_t inLength, unsigned char *out,
                                                   size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The two ext commands share one layout and differ only in the INS.
    return externalCipher(link(), handle, context, SKF_INS_EXT_SYMM_KEY_ENCRYPT, algId, key, keyLength, iv,
                          ivLength, paddingType, in, inLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extSymmKeyDecrypt(void *handle, void *context, uint32_t algId,
                                                   const unsigned char *key, size_t keyLength,
                                                   const unsigned char *iv, size_t ivLength, uint32_t paddingType,
                                                   const unsigned char *in, size_t inLength, unsigned char *out,
                                                   size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Same layout as extSymmKeyEncrypt; the token applies the decrypt INS to the key, IV and input
    // given in clear.
    return externalCipher(link(), handle, context, SKF_INS_EXT_SYMM_KEY_DECRYPT, algId, key, keyLength, iv,
                          ivLength, paddingType, in, inLength, out, outLength);
}
