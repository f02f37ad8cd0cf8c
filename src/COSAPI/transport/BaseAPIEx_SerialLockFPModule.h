// Transport of the fingerprint lock modules and their loader on a serial line
// (framing: CmdProtocal_SerialLockFPModule).
//
// sendOutput wraps and writes one package. sendInput expects the sync bytes
// EF 01 at once (anything else: COSAPI_RECEIVE_DATA_INVALID, nothing is
// skipped), then reads the 7 header bytes and the L bytes they announce, and
// unwraps what was read. sendCommand writes, pauses 5 ms, reads and pauses
// 5 ms again; there are no repeats, no encryption and no locking (callers keep
// exchanges on one device apart).
//
// As the binding of the module-command seam (ModuleExchange) it carries the
// module commands of the lock modules' loader: a module command is the
// exchange above with a parameter record of its own; the halves are
// sendOutput and sendInput. It has no repeating form.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/transport/ModuleExchange.h"

class BaseAPIEx_SerialLockFPModule : public BaseAPIEx, public ModuleExchange {
public:
    BaseAPIEx_SerialLockFPModule();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_SerialLockFPModule *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_SerialLockFPModule *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_SerialLockFPModule *param, const CmdSet *request, CmdSet *reply);

    BaseAPIEx &transport() override { return *this; }

protected:
    uint32_t transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request, CmdSet &reply) override;
    uint32_t transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request) override;
    uint32_t receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                     CmdSet &reply) override;
};
