/*
 * Moves module messages in two layers. Packets carry a payload with a flag byte, a big-endian
 * length and a CRC-16/Kermit of the payload. Frames wrap packets behind kTag, a kind byte and a
 * big-endian body length. FrameReader buffers raw bytes through feed(), and next() joins frame
 * bodies, appending kMoreChunks chunks until a kLastChunk ends the message.
 */
#include "emulator/module/WbfWire.h"

#include <cstring>

#include "emulator/module/Crc16Kermit.h"

namespace bvemu {
namespace wire {

void FrameReader::feed(const uint8_t *data, size_t length) {
    if (length) m_buffer.insert(m_buffer.end(), data, data + length);
}

FrameReader::Result FrameReader::next(std::vector<uint8_t> *body) {
    for (;;) {
        if (m_buffer.size() < kFrameHeaderSize) return Result::NeedMore;
        const uint8_t kind = m_buffer[4];
        // A wrong tag or kind drops everything buffered and any part-assembled message; no later
        // tag is searched for.
        if (std::memcmp(m_buffer.data(), kTag, sizeof kTag) != 0 || (kind != kLastChunk && kind != kMoreChunks)) {
            m_buffer.clear();
            m_assembled.clear();
            return Result::BadHeader;
        }
        // Bytes 5 and 6 are the body length, high byte first: 01 20 means 288.
        const size_t length = (static_cast<size_t>(m_buffer[5]) << 8) | m_buffer[6];
        if (m_buffer.size() < kFrameHeaderSize + length) return Result::NeedMore;
        // The limit counts the whole joined message, not one chunk.
        if (m_assembled.size() + length > kMaxAssembled) {
            m_buffer.clear();
            m_assembled.clear();
            return Result::TooLong;
        }
        m_assembled.insert(m_assembled.end(), m_buffer.begin() + kFrameHeaderSize,
                           m_buffer.begin() + static_cast<std::ptrdiff_t>(kFrameHeaderSize + length));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(kFrameHeaderSize + length));
        // Continuation chunks loop back, so several complete chunks already buffered are joined in
        // one call. A partial chunk returns NeedMore and keeps the assembly so far.
        if (kind == kMoreChunks) continue;
        *body = std::move(m_assembled);
        m_assembled.clear();
        return Result::Frame;
    }
}

PacketError parsePacket(const std::vector<uint8_t> &body, bool *enciphered, std::vector<uint8_t> *payload) {
    if (body.size() < kPacketOverhead) return PacketError::Short;
    // n sits at bytes 6 and 7; the payload starts at byte 8 and the two CRC bytes follow it.
    const size_t n = (static_cast<size_t>(body[6]) << 8) | body[7];
    // The packet is the frame's whole body: n bytes more or fewer than it holds are refused.
    if (body.size() != kPacketOverhead + n) return PacketError::Length;
    const uint16_t sent = static_cast<uint16_t>((body[8 + n] << 8) | body[9 + n]);
    // The CRC covers the payload only, not the eight header bytes.
    if (crc16Kermit(body.data() + 8, n) != sent) return PacketError::Crc;
    *enciphered = (body[5] & 1) != 0;
    payload->assign(body.begin() + 8, body.begin() + 8 + static_cast<std::ptrdiff_t>(n));
    return PacketError::None;
}

std::vector<uint8_t> buildPacket(const std::vector<uint8_t> &payload, bool enciphered) {
    const size_t n = payload.size();
    std::vector<uint8_t> packet(kPacketOverhead + n);
    packet[0] = 0xEF;
    packet[1] = 0x01;
    packet[2] = 0xFF;
    packet[3] = 0xFF;
    packet[4] = 0x00;
    packet[5] = enciphered ? 1 : 0;
    packet[6] = static_cast<uint8_t>(n >> 8);
    packet[7] = static_cast<uint8_t>(n & 0xFF);
    if (n) std::memcpy(packet.data() + 8, payload.data(), n);
    const uint16_t crc = crc16Kermit(payload.data(), n);
    packet[8 + n] = static_cast<uint8_t>(crc >> 8);
    packet[9 + n] = static_cast<uint8_t>(crc & 0xFF);
    return packet;
}

std::vector<uint8_t> buildFrame(const std::vector<uint8_t> &body, uint8_t kind) {
    std::vector<uint8_t> frame(kFrameHeaderSize + body.size());
    std::memcpy(frame.data(), kTag, sizeof kTag);
    frame[4] = kind;
    frame[5] = static_cast<uint8_t>(body.size() >> 8);
    frame[6] = static_cast<uint8_t>(body.size() & 0xFF);
    if (!body.empty()) std::memcpy(frame.data() + kFrameHeaderSize, body.data(), body.size());
    return frame;
}

}  // namespace wire
}  // namespace bvemu
