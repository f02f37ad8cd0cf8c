/*
 * Connects an SkfToken to the transport fakes. Each adapter captures the token by reference and
 * passes the unwrapped body to token.exchange, then returns the answer in the fake's reply. The
 * HID adapter first lets modulePacketReply answer a plain module packet, and sends the body to the
 * token only when that returns nothing. The WBF helpers work as a pair: wbfApdu reports through
 * *packet whether the body was a module packet, and passing that flag to wbfReplyFrames makes the
 * answer take the same shape.
 */
#include "emulator/token/TokenLinks.h"

#include <algorithm>

#include "emulator/module/WbfWire.h"

namespace bvemu {
namespace token {

std::function<Bytes(const Bytes &apdu)> apduEntry(SkfToken &token) {
    return [&token](const Bytes &apdu) { return token.exchange(apdu); };
}

SpiBridge::Handler spiLink(SkfToken &token) {
    return [&token](const Bytes &body) {
        SpiBridge::Reply reply;
        reply.body = token.exchange(body);
        // An empty answer from the token means nothing is sent back over the bridge.
        reply.silent = reply.body.empty();
        return reply;
    };
}

namespace {

constexpr uint8_t kModuleVersionCommand = 0xA9;
constexpr uint8_t kModuleOk = 0x00;
constexpr uint8_t kModuleUnknownCommand = 0xFC;

// A module packet behind the HID token: the module's version text for A9,
// "unknown command" for anything else; empty when the body is no plain packet.
Bytes modulePacketReply(SkfToken &token, const Bytes &body) {
    bool enciphered = false;
    Bytes payload;
    // A parse error, an enciphered packet or an empty payload returns empty, and the caller then
    // sends the body to the token as an APDU.
    if (wire::parsePacket(body, &enciphered, &payload) != wire::PacketError::None || enciphered || payload.empty())
        return {};
    Bytes reply;
    if (payload[0] == kModuleVersionCommand) {
        reply.push_back(kModuleOk);
        const std::string text = token.withState([](TokenState &s) { return s.settings.moduleVersion; });
        reply.insert(reply.end(), text.begin(), text.end());
    } else {
        reply.push_back(kModuleUnknownCommand);
    }
    return wire::buildPacket(reply, false);
}

}  // namespace

FakeHidDevice::Handler hidLink(SkfToken &token, bool trailer) {
    return [&token, trailer](const FakeHidDevice::Request &request) {
        FakeHidDevice::Reply reply;
        reply.body = modulePacketReply(token, request.body);
        // Module packets are answered here, and the token sees the body only when
        // modulePacketReply returns empty.
        if (reply.body.empty()) reply.body = token.exchange(request.body);
        reply.channel = request.channel;
        reply.trailer = trailer;
        reply.silent = reply.body.empty();
        return reply;
    };
}

namespace {

constexpr uint8_t kPacketHead[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
constexpr size_t kChunkSize = 53;

bool isPacket(const Bytes &body) {
    // A body shorter than the five head bytes is never a packet.
    return body.size() >= sizeof kPacketHead && std::equal(std::begin(kPacketHead), std::end(kPacketHead), body.begin());
}

}  // namespace

Bytes wbfApdu(const Bytes &body, bool *packet) {
    *packet = isPacket(body);
    if (!*packet) return body;
    bool enciphered = false;
    Bytes apdu;
    // A bridge without a channel key passes only plain, whole packets on.
    if (wire::parsePacket(body, &enciphered, &apdu) != wire::PacketError::None || enciphered) return {};
    return apdu;
}

std::vector<Bytes> wbfPacketFrames(const Bytes &packet) {
    std::vector<Bytes> frames;
    for (size_t at = 0; at < packet.size(); at += kChunkSize) {
        const size_t end = std::min(packet.size(), at + kChunkSize);
        // For example, a 120-byte packet gives chunks of 53, 53 and 14 bytes, and only the last
        // one is marked as final. An empty packet gives no frames.
        const uint8_t kind = end == packet.size() ? wire::kLastChunk : wire::kMoreChunks;
        frames.push_back(wire::buildFrame(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                                packet.begin() + static_cast<std::ptrdiff_t>(end)),
                                          kind));
    }
    return frames;
}

std::vector<Bytes> wbfReplyFrames(const Bytes &reply, bool packet) {
    // A plain request gets one frame of the default kind, and a packet request gets its reply
    // wrapped in a plain packet and chunked.
    if (!packet) return {wire::buildFrame(reply)};
    return wbfPacketFrames(wire::buildPacket(reply, false));
}

}  // namespace token
}  // namespace bvemu
