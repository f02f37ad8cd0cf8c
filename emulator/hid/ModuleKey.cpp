/*
 * Emulates the module key's command set on top of HidKeyDevice. answer() parses the APDU and
 * refuses unknown commands, then checks P1/P2 and the APDU case, and only then carries the command
 * out. Enrolment and verification are a small state machine: FE 71/72 set m_op, and each FE 75
 * poll advances it. Fingers are a slot-to-identifier map, so listings and verification follow
 * ascending slot order. The accessors take the base class's recursive mutex.
 */
#include "emulator/hid/ModuleKey.h"

#include <algorithm>

namespace bvemu {

Bytes ModuleKey::identifier(uint8_t slot) {
    Bytes id(32);
    // Bytes wrap modulo 256. Slot 2 gives 2*31+0+1 = 63, then 70, 77, and so on; slot 0 gives 1,
    // 8, 15.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(slot * 31 + i * 7 + 1);
    return id;
}

void ModuleKey::addFinger(uint8_t slot) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // An existing finger in that slot is overwritten.
    m_fingers[slot] = identifier(slot);
}

std::map<uint8_t, Bytes> ModuleKey::fingers() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_fingers;
}

Bytes ModuleKey::imported(uint8_t ins) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_imported.find(ins);
    // A command never imported gives empty bytes.
    return it == m_imported.end() ? Bytes() : it->second;
}

unsigned ModuleKey::imageEnrolments() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_imageEnrolments;
}

namespace {

constexpr uint16_t kIncorrectP1P2 = 0x6A86;

// The status a command's header and case earn before it is carried out (0:
// none); unknown commands are left to the caller.
uint16_t headerStatus(const KeyApdu &apdu) {
    // Case 2 is an Le with no data and case 3 is data with no Le; a bare header or data plus Le
    // never passes.
    const bool case2 = apdu.hasLe && apdu.data.empty();
    const bool case3 = !apdu.hasLe && !apdu.data.empty();
    // The defaults are P1 P2 00 00 and case 2; the switch below widens them per command.
    bool paramsOk = apdu.p1 == 0x00 && apdu.p2 == 0x00;
    bool formOk = case2;
    if (apdu.cla == 0xFE) {
        switch (apdu.ins) {
            case 0x75:  // P1 1: the last match
                paramsOk = apdu.p1 <= 0x01 && apdu.p2 == 0x00;
                break;
            case 0x76:
                paramsOk = apdu.p1 == 0x80 && apdu.p2 == 0x00;
                break;
            case 0x73:  // P1 1 with the slot (P2 = slot + 1) as one data byte
                // With P1 1 any P2 passes here, since answer() later checks P2 against the slot
                // byte.
                paramsOk = apdu.p1 == 0x01 || (apdu.p1 == 0x00 && apdu.p2 == 0x00);
                formOk = apdu.p1 == 0x01 ? case3 : case2;
                break;
            case 0x79:  // P1 1: block P2
                // With P1 1, P2 is the block index, which answer() checks against the block count.
                paramsOk = apdu.p1 == 0x01 || (apdu.p1 == 0x00 && apdu.p2 == 0x00);
                break;
            case 0x7E:
            case 0x7C:
                formOk = case3;
                break;
            default:
                break;
        }
    }
    // P1/P2 are judged before the case, so a command wrong in both answers 6A 86.
    if (!paramsOk) return kIncorrectP1P2;
    return formOk ? 0 : sw::kWrongLength;
}

bool known(const KeyApdu &apdu) {
    if (apdu.cla == 0x80) return apdu.ins == 0x3A || apdu.ins == 0x39;
    if (apdu.cla != 0xFE) return false;
    switch (apdu.ins) {
        case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
        case 0x79: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
            return true;
        default:
            return false;
    }
}

}  // namespace

