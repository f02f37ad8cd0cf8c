// SM2 keys, signatures, encryption and the message digest over raw bytes.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "COSAPI/DeviceIo/CommUtility/ec/sm2_internal.h"

using namespace commutil::ec;

namespace commutil {
namespace ec {

// Allocation failure throws std::bad_alloc rather than returning a code, so every Sm3 object holds
// a context. Call init before update and final, as every user in this file does.
Sm3::Sm3() : m_ctx(EVP_MD_CTX_new()) {
    if (!m_ctx) throw std::bad_alloc();
}

uint32_t Sm3::init() {
    // The SM3 digest is fetched once, on the first init in the process, and then shared by every
    // later call and thread; function-local static initialisation is thread-safe in C++11. If
    // get() yields null, init reports COMMUTIL_CRYPTO_INIT_FAIL.
    static const FetchedDigest kSm3("SM3");
    if (!kSm3.get() || EVP_DigestInit_ex2(m_ctx.get(), kSm3.get(), nullptr) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    return COMMUTIL_OK;
}

uint32_t Sm3::update(const void *data, size_t len) {
    return EVP_DigestUpdate(m_ctx.get(), data, len) == 1 ? COMMUTIL_OK : COMMUTIL_CRYPTO_FAIL;
}

uint32_t Sm3::final(unsigned char *out) {
    unsigned int len = 0;
    // The written length must equal kSm3Len, so out needs at least 32 bytes. Any other length, or
    // a library failure, becomes COMMUTIL_CRYPTO_FINAL_FAIL.
    if (EVP_DigestFinal_ex(m_ctx.get(), out, &len) != 1 || len != kSm3Len) return COMMUTIL_CRYPTO_FINAL_FAIL;
    return COMMUTIL_OK;
}

// Computes Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) for the group. pubXy is the
// 64-byte x || y of the signer's key, and z receives 32 bytes. The group's curve and generator
// come from the group itself rather than from constants.
uint32_t sm2ComputeZ(const EC_GROUP *group, const unsigned char *id, size_t idLen, const unsigned char *pubXy,
                     unsigned char *z, BN_CTX *bn) {
    // This keeps idLen * 8 below 65536, so the bit count fits the two ENTL bytes. The refusal is
    // COMMUTIL_CRYPTO_FAIL, not COMMUTIL_ARGUMENTBAD.
    if (idLen >= COMMUTIL_SM2_MAX_ID_LEN) return COMMUTIL_CRYPTO_FAIL;
    Bn p = newBn(), a = newBn(), b = newBn(), xG = newBn(), yG = newBn();
    if (EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), bn) != 1 ||
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), xG.get(), yG.get(), bn) != 1)
        return COMMUTIL_CRYPTO_FAIL;
    // Holds a, b, xG and yG, each left-padded to 32 bytes. BN_bn2binpad returns -1 for a value
    // wider than 32 bytes, so any such value fails the length check.
    unsigned char fields[4 * kScalarLen];
    if (BN_bn2binpad(a.get(), fields, kScalarLen) != static_cast<int>(kScalarLen) ||
        BN_bn2binpad(b.get(), fields + kScalarLen, kScalarLen) != static_cast<int>(kScalarLen) ||
        BN_bn2binpad(xG.get(), fields + 2 * kScalarLen, kScalarLen) != static_cast<int>(kScalarLen) ||
        BN_bn2binpad(yG.get(), fields + 3 * kScalarLen, kScalarLen) != static_cast<int>(kScalarLen))
        return COMMUTIL_CRYPTO_FAIL;
    // Example: the 16-byte default identity gives bits = 128, so ENTL is 0x00 0x80.
    const unsigned bits = static_cast<unsigned>(idLen * 8);
    const unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    Sm3 sm3;
    uint32_t rv;
    if ((rv = sm3.init()) != COMMUTIL_OK) return rv;
    // The identity is hashed only when idLen is nonzero, so a null id with length 0 is never read.
    if ((rv = sm3.update(entl, sizeof entl)) != COMMUTIL_OK || (idLen && (rv = sm3.update(id, idLen)) != COMMUTIL_OK) ||
        (rv = sm3.update(fields, sizeof fields)) != COMMUTIL_OK || (rv = sm3.update(pubXy, kPointLen)) != COMMUTIL_OK)
        return rv;
    return sm3.final(z);
}

