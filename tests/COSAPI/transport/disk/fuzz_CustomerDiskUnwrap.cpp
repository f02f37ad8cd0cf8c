// Customer-disk replies through both unwraps: every answer is 0 or a defined
// code, stored data stays within the reply and the set, and nothing is read
// past the bytes received (AddressSanitizer watches the exact-size copy).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/transport/CmdProtocal_6802Corvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t selector = data[0];
    const std::vector<unsigned char> reply(data + 3, data + size);  // exact size: no slack to read into

    CmdProtocal_6802Corvane framing;
    ProtocalParam_6802Corvane param;
    param.commandId = static_cast<uint16_t>((data[1] << 8) | data[2]);
    CmdSet_UKeyEx apdu;
    CmdSet_BinStream stream;
    CmdSet &set = (selector & 1) ? static_cast<CmdSet &>(apdu) : static_cast<CmdSet &>(stream);
    if (selector & 2) {
        if (set.resetInData() != COSAPI_OK) return 0;
        if (selector & 4) set.m_inLen = selector >> 3;
    }
    const uint32_t rc = framing.unwrapCmd(nullptr, &param, reply.data(), reply.size(), &set);
    if (rc != COSAPI_OK && (rc < COSAPI_FIRST_ERROR || rc > COSAPI_LAST_ERROR)) __builtin_trap();
    if (rc == COSAPI_OK) {
        if (set.m_inLen + 12 > reply.size()) __builtin_trap();
        if (set.m_inData && set.m_inLen != 0 && std::memcmp(set.m_inData.get(), reply.data() + 12, set.m_inLen) != 0)
            __builtin_trap();
    }
    return 0;
}
