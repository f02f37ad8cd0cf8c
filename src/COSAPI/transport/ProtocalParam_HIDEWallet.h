// Report parameters of the HID e-wallets. No channel fields: every first report
// carries the transport's channel byte (BaseAPIEx_HIDEWallet).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_HIDEWallet : public ProtocalParam {
public:
    // "BRVL" both ways, channel byte at offset 4, 64-byte reports, trailing report read.
    ProtocalParam_HIDEWallet();

    std::vector<unsigned char> sendTag;
    std::vector<unsigned char> recvTag;
    size_t channelOffset = 4;
    uint64_t timeout = 0;  // ms for every report; 0: the HID read time-out setting while reading
    size_t reportSize = 64;
    unsigned char readTrailer = 1;
};
