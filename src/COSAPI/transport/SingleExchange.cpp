#include "COSAPI/transport/SingleExchange.h"

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"

namespace singleexchange {

uint32_t run(CmdProtocal *framing, void *handle, const void *context, const CmdCryptParam *key,
             ProtocalParam *param, const CmdSet *request, CmdSet *reply) {
    if (framing == nullptr) return COSAPI_ARGUMENTBAD;
    const auto *caller = static_cast<const _cosDeviceContext *>(context);
    // Both buffers may hold keys in clear (a key import, an exported session key).
    commutil::SecureBytes command(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t length = command.size();
    uint32_t rc = framing->wrapCmd(key, param, request, command.data(), &length);
    if (rc != COSAPI_OK) return rc;
    commutil::SecureBytes answer(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t got = 0;
    // The caller's transfer mode stands (a write followed by a read).
    rc = disktransport::exchange(handle, caller, caller != nullptr ? caller->mode : 0, command.data(), length,
                                 answer.data(), answer.size(), &got);
    if (rc != COSAPI_OK) return rc;
    return framing->unwrapCmd(key, param, answer.data(), got, reply);
}

}  // namespace singleexchange
