// Mass-storage replies through the CommMassEx and BV206 unwraps for every set
// they carry: each answer is 0 or a defined code, stored data lies within the
// reply, and nothing is read past the bytes received (the reply is copied to a
// buffer of its exact size so that AddressSanitizer sees any overrun).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/transport/CmdProtocal_CommMassEx.h"
#include "COSAPI/transport/CmdProtocal_DiskBV206.h"
#include "COSAPI/transport/CmdSet_APDU.h"

namespace {

void check(uint32_t code, const CmdSet &set, size_t replyLength) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
    if (code == COSAPI_OK && set.m_inLen > replyLength) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const std::vector<unsigned char> reply(data + 1, data + size);

    CmdSet_UKeyEx apdu;
    CmdSet_BinStream stream;
    CmdSet_QuorinEx quorin;
    CmdSet *sets[] = {&apdu, &stream, &quorin};
    CmdSet &set = *sets[(selector & 3) % 3];
    if (selector & 4) {
        if (set.resetInData() != COSAPI_OK) return 0;
        if (selector & 8) set.m_inLen = selector >> 4;
    }

    if (selector & 0x80) {
        CmdProtocal_DiskBV206 framing;
        ProtocalParam_DiskBV206 param;
        check(framing.unwrapCmd(nullptr, &param, reply.data(), reply.size(), &set), set, reply.size());
    } else {
        CmdProtocal_CommMassEx framing;
        ProtocalParam_CommMassEx param = ProtocalParam_CommMassEx::standard();
        param.tagLength = (selector >> 4) & 7;  // 0 to 7: lengths past the tag field are refused
        ProtocalParamRef<ProtocalParam_CommMassEx> ref(param);
        check(framing.unwrapCmd(nullptr, &ref, reply.data(), reply.size(), &set), set, reply.size());
    }
    return 0;
}
