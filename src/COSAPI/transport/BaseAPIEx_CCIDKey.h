// Transport of the smart-card readers (USB CCID) and the devices behind them:
// a bare APDU (or raw bytes, CmdProtocal_CCIDKey) written and answered in one
// DeviceIo call, the caller's context deciding the transfer mode.
//
// T=0 repairs, so that callers always see the complete response:
//   6C xx  the command is sent once more with its last byte (Le) set to xx;
//          that reply is taken as it is.
//   61 xx  GET RESPONSE (00 C0 00 00 xx) collects the waiting bytes for as
//          long as the card answers 61 xx; the data parts are joined and end
//          with the last status word. At most kMaxGetResponseRounds rounds and
//          COSAPI_TRANSPORT_BUFFER_SIZE joined bytes (status word included),
//          else COSAPI_RECEIVE_DATA_INVALID, as for any reply under 2 bytes.
//
// No locking and no state between exchanges: callers keep exchanges on one
// reader apart. The framing never enciphers; the channel-key record exists for
// the device APIs that keep one with every transport.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportChannel.h"
#include "COSAPI/transport/CmdProtocal_CCIDKey.h"

class BaseAPIEx_CCIDKey : public BaseAPIEx, public TransportChannel {
public:
    static constexpr int kMaxGetResponseRounds = 64;

    BaseAPIEx_CCIDKey();

    // Hands the reset to the reader (DeviceIo_Reset_Ex) with the caller's
    // context as it is; the answer-to-reset lands in atr when given.
    uint32_t resetReader(void *handle, void *context, unsigned char *atr, size_t *atrLen);

    // One complete exchange, T=0 repairs included; crypt and control are not used.
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_CCIDKey *param, const CmdSet *request, CmdSet *reply);

    // COSAPI_NOT_SUPPORTED.
    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_CCIDKey *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_CCIDKey *param, CmdSet *reply);

};
