/*
 * Performs RSA signing, verification, encryption and decryption on keys rebuilt from raw
 * big-endian modulus and private exponent bytes, with the public exponent fixed at 65537. Every
 * entry point builds an EVP_PKEY with makeKey and gets a context from operationContext with the
 * padding set, plus SHA-256 for signatures. It then signs or verifies a digest from
 * CommUtil_sha256, or runs the data through k-byte blocks. The four padding-specific functions
 * only pick a code for the two Inner functions. BIGNUMs and parameter data are wiped before they
 * are freed.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

namespace {

using commutil::guarded;
using commutil::PkeyCtxPtr;
using commutil::PkeyPtr;

// BN_clear_free zeroes the number before freeing it, which matters for d, the private exponent.
struct BnClearFree {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, commutil::LibFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
// The parameter array carries a copy of the private exponent: wiped first.
struct ParamClearFree {
    void operator()(OSSL_PARAM *params) const {
        // Walks the array up to the end marker, whose key is null, and wipes each value before the
        // array is freed.
        for (OSSL_PARAM *p = params; p && p->key; ++p)
            if (p->data && p->data_size) OPENSSL_cleanse(p->data, p->data_size);
        OSSL_PARAM_free(params);
    }
};
using ParamsPtr = std::unique_ptr<OSSL_PARAM, ParamClearFree>;

// Key lengths must be multiples of this: 128, 256 and 512 bytes pass, 200 does not.
constexpr uint64_t kModulusUnit = 128;
constexpr unsigned long kPublicExponent = 65537;
constexpr size_t kPkcs1Overhead = 11;
constexpr size_t kSha256Size = 32;

bool modulusLengthOk(uint64_t length) {
    // The INT_MAX bound exists because makeKey hands the length to BN_bin2bn as an int.
    return length != 0 && length % kModulusUnit == 0 && length <= static_cast<uint64_t>(INT_MAX);
}

// Builds the key from the modulus and, for the private operations, the
// private exponent; the exponent 65537 is implied. Null on failure.
PkeyPtr makeKey(const unsigned char *modulus, uint64_t modulusLen, const unsigned char *privExp,
                uint64_t privExpLen) {
    // The bytes are read big-endian, so leading zero bytes shrink the key size k that
    // EVP_PKEY_get_size reports later.
    BnPtr n(BN_bin2bn(modulus, static_cast<int>(modulusLen), nullptr));
    BnPtr e(BN_new());
    BnPtr d(privExp ? BN_bin2bn(privExp, static_cast<int>(privExpLen), nullptr) : nullptr);
    if (!n || !e || (privExp && !d) || BN_set_word(e.get(), kPublicExponent) != 1) return PkeyPtr();

    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        (d && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1))
        return PkeyPtr();
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return PkeyPtr();
    EVP_PKEY *key = nullptr;
    // With d present the key is imported as a keypair of n, e and d only, with no primes or CRT
    // values. Otherwise it is imported as a public key.
    if (EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return PkeyPtr();
    PkeyPtr owned(key);
    // A key must leave room for PKCS#1 padding; a modulus of mostly zero
    // bytes would otherwise give empty or negative block sizes.
    if (EVP_PKEY_get_size(owned.get()) <= static_cast<int>(kPkcs1Overhead)) return PkeyPtr();
    return owned;
}

// From OpenSSL 3.2 on, PKCS#1 v1.5 decryption answers a block whose padding
// does not check with random bytes instead of a failure (implicit rejection).
// Our decryption reports such a block as a failure on every OpenSSL 3: the
// parameter is switched off wherever the provider knows it. False when the
// provider knows it and refuses to switch it off.
#ifdef OSSL_PKEY_PARAM_IMPLICIT_REJECTION
constexpr char kImplicitRejection[] = OSSL_PKEY_PARAM_IMPLICIT_REJECTION;
#else
constexpr char kImplicitRejection[] = "implicit-rejection";
#endif

// Returns true when there is nothing to switch off, because the context lists no settable
// parameters or not this one. Otherwise it sets the parameter to 0 and reports whether the
// provider accepted that.
bool rejectBadPaddingExplicitly(EVP_PKEY_CTX *ctx) {
    const OSSL_PARAM *settable = EVP_PKEY_CTX_settable_params(ctx);
    if (!settable || !OSSL_PARAM_locate_const(settable, kImplicitRejection)) return true;
    unsigned int off = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(kImplicitRejection, &off), OSSL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(ctx, params) == 1;
}

// A context for a sign, verify, encrypt or decrypt operation with the
// padding set (and SHA-256 for signatures). Null on failure.
enum class Op { Sign, Verify, Encrypt, Decrypt };
// Creates a context on the key, starts the requested operation and sets the padding on it.
PkeyCtxPtr operationContext(EVP_PKEY *key, Op op, int padding) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) return ctx;
    int ok = 0;
    switch (op) {
    case Op::Sign:
        ok = EVP_PKEY_sign_init(ctx.get());
        break;
    case Op::Verify:
        ok = EVP_PKEY_verify_init(ctx.get());
        break;
    case Op::Encrypt:
        ok = EVP_PKEY_encrypt_init(ctx.get());
        break;
    case Op::Decrypt:
        ok = EVP_PKEY_decrypt_init(ctx.get());
        break;
    }
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return PkeyCtxPtr();
    // Only PKCS#1 v1.5 decryption is subject to implicit rejection. If the provider refuses to
    // turn it off, the context is discarded rather than let random bytes pass as plaintext.
    if (op == Op::Decrypt && padding == RSA_PKCS1_PADDING && !rejectBadPaddingExplicitly(ctx.get()))
        return PkeyCtxPtr();
    // With SHA-256 set as the signature digest, sign and verify take the 32-byte digest and apply
    // the PKCS#1 v1.5 digest encoding themselves.
    if ((op == Op::Sign || op == Op::Verify) && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        return PkeyCtxPtr();
    return ctx;
}

// Any code other than 1 becomes no padding, which is why the Inner functions reject other codes
// first.
int libPadding(int padding) {
    return padding == COMMUTIL_RSA_PKCS1_PADDING ? RSA_PKCS1_PADDING : RSA_NO_PADDING;
}

}  // namespace

extern "C" {

// Needs a private exponent as long as the modulus and a non-null sig, so there is no size query.
// The signature is made in work first, so the capacity in *sigLen is compared only after signing.
uint32_t CommUtil_rsa_private_sig(const unsigned char *modulus, uint64_t modulusLen, const unsigned char *privExp,
                                  uint64_t privExpLen, const unsigned char *msg, uint64_t msgLen, unsigned char *sig,
                                  uint64_t *sigLen) {
    return guarded([&]() -> uint32_t {
        if (!modulus || !privExp || !modulusLengthOk(modulusLen) || !modulusLengthOk(privExpLen) ||
            modulusLen != privExpLen || !msg || msgLen == 0 || !sig || !sigLen)
            return COMMUTIL_ARGUMENTBAD;
        // The signature is made in a fixed work buffer: larger keys are refused
        // before anything is signed into it.
        if (modulusLen > COMMUTIL_RSA_MAX_MODULUS_BYTES) return COMMUTIL_ARGUMENTBAD;

        PkeyPtr key = makeKey(modulus, modulusLen, privExp, privExpLen);
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
        unsigned char digest[kSha256Size];
        uint64_t digestLen = sizeof digest;
        uint32_t rv = CommUtil_sha256(msg, msgLen, digest, &digestLen);
        if (rv != COMMUTIL_OK) return rv;

        PkeyCtxPtr ctx = operationContext(key.get(), Op::Sign, RSA_PKCS1_PADDING);
        // Since k never exceeds modulusLen, 512 bytes hold the signature of any key that passed
        // the limit. workLen enters as that capacity and comes back as k.
        unsigned char work[COMMUTIL_RSA_MAX_MODULUS_BYTES];
        size_t workLen = sizeof work;
        if (!ctx || EVP_PKEY_sign(ctx.get(), work, &workLen, digest, digestLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        if (*sigLen < workLen) return COMMUTIL_BUFFER_TOO_SMALL;
        std::memcpy(sig, work, workLen);
        *sigLen = workLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_rsa_public_verify(const unsigned char *modulus, uint64_t modulusLen, const unsigned char *msg,
                                    uint64_t msgLen, const unsigned char *sig, uint64_t sigLen) {
    return guarded([&]() -> uint32_t {
        if (!modulus || !modulusLengthOk(modulusLen) || !msg || msgLen == 0 || !sig || sigLen == 0)
            return COMMUTIL_ARGUMENTBAD;
        PkeyPtr key = makeKey(modulus, modulusLen, nullptr, 0);
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
        unsigned char digest[kSha256Size];
        uint64_t digestLen = sizeof digest;
        uint32_t rv = CommUtil_sha256(msg, msgLen, digest, &digestLen);
        if (rv != COMMUTIL_OK) return rv;
        PkeyCtxPtr ctx = operationContext(key.get(), Op::Verify, RSA_PKCS1_PADDING);
        // Any result of verify other than 1, including one caused by a signature of the wrong
        // length, is reported as COMMUTIL_CRYPTO_FAIL.
        if (!ctx || EVP_PKEY_verify(ctx.get(), sig, static_cast<size_t>(sigLen), digest, digestLen) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        return COMMUTIL_OK;
    });
}

// Splits the input into blocks of h bytes and encrypts each into k bytes. With PKCS#1 and k = 256,
// h = 245, so 500 bytes become blocks of 245, 245 and 10 and the output is 3 * 256 = 768 bytes.
uint32_t CommUtil_Inner_rsa_public_encrypt(int padding, const unsigned char *modulus, uint64_t modulusLen,
                                           const unsigned char *in, uint64_t inLen, unsigned char *out,
                                           uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!modulus || !modulusLengthOk(modulusLen) || !in || inLen == 0 || !outLen) return COMMUTIL_ARGUMENTBAD;
        if (padding != COMMUTIL_RSA_PKCS1_PADDING && padding != COMMUTIL_RSA_NO_PADDING)
            return COMMUTIL_NOT_SUPPORTED;
        PkeyPtr key = makeKey(modulus, modulusLen, nullptr, 0);
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
        // k comes from the key rather than modulusLen, so leading zero bytes in the modulus shrink
        // both block sizes.
        const uint64_t k = static_cast<uint64_t>(EVP_PKEY_get_size(key.get()));
        if (padding == COMMUTIL_RSA_NO_PADDING && inLen % k != 0) return COMMUTIL_ARGUMENTBAD;
        const uint64_t h = padding == COMMUTIL_RSA_PKCS1_PADDING ? k - kPkcs1Overhead : k;
        const uint64_t blocks = inLen / h + (inLen % h != 0 ? 1 : 0);
        // Keeps blocks * k from wrapping around 64 bits.
        if (blocks > UINT64_MAX / k) return COMMUTIL_ARGUMENTBAD;
        const uint64_t total = blocks * k;
        if (!out) {
            *outLen = total;
            return COMMUTIL_OK;
        }
        if (*outLen < total) {
            *outLen = total;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        PkeyCtxPtr ctx = operationContext(key.get(), Op::Encrypt, libPadding(padding));
        if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t offset = b * h;
            const uint64_t length = std::min<uint64_t>(h, inLen - offset);
            // written enters as the room for this block and must come back as exactly k.
            size_t written = static_cast<size_t>(k);
            if (EVP_PKEY_encrypt(ctx.get(), out + b * k, &written, in + offset, static_cast<size_t>(length)) != 1 ||
                written != k)
                return COMMUTIL_CRYPTO_FAIL;
        }
        *outLen = total;
        return COMMUTIL_OK;
    });
}

// Decrypts each k-byte block into block and appends its plaintext to work. The caller's buffer is
// examined only afterwards, so a size query with null out still decrypts everything.
uint32_t CommUtil_Inner_rsa_private_decrypt(int padding, const unsigned char *modulus, uint64_t modulusLen,
                                            const unsigned char *privExp, uint64_t privExpLen,
                                            const unsigned char *in, uint64_t inLen, unsigned char *out,
                                            uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!modulus || !privExp || !modulusLengthOk(modulusLen) || !modulusLengthOk(privExpLen) ||
            modulusLen != privExpLen || !in || inLen == 0 || !outLen)
            return COMMUTIL_ARGUMENTBAD;
        if (padding != COMMUTIL_RSA_PKCS1_PADDING && padding != COMMUTIL_RSA_NO_PADDING)
            return COMMUTIL_NOT_SUPPORTED;
        PkeyPtr key = makeKey(modulus, modulusLen, privExp, privExpLen);
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
        const uint64_t k = static_cast<uint64_t>(EVP_PKEY_get_size(key.get()));
        if (inLen % k != 0) return COMMUTIL_ARGUMENTBAD;
        const uint64_t blocks = inLen / k;
        // perBlock bounds one block's plaintext. With PKCS#1 and k = 128, 256 input bytes give 2
        // blocks and a work size of 2 * 117 = 234 bytes.
        const uint64_t perBlock = padding == COMMUTIL_RSA_PKCS1_PADDING ? k - kPkcs1Overhead : k;

        PkeyCtxPtr ctx = operationContext(key.get(), Op::Decrypt, libPadding(padding));
        if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
        commutil::SecureBytes work(static_cast<size_t>(blocks * perBlock));
        commutil::SecureBytes block(static_cast<size_t>(k));
        uint64_t total = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            size_t written = block.size();
            // A plaintext longer than perBlock is refused, which keeps every append inside work.
            if (EVP_PKEY_decrypt(ctx.get(), block.data(), &written, in + b * k, static_cast<size_t>(k)) != 1 ||
                written > perBlock)
                return COMMUTIL_CRYPTO_FAIL;
            std::memcpy(work.data() + total, block.data(), written);
            total += written;
        }
        if (!out) {
            *outLen = total;
            return COMMUTIL_OK;
        }
        if (*outLen < total) {
            *outLen = total;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        if (total != 0) std::memcpy(out, work.data(), static_cast<size_t>(total));
        *outLen = total;
        return COMMUTIL_OK;
    });
}

// Raw encryption requires a whole number of k-byte blocks.
uint32_t CommUtil_rsa_public_encrypt(const unsigned char *modulus, uint64_t modulusLen, const unsigned char *in,
                                     uint64_t inLen, unsigned char *out, uint64_t *outLen) {
    return CommUtil_Inner_rsa_public_encrypt(COMMUTIL_RSA_NO_PADDING, modulus, modulusLen, in, inLen, out, outLen);
}

// PKCS#1 v1.5 encryption uses blocks of at most k - 11 bytes.
uint32_t CommUtil_rsa_public_encrypt_padding(const unsigned char *modulus, uint64_t modulusLen,
                                             const unsigned char *in, uint64_t inLen, unsigned char *out,
                                             uint64_t *outLen) {
    return CommUtil_Inner_rsa_public_encrypt(COMMUTIL_RSA_PKCS1_PADDING, modulus, modulusLen, in, inLen, out,
                                             outLen);
}

uint32_t CommUtil_rsa_private_decrypt(const unsigned char *modulus, uint64_t modulusLen,
                                      const unsigned char *privExp, uint64_t privExpLen, const unsigned char *in,
                                      uint64_t inLen, unsigned char *out, uint64_t *outLen) {
    return CommUtil_Inner_rsa_private_decrypt(COMMUTIL_RSA_NO_PADDING, modulus, modulusLen, privExp, privExpLen, in,
                                              inLen, out, outLen);
}

// PKCS#1 v1.5 decryption yields at most k - 11 bytes per block.
uint32_t CommUtil_rsa_private_decrypt_padding(const unsigned char *modulus, uint64_t modulusLen,
                                              const unsigned char *privExp, uint64_t privExpLen,
                                              const unsigned char *in, uint64_t inLen, unsigned char *out,
                                              uint64_t *outLen) {
    return CommUtil_Inner_rsa_private_decrypt(COMMUTIL_RSA_PKCS1_PADDING, modulus, modulusLen, privExp, privExpLen,
                                              in, inLen, out, outLen);
}

}  // extern "C"
