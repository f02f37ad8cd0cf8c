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
        reply.silent = reply.body.empty();
        return reply;
    };
}

FakeHidDevice::Handler hidLink(SkfToken &token, bool trailer) {
    return [&token, trailer](const FakeHidDevice::Request &request) {
        FakeHidDevice::Reply reply;
        reply.body = token.exchange(request.body);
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

std::vector<Bytes> wbfReplyFrames(const Bytes &reply, bool packet) {
    if (!packet) return {wire::buildFrame(reply)};
    const Bytes whole = wire::buildPacket(reply, false);
    std::vector<Bytes> frames;
    for (size_t at = 0; at < whole.size(); at += kChunkSize) {
        const size_t end = std::min(whole.size(), at + kChunkSize);
        const uint8_t kind = end == whole.size() ? wire::kLastChunk : wire::kMoreChunks;
        frames.push_back(wire::buildFrame(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(at),
                                                whole.begin() + static_cast<std::ptrdiff_t>(end)),
                                          kind));
    }
    return frames;
}

}  // namespace token
}  // namespace bvemu
