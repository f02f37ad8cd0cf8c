/*
 * Drives the 6801 loader by turning each memory operation into one framed command through
 * command(), which builds the frame, gives the exchange its own time-out and extracts the reply's
 * length-prefixed data. emptyReplyCommand wraps it for commands whose reply must carry nothing.
 * downloadCOSFile chains the memory helpers in a fixed order. The loader keeps the last base it
 * was given, so each offset is sent after a set_base_address for its upper half. m_baseAddress,
 * set by setBaseAddress, is the only state kept between calls.
 */
#include "COSAPI/api/devmgmt/DevAPI_Serial6801Loader.h"

#include <cstdarg>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/api/devmgmt/DevContext.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "COSAPI/transport/COSCommon.h"

using cosapi::devmgmt::progressPercent;
using cosapi::devmgmt::reportProgress;

namespace {

constexpr unsigned char kFrameTag = 0x52;  // 'R'
// The reply bytes before the data: two that are not read, then the 16-bit length.
constexpr size_t kReplyHead = 4;

constexpr unsigned char kSwitchSpeed = 0x10;
constexpr unsigned char kReadVersion = 0x14;
constexpr unsigned char kSetBase = 0x20;
constexpr unsigned char kReadMemory = 0x30;
constexpr unsigned char kWriteMemory = 0x31;
constexpr unsigned char kEraseFlash = 0x42;
constexpr unsigned char kProgram = 0x45;
constexpr unsigned char kRunRoutine = 0x81;
constexpr unsigned char kDigest = 0x82;
constexpr unsigned char kReadDigest = 0x83;
constexpr unsigned char kSoftReset = 0x84;

constexpr uint64_t kShortMs = 3000;
constexpr uint64_t kMemoryMs = 5000;
constexpr uint64_t kLongMs = 20000;

// Lengths sent in the length field of read commands, which carry no data.
constexpr uint16_t kVersionLength = 36;
constexpr uint16_t kSetBaseLength = 4;
constexpr uint16_t kReadLength = 512;
constexpr uint16_t kDigestLength = 32;
// One byte of szVersion is kept for the terminator.
constexpr size_t kVersionMaxLength = sizeof(_COSAPI_DevInfo::szVersion) - 1;

// The RAM the download configures the loader through.
constexpr uint32_t kRecordAddress = 0x200004BCu;
// Together with kRecordAddress, these all sit under base 0x2000: the record at offset 0x04BC, the
// routine at 0x2000 and the marker at 0x3000.
constexpr uint32_t kRoutineAddress = 0x20002000u;
constexpr uint32_t kMarkerAddress = 0x20003000u;
// config_enable_verify expects these four bytes, little-endian, at the start of the marker area.
constexpr uint32_t kCompletionMarker = 0x55AA55AAu;

// The loader's UART divisor (40 MHz, 16-fold oversampling) per line speed:
// integer part (16-bit, big-endian), fraction in 64ths.
struct SpeedDivisor {
    unsigned int rate;
    unsigned char bytes[3];
};
// switchSerialParameter looks for an exact rate here and sends the three bytes as the command's
// data.
constexpr SpeedDivisor kSpeeds[] = {
    {9600, {0x01, 0x04, 0x1B}},  {19200, {0x00, 0x82, 0x0D}},  {38400, {0x00, 0x41, 0x07}},
    {57600, {0x00, 0x2B, 0x1A}}, {115200, {0x00, 0x15, 0x2D}},
};

// The first byte is the lowest, so AA 55 AA 55 gives 0x55AA55AA.
uint32_t littleEndian32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// m_baseAddress starts at kDefaultBaseAddress.
DevAPI_Serial6801Loader::DevAPI_Serial6801Loader(BaseAPIEx_Serial6801 *transport) : m_baseAPI(transport) {}

DevAPI_Serial6801Loader::~DevAPI_Serial6801Loader() = default;

uint32_t DevAPI_Serial6801Loader::command(void *handle, void *context, uint64_t timeoutMs, unsigned char cmd,
                                          uint16_t p1p2, uint16_t lengthField, const unsigned char *data,
                                          size_t dataLength, std::vector<unsigned char> *replyData) {
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    // contextFor prepares this exchange's context with the given time-out, using the local copy as
    // storage; a failure here ends the call before anything is sent.
    _cosDeviceContext *ctx = cosapi::devmgmt::contextFor(context, timeoutMs, copy, &rc);
    if (rc != COSAPI_OK) return rc;

    // For example, setting base 0x2000 gives the frame 52 20 20 00 00 04.
    std::vector<unsigned char> frame = {kFrameTag, cmd};
    commutil::appendBe16(frame, p1p2);
    // For reads, the length field is the number of bytes wanted and no data follows; for writes,
    // it is the data length.
    commutil::appendBe16(frame, lengthField);
    if (dataLength) frame.insert(frame.end(), data, data + dataLength);
    CmdSet_BinStream request;
    rc = request.compose(frame.data(), frame.size());
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_Serial6801 param;
    // When no reply is wanted the request is only sent; soft_reset is the only caller that takes
    // this path.
    if (!replyData) return m_baseAPI->sendOutput(handle, ctx, nullptr, nullptr, &param, &request);

    CmdSet_BinStream reply;
    // The reply set's input buffer is reset before the exchange fills it.
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = m_baseAPI->sendCommand(handle, ctx, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    const commutil::ByteReader in(reply.m_inData.get(), reply.m_inLen);
    uint16_t announced = 0;
    const unsigned char *body = nullptr;
    // The announced length must fit in what arrived after the four head bytes, and anything past
    // it is dropped; an 8-byte reply announcing 3 keeps bytes 4-6.
    if (!in.be16At(2, announced) || !in.spanAt(kReplyHead, announced, body)) return COSAPI_RECEIVE_DATA_INVALID;
    replyData->assign(body, body + announced);
    return COSAPI_OK;
}

uint32_t DevAPI_Serial6801Loader::emptyReplyCommand(void *handle, void *context, uint64_t timeoutMs,
                                                    unsigned char cmd, uint16_t p1p2, const unsigned char *data,
                                                    size_t dataLength) {
    std::vector<unsigned char> reply;
    // The length field is the data length cut to 16 bits.
    const uint32_t rc = command(handle, context, timeoutMs, cmd, p1p2, static_cast<uint16_t>(dataLength), data,
                                dataLength, &reply);
    if (rc != COSAPI_OK) return rc;
    // Any data in the reply counts as failure, even when the transport reported success.
    return reply.empty() ? COSAPI_OK : COSAPI_DEV_RUN_COMMAND_FAIL;
}

uint32_t DevAPI_Serial6801Loader::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_Serial6801Loader::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                                _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // Flags outside the version bit are refused before anything is sent; flags of 0 succeed
    // without touching info, which may then be null.
    if (flags & ~kSupportedDevInfo) return COSAPI_NOT_SUPPORTED;
    if (!(flags & COSAPI_DEVINFO_VERSION)) return COSAPI_OK;
    if (!info) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> text;
    // Asks for 36 bytes, but the reply's own length decides how much is taken.
    const uint32_t rc = command(handle, context, kShortMs, kReadVersion, 0, kVersionLength, nullptr, 0, &text);
    if (rc != COSAPI_OK) return rc;
    // Text too long for szVersion is rejected rather than cut.
    if (text.size() > kVersionMaxLength) return COSAPI_RECEIVE_DATA_INVALID;
    if (!text.empty()) std::memcpy(info->szVersion, text.data(), text.size());
    // The terminator is written even for empty text, which gives an empty string.
    info->szVersion[text.size()] = '\0';
    return COSAPI_OK;
}

uint32_t DevAPI_Serial6801Loader::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // Only opens the communication mutex; nothing is sent to the loader.
    return m_baseAPI->initCommunicateMutex(name, length);
}

