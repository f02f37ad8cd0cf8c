/*
 * Builds and checks the sector-padded frames of the token disk, and keeps a trace of frame
 * headers. wrapCmd and unwrapCmd check the set name and the parameter record, then hand off to the
 * APDU or binary-stream routines. Every command frame goes through buildFrame, which writes the
 * header, lets a callback fill the payload and then sums header and payload into the checksum.
 * Unwrapping runs checkReply before checkChecksum, so the declared length is known to lie within
 * the input before any byte is summed or copied. The trace is one process-wide ApduTrace behind a
 * mutex: recordLog feeds it header lines, and recordLogRelease writes it out and closes it.
 */
#include "COSAPI/transport/CmdProtocal_6802Corvane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/TransportSettings.h"

using commutil::ByteReader;
using commutil::ByteWriter;
using disktransport::kMaxField16;
using disktransport::kSectorSize;
using disktransport::roundUpToSector;

namespace {

// Offsets within the 12-byte header. A reply's status word sits where a command carries its frame
// type; the length and the checksum have the same places in both directions.
constexpr size_t kStatusOffset = 6;
constexpr size_t kLengthOffset = 8;
constexpr size_t kChecksumOffset = 10;
constexpr size_t kHeader = CmdProtocal_6802Corvane::kHeaderLength;

// The dynamic_cast gives null for a record of another type, and the callers turn that into
// COSAPI_ARGUMENTBAD; a subclass of ProtocalParam_6802Corvane passes.
const ProtocalParam_6802Corvane *corvaneParam(ProtocalParam *param) {
    return dynamic_cast<const ProtocalParam_6802Corvane *>(param);
}

// Frames a payload of n bytes that `fill` writes at the given position.
template <class Fill>
uint32_t buildFrame(const ProtocalParam_6802Corvane &param, size_t n, Fill fill, unsigned char *out,
                    size_t *outLen) {
    if (outLen == nullptr) return COSAPI_ARGUMENTBAD;
    // The payload length must fit the 16-bit length field, and it is checked before anything is
    // allocated.
    if (n > kMaxField16) return COSAPI_DATA_LEN_ERROR;
    // The frame spans the header and payload, rounded up to whole sectors; with 512-byte sectors,
    // n = 600 gives 612 bytes, rounded up to 1024.
    commutil::SecureBytes frame(roundUpToSector(kHeader + n));
    std::memcpy(frame.data(), ProtocalParam_6802Corvane::m_magic_number_send, 4);
    ByteWriter header(frame.data(), kHeader);
    // A header write that does not fit fails the whole frame with COSAPI_DATA_LEN_ERROR.
    if (!header.be16At(4, param.commandId) || !header.be16At(kLengthOffset, n)) return COSAPI_DATA_LEN_ERROR;
    frame[6] = param.frameType[0];
    frame[7] = param.frameType[1];
    // fill writes exactly n bytes after the header; a failure code from it is returned and no
    // frame is delivered.
    const uint32_t rc = fill(frame.data() + kHeader);
    if (rc != COSAPI_OK) return rc;
    // The sum is taken before bytes 10 and 11 are written, so skipChecksumField is false; the
    // sector padding after the payload is not summed.
    const uint16_t sum = CmdProtocal_6802Corvane::calc_checksum(frame.data(), kHeader + n, false);
    header.be16At(kChecksumOffset, sum);
    // The whole padded frame is delivered under the wrapCmd length convention, so a size query
    // reports the rounded length.
    return disktransport::copyOut(frame.data(), frame.size(), out, outLen);
}

// The checks every reply passes: length, tag, status, declared payload length,
// checksum. payloadLen receives n.
uint32_t checkReply(const unsigned char *in, size_t inLen, size_t &payloadLen) {
    // A reply shorter than the header cannot hold the tag, status and length, and is refused
    // before anything is read.
    if (inLen < kHeader) return COSAPI_RECEIVE_DATA_INVALID;
    if (std::memcmp(in, ProtocalParam_6802Corvane::m_magic_number_recv, 4) != 0) return COSAPI_RECEIVE_DATA_INVALID;
    const ByteReader header(in, kHeader);
    uint16_t statusWord = 0, length = 0;
    if (!header.be16At(kStatusOffset, statusWord) || !header.be16At(kLengthOffset, length))
        return COSAPI_RECEIVE_DATA_INVALID;
    const uint32_t status = CmdProtocal_6802Corvane::statusToCode(statusWord);
    // A non-zero status ends the check with its mapped code before the declared length is trusted.
    if (status != COSAPI_OK) return status;
    payloadLen = length;
    // Bytes after the payload, such as sector padding, are allowed; for example, inLen 512 with n
    // 20 fits, while inLen 20 with n 20 does not.
    if (!CmdProtocal::lengthFits(inLen, kHeader, payloadLen)) return COSAPI_RECEIVE_DATA_INVALID;
    return COSAPI_OK;
}

// This relies on checkReply having shown that kHeader + n bytes lie within the input.
uint32_t checkChecksum(const unsigned char *in, size_t n) {
    uint16_t stated = 0;
    if (!ByteReader(in, kHeader + n).be16At(kChecksumOffset, stated)) return COSAPI_RECEIVE_DATA_INVALID;
    // skipChecksumField is true here because bytes 10 and 11 now hold the stated sum and must
    // count as zero.
    const uint16_t sum = CmdProtocal_6802Corvane::calc_checksum(in, kHeader + n, true);
    return sum == stated ? COSAPI_OK : COSAPI_DEV_CHECKDATA_FAIL;
}

}  // namespace

