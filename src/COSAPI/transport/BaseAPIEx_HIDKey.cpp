/*
 * Exchanges HID key frames over reports under a named lock. sendCommand wraps the request with the
 * HIDKey framing, writes it through write_report, reads the reply through read_report and unwraps
 * it into the reply set. Both report methods turn the parameter record into a HidReports layout,
 * in which hasChannel decides whether a channel byte is written and matched. transact, transmit
 * and receive adapt a ModuleCall by building a fresh parameter record whose only set field is the
 * call's link time-out.
 */
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSCommon.h"

namespace {

HidReports::Layout layoutOf(const ProtocalParam_HIDKey &param) {
    HidReports::Layout layout;
    layout.sendTag = param.sendTag.data();
    layout.sendTagLength = param.sendTag.size();
    layout.recvTag = param.recvTag.data();
    layout.recvTagLength = param.recvTag.size();
    layout.reportSize = param.reportSize;
    // With hasChannel set, the channel byte is written and replies must match it. Without it,
    // nothing is written and any reply channel is taken.
    layout.writeChannel = param.hasChannel != 0;
    layout.channel = param.channel;
    layout.rule = param.hasChannel ? HidReports::ChannelRule::Match : HidReports::ChannelRule::Any;
    layout.channelOffset = param.channelOffset;
    layout.replyHasChannel = param.hasChannel != 0;
    layout.readTrailer = param.readTrailer != 0;
    return layout;
}

}  // namespace

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() { m_protocal.reset(new CmdProtocal_HIDKey); }

// Delegates to the default constructor so the framing exists before the override is recorded.
BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(unsigned char value) : BaseAPIEx_HIDKey() {
    m_overrideTrailer = true;
    m_trailerValue = value;
}

BaseAPIEx_HIDKey::~BaseAPIEx_HIDKey() = default;

uint32_t BaseAPIEx_HIDKey::initCommunicateMutex(const unsigned char *name, size_t nameLength) {
    return m_commLock.init(name, nameLength);
}

uint32_t BaseAPIEx_HIDKey::write_report(void *handle, void *context, ProtocalParam_HIDKey *param,
                                        const unsigned char *body, size_t bodyLength) {
    // An empty send tag is refused before any device context is built, so no report goes out
    // without its tag.
    if (param == nullptr || param->sendTag.empty() || body == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    const uint32_t rc = HidReports::prepareContext(context, DEVIO_MODE_WRITE, param->timeout, false, devctx);
    if (rc != COSAPI_OK) return rc;
    return HidReports::write(handle, devctx, layoutOf(*param), body, bodyLength);
}

uint32_t BaseAPIEx_HIDKey::read_report(void *handle, void *context, ProtocalParam_HIDKey *param, unsigned char *out,
                                       size_t *outLength) {
    if (param == nullptr || param->sendTag.empty() || outLength == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    const uint32_t rc = HidReports::prepareContext(context, DEVIO_MODE_READ, param->timeout, false, devctx);
    if (rc != COSAPI_OK) return rc;
    return HidReports::read(handle, devctx, layoutOf(*param), out, outLength);
}

uint32_t BaseAPIEx_HIDKey::sendCommand(void *handle, void *context, const CmdCryptParam *crypt,
                                       const CmdControlParam *, ProtocalParam_HIDKey *param, const CmdSet *request,
                                       CmdSet *reply) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    // The override writes into the caller's record before wrapping, so the framing and both report
    // calls see the overridden trailer flag.
    if (param != nullptr && m_overrideTrailer) param->readTrailer = m_trailerValue;
    commutil::SecureBytes body(COSAPI_TRANSPORT_BUFFER_SIZE);
    commutil::SecureBytes answer(COSAPI_TRANSPORT_BUFFER_SIZE);

    // The lock is held until return, covering wrap, write and read, so exchanges sharing the named
    // lock set up by initCommunicateMutex do not interleave.
    const CommMutexLock exchange(m_commLock.handle());
    if (exchange.result() != 0) return COSCommon_CommUtilRetConvert(exchange.result());
    size_t length = body.size();
    uint32_t rc = m_protocal->wrapCmd(crypt, param, request, body.data(), &length);
    if (rc != COSAPI_OK) return rc;
    rc = write_report(handle, context, param, body.data(), length);
    if (rc != COSAPI_OK) return rc;
    // length is reset to the answer buffer's capacity because it still holds the wrapped body's
    // length.
    length = answer.size();
    rc = read_report(handle, context, param, answer.data(), &length);
    if (rc != COSAPI_OK) return rc;
    return m_protocal->unwrapCmd(crypt, param, answer.data(), length, reply);
}

uint32_t BaseAPIEx_HIDKey::sendOutput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                      ProtocalParam_HIDKey *, const CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDKey::sendInput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                     ProtocalParam_HIDKey *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

// ---- the module-command seam -------------------------------------------------------

uint32_t BaseAPIEx_HIDKey::transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                                    const CmdSet &request, CmdSet &reply) {
    // A fresh record is built per call: tags, report size and channel take the record type's
    // defaults, and only the time-out comes from the call.
    ProtocalParam_HIDKey param;
    param.timeout = call.linkTimeoutMs;
    return sendCommand(handle, context, crypt, call.control, &param, &request, &reply);
}

uint32_t BaseAPIEx_HIDKey::transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                                    const CmdSet &request) {
    ProtocalParam_HIDKey param;
    param.timeout = call.linkTimeoutMs;
    // This answers COSAPI_NOT_SUPPORTED, since sendOutput does; receive likewise answers it
    // through sendInput.
    return sendOutput(handle, context, crypt, call.control, &param, &request);
}

uint32_t BaseAPIEx_HIDKey::receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                                   CmdSet &reply) {
    ProtocalParam_HIDKey param;
    param.timeout = call.linkTimeoutMs;
    return sendInput(handle, context, crypt, call.control, &param, &reply);
}
