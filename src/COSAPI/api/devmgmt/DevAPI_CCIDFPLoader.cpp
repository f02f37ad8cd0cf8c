/*
 * Plays a firmware text of hex lines into the fingerprint loader, one short APDU per line. Two
 * passes walk the same lines with lineAt. The first pass checks every line's length and Lc without
 * sending anything. The second decodes each line, reports progress and exchanges it, stopping at
 * the first failure. initdevice adds a reader reset after the pass-through opening.
 */
#include "COSAPI/api/devmgmt/DevAPI_CCIDFPLoader.h"

#include <cstdarg>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using cosapi::devmgmt::progressPercent;
using cosapi::devmgmt::reportProgress;

namespace {

// CLA INS P1 P2 Lc.
constexpr size_t kApduHead = 5;
// The number of bytes one maximal line decodes to: 2048 digits give 1024 bytes.
constexpr size_t kMaxLineBytes = DevAPI_CCIDFPLoader::kMaxLineDigits / 2;

// One line of the text, without its carriage return and line feed.
struct Line {
    size_t start = 0;
    size_t digits = 0;
    size_t next = 0;  // where the following line starts
};

// The line at pos; false where the image ends: at the end of the text or on
// an empty line.
bool lineAt(const unsigned char *text, size_t length, size_t pos, Line &line) {
    // Example: "0A0B\r\n" at pos 0 finds the feed at 5, drops the carriage return to leave 4
    // digits, and sets next to 6. A bare "\r\n" leaves 0 digits and ends the image.
    if (pos >= length) return false;
    const void *feed = std::memchr(text + pos, '\n', length - pos);
    const size_t end = feed ? static_cast<size_t>(static_cast<const unsigned char *>(feed) - text) : length;
    size_t digits = end - pos;
    if (digits > 0 && text[pos + digits - 1] == '\r') --digits;
    if (digits == 0) return false;
    line.start = pos;
    line.digits = digits;
    line.next = feed ? end + 1 : length;
    return true;
}

// Gives the value of one hex digit in either case, and -1 for any other byte, which callers use as
// the failure test.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHexText(const unsigned char *text, size_t n) {
    if (n % 2 != 0) return false;
    for (size_t i = 0; i < n; ++i) {
        if (hexValue(text[i]) < 0) return false;
    }
    return true;
}

// A line within the decode buffer; one that decodes must hold its whole APDU.
// Lines that are no hex text are left to the download, which stops there.
bool lineFits(const unsigned char *text, const Line &line) {
    if (line.digits > DevAPI_CCIDFPLoader::kMaxLineDigits) return false;
    const unsigned char *digits = text + line.start;
    if (!isHexText(digits, line.digits)) return true;
    const size_t bytes = line.digits / 2;
    if (bytes < kApduHead) return false;
    // Lc is the fifth byte, digits 8 and 9. The check bytes >= 5 above ensures these digits exist.
    // For example, "00A40400023F00" is 7 bytes with Lc 2, and 5 + 2 = 7, so it fits.
    const size_t lc = static_cast<size_t>(hexValue(digits[8]) << 4 | hexValue(digits[9]));
    return bytes >= kApduHead + lc;
}

}  // namespace

DevAPI_CCIDFPLoader::DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey *transport)
    : DevAPI_PassThrough(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_CCIDFPLoader::~DevAPI_CCIDFPLoader() = default;

// The reset runs only after the base opening succeeded, and its result is the call's result.
uint32_t DevAPI_CCIDFPLoader::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    const uint32_t rc = DevAPI_PassThrough::initdevice(handle, context, name, length);
    if (rc != COSAPI_OK) return rc;
    return m_baseAPI->resetReader(handle, context, nullptr, nullptr);
}

uint32_t DevAPI_CCIDFPLoader::downloadCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    va_end(args);
    if (!a.image) return COSAPI_ARGUMENTBAD;
    return downloadCOSFile(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_CCIDFPLoader::downloadCOSFile(void *handle, void *context, const unsigned char *image, size_t length,
                                              COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!image) return COSAPI_ARGUMENTBAD;

    Line line;
    // First pass: an oversized line, or a short APDU anywhere in the image, stops the download
    // before the first exchange.
    for (size_t pos = 0; lineAt(image, length, pos, line); pos = line.next) {
        if (!lineFits(image, line)) return COSAPI_ARGUMENTBAD;
    }

    for (size_t pos = 0; lineAt(image, length, pos, line); pos = line.next) {
        reportProgress(progress, user, progressPercent(line.start, length));
        // Odd lengths and other characters (a NUL among them) end the download here.
        if (!isHexText(image + line.start, line.digits)) return COSAPI_ARGUMENTBAD;
        // The first pass bounded the digits to kMaxLineDigits. That bound is what lets the line
        // and its NUL fit in text, and its bytes fit in apdu.
        char text[kMaxLineDigits + 1];
        std::memcpy(text, image + line.start, line.digits);
        text[line.digits] = '\0';
        unsigned char apdu[kMaxLineBytes];
        size_t apduLength = sizeof(apdu);
        uint32_t rc = CommUtil_String2Hex(text, apdu, &apduLength);
        if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
        // Repeats the first pass's Lc check on the decoded bytes. Bytes beyond 5 + Lc are not
        // sent.
        if (apduLength < kApduHead + apdu[4]) return COSAPI_ARGUMENTBAD;

        CmdSet_UKey request;
        rc = request.compose(apdu[0], apdu[1], apdu[2], apdu[3], apdu + kApduHead, apdu[4]);
        if (rc != COSAPI_OK) return rc;
        CmdSet_UKey reply;
        // Exchanges the line with a null key. A status other than 9000 comes back as a mapped code
        // and stops the loop.
        rc = cosapi::devmgmt::apduExchange<ProtocalParam_CCIDKey>(*m_baseAPI, handle, context, nullptr, request,
                                                                  reply);
        if (rc != COSAPI_OK) return rc;
    }
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}
