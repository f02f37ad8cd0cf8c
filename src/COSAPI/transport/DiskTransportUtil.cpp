/*
 * Two helpers for the disk transports. copyOut hands a finished frame to a caller under the
 * size-query convention. exchange runs one DeviceIo transfer, with a control record built from the
 * caller's context, and checks the byte count the back end reports.
 */
#include "COSAPI/transport/DiskTransportUtil.h"

#include <cstring>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSCommon.h"

namespace disktransport {

uint32_t copyOut(const unsigned char *frame, size_t length, unsigned char *out, size_t *outLen) {
    if (outLen == nullptr) return COSAPI_ARGUMENTBAD;
    if (out == nullptr) {
        *outLen = length;
        return COSAPI_OK;
    }
    if (*outLen < length) return COSAPI_BUFFER_TOO_SMALL;
    if (length != 0) std::memcpy(out, frame, length);
    *outLen = length;
    return COSAPI_OK;
}

uint32_t exchange(void *deviceIo, const _cosDeviceContext *context, uint32_t mode, const unsigned char *out,
                  size_t outLen, unsigned char *in, size_t asked, size_t *got) {
    _deviceContext control;
    uint32_t rc = BaseAPIEx::init_devctx(context, &control);
    if (rc != COSAPI_OK) return rc;
    control.mode = mode;
    // received starts as the capacity, and the back end overwrites it with the count actually
    // read.
    size_t received = asked;
    rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle *>(deviceIo), &control, out, outLen, in,
                             in != nullptr ? &received : nullptr);
    if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
    // Without a receive buffer no count pointer is passed, so zero bytes are reported.
    if (in == nullptr) received = 0;
    if (received > asked) return COSAPI_RECEIVE_DATA_INVALID;
    if (got != nullptr) *got = received;
    return COSAPI_OK;
}

}  // namespace disktransport
