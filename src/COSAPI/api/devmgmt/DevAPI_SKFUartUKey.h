// Device management (DevAPI_SKFToken) of the keys behind a UART bridge (COS 193, 218): the information request in
// a module packet (CmdSet_UartUKeyEx) inside the WBF frame; no firmware erase.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"

class DevAPI_SKFUartUKey final : public SKFTokenDev<BaseAPIEx_WBFKey, ProtocalParam_WBFKey, CmdSet_UartUKeyEx> {
public:
    // The transport stays its owner's.
    explicit DevAPI_SKFUartUKey(BaseAPIEx_WBFKey *transport);
    ~DevAPI_SKFUartUKey() override;
};
