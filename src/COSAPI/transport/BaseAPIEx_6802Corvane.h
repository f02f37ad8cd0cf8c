// Transport of the customer token disk (CmdProtocal_6802Corvane frames).
//
// sendCommand writes the whole frame in one piece (transfer mode 1), then reads
// 512-byte blocks (transfer mode 2, no command bytes) until one starts with
// "EFAS": a busy status (4) makes it read again, other statuses end the
// exchange with their code; a reply longer than the block read is read again,
// the device sending it from its start. Between two reads it pauses; the whole
// wait is bounded by the customer-disk reply limit (TransportSettings.h), after
// which it answers COSAPI_DEV_TIMEOUT. Frame headers go to the trace when it
// is on (recordLog). sendOutput and sendInput answer COSAPI_NOT_SUPPORTED.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_6802Corvane.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class BaseAPIEx_6802Corvane : public BaseAPIEx {
public:
    BaseAPIEx_6802Corvane();
    ~BaseAPIEx_6802Corvane() override;

    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_6802Corvane *param, const CmdSet *request);
    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_6802Corvane *param, CmdSet *response);
    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_6802Corvane *param, const CmdSet *request, CmdSet *response);
};
