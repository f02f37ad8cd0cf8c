// Transport of the Bluetooth keyboards and printers (framing:
// CmdProtocal_Bluetooth): a command is written and answered in one DeviceIo
// call, in the transfer mode the caller's context holds. There is no separate
// write or read: sendOutput and sendInput answer COSAPI_NOT_SUPPORTED. The
// control and parameter records are not read.
//
// No locking: callers keep exchanges on one device apart.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportChannel.h"
#include "COSAPI/transport/CmdProtocal_Bluetooth.h"

class BaseAPIEx_Bluetooth : public BaseAPIEx, public TransportChannel {
public:
    BaseAPIEx_Bluetooth();

    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_Bluetooth *param, const CmdSet *request, CmdSet *reply);
    // COSAPI_NOT_SUPPORTED, nothing done.
    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_Bluetooth *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_Bluetooth *param, CmdSet *reply);

};
