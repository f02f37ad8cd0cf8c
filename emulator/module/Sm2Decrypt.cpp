/*
 * Runs SM2 decryption and digest signing through OpenSSL 3's provider interface for callers that
 * hold raw key bytes. Each call builds a fresh library context, turns the 32-byte scalar and
 * 64-byte point into an EVP_PKEY with sm2Key, and runs one EVP operation on it. Ciphertext arrives
 * in the raw C1 || C3 || C2 layout, and toDer rewrites it into the DER structure OpenSSL parses.
 * Signatures come back from OpenSSL as DER and are flattened to r || s. The unique_ptr deleters
 * tie each OpenSSL object to a scope, so an early return frees what was made.
 */
#include "emulator/module/Sm2Decrypt.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <memory>

namespace bvemu {

namespace {

constexpr size_t kPointSize = 64;
constexpr size_t kHashSize = 32;

struct LibFree {
    void operator()(OSSL_LIB_CTX *p) const { OSSL_LIB_CTX_free(p); }
};
struct BuildFree {
    void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
    void operator()(BIGNUM *p) const { BN_clear_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
};

// DER definite length: short form below 0x80, otherwise 0x81 to 0x83 followed by one to three
// big-endian bytes. For example, 0x90 becomes 81 90 and 0x1234 becomes 82 12 34.
void derLength(std::vector<uint8_t> &out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else if (n <= 0xFFFF) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(),
                   {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
}

void derItem(std::vector<uint8_t> &out, uint8_t tag, const uint8_t *data, size_t n) {
    out.push_back(tag);
    derLength(out, n);
    out.insert(out.end(), data, data + n);
}

// A non-negative big-endian number as a DER INTEGER.
void derInteger(std::vector<uint8_t> &out, const uint8_t *data, size_t n) {
    // Leading zero bytes carry no value in DER, so they are dropped, keeping at least one byte so
    // that zero still encodes as 02 01 00.
    while (n > 1 && data[0] == 0) {
        ++data;
        --n;
    }
    std::vector<uint8_t> value;
    // A set top bit would read as negative, so a zero byte goes in front. Thirty-two input bytes
    // 00 00 9A … become 02 1F 00 9A …, that is 30 significant bytes plus the zero.
    if (data[0] & 0x80) value.push_back(0);
    value.insert(value.end(), data, data + n);
    derItem(out, 0x02, value.data(), value.size());
}

// The raw ciphertext in the form OpenSSL reads:
// SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3, OCTET STRING C2 }.
std::vector<uint8_t> toDer(const std::vector<uint8_t> &raw) {
    std::vector<uint8_t> content;
    // x1 and y1 take 32 bytes each. C3 starts at byte 64, and C2 runs from byte 96 to the end; it
    // holds at least one byte because sm2Decrypt checks the size.
    derInteger(content, raw.data(), 32);
    derInteger(content, raw.data() + 32, 32);
    derItem(content, 0x04, raw.data() + kPointSize, kHashSize);
    derItem(content, 0x04, raw.data() + kPointSize + kHashSize, raw.size() - kPointSize - kHashSize);
    std::vector<uint8_t> der;
    derItem(der, 0x30, content.data(), content.size());
    return der;
}

// The key pair as an SM2 key of the library context; null on failure.
std::unique_ptr<EVP_PKEY, KeyFree> sm2Key(OSSL_LIB_CTX *lib, const std::vector<uint8_t> &privateKey,
                                          const std::vector<uint8_t> &publicKey) {
    std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
    // BN_bin2bn reads exactly 32 bytes, so the size must be checked before; both public callers
    // check it.
    std::unique_ptr<BIGNUM, BnFree> scalar(BN_bin2bn(privateKey.data(), 32, nullptr));
    if (!build || !scalar) return nullptr;
    // The uncompressed point: 0x04, then x and y.
    std::vector<uint8_t> point(1 + publicKey.size());
    point[0] = 0x04;
    std::copy(publicKey.begin(), publicKey.end(), point.begin() + 1);
    // Group name, private scalar and public point go into one parameter set, so fromdata with
    // EVP_PKEY_KEYPAIR yields a key usable for both decryption and signing.
    if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> make(EVP_PKEY_CTX_new_from_name(lib, "SM2", nullptr));
    if (!params || !make || EVP_PKEY_fromdata_init(make.get()) != 1) return nullptr;
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_fromdata(make.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) return nullptr;
    return std::unique_ptr<EVP_PKEY, KeyFree>(raw);
}

}  // namespace

// A function-local static: built on the first call and kept to program end, so the returned
// reference stays valid.
const std::vector<uint8_t> &channelTestPrivateKey() {
    static const std::vector<uint8_t> key = {
        0x26, 0x68, 0x67, 0x79, 0x67, 0xAC, 0xE3, 0x88, 0x11, 0x8B, 0xE6, 0x75, 0xC9, 0x09, 0x0B, 0x43,
        0x3A, 0x75, 0x77, 0xF2, 0xF0, 0xF3, 0xC7, 0x50, 0x4C, 0xB7, 0xE3, 0xBC, 0x65, 0x9D, 0xC5, 0xDD,
    };
    return key;
}

const std::vector<uint8_t> &channelTestPublicKey() {
    static const std::vector<uint8_t> key = {
        0xBA, 0x6A, 0xEE, 0x26, 0x46, 0x0A, 0xFB, 0x21, 0xEC, 0x44, 0x6B, 0xA8, 0x3F, 0x03, 0x28, 0x15,
        0xA6, 0xD2, 0xA9, 0xBA, 0x42, 0x8F, 0xBE, 0x65, 0xD2, 0x1E, 0x2F, 0x19, 0x87, 0x34, 0x67, 0xF9,
        0xF5, 0x3C, 0x40, 0x4C, 0x10, 0x27, 0x88, 0xD5, 0xD2, 0x08, 0x97, 0xF4, 0x59, 0xCF, 0x5A, 0x01,
        0x11, 0x52, 0x78, 0x57, 0xD1, 0x17, 0x09, 0x20, 0x26, 0x45, 0x87, 0x23, 0x00, 0xBC, 0xA3, 0xA6,
    };
    return key;
}

bool sm2Decrypt(const std::vector<uint8_t> &privateKey, const std::vector<uint8_t> &publicKey,
                const std::vector<uint8_t> &cipher, std::vector<uint8_t> *plain) {
    // More than 96 bytes are required: C1 and C3 take 96, and C2 must hold at least one byte.
    if (!plain || privateKey.size() != 32 || publicKey.size() != kPointSize ||
        cipher.size() <= kPointSize + kHashSize)
        return false;

    // Declared first so it is destroyed last: the key and context made from it are freed before
    // the library context they belong to.
    std::unique_ptr<OSSL_LIB_CTX, LibFree> lib(OSSL_LIB_CTX_new());
    if (!lib) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> key = sm2Key(lib.get(), privateKey, publicKey);
    if (!key) return false;

    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(lib.get(), key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
    const std::vector<uint8_t> der = toDer(cipher);
    size_t length = 0;
    // The first call, with a null buffer, asks for an upper bound on the output size. The second
    // call writes the plaintext and sets the real length, hence the resize.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, der.data(), der.size()) != 1) return false;
    std::vector<uint8_t> out(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, der.data(), der.size()) != 1) {
        // Partly written plaintext is wiped before the buffer is freed.
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    out.resize(length);
    *plain = std::move(out);
    return true;
}

bool sm2SignDigest(const std::vector<uint8_t> &privateKey, const std::vector<uint8_t> &publicKey,
                   const std::vector<uint8_t> &digest, std::vector<uint8_t> *signature) {
    if (!signature || privateKey.size() != 32 || publicKey.size() != kPointSize || digest.size() != kHashSize)
        return false;
    std::unique_ptr<OSSL_LIB_CTX, LibFree> lib(OSSL_LIB_CTX_new());
    if (!lib) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> key = sm2Key(lib.get(), privateKey, publicKey);
    if (!key) return false;
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(lib.get(), key.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return false;
    size_t length = 0;
    // Signs the 32 bytes as given, using the same size-then-write pattern as sm2Decrypt.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) return false;
    std::vector<uint8_t> der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, digest.data(), digest.size()) != 1) return false;
    const unsigned char *at = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> parsed(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length)));
    if (!parsed) return false;
    // The DER signature holds r and s as minimal integers. BN_bn2binpad left-pads each to 32
    // big-endian bytes, so a 31-byte r gets one leading zero and the result is 64 bytes.
    std::vector<uint8_t> out(kPointSize);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), out.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), out.data() + 32, 32) != 32)
        return false;
    *signature = std::move(out);
    return true;
}

}  // namespace bvemu
