// Disk device names come from the device layer: split them and compare them
// with every buffer size from too small to ample.
#include <cstdint>
#include <cstring>
#include <string>

#include "COSAPI/COSAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // up to the first NUL, as a C caller would pass it
    char first[16], second[16], third[16];
    const size_t room = size % sizeof(first) + 1;
    size_t number = 0;
    const uint32_t rc = COSAPI_Inner_GetDiskSeperateNames(text.c_str(), first, room, second, room, third, room, &number);
    if (rc == COSAPI_OK) {
        if (std::strlen(first) >= room || std::strlen(second) >= room || std::strlen(third) >= room) __builtin_trap();
    }
    unsigned char same = 2, newer = 2;
    if (BV_COSAPI_Inner_IsDiskNameNeedUpdate(text.c_str(), text.c_str(), &same, &newer) == COSAPI_OK) {
        if (same != 1 || newer != 0) __builtin_trap();  // a name is the same as itself and not newer
    }
    return 0;
}
