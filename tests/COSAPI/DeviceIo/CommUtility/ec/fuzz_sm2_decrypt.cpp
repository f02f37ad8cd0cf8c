// SM2 ciphertexts from outside (C1 || C3 || C2): decryption refuses what is
// malformed and never reads or writes out of bounds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"

namespace {
const unsigned char kPriv[32] = {0x39, 0x45, 0x20, 0x8F, 0x7B, 0x21, 0x44, 0xB1, 0x3F, 0x36, 0xE3,
                                 0x8A, 0xC6, 0xD3, 0x9F, 0x95, 0x88, 0x93, 0x93, 0x69, 0x28, 0x60,
                                 0xB5, 0x1A, 0x42, 0xFB, 0x81, 0xEF, 0x4D, 0xF7, 0xC5, 0xB8};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint64_t need = 0;
    // The size query runs without an output buffer, and it runs before the length check, so short
    // inputs reach it too.
    const uint32_t sized = CommUtil_sm2_decrypt(kPriv, sizeof kPriv, data, size, nullptr, &need);
    // Decryption has 96 bytes of overhead. For example, a 100-byte input must report need = 4, and
    // anything shorter than 96 bytes must be an argument error.
    if (size < 96) {
        if (sized != COMMUTIL_ARGUMENTBAD) __builtin_trap();
        return 0;
    }
    if (sized != COMMUTIL_OK || need != size - 96) __builtin_trap();
    std::vector<unsigned char> out(need);
    uint64_t len = need;
    const uint32_t rv = CommUtil_sm2_decrypt(kPriv, sizeof kPriv, data, size, out.data(), &len);
    if (rv == COMMUTIL_OK && len != need) __builtin_trap();
    // Decrypting arbitrary bytes may fail only with CRYPTO_FAIL. On success it must fill exactly
    // need bytes.
    if (rv != COMMUTIL_OK && rv != COMMUTIL_CRYPTO_FAIL) __builtin_trap();
    return 0;
}