namespace {

// The public keys of the last private keys used, so that signing with the
// same key again does not compute d times G again. An entry is found by the
// SM3 of the private scalar; the scalar itself is not kept. The oldest entry
// gives way to a new one.
class PublicKeyCache {
public:
    // Compares tags with CRYPTO_memcmp while holding the lock, skipping slots never stored. On the
    // first match it copies the 64-byte point out and returns true.
    bool find(const unsigned char *tag, unsigned char *pubXy) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Entry &e : m_entries) {
            if (e.used && CRYPTO_memcmp(e.tag, tag, kSm3Len) == 0) {
                std::memcpy(pubXy, e.pub, kPointLen);
                return true;
            }
        }
        return false;
    }

    // Overwrites slots in turn without looking for an existing equal tag. Example: after eight
    // stores m_next wraps back to 0, so the ninth store replaces the first entry. Two threads that
    // miss on the same key may both store it; both copies hold the same point.
    void store(const unsigned char *tag, const unsigned char *pubXy) {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry &e = m_entries[m_next];
        m_next = (m_next + 1) % kEntries;
        std::memcpy(e.tag, tag, kSm3Len);
        std::memcpy(e.pub, pubXy, kPointLen);
        e.used = true;
    }

private:
    static constexpr size_t kEntries = 8;
    struct Entry {
        unsigned char tag[kSm3Len];
        unsigned char pub[kPointLen];
        // A slot stays unused until its first store, so find never matches the uninitialised tag
        // bytes.
        bool used = false;
    };
    std::mutex m_lock;
    Entry m_entries[kEntries];
    size_t m_next = 0;
};

// Function-local static: the cache is built on first use and shared by all callers in the process.
PublicKeyCache &publicKeyCache() {
    static PublicKeyCache cache;
    return cache;
}

}  // namespace

// Builds an SM2 key holding both the scalar and its public point; priv must be 32 bytes. The tag
// is SM3(priv). On a cache miss the point is computed through CommUtil_Inner_ec_private2public,
// and only a successful result is stored. COMMUTIL_HOST_MEMORY passes through, and every other
// failure becomes COMMUTIL_CRYPTO_INIT_FAIL.
uint32_t sm2KeyFromPrivate(const unsigned char *priv, Pkey &out) {
    unsigned char tag[kSm3Len];
    Sm3 sm3;
    uint32_t rv;
    if ((rv = sm3.init()) != COMMUTIL_OK || (rv = sm3.update(priv, kScalarLen)) != COMMUTIL_OK ||
        (rv = sm3.final(tag)) != COMMUTIL_OK)
        return rv;
    unsigned char pubXy[kPointLen];
    if (!publicKeyCache().find(tag, pubXy)) {
        size_t pubLen = sizeof pubXy;
        rv = CommUtil_Inner_ec_private2public(NID_sm2, priv, kScalarLen, pubXy, &pubLen);
        if (rv == COMMUTIL_HOST_MEMORY) return rv;
        if (rv != COMMUTIL_OK) return COMMUTIL_CRYPTO_INIT_FAIL;
        publicKeyCache().store(tag, pubXy);
    }
    Bn d = bnFromBytes(priv, kScalarLen, true);
    return buildPkey("SM2", NID_sm2, d.get(), pubXy, out);
}

// The key carries only the public point; no private part is set.
uint32_t sm2KeyFromPublic(const unsigned char *pubXy, Pkey &out) {
    return buildPkey("SM2", NID_sm2, nullptr, pubXy, out);
}

