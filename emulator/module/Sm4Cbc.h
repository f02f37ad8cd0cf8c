// SM4-CBC with PKCS#7 padding, the module's channel cipher, straight from
// OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <vector>

namespace bvemu {

// Key and IV are 16 bytes each. False when OpenSSL refuses (wrong sizes,
// bad padding on decryption).
bool sm4CbcEncrypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv, const std::vector<uint8_t> &plain,
                   std::vector<uint8_t> *cipher);
bool sm4CbcDecrypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv, const std::vector<uint8_t> &cipher,
                   std::vector<uint8_t> *plain);

}  // namespace bvemu
