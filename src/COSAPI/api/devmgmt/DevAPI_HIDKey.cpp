/*
 * Serves two HID key kinds through one base. DevAPI_HIDKeyBase holds the transport and parser and
 * runs getDeviceInfo, initdevice and rawCommand. It leaves the serial-number request, its
 * formatting, the short-reply code and the raw exchange to the subclass. Both subclasses share
 * querySerial and differ only in APDU encoding and report parameters. DevAPI_HIDKey adds
 * short-APDU commands through sendData and keyApdu, all sent without a channel key.
 */
#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"

#include <cstdarg>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/api/devmgmt/DevAPI_VendorDisk.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_HIDLegacyKey.h"

using cosapi::devmgmt::apduExchange;
using cosapi::devmgmt::rawPassThrough;

namespace {

constexpr size_t kSerialLe = 0x19;
constexpr size_t kSerialOffset = 9;
constexpr size_t kSerialBytes = 8;
// Serial-number and activation data: one-byte Lc.
constexpr size_t kShortDataLimit = 0xFF;

// 80 30 00 00 with Le 0x19 in the set's encoding and the parameter's reports.
template <class Set, class Param>
uint32_t querySerial(BaseAPIEx_HIDKey &transport, void *handle, void *context, std::vector<unsigned char> &data) {
    // Set supplies both the APDU encoding and the reply container, so the extended and short forms
    // share this one body.
    Set request;
    uint32_t rc = request.compose(0x80, 0x30, 0x00, 0x00, kSerialLe);
    if (rc != COSAPI_OK) return rc;
    Set reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = apduExchange<Param>(transport, handle, context, nullptr, request, reply);
    if (rc != COSAPI_OK) return rc;
    // All reply bytes are handed back; the serial's length is checked by getDeviceInfo.
    data.assign(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    return COSAPI_OK;
}

}  // namespace

// ---- DevAPI_HIDKeyBase ----------------------------------------------------------------

DevAPI_HIDKeyBase::DevAPI_HIDKeyBase(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_HIDKeyBase::~DevAPI_HIDKeyBase() = default;

uint32_t DevAPI_HIDKeyBase::getSupportedDevInfo(unsigned int *mask) {
    return cosapi::devmgmt::storeMask(mask, kSupportedDevInfo);
}

// The transport and parser checks come before the request check, so a missing transport is
// reported even for a bad request.
uint32_t DevAPI_HIDKeyBase::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    uint32_t rc = cosapi::devmgmt::checkInfoRequest(*this, flags, info);
    if (rc != COSAPI_OK) return rc;
    // Flags that pass the check but lack the serial-number bit return without any exchange.
    if (!(flags & COSAPI_DEVINFO_SERIALNUMBER)) return COSAPI_OK;
    std::vector<unsigned char> data;
    rc = serialQuery(handle, context, data);
    if (rc != COSAPI_OK) return rc;
    // The serial ends at byte 17 (offset 9 plus 8), so a 16-byte reply is already too short; the
    // subclass picks the code.
    if (data.size() < kSerialOffset + kSerialBytes) return shortSerialCode();
    return fillSerial(data.data() + kSerialOffset, info);
}

uint32_t DevAPI_HIDKeyBase::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(name, length);
}

uint32_t DevAPI_HIDKeyBase::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                       unsigned char *reply, size_t *replyLength) {
    // A null command or reply length gives COSAPI_BASEAPI_INVALID; the length itself is not
    // checked here.
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    return rawExchange(handle, context, command, length, reply, replyLength);
}

// ---- DevAPI_HIDKey -------------------------------------------------------------------

DevAPI_HIDKey::DevAPI_HIDKey(BaseAPIEx_HIDKey *transport) : DevAPI_HIDKeyBase(transport) {}

DevAPI_HIDKey::~DevAPI_HIDKey() = default;

// Extended encoding in the default reports; the legacy key uses the short encoding in its own
// reports.
uint32_t DevAPI_HIDKey::serialQuery(void *handle, void *context, std::vector<unsigned char> &data) {
    return querySerial<CmdSet_UKeyEx, ProtocalParam_HIDKey>(*m_baseAPI, handle, context, data);
}

uint32_t DevAPI_HIDKey::fillSerial(const unsigned char *serial, _COSAPI_DevInfo *info) {
    // Clearing first leaves the field's bytes past the eighth at zero.
    std::memset(info->pbSerialNumber, 0, sizeof info->pbSerialNumber);
    std::memcpy(info->pbSerialNumber, serial, kSerialBytes);
    return COSAPI_OK;
}

uint32_t DevAPI_HIDKey::shortSerialCode() const { return COSAPI_RECEIVE_DATA_INVALID; }

uint32_t DevAPI_HIDKey::rawExchange(void *handle, void *context, const unsigned char *command, size_t length,
                                    unsigned char *reply, size_t *replyLength) {
    // A null crypt parameter: raw commands always travel without a channel key.
    return rawPassThrough<ProtocalParam_HIDKey>(m_baseAPI, handle, context, nullptr, command, length, reply,
                                                replyLength);
}

