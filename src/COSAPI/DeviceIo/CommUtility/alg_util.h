// Internal helpers shared by the cryptographic functions of the utility layer:
// owners for libcrypto objects, a buffer wiped when released, the guard that
// keeps exceptions inside the flat functions, algorithms fetched once per
// process, and a private library context for the algorithms that only
// OpenSSL's legacy provider carries.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"

#if OPENSSL_VERSION_MAJOR < 3
#error "the utility layer needs OpenSSL 3.0 or later"
#endif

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

// Wipes the bytes a vector holds (its size, not its spare capacity).
inline void wipe(std::vector<unsigned char> &bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Wipes a vector's bytes when the scope ends: for a work buffer that held
// secrets or channel data and is kept (or dropped) afterwards.
class WipeOnExit {
public:
    explicit WipeOnExit(std::vector<unsigned char> &bytes) : m_bytes(bytes) {}
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;
    ~WipeOnExit() { wipe(m_bytes); }

private:
    std::vector<unsigned char> &m_bytes;
};

// Runs the body of a flat function: an allocation failure (or a size no
// container can hold) becomes COMMUTIL_HOST_MEMORY, any other exception
// COMMUTIL_UNKNOWN.
template <typename Body>
uint32_t guarded(Body &&body) noexcept {
    return guardEntry(COMMUTIL_HOST_MEMORY, COMMUTIL_UNKNOWN, static_cast<Body &&>(body));
}

// An algorithm fetched once from the process's global default library context
// (never a thread's own default, which may not outlive it) and kept until the
// process ends or the library holding it is unloaded. Meant for function-local
// statics: the first call fetches, later calls only read. get() is null when
// libcrypto does not offer the algorithm.
template <typename T, T *(*Fetch)(OSSL_LIB_CTX *, const char *, const char *), void (*Free)(T *)>
class Fetched {
public:
    explicit Fetched(const char *name) {
        // Initialising the library first makes its own clean-up at exit run
        // after this object is released.
        OPENSSL_init_crypto(0, nullptr);
        m_alg.reset(Fetch(OSSL_LIB_CTX_get0_global_default(), name, nullptr));
    }
    Fetched(const Fetched &) = delete;
    Fetched &operator=(const Fetched &) = delete;
    T *get() const { return m_alg.get(); }

private:
    std::unique_ptr<T, LibFree<T, Free>> m_alg;
};

using FetchedCipher = Fetched<EVP_CIPHER, EVP_CIPHER_fetch, EVP_CIPHER_free>;
using FetchedDigest = Fetched<EVP_MD, EVP_MD_fetch, EVP_MD_free>;
using FetchedMac = Fetched<EVP_MAC, EVP_MAC_fetch, EVP_MAC_free>;

// Single DES, which only OpenSSL's legacy provider carries: a library context
// of our own with that provider loaded, and the two DES ciphers fetched from
// it. The process's default context is never touched. One per process, made
// on first use and kept; when the provider cannot be loaded, one error line
// is logged and every DES call fails with COMMUTIL_CRYPTO_INIT_FAIL.
class LegacyLibrary {
public:
    // The process's library (never null).
    static std::shared_ptr<const LegacyLibrary> shared();

    explicit LegacyLibrary(const std::string &moduleFolder);
    ~LegacyLibrary();
    LegacyLibrary(const LegacyLibrary &) = delete;
    LegacyLibrary &operator=(const LegacyLibrary &) = delete;

    // Null when the provider or the cipher is missing.
    const EVP_CIPHER *desEcb() const { return m_desEcb.get(); }
    const EVP_CIPHER *desCbc() const { return m_desCbc.get(); }

private:
    LibCtxPtr m_ctx;
    OSSL_PROVIDER *m_legacy = nullptr;
    CipherPtr m_desEcb;
    CipherPtr m_desCbc;
};

// Setting: the folder the legacy provider's module is loaded from; empty (the
// default) means OpenSSL's own search (OPENSSL_MODULES, else its built-in
// folder). Changing it drops the process's legacy library, so the next DES
// call loads the provider afresh from the new folder. Internal (tests).
std::string legacyModuleFolder();
void setLegacyModuleFolder(const std::string &folder);

}  // namespace commutil
