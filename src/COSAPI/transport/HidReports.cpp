/*
 * Moves framed bodies over HID as fixed-size reports and keeps access to a device in turns by
 * name. write splits a body into a first report carrying the 16-bit length, then continuation
 * reports with a wrapping sequence byte, one DeviceIo write each. read waits for an acceptable
 * first report, takes the length it declares, then gathers continuation reports until that many
 * body bytes have arrived. Both work on a _deviceContext prepared by prepareContext, and they
 * change its mode, kind and time-out as they go. NamedLock owns a named mutex whose name lockName
 * derives from the device name.
 */
#include "COSAPI/transport/HidReports.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/TransportSettings.h"

namespace HidReports {

namespace {

constexpr size_t kLengthField = 2;
constexpr size_t kMaxBody = 0xFFFF;

// One report read: its bytes in report (cleared first) and their count.
uint32_t readOne(void *handle, _deviceContext &context, commutil::SecureBytes &report, size_t *got) {
    // Clearing first means bytes past a short read are zero rather than left over from the
    // previous report.
    std::fill(report.begin(), report.end(), 0);
    context.mode = DEVIO_MODE_READ;
    size_t n = report.size();
    const uint32_t rc =
        DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle *>(handle), &context, nullptr, 0, report.data(), &n);
    if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
    // A count above the buffer size would make later offsets point past the buffer.
    if (n > report.size()) return COSAPI_RECEIVE_DATA_INVALID;
    *got = n;
    return COSAPI_OK;
}

enum class Verdict { Take, PassOver, Reject };

// Reads until a report that judge takes, passing over the others while the
// read time-out allows; each call gets the time that is left.
template <class Judge>
uint32_t waitForReport(void *handle, _deviceContext &context, uint64_t limitMs, commutil::SecureBytes &report,
                       size_t *got, Judge judge) {
    // Each pass sets the context's time-out to the time left, so limitMs bounds the whole wait
    // rather than each read. Example: with a limit of 1000 ms and 300 ms gone, the next read gets
    // 700 ms.
    cosapi::transport::PollTimer timer(limitMs);
    for (;;) {
        const uint64_t elapsed = timer.elapsedMs();
        if (elapsed >= limitMs) return COSAPI_DEV_TIMEOUT;
        context.timeoutValid = 1;
        context.timeout = limitMs - elapsed;
        const uint32_t rc = readOne(handle, context, report, got);
        if (rc != COSAPI_OK) return rc;
        switch (judge(report.data(), *got)) {
            case Verdict::Take: return COSAPI_OK;
            case Verdict::Reject: return COSAPI_COMMAND_INVALID;
            case Verdict::PassOver: break;
        }
        timer.pause();
    }
}

// An empty receive tag matches any report; otherwise the report must be at least as long as the
// tag and start with it.
bool tagged(const Layout &layout, const unsigned char *report, size_t got) {
    return got >= layout.recvTagLength &&
           (layout.recvTagLength == 0 || std::memcmp(report, layout.recvTag, layout.recvTagLength) == 0);
}

}  // namespace

uint32_t prepareContext(const void *callerContext, uint32_t mode, uint64_t recordTimeout, bool alwaysRecordTimeout,
                        _deviceContext &context) {
    const uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(callerContext), &context);
    if (rc != COSAPI_OK) return rc;
    context.mode = mode;
    // A time-out the caller gave is kept unless alwaysRecordTimeout forces recordTimeout.
    if (alwaysRecordTimeout || !context.timeoutValid) {
        context.timeoutValid = 1;
        context.timeout = recordTimeout;
    }
    return COSAPI_OK;
}

