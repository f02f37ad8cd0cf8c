// Device management (DevAPI_SKFToken) of the serial tokens (COS 195, 219): module packets in a zeroed
// ProtocalParam_SerialFPModule, the information request under the transport's channel key; a raw command goes as
// one APDU inside a module packet (CmdSet_UKeyBin) under that key, its reply data and status word handed back; no
// firmware erase.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/CmdSet_APDU.h"

class DevAPI_SKFSerial final
    : public SKFTokenDev<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule, CmdSet_UKeyEx> {
public:
    // The transport stays its owner's.
    explicit DevAPI_SKFSerial(BaseAPIEx_SerialFPModule *transport);
    ~DevAPI_SKFSerial() override;

    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;

protected:
    const CmdCryptParam *infoKey() const override { return currentKey(); }
};
