// Device management (DevAPI_SKFToken) of the HID tokens (COS 9, 140): channel 0xD0 in a fresh
// ProtocalParam_HIDSKFKey per command; the version packet under the transport's channel key, everything else
// plain.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"

class DevAPI_SKFKey final : public SKFTokenDev<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey, CmdSet_UKeyEx> {
public:
    // The transport stays its owner's.
    explicit DevAPI_SKFKey(BaseAPIEx_HIDKey *transport);
    ~DevAPI_SKFKey() override;
};
