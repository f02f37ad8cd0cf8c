// A reply line of the DPL loader through its framing's unwrapCmd, for both DPL
// sets and the others. Input: [set selector] [flags: receive buffer] line...
#include "COSAPI/transport/CmdProtocal_SerialSimple.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::unique_ptr<CmdSet> set = serialfuzz::makeSet(data[0]);
    const unsigned flags = data[1];
    data += 2;
    size -= 2;
    serialfuzz::prepareReceive(*set, flags, data, size);
    auto in = serialfuzz::ownCopy(data, size);
    CmdProtocal_SerialDPL framing;
    ProtocalParam_SerialDPL param;
    serialfuzz::checkReply(framing.unwrapCmd(nullptr, &param, in.get(), size, set.get()), *set, size);
    return 0;
}
