/*
 * Implements the CCID reader's warm and cold resets as one DeviceIo control exchange each. Both go
 * through reset and differ only in the control kind; the slot argument is ignored.
 */
#include "COSAPI/api/reader/ReaderAPI_CCIDCommon.h"

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/COSCommon.h"

ReaderAPI_CCIDCommon::~ReaderAPI_CCIDCommon() = default;

uint32_t ReaderAPI_CCIDCommon::warmReset(void *handle, void *context, size_t, unsigned char *atr, size_t *length) {
    return reset(handle, context, DEVIO_KIND_WARM_RESET, atr, length);
}

uint32_t ReaderAPI_CCIDCommon::coldReset(void *handle, void *context, size_t, unsigned char *atr, size_t *length) {
    return reset(handle, context, DEVIO_KIND_COLD_RESET, atr, length);
}

uint32_t ReaderAPI_CCIDCommon::reset(void *handle, void *context, uint32_t kind, unsigned char *atr,
                                     size_t *length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // Only the length pointer is required; atr is passed on to DeviceIo as given.
    if (!length) return COSAPI_ARGUMENTBAD;
    _deviceContext control;
    // The control block starts from the caller's context, so its transfer mode and time-out carry
    // over; only kind is then replaced.
    const uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &control);
    if (rc != COSAPI_OK) return rc;
    control.kind = kind;
    // No command bytes are sent; the reset answer is written through atr and length.
    const uint32_t io = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle *>(handle), &control, nullptr, 0, atr, length);
    // Any code other than DEVIO_OK is converted to its COSAPI code.
    return io == DEVIO_OK ? COSAPI_OK : COSCommon_DeviceIoRetConvert(io);
}
