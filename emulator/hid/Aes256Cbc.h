// AES-256-CBC without padding, the e-wallet's channel cipher, straight from
// OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <vector>

namespace bvemu {

// Key 32 bytes, IV 16; the input whole 16-byte blocks. False when OpenSSL
// refuses or the sizes are wrong.
bool aes256CbcEncrypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                      const std::vector<uint8_t> &plain, std::vector<uint8_t> *cipher);
bool aes256CbcDecrypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                      const std::vector<uint8_t> &cipher, std::vector<uint8_t> *plain);

}  // namespace bvemu
