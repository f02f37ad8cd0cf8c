// The SM2 operations: key pairs in a container, signatures, session keys
// exported under a public key, encryption, decryption and signing with keys
// the caller gives, key agreement and the public keys of a container. The
// token does the cryptography; the host lays out the data and checks every
// bit length, point, hash and cipher length of a reply against the reply's
// bytes before it copies anything.
//
// An ECC cipher blob in a reply: bits u32, X || Y (bits / 4), hash (32),
// length u32, cipher. The caller receives X || Y || hash || cipher and the
// bit length on its own. As input the caller gives X || Y || hash || cipher
// in one string, sent as X || Y, hash, length u32, cipher.
#include <cstring>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"

using namespace cosapi::skf;
using commutil::ByteReader;

namespace {

// Hash length inside every cipher blob, and the only digest length signWith accepts.
constexpr size_t kHashLength = 32;

// A point (X || Y) or a signature (r || s) of a key of `bits`.
constexpr size_t pointLength(uint32_t bits) { return bits / 4; }

// An upper bound only: 0 passes here, and signingBits adds the rest.
bool eccBits(uint32_t bits) { return bits <= kMaxEccBits; }

// The bit length of a key that signs: a signature of bits / 4 bytes holds r
// and s whole only for a non-zero number of whole bytes.
bool signingBits(uint32_t bits) { return eccBits(bits) && bits != 0 && bits % 8 == 0; }

// The pointers refer into the reply bytes read by ByteReader. They are used only while that
// exchange is in scope, and copyEccCipher copies them out.
struct EccCipher {
    // Bit length as read from the reply. It sets the point size at bits / 4.
    uint32_t bits = 0;
    const unsigned char *point = nullptr;
    const unsigned char *hash = nullptr;
    // Cipher length as read from the reply. The span read that follows checks it against the bytes
    // that are left.
    uint32_t length = 0;
    const unsigned char *cipher = nullptr;
};

// Read left to right: bits fix the point span, the hash is always 32 bytes, then the read length
// fixes the cipher span. Any short read fails the whole parse. Example: 256 bits with a 10-byte
// cipher needs 4 + 64 + 32 + 4 + 10 = 114 bytes.
bool readEccCipher(ByteReader &r, EccCipher &c) {
    return r.be32(c.bits) && r.span(pointLength(c.bits), c.point) && r.span(kHashLength, c.hash) &&
           r.be32(c.length) && r.span(c.length, c.cipher);
}

// X || Y || hash || cipher into the caller's buffer by the reply-copy rule.
uint32_t copyEccCipher(const EccCipher &c, unsigned char *out, size_t *outLength) {
    // Example: 256 bits with a 10-byte cipher gives a joined buffer of 64 + 32 + 10 = 106 bytes.
    const size_t point = pointLength(c.bits);
    std::vector<unsigned char> joined(point + kHashLength + c.length);
    std::memcpy(joined.data(), c.point, point);
    std::memcpy(joined.data() + point, c.hash, kHashLength);
    // The guard skips the cipher copy when the cipher is empty.
    if (c.length != 0) std::memcpy(joined.data() + point + kHashLength, c.cipher, c.length);
    // A single copyOut of the joined bytes makes a size query or a short buffer see the full
    // joined length.
    return copyOut(joined.data(), joined.size(), out, outLength);
}

// The caller's X || Y || hash || cipher (checked to hold the point and the
// hash) as it goes out.
void appendEccCipher(CommandData &data, size_t point, const unsigned char *blob, size_t length) {
    // Requires holdsEccCipher to have passed, so the subtractions cannot wrap. Example: point 64
    // and length 100 send 64 bytes, the 32-byte hash, u32 4, then 4 cipher bytes.
    data.bytes(blob, point)
        .bytes(blob + point, kHashLength)
        .u32(length - point - kHashLength)
        .bytes(blob + point + kHashLength, length - point - kHashLength);
}

// Written as subtractions so that no sum can overflow. Example: with point 64, a length of 96
// holds an empty cipher and 95 fails.
bool holdsEccCipher(size_t point, size_t length) { return length >= point && length - point >= kHashLength; }

// A bit length and the point behind it.
bool readPoint(ByteReader &r, uint32_t &bits, const unsigned char *&point) {
    // The point size comes from the bits just read, so bits larger than the rest of the reply fail
    // the span.
    return r.be32(bits) && r.span(pointLength(bits), point);
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::genECCKeyPair(void *handle, void *context, unsigned short appId,
                                               unsigned short containerId, uint32_t bits, unsigned char *out,
                                               size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // outLength is required even for a size query. Bits above kMaxEccBits are refused before
    // anything is sent.
    if (!outLength || !eccBits(bits)) return COSAPI_ARGUMENTBAD;
    // The result size is known before sending, e.g. 256 bits gives 64. A size query or a short
    // buffer is therefore answered before the token generates a key pair.
    if (sizeKnown(pointLength(bits), out, outLength, &rc)) return rc;
    CommandData data;
    data.u16(appId).u16(containerId).u32(bits);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_ECC_KEYPAIR).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    // The reply must be exactly the public point, with no bit-length prefix. A longer or shorter
    // reply is refused.
    if (exchange.replyLength() != pointLength(bits)) return COSAPI_RECEIVE_DATA_INVALID;
    return copyOut(exchange.replyData(), exchange.replyLength(), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::importECCKeyPair(void *handle, void *context, unsigned short appId,
                                                  unsigned short containerId, uint32_t version, uint32_t symmAlgId,
                                                  uint32_t bits, const unsigned char *eccCipher,
                                                  size_t eccCipherLength, uint32_t pubKeyBits,
                                                  const unsigned char *pubKey, size_t pubKeyLength,
                                                  const unsigned char *encPriKey, size_t encPriKeyLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The cipher must hold the point for bits plus the hash. pubKeyLength and encPriKeyLength are
    // not compared with any bit length.
    if (!eccCipher || !pubKey || !encPriKey || !eccBits(bits) || !eccBits(pubKeyBits) ||
        !holdsEccCipher(pointLength(bits), eccCipherLength)) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    // Header fields shared by both forms.
    data.u16(appId).u16(containerId).u32(version).u32(symmAlgId).u32(bits);
    // First form: the cipher blob follows the header, then the public key with its bits, then the
    // encrypted private key with a u32 length.
    appendEccCipher(data, pointLength(bits), eccCipher, eccCipherLength);
    data.u32(pubKeyBits).bytes(pubKey, pubKeyLength).u32(encPriKeyLength).bytes(encPriKey, encPriKeyLength);
    return runCommand(handle, context, Apdu(SKF_INS_IMPORT_ECC_KEYPAIR).with(data));
}

uint32_t SKFAPI_CommandTemplate::importECCKeyPair_v2(void *handle, void *context, unsigned short appId,
                                                     unsigned short containerId, uint32_t version,
                                                     uint32_t symmAlgId, uint32_t bits,
                                                     const unsigned char *encPriKey, size_t encPriKeyLength,
                                                     const unsigned char *pubKey, size_t pubKeyLength,
                                                     uint32_t pubKeyBits, const unsigned char *eccCipher,
                                                     size_t eccCipherLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!eccCipher || !pubKey || !encPriKey || !eccBits(bits) || !eccBits(pubKeyBits) ||
        !holdsEccCipher(pointLength(bits), eccCipherLength)) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    data.u16(appId).u16(containerId).u32(version).u32(symmAlgId).u32(bits);
    // Second form: the encrypted private key with a u32 length, the public key bytes with no
    // prefix, its bits after them, and the cipher blob last.
    data.u32(encPriKeyLength).bytes(encPriKey, encPriKeyLength).bytes(pubKey, pubKeyLength).u32(pubKeyBits);
    appendEccCipher(data, pointLength(bits), eccCipher, eccCipherLength);
    return runCommand(handle, context, Apdu(SKF_INS_IMPORT_ECC_KEYPAIR).with(data));
}

uint32_t SKFAPI_CommandTemplate::eccSignData(void *handle, void *context, unsigned short appId,
                                             unsigned short containerId, unsigned char signType,
                                             const unsigned char *signerId, size_t signerIdLength,
                                             const unsigned char *data, size_t dataLength, uint32_t *bits,
                                             unsigned char *out, size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!data || !bits || !outLength || checkSignType(signType) != COSAPI_OK) return COSAPI_ARGUMENTBAD;
    // Only with the profile flag set and the digest sign type does the length have to be 32, e.g.
    // a 20-byte digest is then refused.
    if (signType == SKF_SIGN_DIGEST && m_profile.signedDigestIs32Bytes && dataLength != kHashLength) {
        return COSAPI_ARGUMENTBAD;
    }
    // A signer id is required only for the with-id type. For the other types it is neither checked
    // nor sent.
    if (signType == SKF_SIGN_WITH_ID && !signerId) return COSAPI_ARGUMENTBAD;
    CommandData field;
    field.u16(appId).u16(containerId);
    // The id carries a u32 length. The data follows with no length, so it takes the rest of the
    // field.
    if (signType == SKF_SIGN_WITH_ID) field.u32(signerIdLength).bytes(signerId, signerIdLength);
    field.bytes(data, dataLength);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_ECC_SIGN_DATA, signType).with(field).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    uint32_t signatureBits = 0;
    // Reply: bits u32, then r || s of bits / 4 bytes. Any bytes after the signature are ignored.
    if (!r.be32(signatureBits)) return COSAPI_RECEIVE_DATA_INVALID;
    *bits = signatureBits;
    const unsigned char *signature = nullptr;
    if (!r.span(pointLength(signatureBits), signature)) return COSAPI_RECEIVE_DATA_INVALID;
    // Only r || s reach the buffer; the bit length goes through bits.
    return copyOut(signature, pointLength(signatureBits), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::eccVerify(void *handle, void *context, uint32_t bits, const unsigned char *pubKey,
                                           size_t pubKeyLength, const unsigned char *data, size_t dataLength,
                                           const unsigned char *signature, size_t signatureLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Only the bit length is range-checked. The three lengths are sent as given.
    if (!pubKey || !data || !signature || !eccBits(bits)) return COSAPI_ARGUMENTBAD;
    CommandData field;
    // Field: bits, public key bytes, data length u32, data, then the signature with no length
    // prefix.
    field.u32(bits).bytes(pubKey, pubKeyLength).u32(dataLength).bytes(data, dataLength).bytes(signature,
                                                                                                signatureLength);
    // runCommand reports only the status, so a signature that fails to verify surfaces as that
    // status.
    return runCommand(handle, context, Apdu(SKF_INS_ECC_VERIFY).with(field));
}

// The public key goes out as a key field (its bit length, then X || Y); the
// new session key's algorithm follows it.
uint32_t SKFAPI_CommandTemplate::eccExportSessionKey(void *handle, void *context, unsigned short appId,
                                                     unsigned short containerId, uint32_t pubKeyBits,
                                                     const unsigned char *pubKey, size_t pubKeyLength,
                                                     uint32_t sessionAlgId, uint32_t *bits, unsigned char *out,
                                                     size_t *outLength, unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // sessionKey is required because the reply always ends with the new key's handle.
    if (!pubKey || !bits || !outLength || !sessionKey) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId).u32(pubKeyBits).bytes(pubKey, pubKeyLength).u32(sessionAlgId);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_ECC_EXPORT_SESSION_KEY).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    EccCipher cipher;
    uint16_t keyHandle = 0;
    // Reply: a cipher blob, then a 16-bit handle. If either is short, no output is written.
    if (!readEccCipher(r, cipher) || !r.be16(keyHandle)) return COSAPI_RECEIVE_DATA_INVALID;
    *bits = cipher.bits;
    *sessionKey = keyHandle;
    // bits and sessionKey are set before the copy, so a size query still returns them.
    return copyEccCipher(cipher, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::eccExportSessionKeyEx(void *handle, void *context, unsigned short appId,
                                                       unsigned short containerId, unsigned short sessionKey,
                                                       uint32_t pubKeyBits, const unsigned char *pubKey,
                                                       size_t pubKeyLength, uint32_t *bits, unsigned char *out,
                                                       size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!pubKey || !bits || !outLength) return COSAPI_ARGUMENTBAD;
    CommandData data;
    // An existing session key's handle goes out as u16 in place of an algorithm id. The reply
    // carries no handle after the blob.
    data.u16(appId).u16(containerId).u16(sessionKey).u32(pubKeyBits).bytes(pubKey, pubKeyLength);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_ECC_EXPORT_SESSION_KEY_EX).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    EccCipher cipher;
    if (!readEccCipher(r, cipher)) return COSAPI_RECEIVE_DATA_INVALID;
    *bits = cipher.bits;
    return copyEccCipher(cipher, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extECCEncrypt(void *handle, void *context, uint32_t bits,
                                               const unsigned char *pubKey, size_t pubKeyLength,
                                               const unsigned char *plain, size_t plainLength, uint32_t *outBits,
                                               unsigned char *out, size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The public key and the plaintext are sent with bits and a u32 length. Only the bit length is
    // range-checked.
    if (!outBits || !outLength || !pubKey || !plain || !eccBits(bits)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u32(bits).bytes(pubKey, pubKeyLength).u32(plainLength).bytes(plain, plainLength);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_EXT_ECC_ENCRYPT).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    EccCipher cipher;
    if (!readEccCipher(r, cipher)) return COSAPI_RECEIVE_DATA_INVALID;
    *outBits = cipher.bits;
    // outBits is set before the copy, so a size query still reports it.
    return copyEccCipher(cipher, out, outLength);
}

namespace {

// extECCDecrypt and its second form: the second sends exactly bits / 8 key
// bytes and takes the cipher's point as 2 × (bits / 8) bytes.
struct DecryptForm {
    // Instruction byte sent. signWith reuses the struct for the two sign instructions.
    unsigned char ins;
    // When true, priKeyLength must equal bits / 8 in both decryptWith and signWith.
    bool exactKey;
};

}  // namespace

static uint32_t decryptWith(TokenLink &link, void *handle, void *context, DecryptForm form, uint32_t bits,
                            const unsigned char *priKey, size_t priKeyLength, const unsigned char *cipher,
                            size_t cipherLength, unsigned char *out, size_t *outLength) {
    // Example: 256 bits gives 64 either way. 260 bits gives 65 for the first form but 2 × 32 = 64
    // for the second.
    const size_t point = form.exactKey ? 2 * (bits / 8) : pointLength(bits);
    if (!cipher || !priKey || !outLength || !eccBits(bits) || !holdsEccCipher(point, cipherLength) ||
        (form.exactKey && priKeyLength != bits / 8)) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    // The private key goes with no length prefix, right after the bit length.
    data.u32(bits).bytes(priKey, priKeyLength);
    appendEccCipher(data, point, cipher, cipherLength);
    TokenExchange exchange(link, handle, context);
    uint32_t rc = exchange.send(Apdu(form.ins).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    uint32_t length = 0;
    const unsigned char *plain = nullptr;
    // Reply: u32 length, then that many plaintext bytes, bounded by the reply.
    if (!r.be32(length) || !r.span(length, plain)) return COSAPI_RECEIVE_DATA_INVALID;
    return copyOut(plain, length, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extECCDecrypt(void *handle, void *context, uint32_t bits,
                                               const unsigned char *priKey, size_t priKeyLength,
                                               const unsigned char *cipher, size_t cipherLength,
                                               unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return decryptWith(link(), handle, context, {SKF_INS_EXT_ECC_DECRYPT, false}, bits, priKey, priKeyLength,
                       cipher, cipherLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extECCDecrypt_v2(void *handle, void *context, uint32_t bits,
                                                  const unsigned char *priKey, size_t priKeyLength,
                                                  const unsigned char *cipher, size_t cipherLength,
                                                  unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return decryptWith(link(), handle, context, {SKF_INS_EXT_ECC_DECRYPT_V2, true}, bits, priKey, priKeyLength,
                       cipher, cipherLength, out, outLength);
}

static uint32_t signWith(TokenLink &link, void *handle, void *context, DecryptForm form, uint32_t bits,
                         const unsigned char *priKey, size_t priKeyLength, const unsigned char *hash,
                         size_t hashLength, unsigned char *out, size_t *outLength) {
    // The hash must be exactly 32 bytes, and bits must be non-zero whole bytes, before anything is
    // sent.
    if (hashLength != kHashLength || !outLength || !priKey || !hash || !signingBits(bits) ||
        (form.exactKey && priKeyLength != bits / 8)) {
        return COSAPI_ARGUMENTBAD;
    }
    uint32_t rc = COSAPI_OK;
    // The signature size is known from bits, so a size query or a short buffer never reaches the
    // token.
    if (sizeKnown(pointLength(bits), out, outLength, &rc)) return rc;
    CommandData data;
    // The hash length always goes as 32, since any other value was refused.
    data.u32(bits).bytes(priKey, priKeyLength).u32(kHashLength).bytes(hash, kHashLength);
    TokenExchange exchange(link, handle, context);
    rc = exchange.send(Apdu(form.ins).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    // The reply must hold at least r || s. Extra bytes are ignored, and only pointLength(bits)
    // bytes are copied.
    if (exchange.replyLength() < pointLength(bits)) return COSAPI_RECEIVE_DATA_INVALID;
    return copyOut(exchange.replyData(), pointLength(bits), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extECCSign(void *handle, void *context, uint32_t bits, const unsigned char *priKey,
                                            size_t priKeyLength, const unsigned char *hash, size_t hashLength,
                                            unsigned char *out, size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return signWith(link(), handle, context, {SKF_INS_EXT_ECC_SIGN, false}, bits, priKey, priKeyLength, hash,
                    hashLength, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::extECCSign_v2(void *handle, void *context, uint32_t bits,
                                               const unsigned char *priKey, size_t priKeyLength,
                                               const unsigned char *hash, size_t hashLength, unsigned char *out,
                                               size_t *outLength) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return signWith(link(), handle, context, {SKF_INS_EXT_ECC_SIGN_V2, true}, bits, priKey, priKeyLength, hash,
                    hashLength, out, outLength);
}

// ---- key agreement ------------------------------------------------------------------

uint32_t SKFAPI_CommandTemplate::generateAgreementDataWithECC(void *handle, void *context, unsigned short appId,
                                                              unsigned short containerId, uint32_t algId,
                                                              const unsigned char *id, size_t idLength,
                                                              uint32_t *bits, unsigned char *out, size_t *outLength,
                                                              uint32_t *agreementHandle) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // All outputs and the id are required. idLength is sent as u32 before the id.
    if (!id || !bits || !agreementHandle || !outLength) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId).u32(algId).u32(idLength).bytes(id, idLength);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_AGREEMENT_DATA).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    uint32_t pointBits = 0;
    uint32_t agreement = 0;
    const unsigned char *point = nullptr;
    // Reply: bits u32, the point, then a u32 agreement handle. A short reply writes nothing.
    if (!readPoint(r, pointBits, point) || !r.be32(agreement)) return COSAPI_RECEIVE_DATA_INVALID;
    *bits = pointBits;
    *agreementHandle = agreement;
    // bits and agreementHandle are set before the copy, so a size query still returns them.
    return copyOut(point, pointLength(pointBits), out, outLength);
}

namespace {

// The two points of a second-form agreement reply into the caller's two
// buffers: a null first buffer asks for the first point's length alone.
uint32_t copyTwoPoints(uint32_t bits1, const unsigned char *point1, uint32_t bits2, const unsigned char *point2,
                       unsigned char *out, size_t *outLength, unsigned char *out2, size_t *out2Length) {
    // In this case *out2Length is left untouched and the second point is not reported.
    if (!out) {
        *outLength = pointLength(bits1);
        return COSAPI_OK;
    }
    // The second copy runs only after the first succeeds, so a short first buffer stops before
    // out2.
    const uint32_t rc = copyOut(point1, pointLength(bits1), out, outLength);
    if (rc != COSAPI_OK) return rc;
    return copyOut(point2, pointLength(bits2), out2, out2Length);
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::generateAgreementDataWithECC_v2(
    void *handle, void *context, unsigned short appId, unsigned short containerId, uint32_t algId,
    const unsigned char *id, size_t idLength, uint32_t *bits, unsigned char *out, size_t *outLength, uint32_t *bits2,
    unsigned char *out2, size_t *out2Length, uint32_t *agreementHandle) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Every output pointer is required, even for a size query.
    if (!bits2 || !outLength || !id || !bits || !out2Length || !agreementHandle) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId).u16(containerId).u32(algId).u32(idLength).bytes(id, idLength);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_AGREEMENT_DATA).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    uint32_t firstBits = 0, secondBits = 0, agreement = 0;
    const unsigned char *first = nullptr;
    const unsigned char *second = nullptr;
    // Reply: two bit-length-prefixed points, then a u32 agreement handle.
    if (!readPoint(r, firstBits, first) || !readPoint(r, secondBits, second) || !r.be32(agreement)) {
        return COSAPI_RECEIVE_DATA_INVALID;
    }
    *bits = firstBits;
    *bits2 = secondBits;
    *agreementHandle = agreement;
    // The bits and the handle are already set, so they reach the caller even when copyTwoPoints
    // answers only a size.
    return copyTwoPoints(firstBits, first, secondBits, second, out, outLength, out2, out2Length);
}

namespace {

// The command data of 80 84 (both forms).
void agreementAndKeyData(CommandData &data, unsigned short appId, unsigned short containerId, uint32_t algId,
                         uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength,
                         uint32_t tmpPubKeyBits, const unsigned char *tmpPubKey, size_t tmpPubKeyLength,
                         const unsigned char *id, size_t idLength, const unsigned char *sponsorId,
                         size_t sponsorIdLength) {
    // Order: ids, algorithm, own public key with its bits, temporary key with its bits, then the
    // two ids, each with a u32 length.
    data.u16(appId).u16(containerId).u32(algId).u32(pubKeyBits).bytes(pubKey, pubKeyLength);
    data.u32(tmpPubKeyBits).bytes(tmpPubKey, tmpPubKeyLength);
    data.u32(idLength).bytes(id, idLength).u32(sponsorIdLength).bytes(sponsorId, sponsorIdLength);
}

}  // namespace

uint32_t SKFAPI_CommandTemplate::generateAgreementDataAndKeyWithECC(
    void *handle, void *context, unsigned short appId, unsigned short containerId, uint32_t algId,
    uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, uint32_t tmpPubKeyBits,
    const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t idLength,
    const unsigned char *sponsorId, size_t sponsorIdLength, uint32_t *bits, unsigned char *out, size_t *outLength,
    unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Only the bit ranges are checked. The first form does not compare the key lengths with bits.
    if (!tmpPubKey || !pubKey || !id || !sponsorId || !bits || !outLength || !sessionKey || !eccBits(pubKeyBits) ||
        !eccBits(tmpPubKeyBits)) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    agreementAndKeyData(data, appId, containerId, algId, pubKeyBits, pubKey, pubKeyLength, tmpPubKeyBits,
                        tmpPubKey, tmpPubKeyLength, id, idLength, sponsorId, sponsorIdLength);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_AGREEMENT_DATA_AND_KEY).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    uint32_t pointBits = 0;
    const unsigned char *point = nullptr;
    uint16_t keyHandle = 0;
    // Four bytes follow the point; the session key's handle is the last two.
    if (!readPoint(r, pointBits, point) || !r.skip(2) || !r.be16(keyHandle)) return COSAPI_RECEIVE_DATA_INVALID;
    *bits = pointBits;
    *sessionKey = keyHandle;
    // Only the point is copied. The two bytes before the handle are skipped.
    return copyOut(point, pointLength(pointBits), out, outLength);
}

uint32_t SKFAPI_CommandTemplate::generateAgreementDataAndKeyWithECC_v2(
    void *handle, void *context, unsigned short appId, unsigned short containerId, uint32_t algId,
    uint32_t pubKeyBits, const unsigned char *pubKey, size_t pubKeyLength, uint32_t tmpPubKeyBits,
    const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id, size_t idLength,
    const unsigned char *sponsorId, size_t sponsorIdLength, uint32_t *bits, unsigned char *out, size_t *outLength,
    uint32_t *bits2, unsigned char *out2, size_t *out2Length, unsigned short *sessionKey) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The second form requires exact key lengths, e.g. a 256-bit key must be 64 bytes.
    if (!tmpPubKey || !pubKey || !id || !sponsorId || !bits || !outLength || !sessionKey || !bits2 ||
        !out2Length || !eccBits(pubKeyBits) || !eccBits(tmpPubKeyBits) || pubKeyLength != pointLength(pubKeyBits) ||
        tmpPubKeyLength != pointLength(tmpPubKeyBits)) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    agreementAndKeyData(data, appId, containerId, algId, pubKeyBits, pubKey, pubKeyLength, tmpPubKeyBits,
                        tmpPubKey, tmpPubKeyLength, id, idLength, sponsorId, sponsorIdLength);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_AGREEMENT_DATA_AND_KEY).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    ByteReader r = exchange.reply();
    uint32_t firstBits = 0, secondBits = 0;
    const unsigned char *first = nullptr;
    const unsigned char *second = nullptr;
    uint16_t keyHandle = 0;
    // The second form's reply: two points, then the u16 handle directly, with no gap.
    if (!readPoint(r, firstBits, first) || !readPoint(r, secondBits, second) || !r.be16(keyHandle)) {
        return COSAPI_RECEIVE_DATA_INVALID;
    }
    *bits = firstBits;
    *bits2 = secondBits;
    *sessionKey = keyHandle;
    return copyTwoPoints(firstBits, first, secondBits, second, out, outLength, out2, out2Length);
}

namespace {

// 80 86, both forms: the first takes the session key's handle from reply
// bytes 2 and 3, the second from bytes 0 and 1.
struct KeyForm {
    // When true, both key lengths must equal bits / 4.
    bool exactKeys;
    // Byte offset of the big-endian u16 handle in the reply.
    size_t handleAt;
};

}  // namespace

static uint32_t keyWithEcc(TokenLink &link, void *handle, void *context, KeyForm form, unsigned short appId,
                           unsigned short containerId, uint32_t agreementHandle, uint32_t pubKeyBits,
                           const unsigned char *pubKey, size_t pubKeyLength, uint32_t tmpPubKeyBits,
                           const unsigned char *tmpPubKey, size_t tmpPubKeyLength, const unsigned char *id,
                           size_t idLength, unsigned short *sessionKey) {
    if (!sessionKey || !id || !tmpPubKey || !pubKey || !eccBits(pubKeyBits) || !eccBits(tmpPubKeyBits)) {
        return COSAPI_ARGUMENTBAD;
    }
    if (form.exactKeys &&
        (pubKeyLength != pointLength(pubKeyBits) || tmpPubKeyLength != pointLength(tmpPubKeyBits))) {
        return COSAPI_ARGUMENTBAD;
    }
    CommandData data;
    data.u16(appId).u16(containerId).u32(agreementHandle).u32(pubKeyBits).bytes(pubKey, pubKeyLength);
    data.u32(tmpPubKeyBits).bytes(tmpPubKey, tmpPubKeyLength).u32(idLength).bytes(id, idLength);
    TokenExchange exchange(link, handle, context);
    // expect(4) asks for a four-byte reply.
    const uint32_t rc = exchange.send(Apdu(SKF_INS_GEN_KEY_WITH_ECC).with(data).expect(4), true);
    if (rc != COSAPI_OK) return rc;
    uint16_t keyHandle = 0;
    // be16At fails when the reply is too short for the offset, e.g. a 3-byte reply with handleAt
    // 2.
    if (!exchange.reply().be16At(form.handleAt, keyHandle)) return COSAPI_RECEIVE_DATA_INVALID;
    *sessionKey = keyHandle;
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::generateKeyWithECC(void *handle, void *context, unsigned short appId,
                                                    unsigned short containerId, uint32_t agreementHandle,
                                                    uint32_t pubKeyBits, const unsigned char *pubKey,
                                                    size_t pubKeyLength, uint32_t tmpPubKeyBits,
                                                    const unsigned char *tmpPubKey, size_t tmpPubKeyLength,
                                                    const unsigned char *id, size_t idLength,
                                                    unsigned short *sessionKey) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // First form: lengths not checked, handle at bytes 2 and 3.
    return keyWithEcc(link(), handle, context, {false, 2}, appId, containerId, agreementHandle, pubKeyBits, pubKey,
                      pubKeyLength, tmpPubKeyBits, tmpPubKey, tmpPubKeyLength, id, idLength, sessionKey);
}

uint32_t SKFAPI_CommandTemplate::generateKeyWithECC_v2(void *handle, void *context, unsigned short appId,
                                                       unsigned short containerId, uint32_t agreementHandle,
                                                       uint32_t pubKeyBits, const unsigned char *pubKey,
                                                       size_t pubKeyLength, uint32_t tmpPubKeyBits,
                                                       const unsigned char *tmpPubKey, size_t tmpPubKeyLength,
                                                       const unsigned char *id, size_t idLength,
                                                       unsigned short *sessionKey) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Second form: exact lengths, handle at bytes 0 and 1.
    return keyWithEcc(link(), handle, context, {true, 0}, appId, containerId, agreementHandle, pubKeyBits, pubKey,
                      pubKeyLength, tmpPubKeyBits, tmpPubKey, tmpPubKeyLength, id, idLength, sessionKey);
}

// ---- public keys ----------------------------------------------------------------------

namespace {

// Unknown covers any length that none of kindOf's rules match.
enum class KeyKind { Unknown, Ecc, Rsa, Bare };

// What the key behind a bit length is, by its length: an ECC point (bits / 4),
// an RSA modulus and exponent (bits / 8 + 4), or a bare value (bits bytes).
KeyKind kindOf(uint32_t bits, size_t length) {
    // Order decides ties: the ECC test runs first. Example: 256 bits with 64 bytes is Ecc, 2048
    // bits with 260 bytes is Rsa, and 32 bits with 8 bytes matches both rules but counts as Ecc.
    if (length == bits / 4) return KeyKind::Ecc;
    if (length == static_cast<size_t>(bits / 8) + 4) return KeyKind::Rsa;
    if (length == bits) return KeyKind::Bare;
    return KeyKind::Unknown;
}

}  // namespace

static uint32_t readPublicKey(TokenExchange &exchange, unsigned short appId, unsigned short containerId,
                              unsigned char keySelector, uint32_t *bits, KeyKind *kind) {
    CommandData data;
    data.u16(appId).u16(containerId);
    const uint32_t rc = exchange.send(Apdu(SKF_INS_EXPORT_PUBLIC_KEY, keySelector).with(data).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    uint32_t keyBits = 0;
    // A successful read at offset 0 means the reply holds at least four bytes, so replyLength() -
    // 4 cannot wrap.
    if (!exchange.reply().be32At(0, keyBits)) return COSAPI_RECEIVE_DATA_INVALID;
    *bits = keyBits;
    *kind = kindOf(keyBits, exchange.replyLength() - 4);
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::exportPublicKey(void *handle, void *context, unsigned short appId,
                                                 unsigned short containerId, unsigned char keySelector,
                                                 unsigned char *kind, uint32_t *bits, unsigned char *out,
                                                 size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!bits || !kind || !outLength) return COSAPI_ARGUMENTBAD;
    TokenExchange exchange(link(), handle, context);
    KeyKind found = KeyKind::Unknown;
    // bits is set here even when the kind is then rejected.
    rc = readPublicKey(exchange, appId, containerId, keySelector, bits, &found);
    if (rc != COSAPI_OK) return rc;
    // First form: Ecc gives 1 and Rsa gives 0. A bare key is refused.
    if (found == KeyKind::Ecc) {
        *kind = 1;
    } else if (found == KeyKind::Rsa) {
        *kind = 0;
    } else {
        return COSAPI_RECEIVE_DATA_INVALID;
    }
    // Everything after the four-byte bit length is the key and goes out by copyOut.
    return copyOut(exchange.replyData() + 4, exchange.replyLength() - 4, out, outLength);
}

uint32_t SKFAPI_CommandTemplate::exportPublicKey_v2(void *handle, void *context, unsigned short appId,
                                                    unsigned short containerId, unsigned char keySelector,
                                                    uint32_t *keyType, uint32_t *bits, unsigned char *out,
                                                    size_t *outLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!bits || !keyType || !outLength) return COSAPI_ARGUMENTBAD;
    TokenExchange exchange(link(), handle, context);
    KeyKind found = KeyKind::Unknown;
    rc = readPublicKey(exchange, appId, containerId, keySelector, bits, &found);
    if (rc != COSAPI_OK) return rc;
    // The second form also accepts a bare key, reported as SGD_ASYM3.
    switch (found) {
        case KeyKind::Ecc: *keyType = SGD_SM2_1; break;
        case KeyKind::Rsa: *keyType = SGD_RSA; break;
        case KeyKind::Bare: *keyType = SGD_ASYM3; break;
        case KeyKind::Unknown: return COSAPI_RECEIVE_DATA_INVALID;
    }
    return copyOut(exchange.replyData() + 4, exchange.replyLength() - 4, out, outLength);
}
