// The maker's FIDO key behind HID reports. Attach it to a FakeHidDevice whose
// wire's tags are the FIDO channel identifier under test (fidoWire), or the
// standard wire for its APDUs:
//
//   channel byte 0xC0  APDUs: 80 1B 00 00 the 4-byte firmware identification
//                      (and more), 80 1E 00 00 to the loader (counted)
//                      (P1 P2 other than 00 00: 6A 86; data or no Le: 67 00;
//                      another CLA 6E 00, another INS 6D 00)
//   any other          a FIDO message: the payload comes back on the same
//                      channel identifier and command
#pragma once

#include <cstdint>

#include "emulator/hid/HidKeyDevice.h"

namespace bvemu {

class FidoKey : public HidKeyDevice {
public:
    Bytes firmwareInfo = {0x46, 0x49, 0x02, 0x07, 0x00, 0x00};

    // Reports tagged with the channel identifier both ways, 64 bytes, channel byte present.
    static HidWire fidoWire(const Bytes &channelId);
    unsigned loaderSwitches() const;

protected:
    FakeHidDevice::Reply answer(const FakeHidDevice::Request &request) override;

private:
    unsigned m_toLoader = 0;
};

}  // namespace bvemu