// Generates a key pair on the SM2 group. pubXy receives 64 bytes and priv receives 32. Every
// failure is reported as COMMUTIL_CRYPTO_INIT_FAIL.
uint32_t sm2GeneratePair(unsigned char *pubXy, unsigned char *priv) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), SN_sm2) != 1)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    EVP_PKEY *made = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &made) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    Pkey key(made);
    unsigned char octets[1 + kPointLen];
    size_t octetsLen = 0;
    // The public key must come back as exactly 65 octets with the uncompressed prefix, so that
    // octets + 1 is x || y.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof octets, &octetsLen) != 1 ||
        octetsLen != sizeof octets || octets[0] != POINT_CONVERSION_UNCOMPRESSED)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    BIGNUM *d = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    // EVP_PKEY_get_bn_param allocates d for the caller, and dOwner frees it on every path below.
    // BN_bn2binpad left-pads d to 32 bytes and returns -1 if d does not fit.
    Bn dOwner(d);
    if (BN_bn2binpad(d, priv, kScalarLen) != static_cast<int>(kScalarLen)) return COMMUTIL_CRYPTO_INIT_FAIL;
    std::memcpy(pubXy, octets + 1, kPointLen);
    return COMMUTIL_OK;
}

}  // namespace ec
}  // namespace commutil

