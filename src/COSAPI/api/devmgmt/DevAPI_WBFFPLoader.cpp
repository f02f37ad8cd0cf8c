/*
 * Implements the first fingerprint loader's device API over BaseAPIEx_WBFKey. updateCOS unpacks
 * its variadic arguments and passes the image to updateFPModuleCOS. That method walks the text
 * line by line, turns each line's hex digits into bytes and hands them to sendLine, which sends a
 * raw stream and maps the reply's status byte. Raw commands go to the shared module-command
 * helper. No device information is offered, and the transport pointer is the only state.
 */
#include "COSAPI/api/devmgmt/DevAPI_WBFFPLoader.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/RecvParser.h"

using cosapi::devmgmt::progressPercent;
using cosapi::devmgmt::reportProgress;

namespace {

// Unsigned so it matches what memchr compares.
constexpr unsigned char kLineFeed = 0x0A;
// A char, to compare against std::string::back().
constexpr char kCarriageReturn = 0x0D;
// The status byte of the module packet a reply body carries.
constexpr size_t kStatusOffset = 8;

}  // namespace

// The pointer may be null; getDeviceInfo and updateFPModuleCOS test it before use.
DevAPI_WBFFPLoader::DevAPI_WBFFPLoader(BaseAPIEx_WBFKey *transport) : m_baseAPI(transport) {}

DevAPI_WBFFPLoader::~DevAPI_WBFFPLoader() = default;

uint32_t DevAPI_WBFFPLoader::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = 0;
    return COSAPI_OK;
}

uint32_t DevAPI_WBFFPLoader::getDeviceInfo(void *, void *, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    return flags ? COSAPI_NOT_SUPPORTED : COSAPI_OK;
}

uint32_t DevAPI_WBFFPLoader::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    cosapi::devmgmt::ImageArgs a;
    // va_end runs before the result is tested, so the list is closed on both paths.
    const bool fingerprintFirmware = cosapi::devmgmt::updateArgs(args, &a);
    va_end(args);
    if (!fingerprintFirmware) return COSAPI_ARGUMENTBAD;
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_WBFFPLoader::sendLine(void *handle, void *context, const unsigned char *bytes, size_t length) {
    CmdSet_BinStream request;
    uint32_t rc = request.compose(bytes, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_BinStream reply;
    // The reply buffer is reset before it receives.
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    // Default protocol parameters and no channel key for every line.
    ProtocalParam_WBFKey param;
    rc = m_baseAPI->sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    // Index 8 must exist, so at least nine bytes are needed.
    if (reply.m_inLen <= kStatusOffset) return COSAPI_RECEIVE_DATA_INVALID;
    return RecvParser_SModule::receiveData2COSRet(reply.m_inData[kStatusOffset]);
}

uint32_t DevAPI_WBFFPLoader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                                               COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;
    // The text ends at the image length or at a NUL before it.
    const unsigned char *nul = length ? static_cast<const unsigned char *>(std::memchr(image, 0, length)) : nullptr;
    const size_t end = nul ? static_cast<size_t>(nul - image) : length;

    size_t position = 0;
    for (;;) {
        // Progress is measured against the full length, not against end, so a text cut short by a
        // NUL reports less than that share before the final 100.
        reportProgress(progress, user, progressPercent(position, length));
        if (position >= end) break;
        const unsigned char *feed =
            static_cast<const unsigned char *>(std::memchr(image + position, kLineFeed, end - position));
        const size_t lineEnd = feed ? static_cast<size_t>(feed - image) : end;
        if (lineEnd == position) break;  // an empty line ends the image
        // The limit counts the carriage return: 2048 digits fill the 1024-byte buffer exactly.
        if (lineEnd - position > kMaxLineCharacters) return COSAPI_ARGUMENTBAD;

        std::string line(reinterpret_cast<const char *>(image + position), lineEnd - position);
        // The line is non-empty here, so back() is valid.
        if (line.back() == kCarriageReturn) line.pop_back();
        unsigned char bytes[kMaxLineBytes];
        // In: the buffer's capacity; out: the bytes decoded.
        size_t count = sizeof bytes;
        uint32_t rc = CommUtil_String2Hex(line.c_str(), bytes, &count);
        if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
        rc = sendLine(handle, context, bytes, count);
        if (rc != COSAPI_OK) return rc;
        // Steps past the line feed; a last line without one sets position to end. For "0A0B\n0C"
        // (7 bytes), position goes 0, 5, 7 and both lines are sent.
        position = feed ? lineEnd + 1 : end;
    }
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}

uint32_t DevAPI_WBFFPLoader::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                        unsigned char *reply, size_t *replyLength) {
    // Fixed to the module-packet type.
    return rawCommandEx(handle, context, COSAPI_CMDSET_TYPE_SMODULE, command, length, reply, replyLength);
}

uint32_t DevAPI_WBFFPLoader::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                          const unsigned char *command, size_t length, unsigned char *reply,
                                          size_t *replyLength) {
    return cosapi::devmgmt::rawModuleCommandOfType(m_baseAPI, handle, context, type, command, length, reply,
                                                   replyLength);
}
