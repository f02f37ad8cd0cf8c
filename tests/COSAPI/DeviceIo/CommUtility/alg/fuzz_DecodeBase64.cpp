// Base64 text from outside: decode it, ask for the length first, and check
// that a decoded result encodes back to text that decodes to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    uint64_t needed = 0;
    const uint32_t rv = CommUtil_DecodeBase64(text, size, nullptr, &needed);
    if (rv != COMMUTIL_OK) return 0;
    if (needed > size) __builtin_trap();
    std::vector<unsigned char> bytes(needed + 1);
    uint64_t length = needed;
    if (CommUtil_DecodeBase64(text, size, bytes.data(), &length) != COMMUTIL_OK || length != needed) __builtin_trap();
    if (length == 0) return 0;

    uint64_t textLength = 0;
    if (CommUtil_EncodeBase64(bytes.data(), length, nullptr, &textLength) != COMMUTIL_OK) __builtin_trap();
    std::vector<char> encoded(textLength);
    if (CommUtil_EncodeBase64(bytes.data(), length, encoded.data(), &textLength) != COMMUTIL_OK) __builtin_trap();
    std::vector<unsigned char> again(length);
    uint64_t againLength = length;
    if (CommUtil_DecodeBase64(encoded.data(), textLength - 1, again.data(), &againLength) != COMMUTIL_OK)
        __builtin_trap();
    // Re-encoded text is whole groups of four characters: it decodes in full.
    if (againLength != length || std::memcmp(again.data(), bytes.data(), length) != 0) __builtin_trap();
    return 0;
}
