// RSA: key pairs generated in a container or handed out (external), key
// pairs imported under a wrapped key, signatures, session keys exported
// under a public key, raw public and private operations with keys given in
// clear; and the external ECC key pair.
//
// An RSA key pair of B bits travels as n (L = B / 8), e (4), d (L), then
// p, q, dp, dq, qinv (H = B / 16 each): 4.5 L + 4 bytes; each value stands
// at the start of its field of _COSAPI_SKF_RSAPRIVATEKEYBLOB.
#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"

using namespace cosapi::skf;

namespace {

// The session-key handle at the start of the RSAExportSessionKey reply takes this many bytes; the
// wrapped key follows it.
constexpr size_t kHandleLength = 2;
// The public exponent always takes 4 bytes, whatever the key size.
constexpr size_t kExponentLength = 4;

// A bit length the key records hold, and one of a key to generate or import.
bool rsaBitsFit(uint32_t bits) { return bits <= kMaxRsaBits; }
// rsaBits also rejects 0 and guards generation and import. The verify, export and raw operations
// check only rsaBitsFit, which lets 0 through.
bool rsaBits(uint32_t bits) { return bits != 0 && rsaBitsFit(bits); }

// For 2048 bits, L = 256 and H = 128. Both divisions truncate.
size_t modulusLength(uint32_t bits) { return bits / 8; }
size_t primeLength(uint32_t bits) { return bits / 16; }
// For 2048 bits: 2 * 256 + 4 + 5 * 128 = 1156 bytes, which is the 4.5 L + 4 of the key pair
// layout.
size_t keyPairLength(uint32_t bits) { return 2 * modulusLength(bits) + kExponentLength + 5 * primeLength(bits); }

// Only the first L or H bytes of each field are sent, in the order n, e, d, p, q, dp, dq, qinv.
// Anything stored past those lengths in the blob is not sent.
void appendKeyPair(CommandData &data, const _COSAPI_SKF_RSAPRIVATEKEYBLOB &key) {
    const size_t l = modulusLength(key.bitLen);
    const size_t h = primeLength(key.bitLen);
    data.bytes(key.modulus, l).bytes(key.publicExponent, kExponentLength).bytes(key.privateExponent, l);
    for (const unsigned char *field : {key.prime1, key.prime2, key.prime1Exponent, key.prime2Exponent,
                                       key.coefficient}) {
        data.bytes(field, h);
    }
}

// A key pair of `bits` from reply bytes into the record; false when the
// reply is shorter than the key pair. Bytes beyond each value stay.
bool takeKeyPair(const unsigned char *reply, size_t replyLength, uint32_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB *key) {
    // A reply shorter than the key pair is refused and *key is left untouched. Extra bytes after
    // the key pair are ignored.
    if (replyLength < keyPairLength(bits)) return false;
    const size_t l = modulusLength(bits);
    const size_t h = primeLength(bits);
    // Working on a copy of the caller's record means the bytes past each value keep what *key
    // already held. The copy is wiped once it has been assigned back.
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record = *key;
    std::memcpy(record.modulus, reply, l);
    std::memcpy(record.publicExponent, reply + l, kExponentLength);
    std::memcpy(record.privateExponent, reply + l + kExponentLength, l);
    // p begins after n, e and d, which is 2L + 4 bytes in: 516 for a 2048-bit key. The five H-byte
    // values follow one after another.
    const unsigned char *at = reply + 2 * l + kExponentLength;
    for (unsigned char *field : {record.prime1, record.prime2, record.prime1Exponent, record.prime2Exponent,
                                 record.coefficient}) {
        std::memcpy(field, at, h);
        at += h;
    }
    // The record is marked as an RSA key of the requested size, whatever the algorithm ID and bit
    // length held before.
    record.algID = SGD_RSA;
    record.bitLen = bits;
    *key = record;
    OPENSSL_cleanse(&record, sizeof(record));
    return true;
}

// P1 of the sign and verify commands: 1 for mode 0, else 2.
unsigned char signMode(unsigned char mode) { return mode == 0 ? 1 : 2; }

// P2 of the sign and verify commands; the second forms leave SHA-1 out.
bool rsaHashCode(uint32_t hashAlgId, bool withSha1, unsigned char *code) {
    // With withSha1 false, SGD_SHA1 is refused before hashCode is asked. Any other algorithm still
    // has to be known to hashCode, which also supplies the P2 byte.
    return (withSha1 || hashAlgId != SGD_SHA1) && hashCode(hashAlgId, code);
}

uint32_t genExternal(TokenLink &link, void *handle, void *context, const Apdu &apdu, unsigned short bits,
                     _COSAPI_SKF_RSAPRIVATEKEYBLOB *key) {
    TokenExchange exchange(link, handle, context);
    // Only the reply parsing differs between the two generate commands; each one builds its own
    // APDU and Le.
    const uint32_t rc = exchange.send(apdu, true);
    if (rc != COSAPI_OK) return rc;
    if (!takeKeyPair(exchange.replyData(), exchange.replyLength(), bits, key)) return COSAPI_RECEIVE_DATA_INVALID;
    return COSAPI_OK;
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::genExtRSAKey(void *handle, void *context, unsigned short bits,
                                              _COSAPI_SKF_RSAPRIVATEKEYBLOB *key) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The bit length must be non-zero and no more than kMaxRsaBits. A 0 would make every length in
    // the key pair zero.
    if (!key || !rsaBits(bits)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(bits);
    // Le asks for twice the key pair's length; the reply is read as one key pair.
    const size_t le = 9 * modulusLength(bits) + kExponentLength;
    return genExternal(link(), handle, context, Apdu(SKF_INS_GEN_EXT_RSA_KEY).with(data).expect(le), bits, key);
}

uint32_t SKFAPI_CommandTemplate::genExtRSAKey_v2(void *handle, void *context, unsigned short bits,
                                                 _COSAPI_SKF_RSAPRIVATEKEYBLOB *key) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!key || !rsaBits(bits)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(bits);
    // The second form sends Le 0 and leaves the reply length to the token. The reply is parsed the
    // same way, as one key pair.
    return genExternal(link(), handle, context, Apdu(SKF_INS_GEN_EXT_RSA_KEY_V2).with(data).expect(0), bits, key);
}

uint32_t SKFAPI_CommandTemplate::genRSAKeyPair(void *handle, void *context, unsigned short appId,
                                               unsigned short containerId, unsigned short bits, unsigned char *out,
                                               size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!rsaBits(bits) || !outLength) return COSAPI_ARGUMENTBAD;
    CommandData data;
    // The data field is appId, containerId and bits, each as 2 bytes.
    data.u16(appId).u16(containerId).u16(bits);
    // The public key comes as the token encodes it: only the token knows its
    // length, so a size query is sent too (and makes a key pair, as every call
    // does), and a buffer of the length it reported takes the next reply.
    return sendForData(link(), handle, context, Apdu(SKF_INS_GEN_RSA_KEYPAIR).with(data).expect(0), 0, out,
                       outLength);
}

