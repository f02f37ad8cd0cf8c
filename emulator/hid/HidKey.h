// The maker's HID key (and its legacy edition, which differs only in its
// reports: attach it to a FakeHidDevice made with HidWire::legacy()). APDUs
// answered with data and a status word:
//
//   80 30 00 00   the information block: 9 header bytes, the 8-byte serial
//                 number, 8 more bytes (25 in all)
//   80 38 00 00   writes the serial number (the data given, kept whole)
//   00 FA 00 00   an 8-byte challenge, counting up from the number of challenges given
//   00 FB 00 00   activates the key with the data given
//
// 80 30 and 00 FA are case 2 (an Le, short or extended), 80 38 and 00 FB case
// 3; another case answers 67 00, P1 P2 other than 00 00 6A 86. Anything else
// that reads as an APDU answers 6D 00; other bytes come back reversed with
// 90 00 (for the raw pass-through).
#pragma once

#include <cstdint>

#include "emulator/hid/HidKeyDevice.h"

namespace bvemu {

class HidKey : public HidKeyDevice {
public:
    Bytes serial = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

    Bytes writtenSerial() const;
    Bytes activation() const;

protected:
    FakeHidDevice::Reply answer(const FakeHidDevice::Request &request) override;

private:
    Bytes m_written;
    Bytes m_activation;
    uint8_t m_challenges = 0;
};

}  // namespace bvemu
