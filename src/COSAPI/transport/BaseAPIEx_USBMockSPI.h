// Transport of the USB bridge that performs SPI operations on a fingerprint
// sensor for the host (framing: CmdProtocal_USBMockSPI): sensor reset, chip
// select, SPI write, SPI read and the interrupt line level, each one short
// command written in one transfer and answered by one reply transfer.
//
// sendOutput wraps and writes one command (transfer mode 1); sendInput reads
// one reply of up to 102400 bytes (transfer mode 2) and unwraps it. There is no
// whole exchange: sendCommand answers COSAPI_NOT_SUPPORTED, and callers write
// and then read. The key, control and parameter records are not read.
//
// No locking: callers keep the write and the read of one operation together.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_USBMockSPI.h"

class BaseAPIEx_USBMockSPI : public BaseAPIEx {
public:
    BaseAPIEx_USBMockSPI();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_USBMockSPI *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_USBMockSPI *param, CmdSet *reply);
    // COSAPI_NOT_SUPPORTED, nothing done.
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_USBMockSPI *param, const CmdSet *request, CmdSet *reply);
};