uint32_t write(void *handle, _deviceContext &context, const Layout &layout, const unsigned char *body,
               size_t bodyLength) {
    if (body == nullptr || layout.sendTag == nullptr || layout.sendTagLength == 0) return COSAPI_ARGUMENTBAD;
    const size_t tag = layout.sendTagLength;
    // The first report needs the tag, a possible channel byte and two length bytes, plus room for
    // body bytes, hence reportSize must exceed tag + 3.
    if (layout.reportSize <= tag + 3) return COSAPI_ARGUMENTBAD;
    if (bodyLength > kMaxBody) return COSAPI_DATA_LEN_ERROR;

    commutil::SecureBytes report(layout.reportSize);
    // send always transmits the one report buffer, so each report is fully built before send is
    // called.
    auto send = [&](uint32_t kind) {
        context.mode = DEVIO_MODE_WRITE;
        context.kind = kind;
        const uint32_t rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle *>(handle), &context, report.data(),
                                                report.size(), nullptr, nullptr);
        return rc == DEVIO_OK ? COSAPI_OK : COSCommon_DeviceIoRetConvert(rc);
    };

    // First report: the body capacity leaves room for a channel byte either way.
    size_t at = 0;
    std::memcpy(report.data(), layout.sendTag, tag);
    size_t pos = tag;
    if (layout.writeChannel) report[pos++] = layout.channel;
    report[pos++] = static_cast<unsigned char>(bodyLength >> 8);
    report[pos++] = static_cast<unsigned char>(bodyLength);
    // Example: reportSize 64, a one-byte tag and a 200-byte body. The first report carries
    // min(200, 60) = 60 bytes. Continuation reports carry up to 62 each, giving 62, 62 and 16 with
    // sequence bytes 0, 1 and 2.
    size_t take = std::min(bodyLength, layout.reportSize - tag - 3);
    if (take != 0) std::memcpy(report.data() + pos, body, take);
    at = take;
    uint32_t rc = send(DEVIO_KIND_FIRST_REPORT);
    if (rc != COSAPI_OK) return rc;

    unsigned char sequence = 0;
    const size_t capacity = layout.reportSize - tag - 1;
    while (at < bodyLength) {
        // Zeroing pads the last, shorter continuation report.
        std::fill(report.begin(), report.end(), 0);
        std::memcpy(report.data(), layout.sendTag, tag);
        report[tag] = sequence++;
        take = std::min(bodyLength - at, capacity);
        std::memcpy(report.data() + tag + 1, body + at, take);
        at += take;
        rc = send(DEVIO_KIND_PLAIN);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

uint32_t read(void *handle, _deviceContext &context, const Layout &layout, unsigned char *out, size_t *outLength) {
    if (outLength == nullptr || (layout.recvTagLength != 0 && layout.recvTag == nullptr)) return COSAPI_ARGUMENTBAD;
    const size_t header = layout.recvTagLength + (layout.replyHasChannel ? 1 : 0);
    // Both the tag plus three bytes and the header plus the length field must leave room in a
    // report for body bytes.
    if (layout.reportSize <= layout.recvTagLength + 3 || layout.reportSize <= header + kLengthField)
        return COSAPI_ARGUMENTBAD;
    if (layout.rule != ChannelRule::Any && layout.channelOffset >= layout.reportSize) return COSAPI_ARGUMENTBAD;

    // A context without a time-out (or with 0) waits as long as the setting says.
    if (!context.timeoutValid || context.timeout == 0) {
        context.timeoutValid = 1;
        context.timeout = cosapi::transport::hidReadTimeoutMs();
    }
    // A setting of 0 still yields a budget of one millisecond rather than none.
    const uint64_t limit = std::max<uint64_t>(context.timeout, 1);
    context.mode = DEVIO_MODE_READ;
    context.kind = DEVIO_KIND_PLAIN;

    commutil::SecureBytes report(layout.reportSize);
    size_t got = 0;
    // Empty reports are passed over under every rule. Match waits for a channel byte equal to
    // layout.channel. RejectBF ends the read on 0xBF, and takes a report too short to carry a
    // channel byte.
    uint32_t rc = waitForReport(handle, context, limit, report, &got, [&](const unsigned char *r, size_t n) {
        if (n == 0) return Verdict::PassOver;
        if (layout.rule == ChannelRule::Any) return Verdict::Take;
        const bool carries = n > layout.channelOffset;
        if (layout.rule == ChannelRule::Match)
            return carries && r[layout.channelOffset] == layout.channel ? Verdict::Take : Verdict::PassOver;
        return carries && r[layout.channelOffset] == kRejectChannel ? Verdict::Reject : Verdict::Take;
    });
    if (rc != COSAPI_OK) return rc;
    if (!tagged(layout, report.data(), got)) return COSAPI_NOT_SUPPORTED;
    if (got < header + kLengthField) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t length = (static_cast<size_t>(report[header]) << 8) | report[header + 1];
    // A null out is accepted only when the declared body is empty.
    if (out == nullptr && length != 0) return COSAPI_ARGUMENTBAD;
    // This is checked before any copy, so a reply that is too long leaves out and *outLength
    // untouched.
    if (length > *outLength) return COSAPI_BUFFER_TOO_SMALL;

    // Example: reportSize 64, a one-byte tag and a channel byte in the reply give a header of 2,
    // so the first report brings at most 60 body bytes.
    size_t take = std::min(length, layout.reportSize - header - kLengthField);
    // The report must actually hold the bytes its declared length promises for this part.
    if (got < header + kLengthField + take) return COSAPI_RECEIVE_DATA_INVALID;
    if (take != 0) std::memcpy(out, report.data() + header + kLengthField, take);
    size_t at = take;

    const size_t capacity = layout.reportSize - layout.recvTagLength - 1;
    while (at < length) {
        // Continuation reports are not checked for channel or sequence, and any non-empty one is
        // taken. Each call starts a fresh time budget.
        rc = waitForReport(handle, context, limit, report, &got,
                           [](const unsigned char *, size_t n) { return n == 0 ? Verdict::PassOver : Verdict::Take; });
        if (rc != COSAPI_OK) return rc;
        if (!tagged(layout, report.data(), got)) return COSAPI_NOT_SUPPORTED;
        take = std::min(length - at, capacity);
        if (got < layout.recvTagLength + 1 + take) return COSAPI_RECEIVE_DATA_INVALID;
        std::memcpy(out + at, report.data() + layout.recvTagLength + 1, take);
        at += take;
    }

    // The trailer gets the full limit again and its bytes are dropped; only a read failure changes
    // the result.
    if (layout.readTrailer) {
        context.timeoutValid = 1;
        context.timeout = limit;
        rc = readOne(handle, context, report, &got);
        if (rc != COSAPI_OK) return rc;
    }
    *outLength = length;
    return COSAPI_OK;
}

// ---- named lock ----------------------------------------------------------------------

std::string lockName(const unsigned char *name, size_t length) {
    constexpr size_t kNameField = 512;
    const char *text = reinterpret_cast<const char *>(name);
    // strnlen stops at a NUL within the smaller of the given length and 512 bytes.
    std::string device(text, strnlen(text, std::min(length, kNameField)));
    const size_t first = device.find('&');
    const size_t second = first == std::string::npos ? std::string::npos : device.find('&', first + 1);
    // Example: a name a&b&c gives COSAPI_Lock_&c; a name with fewer than two '&' is used whole.
    return "COSAPI_Lock_" + (second == std::string::npos ? device : device.substr(second));
}

uint32_t NamedLock::init(const unsigned char *name, size_t length) {
    if (name == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string lock = lockName(name, length);
    void *handle = nullptr;
    // The new mutex is made before the old one is released, so on failure the previous lock stays
    // in place.
    const uint32_t rc = CommUtil_Mutex_Init(lock.c_str(), &handle);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    reset();
    m_handle = handle;
    return COSAPI_OK;
}

void NamedLock::reset() {
    if (m_handle != nullptr) CommUtil_Mutex_Destroy(m_handle);
    // Clearing the handle lets reset run again, for instance from the destructor after an explicit
    // call, without destroying the mutex twice.
    m_handle = nullptr;
}

}  // namespace HidReports
