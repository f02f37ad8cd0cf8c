/*
 * Decodes the reader's 80-class commands, keeps a power flag per slot, and wraps each card
 * response in the reader's own status word.
 */
#include "emulator/hid/MultiCardReader.h"

namespace bvemu {

bool MultiCardReader::powered(size_t slot) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return slot < kSlots && m_powered[slot];
}

FakeHidDevice::Reply MultiCardReader::answer(const FakeHidDevice::Request &request) {
    const Bytes &b = request.body;
    // Lc in byte 4 must cover exactly the rest of the body; reader commands carry no Le.
    if (b.size() < 5 || b[0] != 0x80 || b.size() != 5u + b[4]) return reply(withSw({}, sw::kWrongLength));
    const uint8_t command = b[1];
    if (command != 0x20 && command != 0x22 && command != 0x24) return reply(withSw({}, sw::kUnknown));
    const uint8_t slot = b[2];
    if (slot >= kSlots) return reply(withSw({}, sw::kWrongP1P2));
    if (b[3] != 0x00) return reply(withSw({}, 0x6A86));
    const Bytes apdu(b.begin() + 5, b.end());
    // Power on and off carry no data; an exchange carries the card's APDU.
    if (apdu.empty() != (command != 0x22)) return reply(withSw({}, sw::kWrongLength));
    switch (command) {
        case 0x20:
            m_powered[slot] = true;
            return reply(withSw(atr[slot], sw::kOk));
        case 0x24:
            m_powered[slot] = false;
            return reply(withSw({}, sw::kOk));
        case 0x22: {
            if (!m_powered[slot]) return reply(withSw({}, sw::kConditions));
            Bytes card;
            if (apdu.size() == 5 && apdu[0] == 0x00 && apdu[1] == 0x84) {
                // A GET CHALLENGE with Le 4 on slot 1 gives 01 02 03 04; Le 0 gives no bytes.
                for (uint8_t i = 0; i < apdu[4]; ++i) card.push_back(static_cast<uint8_t>(slot + i));
            }
            // The card's 90 00 comes first, then the reader's 90 00.
            return reply(withSw(withSw(card, sw::kOk), sw::kOk));
        }
        default:
            return reply(withSw({}, sw::kUnknown));
    }
}

}  // namespace bvemu
