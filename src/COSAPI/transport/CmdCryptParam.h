// Channel crypto parameters of one transport: the channel key and IV that the
// framings use to encipher module packets (SM4-CBC, first 16 bytes of each) or
// disk frames (AES-256). A transport holds one by value; its active-crypt
// pointer (null = plain frames) decides whether frames are enciphered.
//
// Key and IV live in owned 128-byte buffers that are wiped (OPENSSL_cleanse)
// before they are overwritten or released. Secrets are never logged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstddef>
#include <memory>

#include "COSAPI/transport/COSReturnCode.h"

enum _CmdCryptAlgID : uint32_t {
    CMDCRYPT_ALG_NONE = 0,
    CMDCRYPT_ALG_AES256 = 2,  // disk transports
    CMDCRYPT_ALG_SM4 = 3,     // module transports
};

enum _CmdCryptMode : uint32_t {
    CMDCRYPT_MODE_NONE = 0,
    CMDCRYPT_MODE_ECB = 1,
    CMDCRYPT_MODE_CBC = 2,
};

// A heap buffer for secret bytes (a channel key, a reply set's receive
// buffer): zeroed when allocated, wiped when released, read like the
// block's pointer.
class CmdSecretBuffer {
public:
    CmdSecretBuffer() = default;
    ~CmdSecretBuffer() { release(); }
    CmdSecretBuffer(const CmdSecretBuffer &) = delete;
    CmdSecretBuffer &operator=(const CmdSecretBuffer &) = delete;

    unsigned char *get() const { return m_bytes.get(); }
    size_t capacity() const { return m_capacity; }
    explicit operator bool() const { return m_bytes != nullptr; }
    unsigned char &operator[](size_t i) const { return m_bytes[i]; }
    friend bool operator==(const CmdSecretBuffer &buffer, std::nullptr_t) { return !buffer; }
    friend bool operator==(std::nullptr_t, const CmdSecretBuffer &buffer) { return !buffer; }
    friend bool operator!=(const CmdSecretBuffer &buffer, std::nullptr_t) { return static_cast<bool>(buffer); }
    friend bool operator!=(std::nullptr_t, const CmdSecretBuffer &buffer) { return static_cast<bool>(buffer); }

    // Wipes and frees what is held, then allocates size zeroed bytes. False
    // when the memory cannot be had (the buffer is then empty).
    bool allocate(size_t size);
    // Wipes every byte held (the buffer stays allocated).
    void wipe();
    // Wipes and frees.
    void release();

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    size_t m_capacity = 0;
};

class CmdCryptParam {
public:
    static constexpr size_t BUFFER_SIZE = 128;

    // Allocates the 128-byte key and IV buffers, lengths 0, everything else 0.
    CmdCryptParam();
    ~CmdCryptParam() = default;  // the buffers wipe themselves
    CmdCryptParam(const CmdCryptParam &) = delete;
    CmdCryptParam &operator=(const CmdCryptParam &) = delete;

    // Stores algorithm and mode; then, for a key given (non-null, length > 0),
    // replaces the key, and for an IV given, the IV. A missing key or IV leaves
    // that part unchanged, so both can be set by separate calls. A length above
    // 128 gives COSAPI_DATA_LEN_ERROR (the parts set before stay changed).
    uint32_t setSymmKey(_CmdCryptAlgID algorithm, _CmdCryptMode mode, const unsigned char *key, size_t keyLen,
                        const unsigned char *iv, size_t ivLen);

    // Wipes key and IV and sets their lengths to 0 (buffers stay allocated).
    void clearSymmKey();

    const unsigned char *key() const { return m_key.get(); }
    const unsigned char *iv() const { return m_iv.get(); }

    CmdSecretBuffer m_key;
    size_t m_keyLen = 0;
    CmdSecretBuffer m_iv;
    size_t m_ivLen = 0;
    _CmdCryptAlgID m_algID = CMDCRYPT_ALG_NONE;
    _CmdCryptMode m_mode = CMDCRYPT_MODE_NONE;
    // Two further secret buffers that some transports may fill; released with the record.
    CmdSecretBuffer m_extra1;
    size_t m_extra1Len = 0;
    CmdSecretBuffer m_extra2;
    size_t m_extra2Len = 0;
    unsigned char m_channel = 0;
};
