// The module's side of the wire: the frames the host writes and the replies
// the module sends back.
//
// Frame:  "BRVL", kind byte (0xC0 last or only chunk, 0xC1 more chunks follow),
//         body length (2 bytes, big-endian), body.
// Packet (the body of a module command or reply):
//         EF 01 FF FF 00, cipher flag (bit 0: payload enciphered), payload
//         length n (2 bytes, big-endian), payload, CRC-16/KERMIT of the n
//         payload bytes as sent (high byte first).
// A request payload is the command byte and its data; a reply payload is the
// status byte and its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bvemu {
namespace wire {

constexpr uint8_t kTag[4] = {'B', 'R', 'V', 'L'};
constexpr uint8_t kLastChunk = 0xC0;
constexpr uint8_t kMoreChunks = 0xC1;
constexpr size_t kFrameHeaderSize = 7;  // tag, kind, length
constexpr size_t kPacketOverhead = 10;  // 8 header bytes and the CRC

// Cuts the host's OUT byte stream into frames; chunks marked "more follow"
// are joined with the chunk that ends them.
class FrameReader {
public:
    enum class Result { Frame, NeedMore, BadHeader, TooLong };

    void feed(const uint8_t *data, size_t length);
    // The next whole frame's body. BadHeader and TooLong drop everything
    // buffered so far, as a module resynchronises on the next write.
    Result next(std::vector<uint8_t> *body);
    size_t buffered() const { return m_buffer.size(); }

    // A frame assembled from chunks may grow to this many bytes.
    static constexpr size_t kMaxAssembled = 1u << 20;

private:
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_assembled;  // bodies of the chunks seen so far
};

enum class PacketError { None, Short, Length, Crc };

// Checks a packet and gives its payload (still enciphered when flagged). The
// payload length must account for the body exactly (Length otherwise); the
// constant bytes and the flag's other bits are not looked at.
PacketError parsePacket(const std::vector<uint8_t> &body, bool *enciphered, std::vector<uint8_t> *payload);
std::vector<uint8_t> buildPacket(const std::vector<uint8_t> &payload, bool enciphered);
std::vector<uint8_t> buildFrame(const std::vector<uint8_t> &body, uint8_t kind = kLastChunk);

}  // namespace wire
}  // namespace bvemu
