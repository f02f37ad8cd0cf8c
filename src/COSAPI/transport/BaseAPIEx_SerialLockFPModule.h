// Transport of the fingerprint lock modules and their loader on a serial line
// (framing: CmdProtocal_SerialLockFPModule).
//
// sendOutput wraps and writes one package. sendInput expects the sync bytes
// EF 01 at once (anything else: COSAPI_RECEIVE_DATA_INVALID, nothing is
// skipped), then reads the 7 header bytes and the L bytes they announce, and
// unwraps what was read. sendCommand writes, pauses 5 ms, reads and pauses
// 5 ms again; there are no repeats, no encryption and no locking (callers keep
// exchanges on one device apart).
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportChannel.h"
#include "COSAPI/transport/CmdProtocal_SerialLockFPModule.h"

class BaseAPIEx_SerialLockFPModule : public BaseAPIEx, public TransportChannel {
public:
    BaseAPIEx_SerialLockFPModule();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_SerialLockFPModule *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_SerialLockFPModule *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_SerialLockFPModule *param, const CmdSet *request, CmdSet *reply);

};
