// The common part of the emulated HID keys (the TAVIK disk, the u2f and module
// keys, the multi-card reader, the HID and legacy keys, the FIDO key): every
// request body is kept in order, and a test may script the answer to the next
// request whose body starts with given bytes (one answer per script, in the
// order scripted); everything else goes to the device's own answer().
//
//   bvemu::U2fKey key;
//   device.setHandler(key.handler());
//   key.script({0xFE, 0x76}, {0x01, 0x90, 0x00});
//
// The APDU helpers read short APDUs and extended ones (big-endian lengths)
// the way a card does, apart from the host's encoder.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "emulator/hid/FakeHidDevice.h"

namespace bvemu {

struct KeyApdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    bool hasLe = false;
    size_t le = 0;
};

// Short (Lc/Le one byte) or extended (00 then two bytes); false when the
// lengths do not add up.
bool parseKeyApdu(const Bytes &body, KeyApdu *apdu);
// data followed by the status word, high byte first.
Bytes withSw(Bytes data, uint16_t sw);

namespace sw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kConditions = 0x6985;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kWrongP1P2 = 0x6B00;
constexpr uint16_t kUnknown = 0x6D00;
constexpr uint16_t kPinWrong = 0x63C0;
}  // namespace sw

class HidKeyDevice {
public:
    virtual ~HidKeyDevice() = default;

    FakeHidDevice::Handler handler();

    // The next request starting with prefix is answered with body (its status word included).
    void script(const Bytes &prefix, const Bytes &body);
    // Every request body, in order.
    std::vector<Bytes> requests() const;
    // The bodies received since the last call.
    std::vector<Bytes> fresh();

protected:
    // The device's own reply to a request (with the lock held).
    virtual FakeHidDevice::Reply answer(const FakeHidDevice::Request &request) = 0;
    static FakeHidDevice::Reply reply(Bytes body);

    mutable std::recursive_mutex m_mutex;

private:
    FakeHidDevice::Reply handle(const FakeHidDevice::Request &request);

    std::deque<std::pair<Bytes, Bytes>> m_scripts;
    std::vector<Bytes> m_requests;
    size_t m_seen = 0;
};

}  // namespace bvemu
