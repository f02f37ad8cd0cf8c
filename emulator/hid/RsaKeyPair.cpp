/*
 * Wraps one OpenSSL RSA key that is generated at construction. shared() caches one pair per (bits,
 * slot) for the life of the process. modulus(), sign() and rawDecrypt() return empty output or
 * false when there is no key.
 */
#include "emulator/hid/RsaKeyPair.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace bvemu {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};

}  // namespace

// m_key is set only when every generation step succeeds.
RsaKeyPair::RsaKeyPair(int bits) : m_bits(bits) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1)
        return;
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) == 1) m_key = key;
}

RsaKeyPair::~RsaKeyPair() { EVP_PKEY_free(m_key); }

const RsaKeyPair &RsaKeyPair::shared(int bits, int slot) {
    static std::mutex lock;
    // Pairs live until the program exits; the map holds pointers, so references handed out stay
    // valid as entries are added.
    static std::map<std::pair<int, int>, std::unique_ptr<RsaKeyPair>> pairs;
    std::lock_guard<std::mutex> hold(lock);
    // The first caller for a key generates it under the lock, so concurrent callers wait and
    // receive the same pair.
    std::unique_ptr<RsaKeyPair> &pair = pairs[{bits, slot}];
    if (!pair) pair.reset(new RsaKeyPair(bits));
    return *pair;
}

std::vector<uint8_t> RsaKeyPair::modulus() const {
    std::vector<uint8_t> out;
    BIGNUM *raw = nullptr;
    if (!m_key || EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &raw) != 1) return out;
    std::unique_ptr<BIGNUM, BnFree> n(raw);
    // The modulus is left-padded to bits/8 bytes big-endian, so 2048 bits always give 256 bytes,
    // leading zeros kept.
    out.resize(static_cast<size_t>(m_bits / 8));
    if (BN_bn2binpad(n.get(), out.data(), static_cast<int>(out.size())) < 0) out.clear();
    return out;
}

std::vector<uint8_t> RsaKeyPair::sign(const std::vector<uint8_t> &message) const {
    std::vector<uint8_t> signature;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    // Signs SHA-256 digests with PKCS#1 v1.5 padding.
    if (!m_key || !md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, m_key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        return signature;
    size_t length = 0;
    // The first call only learns the maximum length; the second writes, and the vector is trimmed
    // to the bytes actually produced.
    if (EVP_DigestSign(md.get(), nullptr, &length, message.data(), message.size()) != 1) return signature;
    signature.resize(length);
    if (EVP_DigestSign(md.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        signature.clear();
        return signature;
    }
    signature.resize(length);
    return signature;
}

bool RsaKeyPair::rawDecrypt(const std::vector<uint8_t> &block, std::vector<uint8_t> *plain) const {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(m_key ? EVP_PKEY_CTX_new(m_key, nullptr) : nullptr);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1)
        return false;
    size_t length = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, block.data(), block.size()) != 1) return false;
    plain->resize(length);
    // On failure here, plain may already have been resized.
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &length, block.data(), block.size()) != 1) return false;
    plain->resize(length);
    return true;
}

}  // namespace bvemu