uint32_t DevAPI_Serial6801Loader::downloadCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // imageArgs reads the image, its length, the progress callback and the user pointer, in that
    // order.
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    va_end(args);
    return downloadCOSFile(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_Serial6801Loader::switchSerialParameter(void *handle, void *context, unsigned int baudRate,
                                                        unsigned char, unsigned char, unsigned char, unsigned char) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // The other serial parameters are ignored, and an unlisted rate returns without sending
    // anything.
    for (const SpeedDivisor &speed : kSpeeds) {
        if (speed.rate == baudRate)
            return emptyReplyCommand(handle, context, kShortMs, kSwitchSpeed, 0, speed.bytes, sizeof speed.bytes);
    }
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_Serial6801Loader::rawCommand(void *handle, void *context, const unsigned char *command,
                                             size_t length, unsigned char *reply, size_t *replyLength) {
    // rawPassThrough sends the bytes as they are, with the 6801 protocol parameters and no channel
    // key.
    return cosapi::devmgmt::rawPassThrough<ProtocalParam_Serial6801>(m_baseAPI, handle, context, nullptr, command,
                                                                      length, reply, replyLength);
}

uint32_t DevAPI_Serial6801Loader::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                               const unsigned char *command, size_t length, unsigned char *reply,
                                               size_t *replyLength) {
    // The pointers are checked before the type, so a wrong type together with a null pointer
    // reports COSAPI_BASEAPI_INVALID.
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (type != COSAPI_CMDSET_TYPE_BINSTREAM) return COSAPI_NOT_SUPPORTED;
    return rawCommand(handle, context, command, length, reply, replyLength);
}

