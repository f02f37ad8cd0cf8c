// Transport of the BV206 disks: the tagged frame written as whole sectors to
// the disk's command area, the reply read from its reply area.
//
//   sendOutput:  the frame zero-filled to a multiple of 512 bytes (transfer mode 1).
//   sendInput:   512-byte reads (transfer mode 2, no command bytes) until one
//                starts with the tag, a pause between two reads, bounded by the
//                BV206 frame limit (TransportSettings.h; COSAPI_DEV_TIMEOUT
//                after it); a frame longer than the read is read again in full,
//                the disk sending it from its start.
//   sendCommand: sendOutput, then sendInput when it succeeded.
// crypt and control are accepted and not used. No lock, no state.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_DiskBV206.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class BaseAPIEx_DiskBV206 : public BaseAPIEx {
public:
    BaseAPIEx_DiskBV206();
    ~BaseAPIEx_DiskBV206() override;

    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_DiskBV206 *param, const CmdSet *request);
    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_DiskBV206 *param, CmdSet *response);
    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_DiskBV206 *param, const CmdSet *request, CmdSet *response);
};
