// Replies of the sensor bridge, the Bluetooth devices and the TF card through
// their framings' unwrapCmd, for every set name, plain and keyed.
// Input: [framing selector] [set selector] [flags: bit 0 keyed, bits 1-2 receive buffer] bytes...
#include "../serial/FuzzSupport.h"
#include "COSAPI/transport/CmdProtocal_Bluetooth.h"
#include "COSAPI/transport/CmdProtocal_CCore.h"
#include "COSAPI/transport/CmdProtocal_USBMockSPI.h"

namespace {

std::unique_ptr<CmdProtocal> makeFraming(unsigned selector) {
    switch (selector % 4) {
        case 0: return std::make_unique<CmdProtocal_USBMockSPI>();
        case 1: return std::make_unique<CmdProtocal_Bluetooth>();
        case 2: return std::make_unique<CmdProtocal_CCore>();
        default: return std::make_unique<CmdProtocal_CCoreCryptStore>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    std::unique_ptr<CmdProtocal> framing = makeFraming(data[0]);
    std::unique_ptr<CmdSet> set;
    if (data[1] % 11 == 10) set = std::make_unique<CmdSet_Simplest>();
    else set = serialfuzz::makeSet(data[1]);
    const unsigned flags = data[2];
    data += 3;
    size -= 3;
    serialfuzz::prepareReceive(*set, flags >> 1, data, size);
    auto in = serialfuzz::ownCopy(data, size);
    const CmdCryptParam *key = (flags & 1) ? &serialfuzz::channel() : nullptr;
    serialfuzz::checkReply(framing->unwrapCmd(key, nullptr, in.get(), size, set.get()), *set, size);
    return 0;
}
