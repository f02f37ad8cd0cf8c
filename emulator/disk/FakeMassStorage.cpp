/*
 * Builds and parses the tagged frames that both mass-storage fakes exchange, and runs their device
 * sides. FakeCommMassEx checks each vendor command block and takes the command frame from the
 * sectors behind FF 01. It answers FF 02 status queries busy a set number of times, then ready
 * with the reply length, and answers FF 03 reads with the reply frame padded to whole sectors.
 * FakeDiskBV206 receives whole sectors through FakeSectorDisk, which calls onCommand after
 * clearing its answer queue; onCommand queues idle empty sectors and then the reply frames. When a
 * responder is set, both hand it the declared command body and frame its answer.
 */
#include "emulator/disk/FakeMassStorage.h"

#include <algorithm>
#include <cstring>

#include "emulator/disk/DiskDeviceMath.h"

namespace bvemu {
namespace disk {

namespace {

const unsigned char kTag[5] = {'B', 'R', 'V', 'L', 0xC0};

// Zero-pads up to the next multiple of 512: 9 bytes become 512, 512 stay 512, and an empty vector
// stays empty.
Bytes padToSectors(Bytes bytes) {
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    return bytes;
}

// Rounds up: 1 to 512 bytes is one sector, 513 bytes are two.
size_t sectorsFor(size_t bytes) { return (bytes + 511) / 512; }

// The length of the frame a command declares: tag, length field and body (a
// Quorin block's own length when the field is 00 00); 0 when it declares none
// that fits the bytes written.
size_t declaredFrameLength(const TaggedCommand &command) {
    if (!command.tagOk) return 0;
    const Bytes &b = command.body;
    size_t declared = command.lengthField;
    // Example: field 00 00 and body 55 AA 00 cmd P1 P2 00 03 ... give 10 + 3 = 13, so the frame is
    // 7 + 13 = 20 bytes, one sector. A declared length longer than the bytes after the header
    // means the frame does not fit.
    if (declared == 0 && b.size() >= 10 && b[0] == 0x55 && b[1] == 0xAA) declared = 10 + readBe16(&b[6]);
    if (declared > b.size()) return 0;
    return 7 + declared;
}

// A 17-byte transfer: the length byte 16 and a command block FF op, five zero
// bytes, the sector count (BE16) and seven zero bytes.
bool commandBlockFits(const Bytes &out, uint8_t op) {
    // out[0] is the block length 16; bytes 8 and 9 (block offsets 7 and 8) carry the sector count
    // and are the only bytes after the opcode that may be non-zero.
    if (out.size() < 17 || out[0] != 16 || out[1] != 0xFF || out[2] != op) return false;
    for (size_t i = 3; i < 17; ++i) {
        if (i != 8 && i != 9 && out[i] != 0) return false;
    }
    return true;
}

}  // namespace

TaggedCommand parseTaggedFrame(const Bytes &frame) {
    TaggedCommand c;
    // Shorter than tag plus length field: the command stays all-false with an empty body.
    if (frame.size() < 7) return c;
    c.tagOk = std::memcmp(frame.data(), kTag, 5) == 0;
    c.lengthField = readBe16(&frame[5]);
    // The body keeps the sector padding; declaredBody cuts it off.
    c.body.assign(frame.begin() + 7, frame.end());
    return c;
}

Bytes declaredBody(const TaggedCommand &command) {
    size_t declared = command.lengthField;
    const Bytes &b = command.body;
    // A Quorin block: 55 AA 00 cmd P1 P2 N(2) data CRC(2).
    if (declared == 0 && b.size() >= 10 && b[0] == 0x55 && b[1] == 0xAA) declared = 10 + readBe16(&b[6]);
    // A length field beyond the bytes present is cut to what is there rather than refused.
    const size_t n = std::min<size_t>(declared, b.size());
    return Bytes(command.body.begin(), command.body.begin() + static_cast<long>(n));
}

Bytes taggedFrame(const Bytes &body, long lengthField) {
    Bytes frame(kTag, kTag + 5);
    // A negative lengthField writes the body's own size; a given one is written as is, so a frame
    // can announce a length its body does not have.
    pushBe16(frame, lengthField < 0 ? static_cast<unsigned>(body.size()) : static_cast<unsigned>(lengthField));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// ---- CommMassEx ----

void FakeCommMassEx::setBusyStatuses(size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_busy = count;
}

void FakeCommMassEx::setReplyBody(const Bytes &body, long lengthField) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_reply = taggedFrame(body, lengthField);
}

void FakeCommMassEx::setAnnouncedLength(long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_announced = length;
}

void FakeCommMassEx::setStatusByte(int value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statusByte = value;
}

void FakeCommMassEx::setStatusReplyLength(long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statusLength = length;
}

void FakeCommMassEx::setReadLength(long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_readLength = length;
}

void FakeCommMassEx::setResponder(Responder responder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_responder = std::move(responder);
}

TaggedCommand FakeCommMassEx::lastCommand() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last;
}

uint32_t FakeCommMassEx::onWrite(const Bytes &out) {
    if (!commandBlockFits(out, 0x01)) return DEVIO_COMMAND_INVALID;
    const size_t sectors = readBe16(&out[8]);
    // The transfer is the 17-byte block followed by exactly the counted sectors: one sector means
    // 529 bytes.
    if (out.size() != 17 + sectors * 512) return DEVIO_COMMAND_INVALID;
    m_last = parseTaggedFrame(Bytes(out.begin() + 17, out.end()));
    // The sectors hold one frame, the last of them not empty.
    const size_t frame = declaredFrameLength(m_last);
    // Refuses a frame that is missing, does not fit, or ends before the last sector; with two
    // sectors the frame must be 513 to 1024 bytes.
    if (frame == 0 || sectorsFor(frame) != sectors) return DEVIO_COMMAND_INVALID;
    // The responder's answer replaces the stored reply, with its own length as the field, and
    // stays until the next command or setter.
    if (m_responder) m_reply = taggedFrame(m_responder(declaredBody(m_last)));
    // Each accepted command restarts the busy countdown for the status queries that follow.
    m_busyLeft = m_busy;
    return DEVIO_OK;
}

uint32_t FakeCommMassEx::onRead(const Bytes &out, size_t, Bytes &reply) {
    if (out.size() != 17 || !(commandBlockFits(out, 0x02) || commandBlockFits(out, 0x03))) return DEVIO_COMMAND_INVALID;
    const size_t sectors = readBe16(&out[8]);
    // The status block counts no sectors, the read block at least one.
    if ((out[2] == 0x02) != (sectors == 0)) return DEVIO_COMMAND_INVALID;
    if (out[2] == 0x02) {
        reply.assign(16, 0);
        if (m_busyLeft > 0) {
            --m_busyLeft;
        } else {
            reply[0] = 1;
            // With the default reply 90 00 the frame is 9 bytes, so bytes 1 to 4 read 00 00 00 09.
            const size_t length = m_announced < 0 ? m_reply.size() : static_cast<size_t>(m_announced);
            reply[1] = static_cast<unsigned char>(length >> 24);
            reply[2] = static_cast<unsigned char>(length >> 16);
            reply[3] = static_cast<unsigned char>(length >> 8);
            reply[4] = static_cast<unsigned char>(length);
        }
        // The overrides apply to busy and ready answers alike; a status length above 16 pads with
        // zeros.
        if (m_statusByte >= 0) reply[0] = static_cast<unsigned char>(m_statusByte);
        if (m_statusLength >= 0) reply.resize(static_cast<size_t>(m_statusLength));
        return DEVIO_OK;
    }
    if (out[2] == 0x03) {
        reply = m_reply;
        // The reply is padded or cut to the counted sectors; setReadLength can only shorten it
        // further.
        reply.resize(sectors * 512, 0);
        if (m_readLength >= 0 && static_cast<size_t>(m_readLength) < reply.size())
            reply.resize(static_cast<size_t>(m_readLength));
        return DEVIO_OK;
    }
    return DEVIO_COMMAND_INVALID;
}

// ---- BV206 ----

void FakeDiskBV206::setIdleReads(size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_idle = count;
}

void FakeDiskBV206::setReplyBody(const Bytes &body, long lengthField) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_body = body;
    m_lengthField = lengthField;
}

