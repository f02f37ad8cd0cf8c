// Device management (DevAPI_SKFToken) of the USB keys (COS 169, 196, 254, 255, 217, 220): APDUs as WBF frame
// bodies in a default ProtocalParam_WBFKey.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"

class DevAPI_SKFUKey final : public SKFTokenDev<BaseAPIEx_WBFKey, ProtocalParam_WBFKey, CmdSet_UKeyEx> {
public:
    // The transport stays its owner's.
    explicit DevAPI_SKFUKey(BaseAPIEx_WBFKey *transport);
    ~DevAPI_SKFUKey() override;
};