CmdProtocal_6802Corvane::CmdProtocal_6802Corvane() { m_name = "CmdProtocal_6802Corvane"; }

uint32_t CmdProtocal_6802Corvane::wrapCmd(const CmdCryptParam *, ProtocalParam *param, const CmdSet *set,
                                          unsigned char *out, size_t *outLen) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    // The set name alone selects the static_cast below, so a set must carry the name that matches
    // its type.
    const bool apdu = set->getName() == "CMDSET_UKEYEX";
    if (!apdu && set->getName() != "CMDSET_BINSTREAM") return COSAPI_CMDSET_NOT_SUPPORT;
    const ProtocalParam_6802Corvane *p = corvaneParam(param);
    if (p == nullptr) return COSAPI_ARGUMENTBAD;
    if (apdu) return wrapCmd_UKeyEx(*p, static_cast<const CmdSet_Apdu &>(*set), out, outLen);
    return wrapCmd_BinStream(*p, static_cast<const CmdSet_BinStream &>(*set), out, outLen);
}

uint32_t CmdProtocal_6802Corvane::unwrapCmd(const CmdCryptParam *, ProtocalParam *param, const unsigned char *in,
                                            size_t inLen, CmdSet *set) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    const bool apdu = set->getName() == "CMDSET_UKEYEX";
    if (!apdu && set->getName() != "CMDSET_BINSTREAM") return COSAPI_CMDSET_NOT_SUPPORT;
    const ProtocalParam_6802Corvane *p = corvaneParam(param);
    if (p == nullptr) return COSAPI_ARGUMENTBAD;
    if (apdu) return unwrapCmd_UKeyEx(*p, in, inLen, static_cast<CmdSet_Apdu &>(*set));
    return unwrapCmd_BinStream(*p, in, inLen, static_cast<CmdSet_BinStream &>(*set));
}

uint32_t CmdProtocal_6802Corvane::wrapCmd_UKeyEx(const ProtocalParam_6802Corvane &param, const CmdSet_Apdu &set,
                                                 unsigned char *out, size_t *outLen) {
    size_t n = 0;
    // serialize with a null buffer stores the APDU's length in n, so buildFrame can size the frame
    // before the payload is written.
    uint32_t rc = set.serialize(nullptr, &n);
    if (rc != COSAPI_OK) return rc;
    return buildFrame(
        param, n,
        [&](unsigned char *payload) {
            // room gives serialize exactly the n bytes that buildFrame reserved after the header.
            size_t room = n;
            return set.serialize(payload, &room);
        },
        out, outLen);
}

uint32_t CmdProtocal_6802Corvane::wrapCmd_BinStream(const ProtocalParam_6802Corvane &param,
                                                    const CmdSet_BinStream &set, unsigned char *out,
                                                    size_t *outLen) {
    // Data that is null while its length is non-zero is refused before any frame is built.
    if (set.m_dataLen != 0 && set.m_data == nullptr) return COSAPI_ARGUMENTBAD;
    return buildFrame(
        param, set.m_dataLen,
        [&](unsigned char *payload) -> uint32_t {
            // An empty stream skips the copy and gives a frame that is only a header plus padding.
            if (set.m_dataLen != 0) std::memcpy(payload, set.m_data, set.m_dataLen);
            return COSAPI_OK;
        },
        out, outLen);
}

