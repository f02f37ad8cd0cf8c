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
#include <iterator>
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

// A byte buffer for secrets and for everything that may carry them (frames,
// replies, work buffers): no block it ever used goes back to the heap with
// its bytes, not when it is released, not when it grows, not when it shrinks.
// Move-only, so that no copy is made by accident.
//
// The bytes live in a plain std::vector (whose byte copies and fills are
// memmove and memset); every change that could make the vector give a block
// back goes through grow(), which moves the bytes into a new block itself and
// wipes the old one, and the whole block is wiped before it is released.
class SecureBytes {
    using Storage = std::vector<unsigned char>;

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
    SecureBytes &operator=(SecureBytes &&other) noexcept {
        if (this != &other) {
            wipeBlock();
            m_bytes = std::move(other.m_bytes);
            other.m_bytes.clear();
        }
        return *this;
    }
    ~SecureBytes() { wipeBlock(); }

    // Shrinking wipes the bytes given up; growing past the capacity moves the
    // contents into a new block and wipes the old one.
    void resize(size_t size) { resize(size, 0); }
    void resize(size_t size, unsigned char value) {
        if (size < m_bytes.size()) OPENSSL_cleanse(m_bytes.data() + size, m_bytes.size() - size);
        grow(size);
        m_bytes.resize(size, value);
    }
    void reserve(size_t size) { grow(size); }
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
        insert(m_bytes.cend(), first, last);
    }
    void append(const unsigned char *data, size_t size) {
        if (size == 0) return;
        grow(m_bytes.size() + size);
        m_bytes.insert(m_bytes.end(), data, data + size);
    }
    void push_back(unsigned char value) {
        grow(m_bytes.size() + 1);
        m_bytes.push_back(value);
    }
    template <typename It>
    iterator insert(const_iterator at, It first, It last) {
        const size_t offset = static_cast<size_t>(at - m_bytes.cbegin());
        grow(m_bytes.size() + static_cast<size_t>(std::distance(first, last)));
        return m_bytes.insert(m_bytes.cbegin() + static_cast<std::ptrdiff_t>(offset), first, last);
    }
    iterator insert(const_iterator at, size_t count, unsigned char value) {
        const size_t offset = static_cast<size_t>(at - m_bytes.cbegin());
        grow(m_bytes.size() + count);
        return m_bytes.insert(m_bytes.cbegin() + static_cast<std::ptrdiff_t>(offset), count, value);
    }
    iterator insert(const_iterator at, unsigned char value) { return insert(at, size_t{1}, value); }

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
    // Makes room for `size` bytes without the vector ever reallocating on its
    // own: the bytes move into a new block (at least twice as large, as a
    // vector grows) and the old block is wiped before it goes.
    void grow(size_t size) {
        if (size <= m_bytes.capacity()) return;
        if (size > m_bytes.max_size()) throw std::length_error("SecureBytes");
        const size_t doubled = m_bytes.capacity() > m_bytes.max_size() / 2 ? m_bytes.max_size()
                                                                            : 2 * m_bytes.capacity();
        Storage bigger;
        bigger.reserve(size > doubled ? size : doubled);
        bigger.assign(m_bytes.begin(), m_bytes.end());
        wipeBlock();
        m_bytes.swap(bigger);
    }
    // Wipes the whole block, spare capacity included (bytes once held and
    // given up by a shrink or a clear may still be there).
    void wipeBlock() {
        if (m_bytes.capacity() != 0) OPENSSL_cleanse(m_bytes.data(), m_bytes.capacity());
    }

    Storage m_bytes;
};

// Wipes a kept wiping buffer's bytes when the scope ends: for a work buffer
// reused from call to call (a transport's frame or read buffer) that must
// not keep what one call put in it.
class WipeOnExit {
public:
    explicit WipeOnExit(SecureBytes &bytes) : m_bytes(bytes) {}
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;
    ~WipeOnExit() { m_bytes.wipe(); }

private:
    SecureBytes &m_bytes;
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
