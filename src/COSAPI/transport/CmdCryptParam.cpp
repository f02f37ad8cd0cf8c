/*
 * Keeps a symmetric key and IV in zero-filled buffers that are wiped before reuse or freeing.
 * setSymmKey replaces either secret through replaceSecret, and clearSymmKey wipes both but keeps
 * their allocations.
 */
#include "COSAPI/transport/CmdCryptParam.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

// Any earlier secret is wiped and freed first. Size 0 leaves the buffer empty and still succeeds;
// a failed allocation leaves it empty with capacity 0.
bool CmdSecretBuffer::allocate(size_t size) {
    release();
    if (size == 0) return true;
    m_bytes.reset(new (std::nothrow) unsigned char[size]);
    if (!m_bytes) return false;
    std::memset(m_bytes.get(), 0, size);
    m_capacity = size;
    return true;
}

void CmdSecretBuffer::wipe() {
    if (m_bytes) OPENSSL_cleanse(m_bytes.get(), m_capacity);
}

void CmdSecretBuffer::release() {
    wipe();
    m_bytes.reset();
    m_capacity = 0;
}

CmdCryptParam::CmdCryptParam() {
    // A failed allocation leaves the buffer empty; setSymmKey tries again.
    m_key.allocate(BUFFER_SIZE);
    m_iv.allocate(BUFFER_SIZE);
}

namespace {

// Replaces the secret in buffer (allocated on demand) with length bytes.
uint32_t replaceSecret(CmdSecretBuffer &buffer, size_t &storedLen, const unsigned char *bytes, size_t length) {
    if (length > CmdCryptParam::BUFFER_SIZE) return COSAPI_DATA_LEN_ERROR;
    // The caller passed the stored bytes themselves, so they stay in place and only the tail past
    // length is wiped.
    if (bytes == buffer.get()) {  // the record's own bytes: keep them, wipe the rest
        OPENSSL_cleanse(buffer.get() + length, buffer.capacity() - length);
        storedLen = length;
        return COSAPI_OK;
    }
    // A missing or short buffer is allocated anew at full size, which also zeroes it; otherwise
    // the old secret is wiped before the copy.
    if (!buffer || buffer.capacity() < CmdCryptParam::BUFFER_SIZE) {
        if (!buffer.allocate(CmdCryptParam::BUFFER_SIZE)) {
            storedLen = 0;
            return COSAPI_HOST_MEMORY;
        }
    } else {
        buffer.wipe();
    }
    std::memcpy(buffer.get(), bytes, length);
    storedLen = length;
    return COSAPI_OK;
}

}  // namespace

uint32_t CmdCryptParam::setSymmKey(_CmdCryptAlgID algorithm, _CmdCryptMode mode, const unsigned char *key,
                                   size_t keyLen, const unsigned char *iv, size_t ivLen) {
    // Algorithm and mode change even if a secret below fails. A null or empty key or IV leaves the
    // stored one as it was, and a failed key returns before the IV is touched.
    m_algID = algorithm;
    m_mode = mode;
    if (key != nullptr && keyLen > 0) {
        const uint32_t rc = replaceSecret(m_key, m_keyLen, key, keyLen);
        if (rc != COSAPI_OK) return rc;
    }
    if (iv != nullptr && ivLen > 0) {
        const uint32_t rc = replaceSecret(m_iv, m_ivLen, iv, ivLen);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

void CmdCryptParam::clearSymmKey() {
    m_key.wipe();
    m_keyLen = 0;
    m_iv.wipe();
    m_ivLen = 0;
}
