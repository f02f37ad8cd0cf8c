// SM4-CBC with PKCS#7 padding, the channel cipher of the serial modules, done
// straight with OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace bvemu {

using Sm4Block = std::array<uint8_t, 16>;

// False when OpenSSL refuses (bad padding on decryption, for one).
bool channelEncrypt(const Sm4Block &key, const Sm4Block &iv, const std::vector<uint8_t> &in,
                    std::vector<uint8_t> *out);
bool channelDecrypt(const Sm4Block &key, const Sm4Block &iv, const std::vector<uint8_t> &in,
                    std::vector<uint8_t> *out);

}  // namespace bvemu
