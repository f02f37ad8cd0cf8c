#include "emulator/token/TokenLinks.h"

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

}  // namespace token
}  // namespace bvemu
