/*
 * Both halves of one bridge operation, with no whole exchange: sendOutput hands framing and
 * writing to SerialIo with default write options, and sendInput reads one reply and unwraps it
 * with the same CmdProtocal_USBMockSPI.
 */
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/SerialIo.h"

// The framing object that sendOutput and sendInput share; both take it from m_protocal.
BaseAPIEx_USBMockSPI::BaseAPIEx_USBMockSPI() { m_protocal.reset(new CmdProtocal_USBMockSPI()); }

uint32_t BaseAPIEx_USBMockSPI::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                          const CmdControlParam *, ProtocalParam_USBMockSPI *param,
                                          const CmdSet *request) {
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, param, request,
                                  SerialIo::WriteOptions());
}

uint32_t BaseAPIEx_USBMockSPI::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                         const CmdControlParam *, ProtocalParam_USBMockSPI *param, CmdSet *reply) {
    // A null reply fails before the device is touched.
    if (!m_protocal || reply == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &devctx);
    if (rc != COSAPI_OK) return rc;
    // The read asks for at most this many bytes, and only the got bytes that came back are
    // unwrapped.
    commutil::SecureBytes in(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t got = 0;
    rc = SerialIo::readBytes(handle, devctx, in.data(), in.size(), &got);
    if (rc != COSAPI_OK) return rc;
    return m_protocal->unwrapCmd(key, param, in.data(), got, reply);
}

uint32_t BaseAPIEx_USBMockSPI::sendCommand(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                           ProtocalParam_USBMockSPI *, const CmdSet *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}