namespace {

// The array includes the string's terminating NUL, but only COMMUTIL_SM2_DEFAULT_ID_LEN (16) bytes
// of it are ever used.
const unsigned char kDefaultId[] = COMMUTIL_SM2_DEFAULT_ID;

// The identity in force: the caller's, or the default for null or empty.
void pickIdentity(const unsigned char *&id, uint64_t &idLen) {
    // A null id with a nonzero length also falls back to the default, and so does a non-null id
    // with length 0.
    if (!id || idLen == 0) {
        id = kDefaultId;
        idLen = COMMUTIL_SM2_DEFAULT_ID_LEN;
    }
}

// A digest-sign or digest-verify context on the key with the identity attached
// and SM3 as the digest. The key context is owned by the caller and must
// outlive the digest context.
uint32_t identityContext(EVP_PKEY *key, const unsigned char *id, uint64_t idLen, bool sign, PkeyCtx &pctx, MdCtx &md) {
    // Same limit as sm2ComputeZ; it also keeps the later cast of idLen to int in range.
    if (idLen >= COMMUTIL_SM2_MAX_ID_LEN) return COMMUTIL_CRYPTO_INIT_FAIL;
    pctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    md.reset(EVP_MD_CTX_new());
    if (!pctx || !md) throw std::bad_alloc();
    if (EVP_PKEY_CTX_set1_id(pctx.get(), id, static_cast<int>(idLen)) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    // The context is attached before the Init call, so the init uses pctx, which carries the
    // identity, rather than building its own context from key.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    const int ok = sign ? EVP_DigestSignInit_ex(md.get(), nullptr, "SM3", nullptr, nullptr, key, nullptr)
                        : EVP_DigestVerifyInit_ex(md.get(), nullptr, "SM3", nullptr, nullptr, key, nullptr);
    return ok == 1 ? COMMUTIL_OK : COMMUTIL_CRYPTO_INIT_FAIL;
}

// Zeroes the caller's whole capacity, then writes r || s.
void writeSignature(const unsigned char *rs, unsigned char *sig, uint64_t *sigLen) {
    // Here *sigLen is the caller's capacity; afterwards it holds 64.
    std::memset(sig, 0, *sigLen);
    std::memcpy(sig, rs, kSignatureLen);
    *sigLen = kSignatureLen;
}

}  // namespace

extern "C" {

// Null outputs are COMMUTIL_ARGUMENTBAD here, so there is no length-query mode. The public
// capacity is checked before generating. The private capacity is checked only after the public key
// has been written, so a short private buffer still receives pub. In that case the fresh private
// scalar is discarded, and the call returns COMMUTIL_BUFFER_TOO_SMALL with *privLen set to 32.
uint32_t CommUtil_sm2_genkey(unsigned char *pub, uint64_t *pubLen, unsigned char *priv, uint64_t *privLen) {
    return guarded([&]() -> uint32_t {
        if (!pub || !pubLen || !priv || !privLen) return COMMUTIL_ARGUMENTBAD;
        if (*pubLen < kPointLen) {
            *pubLen = kPointLen;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        unsigned char pubXy[kPointLen];
        SecureBytes d(kScalarLen);
        const uint32_t rv = sm2GeneratePair(pubXy, d.data());
        if (rv != COMMUTIL_OK) return rv;
        std::memcpy(pub, pubXy, kPointLen);
        *pubLen = kPointLen;
        if (*privLen < kScalarLen) {
            *privLen = kScalarLen;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        std::memcpy(priv, d.data(), kScalarLen);
        *privLen = kScalarLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_sm2_signature(const unsigned char *priv, uint64_t privLen, const unsigned char *id, uint64_t idLen,
                                const unsigned char *msg, uint64_t msgLen, unsigned char *sig, uint64_t *sigLen) {
    return guarded([&]() -> uint32_t {
        // sig itself is not tested here; it is passed to sizeRuleEnds with its capacity.
        if (!sigLen || !priv || privLen != kScalarLen || !msg || msgLen == 0) return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(sig, sigLen, kSignatureLen, rv)) return rv;
        pickIdentity(id, idLen);
        Pkey key;
        // Obtaining the key goes through the public-key cache, so repeated signing with one scalar
        // computes d times G only once while the entry survives.
        if ((rv = sm2KeyFromPrivate(priv, key)) != COMMUTIL_OK) return rv;
        PkeyCtx pctx;
        MdCtx md;
        if ((rv = identityContext(key.get(), id, idLen, true, pctx, md)) != COMMUTIL_OK) return rv;
        size_t derLen = 0;
        // The first call only sizes the DER signature. The second call writes it and may shorten
        // derLen, so derToRaw is given derLen rather than der.size().
        if (EVP_DigestSign(md.get(), nullptr, &derLen, msg, msgLen) != 1) return COMMUTIL_CRYPTO_FINAL_FAIL;
        std::vector<unsigned char> der(derLen);
        if (EVP_DigestSign(md.get(), der.data(), &derLen, msg, msgLen) != 1) return COMMUTIL_CRYPTO_FINAL_FAIL;
        unsigned char rs[kSignatureLen];
        if (!derToRaw(der.data(), derLen, rs)) return COMMUTIL_CRYPTO_FINAL_FAIL;
        writeSignature(rs, sig, sigLen);
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_sm2_verify_signature(const unsigned char *pub, uint64_t pubLen, const unsigned char *id,
                                       uint64_t idLen, const unsigned char *msg, uint64_t msgLen,
                                       const unsigned char *sig, uint64_t sigLen) {
    return guarded([&]() -> uint32_t {
        // sigLen is not checked here; the raw signature goes to rawToDer as given. Any verify
        // result other than 1 is reported as COMMUTIL_CRYPTO_FINAL_FAIL.
        if (!pub || pubLen != kPointLen || !msg || msgLen == 0 || !sig) return COMMUTIL_ARGUMENTBAD;
        pickIdentity(id, idLen);
        Pkey key;
        uint32_t rv;
        if ((rv = sm2KeyFromPublic(pub, key)) != COMMUTIL_OK) return rv;
        std::vector<unsigned char> der;
        rawToDer(sig, sigLen, der);
        PkeyCtx pctx;
        MdCtx md;
        if ((rv = identityContext(key.get(), id, idLen, false, pctx, md)) != COMMUTIL_OK) return rv;
        return EVP_DigestVerify(md.get(), der.data(), der.size(), msg, msgLen) == 1 ? COMMUTIL_OK
                                                                                    : COMMUTIL_CRYPTO_FINAL_FAIL;
    });
}

// Signs the 32-byte e directly, with no identity or Z. Given e from CommUtil_sm2_calc_msg_hash
// with the same identity, this matches CommUtil_sm2_signature over the message.
uint32_t CommUtil_sm2_signature_core(const unsigned char *priv, uint64_t privLen, const unsigned char *digest,
                                     uint64_t digestLen, unsigned char *sig, uint64_t *sigLen) {
    return guarded([&]() -> uint32_t {
        if (!sigLen || !priv || privLen != kScalarLen || !digest || digestLen != kSm3Len) return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(sig, sigLen, kSignatureLen, rv)) return rv;
        Pkey key;
        if ((rv = sm2KeyFromPrivate(priv, key)) != COMMUTIL_OK) return rv;
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!ctx) throw std::bad_alloc();
        if (EVP_PKEY_sign_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        size_t derLen = 0;
        // Library failures here are COMMUTIL_CRYPTO_FAIL, while the same steps in the message
        // signature return COMMUTIL_CRYPTO_FINAL_FAIL.
        if (EVP_PKEY_sign(ctx.get(), nullptr, &derLen, digest, digestLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        std::vector<unsigned char> der(derLen);
        if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, digest, digestLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        unsigned char rs[kSignatureLen];
        if (!derToRaw(der.data(), derLen, rs)) return COMMUTIL_CRYPTO_FINAL_FAIL;
        writeSignature(rs, sig, sigLen);
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_sm2_verify_signature_core(const unsigned char *pub, uint64_t pubLen, const unsigned char *digest,
                                            uint64_t digestLen, const unsigned char *sig, uint64_t sigLen) {
    return guarded([&]() -> uint32_t {
        if (!pub || pubLen != kPointLen || !digest || digestLen != kSm3Len || !sig) return COMMUTIL_ARGUMENTBAD;
        Pkey key;
        uint32_t rv;
        if ((rv = sm2KeyFromPublic(pub, key)) != COMMUTIL_OK) return rv;
        std::vector<unsigned char> der;
        rawToDer(sig, sigLen, der);
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!ctx) throw std::bad_alloc();
        if (EVP_PKEY_verify_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        // A rejected signature here is COMMUTIL_CRYPTO_FAIL, unlike COMMUTIL_CRYPTO_FINAL_FAIL
        // from CommUtil_sm2_verify_signature.
        return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest, digestLen) == 1 ? COMMUTIL_OK
                                                                                          : COMMUTIL_CRYPTO_FAIL;
    });
}

// The encryption runs before the capacity check, so a length query still performs a full
// encryption. SM2 encryption is randomised, so the ciphertext of a later call differs from the one
// produced during the query.
uint32_t CommUtil_sm2_encrypt(const unsigned char *pub, uint64_t pubLen, const unsigned char *msg, uint64_t msgLen,
                              unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !pub || pubLen != kPointLen || !msg || msgLen == 0) return COMMUTIL_ARGUMENTBAD;
        Pkey key;
        uint32_t rv;
        if ((rv = sm2KeyFromPublic(pub, key)) != COMMUTIL_OK) return rv;
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!ctx) throw std::bad_alloc();
        if (EVP_PKEY_encrypt_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        size_t derLen = 0;
        if (EVP_PKEY_encrypt(ctx.get(), nullptr, &derLen, msg, msgLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        std::vector<unsigned char> der(derLen);
        if (EVP_PKEY_encrypt(ctx.get(), der.data(), &derLen, msg, msgLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        std::vector<unsigned char> ct;
        // A failed conversion from DER to C1 || C3 || C2 is reported as COMMUTIL_HOST_MEMORY.
        if (!sm2CiphertextFromDer(der.data(), derLen, ct)) return COMMUTIL_HOST_MEMORY;
        if (sizeRuleEnds(out, outLen, ct.size(), rv)) return rv;
        // The whole capacity is zeroed before the ciphertext is copied, so bytes past ct.size()
        // read as zero.
        std::memset(out, 0, *outLen);
        std::memcpy(out, ct.data(), ct.size());
        *outLen = ct.size();
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_sm2_decrypt(const unsigned char *priv, uint64_t privLen, const unsigned char *ct, uint64_t ctLen,
                              unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        // The ciphertext must hold at least C1 (64 bytes) and C3 (32 bytes). For example, ctLen
        // 100 gives need = 4, and ctLen 96 gives need = 0.
        if (!outLen || !priv || privLen != kScalarLen || !ct || ctLen < kPointLen + kSm3Len)
            return COMMUTIL_ARGUMENTBAD;
        Pkey key;
        uint32_t rv;
        if ((rv = sm2KeyFromPrivate(priv, key)) != COMMUTIL_OK) return rv;
        std::vector<unsigned char> der;
        sm2CiphertextToDer(ct, ctLen, der);
        const size_t need = ctLen - kPointLen - kSm3Len;
        // The capacity check uses the length derived from ctLen and runs before any decryption, so
        // a length query never decrypts.
        if (sizeRuleEnds(out, outLen, need, rv)) return rv;
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!ctx) throw std::bad_alloc();
        if (EVP_PKEY_decrypt_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        size_t plainLen = 0;
        if (EVP_PKEY_decrypt(ctx.get(), nullptr, &plainLen, der.data(), der.size()) != 1) return COMMUTIL_CRYPTO_FAIL;
        // At least one byte is allocated, so data() is usable even when the plaintext is empty, as
        // it is when ctLen is 96.
        SecureBytes plain(plainLen ? plainLen : 1);
        // A plaintext longer than need is refused, so the copy never exceeds the capacity already
        // checked against need.
        if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLen, der.data(), der.size()) != 1 || plainLen > need)
            return COMMUTIL_CRYPTO_FAIL;
        if (plainLen) std::memcpy(out, plain.data(), plainLen);
        *outLen = plainLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_sm2_calc_msg_hash(const unsigned char *pub, uint64_t pubLen, const unsigned char *id, uint64_t idLen,
                                    const unsigned char *msg, uint64_t msgLen, unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        // Unlike signing, a null or empty identity is refused here. out is required too, so there
        // is no length query.
        if (!pub || pubLen != kPointLen || !id || idLen == 0 || !msg || msgLen == 0 || !out || !outLen)
            return COMMUTIL_ARGUMENTBAD;
        if (*outLen < kSm3Len) {
            *outLen = kSm3Len;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        Group group = newGroup(NID_sm2);
        BnCtx bn = newBnCtx();
        Point p = newPoint(group.get());
        uint32_t rv;
        // The decoded point p is not used afterwards. Decoding serves to refuse a pub that
        // decodePoint rejects before any hashing.
        if ((rv = decodePoint(group.get(), pub, p.get(), bn.get())) != COMMUTIL_OK) return rv;
        unsigned char z[kSm3Len];
        if ((rv = sm2ComputeZ(group.get(), id, idLen, pub, z, bn.get())) != COMMUTIL_OK) return rv;
        Sm3 sm3;
        if ((rv = sm3.init()) != COMMUTIL_OK) return rv;
        // e = SM3(Z || M): Z from the identity and public key, then the message itself.
        if ((rv = sm3.update(z, sizeof z)) != COMMUTIL_OK || (rv = sm3.update(msg, msgLen)) != COMMUTIL_OK) return rv;
        if ((rv = sm3.final(out)) != COMMUTIL_OK) return rv;
        *outLen = kSm3Len;
        return COMMUTIL_OK;
    });
}

}  // extern "C"