uint32_t DevAPI_Serial6801Loader::setBaseAddress(void *, void *, unsigned int address) {
    // Takes effect at the next downloadCOSFile, whose length limit depends on this value.
    m_baseAddress = address;
    return COSAPI_OK;
}

// ---- the loader's memory commands ------------------------------------------------------

uint32_t DevAPI_Serial6801Loader::set_base_address(void *handle, void *context, uint16_t base) {
    std::vector<unsigned char> echo;
    const uint32_t rc = command(handle, context, kShortMs, kSetBase, base, kSetBaseLength, nullptr, 0, &echo);
    if (rc != COSAPI_OK) return rc;
    // A short echo counts as a command failure, not as malformed data.
    if (echo.size() < 4) return COSAPI_DEV_RUN_COMMAND_FAIL;
    // Base 0x1000 comes back as 00 10 in data bytes 2-3.
    const uint16_t echoed = static_cast<uint16_t>(echo[2] | echo[3] << 8);
    return echoed == base ? COSAPI_OK : COSAPI_DEV_RUN_COMMAND_FAIL;
}

uint32_t DevAPI_Serial6801Loader::write_memory(void *handle, void *context, uint16_t offset,
                                               const unsigned char *data, size_t length) {
    // offset goes in P1P2 and is relative to the base last set.
    return emptyReplyCommand(handle, context, kMemoryMs, kWriteMemory, offset, data, length);
}

uint32_t DevAPI_Serial6801Loader::bulk_page_erase(void *handle, void *context, uint16_t offset, uint32_t pages) {
    std::vector<unsigned char> count;
    // The page count goes as 4 big-endian bytes, so 59 is 00 00 00 3B.
    commutil::appendBe32(count, pages);
    return emptyReplyCommand(handle, context, kLongMs, kEraseFlash, offset, count.data(), count.size());
}

uint32_t DevAPI_Serial6801Loader::bulk_program_data(void *handle, void *context, uint16_t offset,
                                                    const unsigned char *data, size_t length) {
    return emptyReplyCommand(handle, context, kMemoryMs, kProgram, offset, data, length);
}

