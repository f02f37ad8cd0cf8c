// Transport of the Tarsk module edition, a fingerprint module behind a
// mass-storage interface (framing: CmdProtocal_TarskModule).
//
// sendOutput writes the write request block followed by the module packet
// (transfer mode 1). sendInput writes the 17-byte read request block and reads
// the reply in the same device I/O call (transfer mode 2), asking for the
// parameter record's read length, or for 1000 bytes when it has none; the
// bytes read are unwrapped. sendCommand is sendOutput then sendInput, with no
// pause and no repeat. The caller's parameter record is copied (a null one
// reads as zeroed) and its write flag set by the transport itself; the control
// record is not read.
//
// No locking: callers keep exchanges on one device apart.
//
// As the Tarsk binding of the module-command seam (ModuleExchange) a module
// command is sendCommand with a parameter record that asks for the call's
// answer length (the default 1000 bytes when the call names none).
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_TarskModule.h"
#include "COSAPI/transport/ModuleExchange.h"

class BaseAPIEx_TarskModule : public BaseAPIEx, public ModuleExchange {
public:
    BaseAPIEx_TarskModule();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_TarskModule *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_TarskModule *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_TarskModule *param, const CmdSet *request, CmdSet *reply);

    BaseAPIEx &transport() override { return *this; }

protected:
    uint32_t transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request, CmdSet &reply) override;
    uint32_t transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request) override;
    uint32_t receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                     CmdSet &reply) override;
};
