// Simple-disk replies of any length into reply sets of any capacity: the bytes
// are stored whole or refused, never read or written past either buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "COSAPI/transport/CmdProtocal_SimpleDisk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    CmdProtocal_SimpleDisk framing;
    CmdSet_RUV set;
    if (data[0] & 1) {
        if (set.resetInData() != COSAPI_OK) return 0;
        set.m_inLen = static_cast<size_t>(data[1]) * 4;
    }
    const uint32_t rc = framing.unwrapCmd(nullptr, nullptr, data + 2, size - 2, &set);
    if (rc == COSAPI_OK) {
        if (set.m_inLen != size - 2) __builtin_trap();
        if (set.m_inData && std::memcmp(set.m_inData.get(), data + 2, size - 2) != 0) __builtin_trap();
    } else if (rc != COSAPI_BUFFER_TOO_SMALL) {
        __builtin_trap();
    }
    return 0;
}
