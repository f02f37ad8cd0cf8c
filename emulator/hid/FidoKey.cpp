/*
 * Models the FIDO key. The base HidKeyDevice records each request and serves scripted replies, and
 * answer() handles the rest. A request on a channel other than 0xC0 is echoed back on that
 * channel; one on 0xC0 must be an APDU that passes checks on CLA, INS, P1 and P2, and length, in
 * that order.
 */
#include "emulator/hid/FidoKey.h"

namespace bvemu {

namespace {

constexpr uint16_t kIncorrectP1P2 = 0x6A86;
constexpr uint16_t kWrongCla = 0x6E00;

}  // namespace

// The channel identifier serves as both tags; the other fields keep the standard values.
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
    // The echo keeps the default trailer, like every other reply here.
    if (request.channel != 0xC0) {
        FakeHidDevice::Reply echo = reply(request.body);
        echo.channel = request.channel;
        return echo;
    }
    KeyApdu apdu;
    if (!parseKeyApdu(request.body, &apdu)) return reply(withSw({}, sw::kWrongLength));
    if (apdu.cla != 0x80) return reply(withSw({}, kWrongCla));
    if (apdu.ins != 0x1B && apdu.ins != 0x1E) return reply(withSw({}, sw::kUnknown));
    // Both take P1 P2 00 00 and an Le alone.
    if (apdu.p1 != 0x00 || apdu.p2 != 0x00) return reply(withSw({}, kIncorrectP1P2));
    if (!apdu.hasLe || !apdu.data.empty()) return reply(withSw({}, sw::kWrongLength));
    if (apdu.ins == 0x1B) return reply(withSw(firmwareInfo, sw::kOk));
    if (apdu.ins == 0x1E) {
        // The handle() in the base class still holds the lock here, so loaderSwitches reads a
        // consistent count.
        ++m_toLoader;
        return reply(withSw({}, sw::kOk));
    }
    return reply(withSw({}, sw::kUnknown));
}

}  // namespace bvemu
