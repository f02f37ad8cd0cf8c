// A frame clocked in from the SPI bridge through the SPI framing's unwrapCmd.
// Input: [set selector] [flags: bits 0-1 receive buffer, bit 2 a one-byte
// receive header instead of the default] frame...
#include "COSAPI/transport/CmdProtocal_SPIKey.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::unique_ptr<CmdSet> set = serialfuzz::makeSet(data[0]);
    const unsigned flags = data[1];
    data += 2;
    size -= 2;
    serialfuzz::prepareReceive(*set, flags & 3, data, size);
    ProtocalParam_SPIKey param;
    if (flags & 4) param.m_recvHeader = {0x42};
    auto in = serialfuzz::ownCopy(data, size);
    CmdProtocal_SPIKey framing;
    serialfuzz::checkReply(framing.unwrapCmd(nullptr, &param, in.get(), size, set.get()), *set, size);
    return 0;
}
