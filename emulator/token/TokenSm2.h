// SM2 on the token's side, written on OpenSSL's elliptic-curve points and big
// numbers (the curve sm2p256v1) with SM3 from EVP, so that the host's SM2 and
// the token's are two implementations that must agree: signatures of a ready
// digest, encryption to C1 || C3 || C2 with a bare X || Y point, the user
// identity hash Z, the SM3 key derivation function and the key agreement
// (GM/T 0003.3), for which OpenSSL has no public call.
//
// Keys are raw: a private key is its 32-byte scalar, a public key the 64-byte
// point X || Y.
#pragma once

#include <cstddef>

#include "emulator/token/TokenSettings.h"

namespace bvemu {
namespace token {
namespace sm2 {

constexpr size_t kScalarSize = 32;
constexpr size_t kPointSize = 64;
constexpr size_t kHashSize = 32;
// The identity a Z hash uses when none is given (GM/T 0009).
inline const Bytes kDefaultId = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

bool generateKey(Bytes *privateKey, Bytes *publicKey);
// The public point of a scalar in [1, n-1].
bool publicKey(const Bytes &privateKey, Bytes *point);
bool validPoint(const Bytes &point);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
bool userHash(const Bytes &id, const Bytes &point, Bytes *z);
// SM3(Z || message): the digest an SM2 signature signs.
bool messageDigest(const Bytes &id, const Bytes &point, const Bytes &message, Bytes *e);

// r || s over a ready 32-byte digest.
bool signDigest(const Bytes &privateKey, const Bytes &e, Bytes *signature);
bool verifyDigest(const Bytes &point, const Bytes &e, const Bytes &signature);

// C1 (X || Y) || C3 (SM3) || C2.
bool encrypt(const Bytes &point, const Bytes &message, Bytes *cipher);
bool decrypt(const Bytes &privateKey, const Bytes &cipher, Bytes *message);

// KDF(Z, klen) of GM/T 0003: SM3(Z || counter) blocks, counter from 1.
Bytes kdf(const Bytes &z, size_t length);

// One side of the key agreement. The key both sides reach is
// KDF(xV || yV || ZA || ZB, length), ZA the initiator's Z and ZB the
// responder's; V = [t](P' + [x̄'] R') with t = d + x̄ r, from the side's own
// static pair (d), ephemeral pair (r, R) and the peer's static and
// ephemeral points (P', R').
struct AgreementSide {
    Bytes privateKey;
    Bytes ephemeralPrivate;
    Bytes ephemeralPoint;
};
bool agreeKey(const AgreementSide &own, const Bytes &peerPoint, const Bytes &peerEphemeral, const Bytes &zInitiator,
              const Bytes &zResponder, size_t length, Bytes *key);

}  // namespace sm2
}  // namespace token
}  // namespace bvemu
