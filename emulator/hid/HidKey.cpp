#include "emulator/hid/HidKey.h"

#include <algorithm>

namespace bvemu {

Bytes HidKey::writtenSerial() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_written;
}

Bytes HidKey::activation() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_activation;
}

FakeHidDevice::Reply HidKey::answer(const FakeHidDevice::Request &request) {
    KeyApdu apdu;
    if (!parseKeyApdu(request.body, &apdu) || (apdu.cla != 0x80 && apdu.cla != 0x00)) {
        Bytes reversed(request.body.rbegin(), request.body.rend());
        return reply(withSw(reversed, sw::kOk));
    }
    if (apdu.cla == 0x80 && apdu.ins == 0x30) {
        Bytes info = {0x48, 0x4B, 0x45, 0x59, 0x00, 0x01, 0x02, 0x03, 0x04};
        info.insert(info.end(), serial.begin(), serial.end());
        info.insert(info.end(), 8, 0xEE);
        return reply(withSw(info, sw::kOk));
    }
    if (apdu.cla == 0x80 && apdu.ins == 0x38) {
        m_written = apdu.data;
        return reply(withSw({}, sw::kOk));
    }
    if (apdu.cla == 0x00 && apdu.ins == 0xFA) {
        Bytes challenge(8);
        for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(m_challenges + i);
        ++m_challenges;
        return reply(withSw(challenge, sw::kOk));
    }
    if (apdu.cla == 0x00 && apdu.ins == 0xFB) {
        m_activation = apdu.data;
        return reply(withSw({}, sw::kOk));
    }
    return reply(withSw({}, sw::kUnknown));
}

}  // namespace bvemu
