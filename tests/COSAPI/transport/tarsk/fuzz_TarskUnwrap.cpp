// Blocks read from the Tarsk module through its framing's unwrapCmd, for every
// set name, on a plain and a keyed channel: the packet at offset 0, filler
// behind it.
// Input: [set selector] [flags: bit 0 keyed, bits 1-2 receive buffer] bytes...
#include "../serial/FuzzSupport.h"
#include "COSAPI/transport/CmdProtocal_TarskModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::unique_ptr<CmdSet> set = serialfuzz::makeSet(data[0]);
    const unsigned flags = data[1];
    data += 2;
    size -= 2;
    serialfuzz::prepareReceive(*set, flags >> 1, data, size);
    auto in = serialfuzz::ownCopy(data, size);
    CmdProtocal_TarskModule framing;
    ProtocalParam_TarskModule param;
    const CmdCryptParam *key = (flags & 1) ? &serialfuzz::channel() : nullptr;
    serialfuzz::checkReply(framing.unwrapCmd(key, &param, in.get(), size, set.get()), *set, size);
    return 0;
}
