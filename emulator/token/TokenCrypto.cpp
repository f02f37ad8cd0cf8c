#include "emulator/token/TokenCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace bvemu {
namespace token {

namespace {

const char *digestName(HashKind kind) {
    switch (kind) {
        case HashKind::Sha1: return "SHA1";
        case HashKind::Sha256: return "SHA256";
        case HashKind::Sm3: break;
    }
    return "SM3";
}

const char *cipherName(Sm4Mode mode) {
    switch (mode) {
        case Sm4Mode::Cbc: return "SM4-CBC";
        case Sm4Mode::Cfb: return "SM4-CFB";
        case Sm4Mode::Ofb: return "SM4-OFB";
        case Sm4Mode::Ecb: break;
    }
    return "SM4-ECB";
}

}  // namespace

size_t digestLength(HashKind kind) { return kind == HashKind::Sha1 ? 20 : 32; }

bool digest(HashKind kind, const Bytes &in, Bytes *out) {
    DigestStream stream;
    return stream.init(kind) && stream.update(in) && stream.final(out);
}

bool hmac(HashKind kind, const Bytes &key, const Bytes &in, Bytes *out) {
    HmacStream stream;
    return stream.init(kind, key) && stream.update(in) && stream.final(out);
}

Bytes randomBytes(size_t n) {
    Bytes out(n);
    if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) out.assign(n, 0);
    return out;
}

void wipe(Bytes &secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// ---- digests ----------------------------------------------------------------------

bool DigestStream::init(HashKind kind) {
    m_ctx.reset(EVP_MD_CTX_new());
    MdPtr md(EVP_MD_fetch(nullptr, digestName(kind), nullptr));
    if (!m_ctx || !md || EVP_DigestInit_ex2(m_ctx.get(), md.get(), nullptr) != 1) {
        m_ctx.reset();
        return false;
    }
    return true;
}

bool DigestStream::update(const Bytes &in) {
    return m_ctx && (in.empty() || EVP_DigestUpdate(m_ctx.get(), in.data(), in.size()) == 1);
}

bool DigestStream::final(Bytes *out) {
    if (!m_ctx) return false;
    Bytes result(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(m_ctx.get(), result.data(), &length) == 1;
    m_ctx.reset();
    if (!done) return false;
    result.resize(length);
    *out = std::move(result);
    return true;
}

// ---- HMAC -------------------------------------------------------------------------

bool HmacStream::init(HashKind kind, const Bytes &key) {
    MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return false;
    m_ctx.reset(EVP_MAC_CTX_new(mac.get()));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(digestName(kind)), 0),
        OSSL_PARAM_construct_end(),
    };
    // HMAC takes an empty key; OpenSSL wants a pointer all the same.
    static const uint8_t kNoKey = 0;
    if (!m_ctx || EVP_MAC_init(m_ctx.get(), key.empty() ? &kNoKey : key.data(), key.size(), params) != 1) {
        m_ctx.reset();
        return false;
    }
    return true;
}

bool HmacStream::update(const Bytes &in) {
    return m_ctx && (in.empty() || EVP_MAC_update(m_ctx.get(), in.data(), in.size()) == 1);
}

bool HmacStream::final(Bytes *out) {
    if (!m_ctx) return false;
    Bytes result(EVP_MAX_MD_SIZE);
    size_t length = 0;
    const bool done = EVP_MAC_final(m_ctx.get(), result.data(), &length, result.size()) == 1;
    m_ctx.reset();
    if (!done) return false;
    result.resize(length);
    *out = std::move(result);
    return true;
}

// ---- SM4 --------------------------------------------------------------------------

bool Sm4Stream::init(Sm4Mode mode, const Bytes &key, const Bytes &iv, bool encrypt, bool padding) {
    m_ctx.reset();
    if (key.size() != 16 || (mode != Sm4Mode::Ecb && iv.size() != 16)) return false;
    CipherPtr cipher(EVP_CIPHER_fetch(nullptr, cipherName(mode), nullptr));
    m_ctx.reset(EVP_CIPHER_CTX_new());
    if (!cipher || !m_ctx ||
        EVP_CipherInit_ex2(m_ctx.get(), cipher.get(), key.data(), mode == Sm4Mode::Ecb ? nullptr : iv.data(),
                           encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_ctx.get(), padding ? 1 : 0) != 1) {
        m_ctx.reset();
        return false;
    }
    return true;
}

bool Sm4Stream::update(const Bytes &in, Bytes *out) {
    if (!m_ctx) return false;
    Bytes result(in.size() + 16);
    int written = 0;
    if (!in.empty() &&
        EVP_CipherUpdate(m_ctx.get(), result.data(), &written, in.data(), static_cast<int>(in.size())) != 1) {
        m_ctx.reset();
        return false;
    }
    result.resize(static_cast<size_t>(written));
    *out = std::move(result);
    return true;
}

bool Sm4Stream::final(Bytes *out) {
    if (!m_ctx) return false;
    Bytes result(16);
    int written = 0;
    const bool done = EVP_CipherFinal_ex(m_ctx.get(), result.data(), &written) == 1;
    m_ctx.reset();
    if (!done) return false;
    result.resize(static_cast<size_t>(written));
    *out = std::move(result);
    return true;
}

bool sm4(Sm4Mode mode, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in, bool padding, Bytes *out) {
    Sm4Stream stream;
    Bytes head;
    Bytes tail;
    if (!stream.init(mode, key, iv, encrypt, padding) || !stream.update(in, &head) || !stream.final(&tail))
        return false;
    head.insert(head.end(), tail.begin(), tail.end());
    *out = std::move(head);
    return true;
}

bool sm4CbcMac(const Bytes &key, const Bytes &iv, const Bytes &in, Bytes *lastBlock) {
    Bytes cipher;
    if (in.empty() || in.size() % 16 != 0 || !sm4(Sm4Mode::Cbc, true, key, iv, in, false, &cipher)) return false;
    lastBlock->assign(cipher.end() - 16, cipher.end());
    return true;
}

Bytes padIso(const Bytes &in, size_t block) {
    Bytes out = in;
    out.push_back(0x80);
    while (out.size() % block != 0) out.push_back(0x00);
    return out;
}

}  // namespace token
}  // namespace bvemu