FakeHidDevice::Reply ModuleKey::answer(const FakeHidDevice::Request &request) {
    KeyApdu apdu;
    // Parse errors come first, then unknown commands, then header faults.
    if (!parseKeyApdu(request.body, &apdu)) return reply(withSw({}, sw::kWrongLength));
    if (!known(apdu)) return reply(withSw({}, sw::kUnknown));
    if (const uint16_t refused = headerStatus(apdu)) return reply(withSw({}, refused));
    if (apdu.cla == 0x80) {
        if (apdu.ins == 0x3A) return reply(withSw(firmwareId, sw::kOk));
        if (apdu.ins == 0x39) return reply(withSw(serial, sw::kOk));
        return reply(withSw({}, sw::kUnknown));
    }
    if (apdu.cla != 0xFE) return reply(withSw({}, sw::kUnknown));
    switch (apdu.ins) {
        case 0x71:
        case 0x72:
            // Starting either operation resets the poll count and replaces any operation already
            // running.
            m_op = apdu.ins == 0x71 ? Op::Enrol : Op::Verify;
            m_polls = 0;
            return reply(withSw({}, sw::kOk));
        case 0x74:
            m_op = Op::None;
            return reply(withSw({}, sw::kOk));
        case 0x75:
            if (apdu.p1 == 0x01) return reply(withSw(m_matched, sw::kOk));
            if (m_op == Op::Enrol) {
                // With presses = 2, the first poll gives 1 < 2 and answers F0, and the second
                // enrols. With presses 0 or 1, the first poll enrols.
                if (++m_polls < presses) return reply(withSw({0xF0}, sw::kOk));
                uint8_t free = 0;
                while (m_fingers.count(free)) ++free;
                m_fingers[free] = identifier(free);
                m_op = Op::None;
                return reply(withSw({0xF1}, sw::kOk));
            }
            if (m_op == Op::Verify) {
                m_op = Op::None;
                if (m_fingers.empty()) return reply(withSw({0xF2}, sw::kOk));
                // Verification always matches the finger in the lowest occupied slot.
                m_matched = m_fingers.begin()->second;
                return reply(withSw({0xF1}, sw::kOk));
            }
            // With no operation running, including after one has finished, the state byte is 05.
            return reply(withSw({0x05}, sw::kOk));
        case 0x76: {
            Bytes all;
            // Identifiers are joined 32 bytes each, in ascending slot order.
            for (const auto &f : m_fingers) all.insert(all.end(), f.second.begin(), f.second.end());
            return reply(withSw(all, sw::kOk));
        }
        case 0x73:
            if (apdu.p1 == 0x00) {
                m_fingers.clear();
                return reply(withSw({}, sw::kOk));
            }
            // P2 must be the slot plus one, wrapping as a byte, so slot 4 needs P2 5.
            if (apdu.data.size() != 1 || apdu.p2 != static_cast<uint8_t>(apdu.data[0] + 1))
                return reply(withSw({}, sw::kWrongData));
            // An empty slot answers 6A 82.
            if (m_fingers.erase(apdu.data[0]) == 0) return reply(withSw({}, sw::kNotFound));
            return reply(withSw({}, sw::kOk));
        case 0x7F: return reply(withSw(enrolData, sw::kOk));
        case 0x7D: return reply(withSw(enrolTemplate, sw::kOk));
        case 0x7E:
        case 0x7C:
            // A new import replaces the previous one for the same INS.
            m_imported[apdu.ins] = apdu.data;
            return reply(withSw({}, sw::kOk));
        case 0x77:
            ++m_imageEnrolments;
            return reply(withSw(Bytes(version.begin(), version.end()), sw::kOk));
        case 0x79: {
            // The count rounds up: a 2500-byte image in 1000-byte blocks gives 3, and a block size
            // of 0 gives 0.
            const size_t blocks = imageBlock == 0 ? 0 : (image.size() + imageBlock - 1) / imageBlock;
            if (apdu.p1 == 0x00) return reply(withSw({static_cast<uint8_t>(blocks)}, sw::kOk));
            // An index past the last block answers 6B 00.
            if (apdu.p2 >= blocks) return reply(withSw({}, sw::kWrongP1P2));
            const size_t at = apdu.p2 * imageBlock;
            // For the last block of 2500 bytes, index 2 starts at 2000 and takes min(1000, 500) =
            // 500 bytes.
            const size_t take = std::min(imageBlock, image.size() - at);
            return reply(withSw(Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                      image.begin() + static_cast<std::ptrdiff_t>(at + take)),
                                sw::kOk));
        }
        default:
            return reply(withSw({}, sw::kUnknown));
    }
}

}  // namespace bvemu
