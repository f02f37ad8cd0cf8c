/*
 * Relays FIDO HID messages between the caller and the key, and offers two fixed commands.
 * rawCommand and rawCommandEx check the message and then share fidoMessage. It derives per-message
 * report parameters from the message's own header, sends the payload as a raw stream and rebuilds
 * the caller-visible message around the answer. getDeviceInfo and toLoader send short APDUs in the
 * transport's default reports; getDeviceInfo uses the active channel key, toLoader none.
 */
#include "COSAPI/api/devmgmt/DevAPI_HIDFido.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

namespace {

constexpr size_t kIdentifierLength = 4;
constexpr size_t kFirmwareIdLength = 4;
constexpr int kToLoaderVersion = 1;

}  // namespace

DevAPI_HIDFido::DevAPI_HIDFido(BaseAPIEx_HIDKey *transport) : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_HIDFido::~DevAPI_HIDFido() = default;

uint32_t DevAPI_HIDFido::getSupportedDevInfo(unsigned int *mask) {
    return cosapi::devmgmt::storeMask(mask, kSupportedDevInfo);
}

uint32_t DevAPI_HIDFido::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    uint32_t rc = cosapi::devmgmt::checkInfoRequest(*this, flags, info);
    if (rc != COSAPI_OK) return rc;
    // Flags that pass the check but lack the firmware bit are answered without contacting the
    // device.
    if (!(flags & COSAPI_DEVINFO_FIRMWAREID)) return COSAPI_OK;
    CmdSet_UKey request;
    rc = request.compose(0x80, 0x1B, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKey reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = cosapi::devmgmt::apduExchange<ProtocalParam_HIDKey>(*m_baseAPI, handle, context,
                                                             m_baseAPI->activeCryptParam(), request, reply);
    if (rc != COSAPI_OK) return rc;
    // Only the first four reply bytes are copied; a longer reply is accepted, a shorter one gives
    // COSAPI_UNKOWN.
    if (reply.m_inLen < kFirmwareIdLength) return COSAPI_UNKOWN;
    std::memcpy(info->pbFirmwareID, reply.m_inData.get(), kFirmwareIdLength);
    return COSAPI_OK;
}

uint32_t DevAPI_HIDFido::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(name, length);
}

uint32_t DevAPI_HIDFido::clearCOS(void *handle, void *context, ...) { return clearUserCOS(handle, context); }

uint32_t DevAPI_HIDFido::clearUserCOS(void *, void *) { return COSAPI_NOT_SUPPORTED; }

uint32_t DevAPI_HIDFido::toLoader(void *handle, void *context, ...) {
    va_list args;
    // The two leading values are read only to step past them; they must still be passed, since the
    // version is read third.
    va_start(args, context);
    (void)va_arg(args, uintptr_t);
    (void)va_arg(args, uintptr_t);
    const int version = va_arg(args, int);
    va_end(args);
    // Any version other than 1 is refused before the transport is checked or anything is sent.
    if (version != kToLoaderVersion) return COSAPI_ARGUMENTBAD;
    return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_HIDFido::fpModuleToLoader(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    CmdSet_UKey request;
    uint32_t rc = request.compose(0x80, 0x1E, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKey reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::apduExchange<ProtocalParam_HIDKey>(*m_baseAPI, handle, context, nullptr, request, reply);
}

uint32_t DevAPI_HIDFido::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                    unsigned char *reply, size_t *replyLength) {
    // A null command or reply length is reported as COSAPI_BASEAPI_INVALID, not as a bad argument.
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    // A message shorter than identifier, command and length is refused, so fidoMessage can read
    // bytes 0 to 6 without further checks.
    if (length < kMessageHeader) return COSAPI_ARGUMENTBAD;
    return fidoMessage(handle, context, command, length, reply, replyLength);
}

uint32_t DevAPI_HIDFido::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                      const unsigned char *command, size_t length, unsigned char *reply,
                                      size_t *replyLength) {
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (type != COSAPI_CMDSET_TYPE_BINSTREAM) return COSAPI_NOT_SUPPORTED;
    if (length < kMessageHeader) return COSAPI_ARGUMENTBAD;
    return fidoMessage(handle, context, command, length, reply, replyLength);
}

uint32_t DevAPI_HIDFido::fidoMessage(void *handle, void *context, const unsigned char *message, size_t length,
                                     unsigned char *reply, size_t *replyLength) {
    ProtocalParam_HIDKey param;
    // Send and receive tags are both the message's first four bytes, the channel identifier.
    param.sendTag.assign(message, message + kIdentifierLength);
    param.recvTag = param.sendTag;
    param.hasChannel = 1;
    // The command byte, at offset 4, fills the transport's channel byte.
    param.channel = message[kIdentifierLength];
    param.channelOffset = kIdentifierLength;
    param.timeout = 0;
    param.reportSize = 64;
    param.readTrailer = 1;

    CmdSet_BinStream request;
    // The two length bytes at offsets 5 and 6 are skipped; the payload length comes from length -
    // 7, so a 10-byte message sends 3 payload bytes.
    uint32_t rc = request.compose(message + kMessageHeader, length - kMessageHeader);
    if (rc != COSAPI_OK) return rc;
    CmdSet_BinStream answer;
    rc = answer.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = m_baseAPI->sendCommand(handle, context, nullptr, nullptr, &param, &request, &answer);
    if (rc != COSAPI_OK) return rc;

    // The reply payload's length travels in 16 bits, as the reports carry it.
    if (answer.m_inLen > 0xFFFF) return COSAPI_RECEIVE_DATA_INVALID;
    // The reply starts with the caller's identifier and command, copied from the request rather
    // than read from the answer.
    std::vector<unsigned char> whole(message, message + kIdentifierLength + 1);
    // Big-endian length: a 300-byte answer (0x012C) gives bytes 0x01 then 0x2C.
    whole.push_back(static_cast<unsigned char>(answer.m_inLen >> 8));
    whole.push_back(static_cast<unsigned char>(answer.m_inLen));
    whole.insert(whole.end(), answer.m_inData.get(), answer.m_inData.get() + answer.m_inLen);
    return disktransport::copyOut(whole.data(), whole.size(), reply, replyLength);
}
