// RSA on the token's side, straight from OpenSSL's EVP interface: key pairs in
// the token's wire layout, raw public and private operations, PKCS#1 v1.5
// signatures of a digest and PKCS#1 v1.5 encryption of session keys.
//
// Wire layout of a key pair of B bits, L = B / 8 and H = B / 16:
//   n (L) | e (4) | d (L) | p (H) | q (H) | dp (H) | dq (H) | qinv (H)
#pragma once

#include <cstddef>

#include "emulator/token/TokenCrypto.h"
#include "emulator/token/TokenSettings.h"

namespace bvemu {
namespace token {
namespace rsa {

struct KeyPair {
    size_t bits = 0;
    Bytes n, e, d, p, q, dp, dq, qinv;  // big-endian; e is 4 bytes

    size_t modulusSize() const { return bits / 8; }
    Bytes wire() const;
    // The public key as the token hands it out: n || e.
    Bytes publicBlob() const { return concatPublic(n, e); }
    void clear();
    static Bytes concatPublic(const Bytes &n, const Bytes &e);
};

// Bit lengths the token makes and takes: multiples of 16 from 512 to 4096.
bool supportedBits(size_t bits);
size_t wireSize(size_t bits);

bool generate(size_t bits, KeyPair *pair);
bool fromWire(size_t bits, const Bytes &wire, KeyPair *pair);

// The raw operations take an input of at most L bytes (read as a number
// below n) and give L bytes.
bool publicRaw(const Bytes &n, const Bytes &e, const Bytes &in, Bytes *out);
bool privateRaw(const KeyPair &pair, const Bytes &in, Bytes *out);

bool sign(const KeyPair &pair, HashKind hash, const Bytes &digestValue, Bytes *signature);
bool verify(const Bytes &n, const Bytes &e, HashKind hash, const Bytes &digestValue, const Bytes &signature);
bool encrypt(const Bytes &n, const Bytes &e, const Bytes &message, Bytes *cipher);
bool decrypt(const KeyPair &pair, const Bytes &cipher, Bytes *message);

}  // namespace rsa
}  // namespace token
}  // namespace bvemu
