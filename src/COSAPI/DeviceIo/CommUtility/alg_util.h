// Internal helpers shared by the cryptographic functions of the utility layer:
// owners for libcrypto objects, a buffer wiped when released, the guard that
// keeps exceptions inside the flat functions, and a private library context
// for the algorithms that only OpenSSL's legacy provider carries.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"

namespace commutil {

template <typename T, void (*Free)(T *)>
struct LibFree {
    void operator()(T *p) const { Free(p); }
};

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, LibFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, LibFree<EVP_CIPHER, EVP_CIPHER_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, LibFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, LibFree<EVP_MD, EVP_MD_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, LibFree<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, LibFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, LibFree<OSSL_LIB_CTX, OSSL_LIB_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, LibFree<EVP_MAC, EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, LibFree<EVP_MAC_CTX, EVP_MAC_CTX_free>>;
using EncodeCtxPtr = std::unique_ptr<EVP_ENCODE_CTX, LibFree<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>>;

// A byte buffer for secrets: its contents are wiped before the memory goes.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(size_t size) : m_bytes(size) {}
    SecureBytes(const unsigned char *data, size_t size) : m_bytes(data, data + size) {}
    SecureBytes(const SecureBytes &) = delete;
    SecureBytes &operator=(const SecureBytes &) = delete;
    SecureBytes(SecureBytes &&other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    SecureBytes &operator=(SecureBytes &&other) noexcept {
        if (this != &other) {
            wipe();
            m_bytes = std::move(other.m_bytes);
        }
        return *this;
    }
    ~SecureBytes() { wipe(); }

    // Resizing may move the contents: the old storage is wiped first.
    void resize(size_t size) {
        if (size <= m_bytes.capacity()) {
            if (size < m_bytes.size()) OPENSSL_cleanse(m_bytes.data() + size, m_bytes.size() - size);
            m_bytes.resize(size);
            return;
        }
        std::vector<unsigned char> grown(size);
        std::copy(m_bytes.begin(), m_bytes.end(), grown.begin());
        wipe();
        m_bytes.swap(grown);
    }
    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    unsigned char &operator[](size_t i) { return m_bytes[i]; }
    const unsigned char &operator[](size_t i) const { return m_bytes[i]; }

private:
    void wipe() {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    std::vector<unsigned char> m_bytes;
};

// Runs the body of a flat function: an allocation failure (or a size no
// container can hold) becomes COMMUTIL_HOST_MEMORY, any other exception
// COMMUTIL_UNKNOWN.
template <typename Body>
uint32_t guarded(Body &&body) noexcept {
    return guardEntry(COMMUTIL_HOST_MEMORY, COMMUTIL_UNKNOWN, static_cast<Body &&>(body));
}

// A library context of our own with the legacy provider loaded (single DES and
// the other retired algorithms). The process's default context is never
// touched. Lives for one call.
class LegacyLibContext {
public:
    LegacyLibContext();
    ~LegacyLibContext();
    LegacyLibContext(const LegacyLibContext &) = delete;
    LegacyLibContext &operator=(const LegacyLibContext &) = delete;

    // Null when the context or one of its providers could not be set up.
    OSSL_LIB_CTX *get() const { return m_ready ? m_ctx.get() : nullptr; }

    // Fetches a cipher by name from this context (null on failure).
    CipherPtr fetchCipher(const char *name) const;

private:
    LibCtxPtr m_ctx;
    OSSL_PROVIDER *m_legacy = nullptr;
    bool m_ready = false;
};

}  // namespace commutil
