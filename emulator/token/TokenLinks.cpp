#include "emulator/token/TokenLinks.h"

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

namespace {

constexpr uint8_t kModuleVersionCommand = 0xA9;
constexpr uint8_t kModuleOk = 0x00;
constexpr uint8_t kModuleUnknownCommand = 0xFC;

// A module packet behind the HID token: the module's version text for A9,
// "unknown command" for anything else; empty when the body is no plain packet.
Bytes modulePacketReply(SkfToken &token, const Bytes &body) {
    bool enciphered = false;
    Bytes payload;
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
        if (reply.body.empty()) reply.body = token.exchange(request.body);
        reply.channel = request.channel;
        reply.trailer = trailer;
        reply.silent = reply.body.empty();
        return reply;
    };
}

}  // namespace token
}  // namespace bvemu
