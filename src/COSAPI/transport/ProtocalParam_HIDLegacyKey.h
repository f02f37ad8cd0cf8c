// Reports of the legacy HID key: tag F1 out, F2 in, no channel byte, 255-byte
// reports. Its first outgoing report carries 251 body bytes and one zero byte;
// a first incoming report carries 252.
#pragma once

#include "COSAPI/transport/ProtocalParam_HIDKey.h"

class ProtocalParam_HIDLegacyKey : public ProtocalParam_HIDKey {
public:
    ProtocalParam_HIDLegacyKey();
};
