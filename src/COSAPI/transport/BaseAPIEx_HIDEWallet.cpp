/*
 * Exchanges e-wallet frames over HID reports under a named lock. sendCommand wraps the request,
 * writes it through write_report and reads the reply through read_report; both build a HidReports
 * layout from the parameter record and a channel byte. When the read answers
 * COSAPI_COMMAND_INVALID, the stored channel is switched and the same body is written and read
 * once more. The switched channel stays in m_channel for later calls.
 */
#include "COSAPI/transport/BaseAPIEx_HIDEWallet.h"

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSCommon.h"

namespace {

// Wallet reports always carry a channel byte in both directions, and the reply rule is RejectBF.
// The tag pointers point into param, so the layout is usable only while param lives.
HidReports::Layout layoutOf(const ProtocalParam_HIDEWallet &param, unsigned char channel) {
    HidReports::Layout layout;
    layout.sendTag = param.sendTag.data();
    layout.sendTagLength = param.sendTag.size();
    layout.recvTag = param.recvTag.data();
    layout.recvTagLength = param.recvTag.size();
    layout.reportSize = param.reportSize;
    layout.writeChannel = true;
    layout.channel = channel;
    layout.rule = HidReports::ChannelRule::RejectBF;
    layout.channelOffset = param.channelOffset;
    layout.replyHasChannel = true;
    layout.readTrailer = param.readTrailer != 0;
    return layout;
}

}  // namespace

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet() { m_protocal.reset(new CmdProtocal_HIDEWallet); }

// Delegates to the default constructor first, so the framing exists before the trailer override is
// set.
BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet(unsigned char value) : BaseAPIEx_HIDEWallet() {
    m_overrideTrailer = true;
    m_trailerValue = value;
}

BaseAPIEx_HIDEWallet::~BaseAPIEx_HIDEWallet() = default;

uint32_t BaseAPIEx_HIDEWallet::initCommunicateMutex(const unsigned char *name, size_t nameLength) {
    return m_commLock.init(name, nameLength);
}

void BaseAPIEx_HIDEWallet::switchPalinChannelID() {
    // Any channel other than kFirstChannel, including kOtherChannel, goes back to kFirstChannel.
    m_channel = m_channel == kFirstChannel ? kOtherChannel : kFirstChannel;
}

uint32_t BaseAPIEx_HIDEWallet::write_report(void *handle, void *context, const CmdCryptParam *crypt,
                                            ProtocalParam_HIDEWallet *param, const unsigned char *body,
                                            size_t bodyLength) {
    if (param == nullptr || param->sendTag.empty() || body == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    const uint32_t rc = HidReports::prepareContext(context, DEVIO_MODE_WRITE, param->timeout, true, devctx);
    if (rc != COSAPI_OK) return rc;
    // On writes, a crypt record's channel takes precedence over m_channel; reads always use
    // m_channel.
    const unsigned char channel = crypt != nullptr ? crypt->m_channel : m_channel;
    return HidReports::write(handle, devctx, layoutOf(*param, channel), body, bodyLength);
}

uint32_t BaseAPIEx_HIDEWallet::read_report(void *handle, void *context, const CmdCryptParam *,
                                           ProtocalParam_HIDEWallet *param, unsigned char *out, size_t *outLength) {
    if (param == nullptr || param->sendTag.empty() || outLength == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    const uint32_t rc = HidReports::prepareContext(context, DEVIO_MODE_READ, param->timeout, true, devctx);
    if (rc != COSAPI_OK) return rc;
    return HidReports::read(handle, devctx, layoutOf(*param, m_channel), out, outLength);
}

uint32_t BaseAPIEx_HIDEWallet::sendCommand(void *handle, void *context, const CmdCryptParam *crypt,
                                           const CmdControlParam *, ProtocalParam_HIDEWallet *param,
                                           const CmdSet *request, CmdSet *reply) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    // The override writes into the caller's record, so the trailer value stays there after the
    // call.
    if (param != nullptr && m_overrideTrailer) param->readTrailer = m_trailerValue;
    commutil::SecureBytes body(COSAPI_TRANSPORT_BUFFER_SIZE);
    commutil::SecureBytes answer(COSAPI_TRANSPORT_BUFFER_SIZE);

    // The lock is held from wrapping through the last read, including the retry, so another
    // exchange sharing the named lock cannot interleave reports.
    const CommMutexLock exchange(m_commLock.handle());
    if (exchange.result() != 0) return COSCommon_CommUtilRetConvert(exchange.result());
    size_t bodyLength = body.size();
    uint32_t rc = m_protocal->wrapCmd(crypt, param, request, body.data(), &bodyLength);
    if (rc != COSAPI_OK) return rc;
    rc = write_report(handle, context, crypt, param, body.data(), bodyLength);
    if (rc != COSAPI_OK) return rc;
    size_t length = answer.size();
    rc = read_report(handle, context, crypt, param, answer.data(), &length);
    // Only COSAPI_COMMAND_INVALID triggers the retry. The already wrapped body is reused, and
    // length is reset to the buffer size before the second read.
    if (rc == COSAPI_COMMAND_INVALID) {
        // The device refused the channel: once more on the other one.
        switchPalinChannelID();
        rc = write_report(handle, context, crypt, param, body.data(), bodyLength);
        if (rc != COSAPI_OK) return rc;
        length = answer.size();
        rc = read_report(handle, context, crypt, param, answer.data(), &length);
    }
    if (rc != COSAPI_OK) return rc;
    return m_protocal->unwrapCmd(crypt, param, answer.data(), length, reply);
}

uint32_t BaseAPIEx_HIDEWallet::sendOutput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                          ProtocalParam_HIDEWallet *, const CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDEWallet::sendInput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                         ProtocalParam_HIDEWallet *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}