uint32_t DevAPI_Serial6801Loader::sha256_verify(void *handle, void *context, uint32_t start,
                                                const unsigned char *image, size_t length) {
    unsigned char own[32];
    uint64_t ownLength = sizeof own;
    // The host's digest is computed first, so a hashing failure sends nothing; its error is
    // converted to a COSAPI code.
    uint32_t rc = CommUtil_sha256(image, length, own, &ownLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

    std::vector<unsigned char> request;
    commutil::appendBe32(request, start);
    // Start and length, each 32-bit big-endian, then a mode byte of 0: nine bytes in all.
    commutil::appendBe32(request, static_cast<uint32_t>(length));
    request.push_back(0x00);  // mode
    // 0x82 only starts the digest and must answer no data; 0x83 then reads the 32 bytes.
    rc = emptyReplyCommand(handle, context, kLongMs, kDigest, 0, request.data(), request.size());
    if (rc != COSAPI_OK) return rc;
    std::vector<unsigned char> digest;
    rc = command(handle, context, kLongMs, kReadDigest, 0, kDigestLength, nullptr, 0, &digest);
    if (rc != COSAPI_OK) return rc;
    // A digest of any other size fails the same way as a mismatch.
    if (digest.size() != sizeof own || std::memcmp(digest.data(), own, sizeof own) != 0)
        return COSAPI_DEV_RUN_COMMAND_FAIL;
    return COSAPI_OK;
}

uint32_t DevAPI_Serial6801Loader::config_enable(void *handle, void *context, uint16_t offset) {
    // Runs the routine at offset under the current base, with no data.
    return emptyReplyCommand(handle, context, kMemoryMs, kRunRoutine, offset, nullptr, 0);
}

uint32_t DevAPI_Serial6801Loader::config_enable_verify(void *handle, void *context, uint16_t offset) {
    std::vector<unsigned char> memory;
    // Reads 512 bytes, of which only the first four are checked.
    const uint32_t rc = command(handle, context, kMemoryMs, kReadMemory, offset, kReadLength, nullptr, 0, &memory);
    if (rc != COSAPI_OK) return rc;
    if (memory.size() < 4 || littleEndian32(memory.data()) != kCompletionMarker) return COSAPI_DEV_RUN_COMMAND_FAIL;
    return COSAPI_OK;
}

uint32_t DevAPI_Serial6801Loader::soft_reset(void *handle, void *context) {
    // The reset goes out without waiting for a reply.
    return command(handle, context, kMemoryMs, kSoftReset, 0, 0, nullptr, 0, nullptr);
}

// ---- the download ------------------------------------------------------------------------

uint32_t DevAPI_Serial6801Loader::downloadCOSFile(void *handle, void *context, const unsigned char *image,
                                                  size_t length, COSAPI_ProgressFunc progress, void *user) {
    using cosapi::devmgmt::kLoader6801RecordLength;
    using cosapi::devmgmt::kLoader6801RoutineLength;
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // A null image passes only with length 0, and then the whole sequence runs with no chunks.
    // With the default base 0x10001000, the image may be at most 0xEFFFF000 bytes.
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;
    // The image must fit the 32-bit address space above the base.
    if (length > UINT32_MAX - static_cast<uint64_t>(m_baseAddress) + 1) return COSAPI_ARGUMENTBAD;

    unsigned char record[kLoader6801RecordLength];
    unsigned char routine[kLoader6801RoutineLength];
    // Fills the record and routine from the settings before any command is sent.
    cosapi::devmgmt::loader6801Configuration(record, routine);

    // The record goes under its own base; then the base moves to the image's upper half for the
    // erase of kErasePages pages from the image's offset.
    uint32_t rc = set_base_address(handle, context, get_base_address(kRecordAddress));
    if (rc == COSAPI_OK) rc = write_memory(handle, context, get_offset_address(kRecordAddress), record, sizeof record);
    if (rc == COSAPI_OK) rc = set_base_address(handle, context, get_base_address(m_baseAddress));
    if (rc == COSAPI_OK) rc = bulk_page_erase(handle, context, get_offset_address(m_baseAddress), kErasePages);
    // A failure in any of these four steps stops the download before programming starts.
    if (rc != COSAPI_OK) return rc;

    // address is 64-bit, so adding the last chunk cannot wrap.
    uint64_t address = m_baseAddress;
    // Starting at 0 means the first chunk sets the base again, unless the image's upper half is 0;
    // in that case the base from the erase step still holds.
    uint32_t base = 0;  // the base last set in the loop (none yet)
    for (size_t sent = 0; sent < length;) {
        reportProgress(progress, user, progressPercent(sent, length));
        const uint16_t upper = get_base_address(static_cast<uint32_t>(address));
        // The base is sent again only when the address crosses a 64 KiB boundary: from 0x10001000,
        // after 30 chunks of 2048 bytes the address is 0x10010000 and base 0x1001 is sent.
        if (upper != base) {
            rc = set_base_address(handle, context, upper);
            if (rc != COSAPI_OK) return rc;
            base = upper;
        }
        // The last chunk takes the remainder, so 5000 bytes go as 2048, 2048 and 904.
        const size_t chunk = length - sent < kChunkSize ? length - sent : kChunkSize;
        rc = bulk_program_data(handle, context, get_offset_address(static_cast<uint32_t>(address)), image + sent,
                               chunk);
        if (rc != COSAPI_OK) return rc;
        address += chunk;
        sent += chunk;
    }

    // The loader digests the programmed range from m_baseAddress, and the result must match the
    // image's own SHA-256.
    rc = sha256_verify(handle, context, m_baseAddress, image, length);
    if (rc == COSAPI_OK) rc = set_base_address(handle, context, get_base_address(kRoutineAddress));
    if (rc == COSAPI_OK)
        rc = write_memory(handle, context, get_offset_address(kRoutineAddress), routine, sizeof routine);
    // The routine's base is set again before the routine runs at its offset.
    if (rc == COSAPI_OK) rc = set_base_address(handle, context, get_base_address(kRoutineAddress));
    if (rc == COSAPI_OK) rc = config_enable(handle, context, get_offset_address(kRoutineAddress));
    // The marker area is read back under its own base to check that the routine completed.
    if (rc == COSAPI_OK) rc = set_base_address(handle, context, get_base_address(kMarkerAddress));
    if (rc == COSAPI_OK) rc = config_enable_verify(handle, context, get_offset_address(kMarkerAddress));
    if (rc == COSAPI_OK) rc = soft_reset(handle, context);
    if (rc != COSAPI_OK) return rc;
    // 100 is reported only after the reset succeeds.
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}
