// The TAVIK fingerprint disk behind HID reports: module packets
// (EF 01 FF FF 00 00, u16 length of command and data, command, data, 2 bytes)
// answered with data and a status word.
//
//   B1  a fresh random challenge: 9 header bytes, the 16 challenge bytes, 90 00
//   AC  the 32-byte verification block, read with the disk's filler table: the
//       18 other positions carry PIN ^ challenge and two zero bytes; 90 00 for
//       the PIN, 63 C0 for another, 6A 80 when the last two are not zero
//   AE  the 32-byte change block, read with the change table: the old PIN must
//       match (63 C0), then the new one is kept
//   AD  locks the disk
//
// A challenge serves one block: a block without a fresh challenge answers
// 69 85. B1 and AD take no data. A malformed packet or one with data its
// command does not take answers 67 00, an unknown command 6D 00.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/hid/HidKeyDevice.h"

namespace bvemu {

class TavikDisk : public HidKeyDevice {
public:
    // The disk firmware's position tables (its own copy).
    static const std::array<uint8_t, 14> kFillerTable;
    static const std::array<uint8_t, 16> kChangeTable;

    explicit TavikDisk(Bytes pin);

    Bytes pin() const;
    bool locked() const;
    unsigned locks() const;
    Bytes lastChallenge() const;

protected:
    FakeHidDevice::Reply answer(const FakeHidDevice::Request &request) override;

private:
    Bytes m_pin;
    Bytes m_challenge;
    bool m_fresh = false;
    unsigned m_locks = 0;
};

}  // namespace bvemu
