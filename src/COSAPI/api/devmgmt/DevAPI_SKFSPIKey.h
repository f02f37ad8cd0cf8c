// Device management (DevAPI_SKFToken) of the SPI token (COS 210), a default ProtocalParam_SPIKey per command. The
// SPI framing carries no module packet: asking for the version text answers COSAPI_CMDSET_NOT_SUPPORT after the
// other fields are written. The firmware erase is clearUserCOS, to which clearCOS forwards.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/CmdProtocal_SPIKey.h"

class DevAPI_SKFSPIKey final : public SKFTokenDev<BaseAPIEx_SPIKey, ProtocalParam_SPIKey, CmdSet_UKeyEx> {
public:
    // The transport stays its owner's.
    explicit DevAPI_SKFSPIKey(BaseAPIEx_SPIKey *transport);
    ~DevAPI_SKFSPIKey() override;

    uint32_t clearCOS(void *handle, void *context, ...) override;
    uint32_t clearUserCOS(void *handle, void *context);
};
