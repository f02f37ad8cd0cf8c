// Transport of the CommMassEx disks: the tagged frame in 512-byte sectors
// behind three vendor command blocks (write, status query, read).
//
//   sendOutput:  the write phase (transfer mode 1).
//   sendInput:   status queries (transfer mode 2, 16 bytes) until the disk
//                reports its reply ready with the reply's length, a pause
//                between two queries, bounded by the CommMassEx ready limit
//                (TransportSettings.h; COSAPI_DEV_TIMEOUT after it); then the
//                read of that many bytes in whole sectors, unframed into the set.
//   sendCommand: sendOutput, then sendInput when it succeeded.
// The caller's parameter record is copied, never changed. crypt and control
// are accepted and not used. No lock, no state.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_CommMassEx.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class BaseAPIEx_CommMassEx : public BaseAPIEx {
public:
    BaseAPIEx_CommMassEx();
    ~BaseAPIEx_CommMassEx() override;

    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                        const ProtocalParam_CommMassEx *param, const CmdSet *request);
    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       const ProtocalParam_CommMassEx *param, CmdSet *response);
    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         const ProtocalParam_CommMassEx *param, const CmdSet *request, CmdSet *response);

private:
    CmdProtocal_CommMassEx *framing() const { return static_cast<CmdProtocal_CommMassEx *>(m_protocal.get()); }
};
