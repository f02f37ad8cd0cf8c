// Transport of the simple disk: short vendor command blocks of the CmdSet_RUV
// encoding with an optional payload, and replies of a length the caller states.
//
//   sendOutput: writes block and payload (transfer mode 1).
//   sendInput:  sends the set's block (and payload) and reads replyLength bytes
//               into the same set (transfer mode 2).
//   sendCommand: COSAPI_NOT_SUPPORTED.
// crypt and control are accepted and not used. No lock, no state.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_SimpleDisk.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class BaseAPIEx_SimpleDisk : public BaseAPIEx {
public:
    BaseAPIEx_SimpleDisk();
    ~BaseAPIEx_SimpleDisk() override;

    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_SimpleDisk *param, const CmdSet *request);
    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_SimpleDisk *param, CmdSet *response);
    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_SimpleDisk *param, const CmdSet *request, CmdSet *response);
};
