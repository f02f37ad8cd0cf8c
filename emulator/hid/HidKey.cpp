/*
 * Answers the HID key's APDUs after the base class has logged the request and tried its scripts.
 * The request is parsed with parseKeyApdu, and the command is picked from CLA and INS. P1 and P2
 * are checked, then the case, and then the handler reads or writes the key's state. Serial writes,
 * activation data and the challenge counter are kept for the test to read back.
 */
#include "emulator/hid/HidKey.h"

#include <algorithm>

namespace bvemu {

namespace {

constexpr uint16_t kIncorrectP1P2 = 0x6A86;

}  // namespace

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
    // A body that does not parse, or that has a CLA other than 80 or 00, comes back reversed with
    // 90 00. For example, 01 02 03 returns 03 02 01 90 00.
    if (!parseKeyApdu(request.body, &apdu) || (apdu.cla != 0x80 && apdu.cla != 0x00)) {
        Bytes reversed(request.body.rbegin(), request.body.rend());
        return reply(withSw(reversed, sw::kOk));
    }
    const bool info = apdu.cla == 0x80 && apdu.ins == 0x30;
    const bool writeSerial = apdu.cla == 0x80 && apdu.ins == 0x38;
    const bool challenge = apdu.cla == 0x00 && apdu.ins == 0xFA;
    const bool activate = apdu.cla == 0x00 && apdu.ins == 0xFB;
    if (!(info || writeSerial || challenge || activate)) return reply(withSw({}, sw::kUnknown));
    if (apdu.p1 != 0x00 || apdu.p2 != 0x00) return reply(withSw({}, kIncorrectP1P2));
    // 30 and FA read (case 2: Le, no data); 38 and FB write (case 3: data, no Le).
    const bool reads = info || challenge;
    // Reading commands need an Le and no data. Writing commands need data and no Le.
    if (reads ? (!apdu.hasLe || !apdu.data.empty()) : (apdu.hasLe || apdu.data.empty()))
        return reply(withSw({}, sw::kWrongLength));
    if (info) {
        // The 9 header bytes, then the serial and 8 bytes of 0xEE. With the default serial this
        // comes to 25 bytes.
        Bytes block = {0x48, 0x4B, 0x45, 0x59, 0x00, 0x01, 0x02, 0x03, 0x04};
        block.insert(block.end(), serial.begin(), serial.end());
        block.insert(block.end(), 8, 0xEE);
        return reply(withSw(block, sw::kOk));
    }
    if (writeSerial) {
        m_written = apdu.data;
        return reply(withSw({}, sw::kOk));
    }
    if (challenge) {
        Bytes bytes(8);
        // On the third challenge m_challenges is 2, so the bytes are 02 to 09. The counter is a
        // uint8_t and wraps after 255.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(m_challenges + i);
        ++m_challenges;
        return reply(withSw(bytes, sw::kOk));
    }
    // Only activate is left at this point.
    m_activation = apdu.data;
    return reply(withSw({}, sw::kOk));
}

}  // namespace bvemu