uint32_t SKFAPI_CommandTemplate::importRSAKeyPair(void *handle, void *context, unsigned short appId,
                                                  unsigned short containerId, uint32_t symmAlgId,
                                                  const unsigned char *wrappedKey, uint32_t wrappedLength,
                                                  uint32_t keyBits, const unsigned char *encKeyPair,
                                                  uint32_t encKeyPairLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Zero lengths and null buffers are refused. keyBits must also pass rsaBits, so 0 bits is
    // rejected here.
    if (wrappedLength == 0 || !rsaBits(keyBits) || encKeyPairLength == 0 || !wrappedKey || !encKeyPair) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    // Each of the two blobs is preceded by its length as 4 bytes. keyBits comes between them, so
    // the field reads: appId, containerId, symmAlgId, wrapped length, wrapped key, keyBits,
    // key-pair length, encrypted key pair.
    data.u16(appId).u16(containerId).u32(symmAlgId).u32(wrappedLength).bytes(wrappedKey, wrappedLength);
    data.u32(keyBits).u32(encKeyPairLength).bytes(encKeyPair, encKeyPairLength);
    return runCommand(handle, context, Apdu(SKF_INS_IMPORT_RSA_KEYPAIR).with(data));
}

namespace {

uint32_t signRsa(TokenLink &link, void *handle, void *context, bool secondForm, unsigned short appId,
                 unsigned short containerId, unsigned char mode, uint32_t hashAlgId, const unsigned char *data,
                 size_t length, unsigned char *out, size_t *outLength) {
    unsigned char code = 0;
    // The first form passes withSha1 = true, so only it accepts SGD_SHA1. Only data is checked for
    // null, so a zero length is allowed through.
    if (!outLength || !data || !rsaHashCode(hashAlgId, !secondForm, &code)) return COSAPI_ARGUMENTBAD;
    CommandData field;
    field.u16(appId).u16(containerId).bytes(data, length);
    // P1 comes from signMode: 1 for mode 0, and 2 for any other mode. P2 is the hash code found
    // above.
    Apdu apdu = Apdu(SKF_INS_RSA_SIGN_DATA, signMode(mode), code).with(field);
    // Only the second form sets Le 0. The first form sends no Le.
    if (secondForm) apdu.expect(0);
    // It passes 0 where the export and raw operations pass the modulus length.
    return sendForData(link, handle, context, apdu, 0, out, outLength);
}

uint32_t verifyRsa(TokenLink &link, void *handle, void *context, bool secondForm, unsigned char mode,
                   uint32_t hashAlgId, uint32_t bits, const unsigned char *pubKey, size_t pubKeyLength,
                   const unsigned char *data, size_t dataLength, const unsigned char *signature,
                   size_t signatureLength) {
    unsigned char code = 0;
    // The signature must be exactly L bytes. For a 2048-bit key that means 256 bytes; anything
    // else returns COSAPI_ARGUMENTBAD before a command is sent.
    if (!data || !pubKey || !signature || !rsaBitsFit(bits) || signatureLength != modulusLength(bits) ||
        !rsaHashCode(hashAlgId, !secondForm, &code)) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData field;
    // Field layout: bits as 4 bytes, the public key as given, the data length as 4 bytes, the
    // data, the signature length as 2 bytes, then the signature.
    field.u32(bits).bytes(pubKey, pubKeyLength).u32(dataLength).bytes(data, dataLength);
    field.u16(signatureLength).bytes(signature, signatureLength);
    // No reply data is kept; the outcome is the status that sendOnly returns.
    return sendOnly(link, handle, context, Apdu(SKF_INS_RSA_VERIFY, signMode(mode), code).with(field));
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::RSASignData(void *handle, void *context, unsigned short appId,
                                             unsigned short containerId, unsigned char mode, uint32_t hashAlgId,
                                             const unsigned char *data, size_t length, unsigned char *out,
                                             size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // false selects the first form: no Le is sent, and SHA-1 is accepted.
    return signRsa(link(), handle, context, false, appId, containerId, mode, hashAlgId, data, length, out,
                   outLength);
}

uint32_t SKFAPI_CommandTemplate::RSASignData_v2(void *handle, void *context, unsigned short appId,
                                                unsigned short containerId, unsigned char mode, uint32_t hashAlgId,
                                                const unsigned char *data, size_t length, unsigned char *out,
                                                size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return signRsa(link(), handle, context, true, appId, containerId, mode, hashAlgId, data, length, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::RSAVerify(void *handle, void *context, unsigned char mode, uint32_t hashAlgId,
                                           uint32_t bits, const unsigned char *pubKey, size_t pubKeyLength,
                                           const unsigned char *data, size_t dataLength,
                                           const unsigned char *signature, size_t signatureLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return verifyRsa(link(), handle, context, false, mode, hashAlgId, bits, pubKey, pubKeyLength, data, dataLength,
                     signature, signatureLength);
}

uint32_t SKFAPI_CommandTemplate::RSAVerify_v2(void *handle, void *context, unsigned char mode, uint32_t hashAlgId,
                                              uint32_t bits, const unsigned char *pubKey, size_t pubKeyLength,
                                              const unsigned char *data, size_t dataLength,
                                              const unsigned char *signature, size_t signatureLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return verifyRsa(link(), handle, context, true, mode, hashAlgId, bits, pubKey, pubKeyLength, data, dataLength,
                     signature, signatureLength);
}

uint32_t SKFAPI_CommandTemplate::RSAExportSessionKey(void *handle, void *context, unsigned short appId,
                                                     unsigned short containerId, uint32_t algId,
                                                     uint32_t pubKeyBits, const unsigned char *pubKey,
                                                     size_t pubKeyLength, unsigned char *out, size_t *outLength,
                                                     unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // sessionKey is required as well, because the reply always carries a handle for it.
    if (!pubKey || !outLength || !sessionKey || !rsaBitsFit(pubKeyBits)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId).u32(algId).u32(pubKeyBits).bytes(pubKey, pubKeyLength);
    TokenExchange exchange(link(), handle, context);
    // No Le is set, so the length of the wrapped key is left to the token.
    rc = exchange.send(Apdu(SKF_INS_RSA_EXPORT_SESSION_KEY).with(data), true);
    if (rc != COSAPI_OK) return rc;
    uint16_t keyHandle = 0;
    // The reply must hold at least the 2-byte handle, which is read big-endian from offset 0. This
    // check also keeps the subtraction below from wrapping.
    if (!exchange.reply().be16At(0, keyHandle)) return COSAPI_RECEIVE_DATA_INVALID;
    // The handle is the caller's even when the wrapped key does not fit its buffer.
    *sessionKey = keyHandle;
    // The copy rule applies only to the bytes after the handle.
    return copyOut(exchange.replyData() + kHandleLength, exchange.replyLength() - kHandleLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::RSAExportSessionKeyEx(void *handle, void *context, unsigned short appId,
                                                       unsigned short containerId, unsigned short sessionKey,
                                                       uint32_t pubKeyBits, const unsigned char *pubKey,
                                                       size_t pubKeyLength, unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!outLength || !pubKey || !rsaBitsFit(pubKeyBits)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    // This form sends an existing session-key handle as 2 bytes, where the other export sends an
    // algorithm ID as 4 bytes.
    data.u16(appId).u16(containerId).u16(sessionKey).u32(pubKeyBits).bytes(pubKey, pubKeyLength);
    // The wrapped key is expected to be one modulus long: 256 bytes for a 2048-bit public key. The
    // same value serves as Le and is passed to sendForData.
    const size_t block = modulusLength(pubKeyBits);
    return sendForData(link(), handle, context, Apdu(SKF_INS_RSA_EXPORT_SESSION_KEY_EX).with(data).expect(block),
                       block, out, outLength);
}

namespace {

uint32_t publicOperation(TokenLink &link, void *handle, void *context, bool secondForm, uint32_t bits,
                         const unsigned char *pubKey, size_t pubKeyLength, const unsigned char *in, size_t inLength,
                         unsigned char *out, size_t *outLength) {
    // bits may be 0 here, since only rsaBitsFit is checked.
    if (!pubKey || !in || !outLength || !rsaBitsFit(bits)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    // Field layout: bits as 4 bytes, the public key as given, the input length as 4 bytes, then
    // the input.
    data.u32(bits).bytes(pubKey, pubKeyLength).u32(inLength).bytes(in, inLength);
    const size_t block = modulusLength(bits);
    Apdu apdu = Apdu(secondForm ? SKF_INS_EXT_RSA_PUB_KEY_OPERATION_V2 : SKF_INS_EXT_RSA_PUB_KEY_OPERATION).with(data);
    // Only the second form sends Le, set to one modulus length. Both forms pass that length to
    // sendForData.
    if (secondForm) apdu.expect(block);
    return sendForData(link, handle, context, apdu, block, out, outLength);
}

uint32_t privateOperation(TokenLink &link, void *handle, void *context, bool secondForm,
                          const _COSAPI_SKF_RSAPRIVATEKEYBLOB *key, const unsigned char *in, size_t inLength,
                          unsigned char *out, size_t *outLength) {
    // The key size comes from the record's own bitLen, which also decides how many bytes of each
    // field are sent.
    if (!key || !in || !outLength || !rsaBitsFit(key->bitLen)) return COSAPI_ARGUMENTBAD;
    // The private key travels in clear, as the command defines it; its copy here is wiped.
    CommandData data;
    data.u32(key->bitLen);
    // Between the 4-byte bit length and the input, the key pair takes 4.5 L + 4 bytes, for example
    // 1156 for 2048 bits.
    appendKeyPair(data, *key);
    data.u32(inLength).bytes(in, inLength);
    const size_t block = modulusLength(key->bitLen);
    Apdu apdu = Apdu(secondForm ? SKF_INS_EXT_RSA_PRI_KEY_OPERATION_V2 : SKF_INS_EXT_RSA_PRI_KEY_OPERATION).with(data);
    if (secondForm) apdu.expect(block);
    return sendForData(link, handle, context, apdu, block, out, outLength);
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::extRSAPubKeyOperation(void *handle, void *context, uint32_t bits,
                                                       const unsigned char *pubKey, size_t pubKeyLength,
                                                       const unsigned char *in, size_t inLength, unsigned char *out,
                                                       size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return publicOperation(link(), handle, context, false, bits, pubKey, pubKeyLength, in, inLength, out,
                           outLength);
}

uint32_t SKFAPI_CommandTemplate::extRSAPubKeyOperation_v2(void *handle, void *context, uint32_t bits,
                                                          const unsigned char *pubKey, size_t pubKeyLength,
                                                          const unsigned char *in, size_t inLength,
                                                          unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return publicOperation(link(), handle, context, true, bits, pubKey, pubKeyLength, in, inLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extRSAPriKeyOperation(void *handle, void *context,
                                                       const _COSAPI_SKF_RSAPRIVATEKEYBLOB *key,
                                                       const unsigned char *in, size_t inLength, unsigned char *out,
                                                       size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return privateOperation(link(), handle, context, false, key, in, inLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extRSAPriKeyOperation_v2(void *handle, void *context,
                                                          const _COSAPI_SKF_RSAPRIVATEKEYBLOB *key,
                                                          const unsigned char *in, size_t inLength,
                                                          unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return privateOperation(link(), handle, context, true, key, in, inLength, out, outLength);
}

// ---- the external ECC key pair ---------------------------------------------------------

uint32_t SKFAPI_CommandTemplate::genExtECCKey(void *handle, void *context, unsigned short bits,
                                              _COSAPI_SKF_ECCPUBLICKEYBLOB *publicKey,
                                              _COSAPI_SKF_ECCPRIVATEKEYBLOB *privateKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // bits must be from 1 to kMaxEccBits. The reply is split by bits / 8 below.
    if (!publicKey || bits == 0 || bits > kMaxEccBits || !privateKey) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(bits);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_EXT_ECC_KEY).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    // For 256 bits, n = 32. The reply must then hold at least 96 bytes: x, then y, then the
    // private value. Bytes past 3n are ignored.
    const size_t n = bits / 8;
    if (exchange.replyLength() < 3 * n) return COSAPI_RECEIVE_DATA_INVALID;
    const unsigned char *reply = exchange.replyData();
    // Both records are zeroed first, so bytes past n in every field come out as zero. takeKeyPair,
    // by contrast, keeps the bytes the caller had there.
    std::memset(publicKey, 0, sizeof(*publicKey));
    publicKey->bitLen = bits;
    std::memcpy(publicKey->xCoordinate, reply, n);
    std::memcpy(publicKey->yCoordinate, reply + n, n);
    std::memset(privateKey, 0, sizeof(*privateKey));
    privateKey->bitLen = bits;
    std::memcpy(privateKey->privateKey, reply + 2 * n, n);
    return COSAPI_OK;
}
