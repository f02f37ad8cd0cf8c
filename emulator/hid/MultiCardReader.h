// The multi-card reader behind HID reports, with two card slots (0 and 1).
// Reader commands 80 INS slot 00 Lc data, answered with data and a status
// word (the reader's):
//
//   20  power the slot's card on: its answer to reset
//   24  power it off
//   22  the APDU to the powered card: the card's response (its data and its
//       own status word); a GET CHALLENGE (00 84 00 00 Le) answers Le bytes
//       counting up from the slot number, anything else 90 00 alone
//
// A slot the reader lacks answers 6B 00, byte 3 other than 00 6A 86, an
// unpowered card 69 85, a command whose Lc does not match its data (or 20 / 24
// with data, 22 without) 67 00, another INS 6D 00.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/hid/HidKeyDevice.h"

namespace bvemu {

class MultiCardReader : public HidKeyDevice {
public:
    static constexpr size_t kSlots = 2;

    // The answer to reset of the card in each slot.
    std::array<Bytes, kSlots> atr = {Bytes{0x3B, 0x02, 0x14, 0x50}, Bytes{0x3B, 0x8F, 0x80, 0x01, 0x80}};

    bool powered(size_t slot) const;

protected:
    FakeHidDevice::Reply answer(const FakeHidDevice::Request &request) override;

private:
    std::array<bool, kSlots> m_powered{};
};

}  // namespace bvemu
