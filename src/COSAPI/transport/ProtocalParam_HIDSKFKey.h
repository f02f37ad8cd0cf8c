// Reports of the SKF key's device, fingerprint and token APIs: channel 0xD0.
#pragma once

#include "COSAPI/transport/ProtocalParam_HIDKey.h"

class ProtocalParam_HIDSKFKey : public ProtocalParam_HIDKey {
public:
    ProtocalParam_HIDSKFKey();
};
