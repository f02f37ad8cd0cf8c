// SM2 on the module's side, straight from OpenSSL: decryption of the channel
// key the host sends as C1 (x || y, 64 bytes) || C3 (SM3, 32 bytes) || C2, and
// the signature of a ready digest that proves the module's identity.
#pragma once

#include <cstdint>
#include <vector>

namespace bvemu {

// The test key pair of the emulated modules' channel (32-byte scalar and the
// 64-byte public point x || y); the host's default channel public key is the
// same point.
const std::vector<uint8_t> &channelTestPrivateKey();
const std::vector<uint8_t> &channelTestPublicKey();

// Deciphers a raw C1 || C3 || C2 ciphertext; false when it does not verify.
bool sm2Decrypt(const std::vector<uint8_t> &privateKey, const std::vector<uint8_t> &publicKey,
                const std::vector<uint8_t> &cipher, std::vector<uint8_t> *plain);

// Signs a ready 32-byte digest e (no identifier hash): r || s, 32 bytes each.
// False on a bad key or digest size.
bool sm2SignDigest(const std::vector<uint8_t> &privateKey, const std::vector<uint8_t> &publicKey,
                   const std::vector<uint8_t> &digest, std::vector<uint8_t> *signature);

}  // namespace bvemu
