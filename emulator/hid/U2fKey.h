// The u2f key behind HID reports: a HID security key with a fingerprint
// sensor that matches on the device and picks the slot of a new finger itself.
// Extended APDUs of class FE, answered with data and a status word:
//
//   71 / 72 / 73 P1   enrol, verify, delete (P1 0 all, else finger P1 - 1); each
//                     needs its 13-byte text ("u2f enroll fp", ...), else 6A 80
//   75                the state byte: F0 while waiting (enrolment: `presses`
//                     polls), then F1 (enrolment: the lowest free index joins
//                     the list) or F2 (verification without fingers); 05 idle
//   76 80             the enrolled indexes, one byte each
//   77                starts a capture; 78 00 00: F0 for `imageWaits` polls (each
//                     answered `waitDelayMs` later on the fake clock), then
//                     F1 and the block count; 78 01 i: block i of the image
//                     (3400 bytes each, the last one the rest)
//   10                abort (counted)
//
// P1 P2 are 00 00 unless given above (another P1 or P2 answers 6A 86); 71-73
// carry their text and no Le, 75 and 76 an Le and no data, 77, 78 and 10
// neither (another case answers 67 00).
#pragma once

#include <cstdint>
#include <set>

#include "emulator/hid/HidKeyDevice.h"

namespace bvemu {

class U2fKey : public HidKeyDevice {
public:
    unsigned presses = 2;
    unsigned imageWaits = 1;
    uint64_t waitDelayMs = 0;
    Bytes image;

    void setFingers(std::set<uint8_t> fingers);
    std::set<uint8_t> fingers() const;
    unsigned aborts() const;

protected:
    FakeHidDevice::Reply answer(const FakeHidDevice::Request &request) override;

private:
    enum class Op { None, Enrol, Verify, Image };
    std::set<uint8_t> m_fingers;
    Op m_op = Op::None;
    unsigned m_polls = 0;
    unsigned m_aborts = 0;
};

}  // namespace bvemu
