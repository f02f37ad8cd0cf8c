// The exchange of the transports whose device answers within the call that
// writes the command (Bluetooth, TF card) (internal): wrap the request into a
// work buffer, one DeviceIo call that writes it and reads the reply in the
// transfer mode the caller's context holds, unwrap the reply.
#pragma once

#include <stdint.h>

#include "COSAPI/transport/BaseAPIEx.h"

namespace singleexchange {

// COSAPI_ARGUMENTBAD without a framing; wrap and unwrap codes as they come;
// DeviceIo failures converted, a back end claiming more bytes than the buffer
// holds COSAPI_RECEIVE_DATA_INVALID.
uint32_t run(CmdProtocal *framing, void *handle, const void *context, const CmdCryptParam *key,
             ProtocalParam *param, const CmdSet *request, CmdSet *reply);

}  // namespace singleexchange