uint32_t DevAPI_HIDKey::keyApdu(void *handle, void *context, const CmdSet_Apdu &request,
                                std::vector<unsigned char> *data) {
    CmdSet_UKey reply;
    uint32_t rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = apduExchange<ProtocalParam_HIDKey>(*m_baseAPI, handle, context, nullptr, request, reply);
    if (rc != COSAPI_OK) return rc;
    // With a null data pointer the answer is discarded, as sendData does.
    if (data) data->assign(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    return COSAPI_OK;
}

uint32_t DevAPI_HIDKey::sendData(void *handle, void *context, unsigned char cla, unsigned char ins,
                                 const unsigned char *data, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // A null pointer is refused even for length 0; 255 bytes still fit the one-byte Lc, 256 do
    // not.
    if (!data || length > kShortDataLimit) return COSAPI_ARGUMENTBAD;
    CmdSet_UKey request;
    const uint32_t rc = request.compose(cla, ins, 0x00, 0x00, data, length);
    if (rc != COSAPI_OK) return rc;
    // Only the result code comes back; any answer data is dropped.
    return keyApdu(handle, context, request, nullptr);
}

uint32_t DevAPI_HIDKey::writeSN(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // The variadic arguments are read once and va_end is called before the exchange, so the typed
    // overload runs on plain values.
    const cosapi::diskdev::DataArgs a = cosapi::diskdev::dataArgs(args);
    va_end(args);
    return writeSN(handle, context, a.data, a.length);
}

uint32_t DevAPI_HIDKey::writeSN(void *handle, void *context, const unsigned char *serial, size_t length) {
    return sendData(handle, context, 0x80, 0x38, serial, length);
}

uint32_t DevAPI_HIDKey::activate(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const cosapi::diskdev::DataArgs a = cosapi::diskdev::dataArgs(args);
    va_end(args);
    return activate(handle, context, a.data, a.length);
}

uint32_t DevAPI_HIDKey::activate(void *handle, void *context, const unsigned char *data, size_t length) {
    // Class byte 0x00 here, unlike 0x80 for writeSN.
    return sendData(handle, context, 0x00, 0xFB, data, length);
}

uint32_t DevAPI_HIDKey::getChallenge(void *handle, void *context, unsigned char *buffer, size_t *length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // length is in-out: the buffer's capacity on entry, the challenge size on success.
    if (!buffer || !length) return COSAPI_ARGUMENTBAD;
    CmdSet_UKey request;
    uint32_t rc = request.compose(0x00, 0xFA, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    std::vector<unsigned char> challenge;
    rc = keyApdu(handle, context, request, &challenge);
    if (rc != COSAPI_OK) return rc;
    // A buffer that is too small leaves *length unchanged, so the caller does not learn the needed
    // size from it.
    if (*length < challenge.size()) return COSAPI_BUFFER_TOO_SMALL;
    // memcpy is skipped for an empty challenge, whose data pointer may be null; *length then
    // becomes 0.
    if (!challenge.empty()) std::memcpy(buffer, challenge.data(), challenge.size());
    *length = challenge.size();
    return COSAPI_OK;
}

// ---- DevAPI_HIDLegacyKey ---------------------------------------------------------------

DevAPI_HIDLegacyKey::DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey *transport) : DevAPI_HIDKeyBase(transport) {}

DevAPI_HIDLegacyKey::~DevAPI_HIDLegacyKey() = default;

uint32_t DevAPI_HIDLegacyKey::serialQuery(void *handle, void *context, std::vector<unsigned char> &data) {
    return querySerial<CmdSet_UKey, ProtocalParam_HIDLegacyKey>(*m_baseAPI, handle, context, data);
}

uint32_t DevAPI_HIDLegacyKey::fillSerial(const unsigned char *serial, _COSAPI_DevInfo *info) {
    size_t length = sizeof info->pbSerialNumber;
    // length carries the field's size into the conversion.
    const uint32_t rc = CommUtil_Hex2String(serial, kSerialBytes, reinterpret_cast<char *>(info->pbSerialNumber),
                                            &length, 1);
    // A non-zero conversion code is mapped to a COSAPI code; only zero is success.
    return rc == 0 ? COSAPI_OK : COSCommon_CommUtilRetConvert(rc);
}

uint32_t DevAPI_HIDLegacyKey::shortSerialCode() const { return COSAPI_UNKOWN; }

uint32_t DevAPI_HIDLegacyKey::rawExchange(void *handle, void *context, const unsigned char *command, size_t length,
                                          unsigned char *reply, size_t *replyLength) {
    // The same pass-through as the HID key, but in the legacy reports.
    return rawPassThrough<ProtocalParam_HIDLegacyKey>(m_baseAPI, handle, context, nullptr, command, length, reply,
                                                      replyLength);
}
