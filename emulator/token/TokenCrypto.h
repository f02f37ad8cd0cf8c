// The token's symmetric cryptography, straight from OpenSSL's EVP interface:
// SM3, SHA-1 and SHA-256 digests (whole or in steps), HMAC, SM4 in ECB, CBC,
// CFB-128 and OFB (whole or in steps), random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/token/TokenOpenSsl.h"
#include "emulator/token/TokenSettings.h"

namespace bvemu {
namespace token {

enum class HashKind { Sm3, Sha1, Sha256 };

size_t digestLength(HashKind kind);
bool digest(HashKind kind, const Bytes &in, Bytes *out);
bool hmac(HashKind kind, const Bytes &key, const Bytes &in, Bytes *out);

Bytes randomBytes(size_t n);
// Clears a secret before it is dropped.
void wipe(Bytes &secret);

// A digest fed in steps.
class DigestStream {
public:
    bool init(HashKind kind);
    bool update(const Bytes &in);
    bool final(Bytes *out);  // ends the stream
    bool active() const { return m_ctx != nullptr; }
    void reset() { m_ctx.reset(); }

private:
    MdCtxPtr m_ctx;
};

// An HMAC fed in steps.
class HmacStream {
public:
    bool init(HashKind kind, const Bytes &key);
    bool update(const Bytes &in);
    bool final(Bytes *out);  // ends the stream
    bool active() const { return m_ctx != nullptr; }
    void reset() { m_ctx.reset(); }

private:
    MacCtxPtr m_ctx;
};

enum class Sm4Mode { Ecb, Cbc, Cfb, Ofb };

// SM4 fed in steps. With padding, ECB and CBC add (or strip) PKCS#7 at the
// end; without it their input must come to whole blocks.
class Sm4Stream {
public:
    bool init(Sm4Mode mode, const Bytes &key, const Bytes &iv, bool encrypt, bool padding);
    bool update(const Bytes &in, Bytes *out);
    bool final(Bytes *out);  // ends the stream
    bool active() const { return m_ctx != nullptr; }
    void reset() { m_ctx.reset(); }

private:
    CipherCtxPtr m_ctx;
};

// The whole input at once.
bool sm4(Sm4Mode mode, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in, bool padding, Bytes *out);

// The last block of SM4-CBC over the input (whole blocks), from the IV.
bool sm4CbcMac(const Bytes &key, const Bytes &iv, const Bytes &in, Bytes *lastBlock);
// ISO/IEC 9797-1 padding method 2: 80, then zeros up to a whole block.
Bytes padIso(const Bytes &in, size_t block = 16);

}  // namespace token
}  // namespace bvemu
