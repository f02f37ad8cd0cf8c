// Report parameters of one HID device family: tags, channel byte, report size,
// time-out and whether one extra report follows each reply. The device APIs
// make one per command (or per operation) and hand it to BaseAPIEx_HIDKey.
//
// Editions (each its own header): ProtocalParam_HIDSKFKey (channel 0xD0),
// ProtocalParam_MX704 (no trailing report) and ProtocalParam_HIDLegacyKey
// (tags F1 / F2, no channel byte, 255-byte reports).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_HIDKey : public ProtocalParam {
public:
    // "BRVL" both ways, channel 0xC0 at offset 4, 64-byte reports, trailing report read.
    ProtocalParam_HIDKey();

    std::vector<unsigned char> sendTag;  // starts every outgoing report
    std::vector<unsigned char> recvTag;  // every incoming report must start with it
    size_t channelOffset = 4;            // where an incoming first report carries its channel byte
    unsigned char hasChannel = 1;        // reports carry a channel byte behind the tag
    unsigned char channel = 0xC0;        // the channel byte written and expected
    uint64_t timeout = 0;                // ms, used when the caller's context gives none
    size_t reportSize = 64;              // size of every report, both ways
    unsigned char readTrailer = 1;       // after a complete reply, read and drop one more report
};
