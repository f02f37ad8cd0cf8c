// What the two device APIs of the crypto TF card (DevAPI_CCoreTF over the
// card transport, DevAPI_CCoreBlockDisk over the block store) share: they
// report no device-information field and open no lock of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/BaseAPIEx.h"

namespace cosapi {
namespace devmgmt {
namespace ccore {

// getSupportedDevInfo: the empty mask.
inline uint32_t supportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = 0;
    return COSAPI_OK;
}

// getDeviceInfo after its object checks: a requested bit outside the API's
// mask gives COSAPI_NOT_SUPPORTED; otherwise 0 with the record untouched.
inline uint32_t deviceInfo(DevAPI &api, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    const uint32_t rc = api.getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    return (flags & ~supported) != 0 ? COSAPI_NOT_SUPPORTED : COSAPI_OK;
}

// initdevice: the device name goes to the transport's initCommunicateMutex.
inline uint32_t initdevice(BaseAPIEx *transport, const unsigned char *name, size_t length) {
    if (!transport) return COSAPI_BASEAPI_INVALID;
    return transport->initCommunicateMutex(name, length);
}

}  // namespace ccore
}  // namespace devmgmt
}  // namespace cosapi
