#include "emulator/hid/FidoKey.h"

namespace bvemu {

HidWire FidoKey::fidoWire(const Bytes &channelId) {
    HidWire w;
    w.hostTag = channelId;
    w.deviceTag = channelId;
    return w;
}

unsigned FidoKey::loaderSwitches() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_toLoader;
}

FakeHidDevice::Reply FidoKey::answer(const FakeHidDevice::Request &request) {
    if (request.channel != 0xC0) {
        FakeHidDevice::Reply echo = reply(request.body);
        echo.channel = request.channel;
        return echo;
    }
    KeyApdu apdu;
    if (!parseKeyApdu(request.body, &apdu) || apdu.cla != 0x80) return reply(withSw({}, sw::kUnknown));
    if (apdu.ins == 0x1B) return reply(withSw(firmwareInfo, sw::kOk));
    if (apdu.ins == 0x1E) {
        ++m_toLoader;
        return reply(withSw({}, sw::kOk));
    }
    return reply(withSw({}, sw::kUnknown));
}

}  // namespace bvemu
