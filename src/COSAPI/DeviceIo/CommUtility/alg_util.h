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

// The allocator of SecureBytes: every block is wiped before it goes back to
// the heap, whether the buffer is released or grows into a new block.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U> &) noexcept {}
    T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, size_t n) noexcept {
        if (p != nullptr && n != 0) OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U> &) const noexcept { return true; }
    template <typename U>
    bool operator!=(const WipingAllocator<U> &) const noexcept { return false; }
};

// A byte buffer for secrets and for everything that may carry them (frames,
// replies, work buffers): no block it ever used goes back to the heap with
// its bytes, not when it is released, not when it grows, not when it shrinks.
// Move-only, so that no copy is made by accident.
class SecureBytes {
    using Storage = std::vector<unsigned char, WipingAllocator<unsigned char>>;

public:
    using value_type = unsigned char;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;

    SecureBytes() = default;
    explicit SecureBytes(size_t size) : m_bytes(size) {}
    SecureBytes(const unsigned char *data, size_t size) : m_bytes(data, data + size) {}
    SecureBytes(const SecureBytes &) = delete;
    SecureBytes &operator=(const SecureBytes &) = delete;
    SecureBytes(SecureBytes &&other) noexcept = default;
    SecureBytes &operator=(SecureBytes &&other) noexcept = default;
    ~SecureBytes() = default;

    // Shrinking wipes the bytes given up; growing past the capacity moves the
    // contents into a new block and wipes the old one.
    void resize(size_t size) { resize(size, 0); }
    void resize(size_t size, unsigned char value) {
        if (size < m_bytes.size()) OPENSSL_cleanse(m_bytes.data() + size, m_bytes.size() - size);
        m_bytes.resize(size, value);
    }
    void reserve(size_t size) { m_bytes.reserve(size); }
    // Wipes and empties (the block stays for reuse).
    void clear() {
        wipe();
        m_bytes.clear();
    }
    // Wipes every byte held; the size stays.
    void wipe() {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }

    void assign(const unsigned char *data, size_t size) {
        clear();
        append(data, size);
    }
    template <typename It>
    void assign(It first, It last) {
        clear();
        m_bytes.insert(m_bytes.end(), first, last);
    }
    void append(const unsigned char *data, size_t size) {
        if (size != 0) m_bytes.insert(m_bytes.end(), data, data + size);
    }
    void push_back(unsigned char value) { m_bytes.push_back(value); }
    template <typename It>
    iterator insert(const_iterator at, It first, It last) {
        return m_bytes.insert(at, first, last);
    }
    iterator insert(const_iterator at, size_t count, unsigned char value) { return m_bytes.insert(at, count, value); }
    iterator insert(const_iterator at, unsigned char value) { return m_bytes.insert(at, value); }

    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    size_t capacity() const { return m_bytes.capacity(); }
    bool empty() const { return m_bytes.empty(); }
    unsigned char &operator[](size_t i) { return m_bytes[i]; }
    const unsigned char &operator[](size_t i) const { return m_bytes[i]; }
    unsigned char &back() { return m_bytes.back(); }
    unsigned char back() const { return m_bytes.back(); }
    iterator begin() { return m_bytes.begin(); }
    iterator end() { return m_bytes.end(); }
    const_iterator begin() const { return m_bytes.begin(); }
    const_iterator end() const { return m_bytes.end(); }

private:
    Storage m_bytes;
};

// Wipes the bytes a vector holds (its size, not its spare capacity).
inline void wipe(std::vector<unsigned char> &bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Wipes a buffer's bytes when the scope ends: for a work buffer that held
// secrets or channel data and is kept (or dropped) afterwards.
class WipeOnExit {
public:
    explicit WipeOnExit(std::vector<unsigned char> &bytes) : m_vector(&bytes) {}
    explicit WipeOnExit(SecureBytes &bytes) : m_secure(&bytes) {}
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;
    ~WipeOnExit() {
        if (m_vector != nullptr) wipe(*m_vector);
        if (m_secure != nullptr) m_secure->wipe();
    }

private:
    std::vector<unsigned char> *m_vector = nullptr;
    SecureBytes *m_secure = nullptr;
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