uint32_t CmdProtocal_6802Corvane::unwrapCmd_UKeyEx(const ProtocalParam_6802Corvane &, const unsigned char *in,
                                                   size_t inLen, CmdSet_Apdu &set) {
    if (in == nullptr) return COSAPI_ARGUMENTBAD;
    size_t n = 0;
    uint32_t rc = checkReply(in, inLen, n);
    if (rc != COSAPI_OK) return rc;
    // An APDU reply needs at least its 2-byte status word; n = 2 stores empty data.
    if (n < 2) return COSAPI_RECEIVE_DATA_INVALID;
    rc = checkChecksum(in, n);
    if (rc != COSAPI_OK) return rc;
    // The status word is the last two payload bytes, read big-endian; a 6-byte payload ending 90
    // 00 gives m_sw 0x9000 and 4 data bytes.
    if (!ByteReader(in, kHeader + n).be16At(kHeader + n - 2, set.m_sw)) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(in + kHeader, n - 2);
}

uint32_t CmdProtocal_6802Corvane::unwrapCmd_BinStream(const ProtocalParam_6802Corvane &param,
                                                      const unsigned char *in, size_t inLen,
                                                      CmdSet_BinStream &set) {
    if (in == nullptr) return COSAPI_ARGUMENTBAD;
    size_t n = 0;
    uint32_t rc = checkReply(in, inLen, n);
    if (rc != COSAPI_OK) return rc;
    uint16_t commandId = 0;
    // A binary-stream reply must echo, in bytes 4 and 5, the command id that was sent.
    if (!ByteReader(in, inLen).be16At(4, commandId) || commandId != param.commandId) return COSAPI_RECEIVE_DATA_INVALID;
    rc = checkChecksum(in, n);
    if (rc != COSAPI_OK) return rc;
    return set.storeInData(in + kHeader, n);
}

uint16_t CmdProtocal_6802Corvane::calc_checksum(const unsigned char *data, size_t length, bool skipChecksumField) {
    // Null or empty input gives 0xFFFF, which is the complement of a zero sum.
    if (data == nullptr || length == 0) return 0xFFFF;
    // Sums modulo 2^32 agree with the 16-bit sum in their low 16 bits.
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += data[i];
    if (skipChecksumField) {
        // Subtracting bytes 10 and 11 has the same effect as counting them as zero; the length
        // checks keep a short input from reading past its end.
        if (length > kChecksumOffset) sum -= data[kChecksumOffset];
        if (length > kChecksumOffset + 1) sum -= data[kChecksumOffset + 1];
    }
    // Only the low 16 bits are kept; for example, a sum of 0x00011234 complements to 0xFFFEEDCB,
    // which is returned as 0xEDCB.
    return static_cast<uint16_t>(~sum);
}

uint16_t CmdProtocal_6802Corvane::calc_checksum(const std::vector<unsigned char> &bytes, bool skipChecksumField) {
    return calc_checksum(bytes.data(), bytes.size(), skipChecksumField);
}

// Reply status words 0 to 5 map to their own codes; every larger value gives COSAPI_UNKOWN.
uint32_t CmdProtocal_6802Corvane::statusToCode(uint16_t status) {
    switch (status) {
        case 0: return COSAPI_OK;
        case 1: return COSAPI_COMMAND_INVALID;
        case 2: return COSAPI_DEV_TIMEOUT;
        case 3: return COSAPI_COMMUNICATE_FAIL;
        case 4: return COSAPI_DEV_BUSY;
        case 5: return COSAPI_CMD_TYPE_INVALID;
        default: return COSAPI_UNKOWN;
    }
}

// ---- frame trace ---------------------------------------------------------------