void FakeDiskBV206::setResponder(Responder responder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_responder = std::move(responder);
}

void FakeDiskBV206::setFramesResponder(FramesResponder responder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_framesResponder = std::move(responder);
}

TaggedCommand FakeDiskBV206::lastCommand() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last;
}

void FakeDiskBV206::onCommand(const Bytes &sectors) {
    m_last = parseTaggedFrame(sectors);
    // No frame, or one the sectors do not end with: the reply area stays empty.
    const size_t frame = declaredFrameLength(m_last);
    // FakeSectorDisk::onWrite has just cleared the answers, so returning here leaves reads getting
    // its empty 512-byte area.
    if (frame == 0 || sectorsFor(frame) != sectors.size() / 512) return;
    if (m_framesResponder) {
        const std::vector<Bytes> bodies = m_framesResponder(declaredBody(m_last));
        // queueAnswer drops a zero count, so with no idle reads the first frame answers the first
        // read.
        queueAnswer(Bytes(512, 0), m_idle);
        // Each body becomes its own sector-padded frame; FakeSectorDisk keeps serving the last one
        // queued.
        for (const Bytes &body : bodies) queueAnswer(padToSectors(taggedFrame(body)));
        return;
    }
    // The responder's body overwrites the stored one, and the configured length field still
    // applies to it.
    if (m_responder) m_body = m_responder(declaredBody(m_last));
    queueAnswer(Bytes(512, 0), m_idle);
    queueAnswer(padToSectors(taggedFrame(m_body, m_lengthField)));
}

}  // namespace disk
}  // namespace bvemu
