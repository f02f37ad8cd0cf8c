// The module key behind HID reports: a fingerprint module that names each
// finger by a 32-byte identifier. Extended APDUs, answered with data and a
// status word:
//
//   FE 71 / 72 / 74     start enrolment, verification, abort
//   FE 75 00 00         the state byte: F0 while waiting (enrolment: `presses`
//                       polls; the new finger then takes the lowest free slot
//                       and a fresh identifier), F1 done, F2 (verification
//                       without fingers), 05 idle
//   FE 75 01 00         the identifier of the last match
//   FE 76 80 00         every identifier, in slot order
//   FE 73 01 P2 [i]     delete slot i (P2 must be i + 1); FE 73 00 00 delete all
//   FE 7F / 7D          the last enrolment's data / template; FE 7E / 7C keep
//                       the bytes given
//   FE 77               the version text (and an image enrolment starts)
//   FE 79 00 00         the image's block count; FE 79 01 i block i
//                       (`imageBlock` bytes each, the last one the rest)
//   80 3A               the 4-byte firmware identification
//   80 39               the serial number
//
// Every command is case 2 (an Le) with P1 P2 00 00 unless given above; FE 73
// 01 and FE 7E / 7C are case 3. Another case answers 67 00, other P1 or P2
// 6A 86, another INS 6D 00.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "emulator/hid/HidKeyDevice.h"

namespace bvemu {

class ModuleKey : public HidKeyDevice {
public:
    unsigned presses = 2;
    Bytes image;
    size_t imageBlock = 1000;
    Bytes firmwareId = {0x05, 0x01, 0x00, 0x02};
    Bytes serial = {0x4D, 0x4B, 0x30, 0x30, 0x31, 0x32, 0x33, 0x34};
    std::string version = "MODKEY 1.2";
    Bytes enrolData = {0xD0, 0xD1, 0xD2};
    Bytes enrolTemplate = {0x7E, 0x7E, 0x7E, 0x7E};

    // The identifier a finger in that slot gets.
    static Bytes identifier(uint8_t slot);
    void addFinger(uint8_t slot);
    std::map<uint8_t, Bytes> fingers() const;
    Bytes imported(uint8_t ins) const;
    unsigned imageEnrolments() const;

protected:
    FakeHidDevice::Reply answer(const FakeHidDevice::Request &request) override;

private:
    enum class Op { None, Enrol, Verify };
    std::map<uint8_t, Bytes> m_fingers;
    std::map<uint8_t, Bytes> m_imported;
    Bytes m_matched;
    Op m_op = Op::None;
    unsigned m_polls = 0;
    unsigned m_imageEnrolments = 0;
};

}  // namespace bvemu