namespace {

constexpr size_t kTracedBytes = 12;  // the frame header; payloads carry PINs and keys
constexpr char kTraceFile[] = "apdu.log";

// Opens "apdu.log" for appending in a folder that belongs to root and is
// closed to everybody else; -1 when the folder or the file is not acceptable.
int openTraceFile(const std::string &folder) {
    // The folder must be an absolute path. It is created with mode 0700 if missing, and an
    // existing one is accepted.
    if (folder.empty() || folder[0] != '/') return -1;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    // O_NOFOLLOW refuses a folder reached through a symbolic link, and the descriptor is used
    // below so the checked folder is the one the file is opened in.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat ds;
    // The folder must be a directory owned by uid 0, with no group or other permission bits.
    if (::fstat(dir, &ds) != 0 || !S_ISDIR(ds.st_mode) || ds.st_uid != 0 || (ds.st_mode & 077) != 0) {
        ::close(dir);
        return -1;
    }
    const int fd = ::openat(dir, kTraceFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0) return -1;
    struct stat fs;
    // The file must be a regular file owned by uid 0 with a single link. Any other mode is changed
    // to 0600, and a failed change refuses the file.
    if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_uid != 0 || fs.st_nlink != 1 ||
        ((fs.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An index-file frame of the custom type ends a batch of lines.
bool isFlushTrigger(const unsigned char *data, size_t length) {
    // The check needs the "SAFE" tag, frame type 70 05 and the bytes 9F FF 02 at the start of the
    // payload; inputs under 15 bytes never match.
    return length >= 15 && std::memcmp(data, "SAFE", 4) == 0 && data[6] == 0x70 && data[7] == 0x05 &&
           data[12] == 0x9F && data[13] == 0xFF && data[14] == 0x02;
}

class ApduTrace {
public:
    ~ApduTrace() { release(); }

    // The folder is read on every call, so a changed setting takes effect with the next frame.
    void record(const unsigned char *data, size_t length) {
        const std::string folder = cosapi::transport::apduTraceFolder();
        std::lock_guard<std::mutex> hold(m_lock);
        // An empty folder turns the trace off: pending lines are written, the file is closed and
        // the buffer is freed.
        if (folder.empty()) {
            releaseLocked();
            return;
        }
        // On a change of folder, pending lines go to the old file before it is closed.
        if (m_fd >= 0 && folder != m_folder) {
            writeOutLocked();
            closeLocked();
        }
        const size_t capacity = cosapi::transport::apduTraceBufferBytes();
        // On a change of capacity, pending lines are written before the buffer is replaced. A
        // failed allocation leaves capacity 0 and skips this frame.
        if (!m_buffer || m_capacity != capacity) {
            writeOutLocked();
            m_buffer.reset(new (std::nothrow) char[capacity]);
            m_capacity = m_buffer ? capacity : 0;
            m_fill = 0;
            if (!m_buffer) return;
        }
        if (m_fd < 0) {
            m_fd = openTraceFile(folder);
            if (m_fd < 0) return;  // the next frame tries again
            m_folder = folder;
        }

        // The line holds up to 24 hex digits plus CR LF, with one spare byte given to the
        // converter as room.
        char line[2 * kTracedBytes + 3];
        size_t lineLen = 0;
        // A 512-byte frame traces its first 12 bytes as 24 digits, a 5-byte frame gives 10 digits,
        // and an empty one gives a bare CR LF.
        const size_t traced = length < kTracedBytes ? length : kTracedBytes;
        if (traced != 0) {
            size_t room = sizeof(line);
            if (CommUtil_Hex2String(data, traced, line, &room, 1) != 0) return;
            lineLen = 2 * traced;
        }
        line[lineLen++] = '\r';
        line[lineLen++] = '\n';

        // When the line does not fit the space left, the buffer is written out first. A line
        // larger than the whole buffer is written straight to the file.
        if (lineLen > m_capacity - m_fill) writeOutLocked();
        if (lineLen > m_capacity) {
            writeAll(line, lineLen);
        } else {
            std::memcpy(m_buffer.get() + m_fill, line, lineLen);
            m_fill += lineLen;
        }
        // The trigger is tested on the full frame, not on the traced bytes. Closing the file here
        // makes the next frame reopen it.
        if (isFlushTrigger(data, length)) {
            writeOutLocked();
            closeLocked();
        }
    }

    void release() {
        std::lock_guard<std::mutex> hold(m_lock);
        releaseLocked();
    }

    size_t capacity() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_capacity;
    }

private:
    // Writes every byte, going on after short writes; false when writing fails.
    bool writeAll(const char *bytes, size_t length) {
        // Writing retries on EINTR. An error or a zero-byte write closes the file, and the bytes
        // not yet written are lost.
        if (m_fd < 0) return false;
        while (length != 0) {
            const ssize_t n = ::write(m_fd, bytes, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closeLocked();  // reopened by the next frame
                return false;
            }
            bytes += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    // Writes the buffer out and empties it (a failed write drops the lines).
    void writeOutLocked() {
        // The fill is reset even when the write fails, so lines are never written twice.
        if (m_buffer && m_fill != 0) writeAll(m_buffer.get(), m_fill);
        m_fill = 0;
    }
    void closeLocked() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_folder.clear();
    }
    void releaseLocked() {
        writeOutLocked();
        closeLocked();
        m_buffer.reset();
        m_capacity = 0;
    }

    std::mutex m_lock;
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_fill = 0;
    int m_fd = -1;
    std::string m_folder;
};

ApduTrace &trace() {
    // The function-local static is built on first use; its destructor writes out the buffer when
    // the process exits.
    static ApduTrace instance;
    return instance;
}

}  // namespace

void recordLog(const unsigned char *data, size_t length) {
    // Null data with a non-zero length is ignored; null data with length 0 records an empty line.
    if (data == nullptr && length != 0) return;
    try {
        trace().record(data, length);
    } catch (...) {
        // Tracing never disturbs an exchange.
    }
}

void recordLogRelease() { trace().release(); }

size_t recordLogBufferCapacity() { return trace().capacity(); }
