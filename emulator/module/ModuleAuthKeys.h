// The test key pair of the emulated secure-sensor modules' authentication: the
// module signs the host's start-up challenge with the private half; the public
// half is the host library's default module-authentication public key.
#pragma once

#include <cstdint>
#include <vector>

namespace bvemu {

const std::vector<uint8_t> &moduleAuthTestPrivateKey();  // 32-byte scalar
const std::vector<uint8_t> &moduleAuthTestPublicKey();   // x || y, 64 bytes

}  // namespace bvemu
