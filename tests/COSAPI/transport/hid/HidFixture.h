// Shared pieces of the HID and CCID transport tests: an emulated HID device
// connected through the DeviceIo registry with the transports' clock on the
// emulator's fake clock.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/hid/FakeHidDevice.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace hidtest {

using Bytes = std::vector<uint8_t>;

// Device types of the COS types under test: the SKF key and a HID module.
constexpr int kSkfKeyType = 21;
constexpr int kHidModuleType = 29;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// n bytes counting up from first.
inline Bytes counting(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

inline Bytes received(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

inline _cosDeviceContext timedContext(uint64_t timeoutMs) {
    _cosDeviceContext c;
    std::memset(&c, 0, sizeof(c));
    c.timeoutValid = 1;
    c.timeout = timeoutMs;
    return c;
}

// A command sent raw through a pass-through, as the host never sends it, and
// the device's whole answer to it (status word included).
struct RawAnswer {
    const char *what;
    Bytes command;
    Bytes answer;
};

// Sends `command` as it stands through `dev`'s pass-through into a reply of
// `capacity` bytes and expects the device to give back `answer`.
inline void expectRawAnswer(DevAPI &dev, DeviceIoHandle *handle, _cosDeviceContext &context, const Bytes &command,
                            const Bytes &answer, size_t capacity = 64) {
    Bytes reply(capacity);
    size_t length = reply.size();
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(handle, &context, command.data(), command.size(), reply.data(), &length));
    EXPECT_EQ(answer, Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length)));
}

// Each row sent raw and answered as it says; the first row whose exchange fails ends the table.
inline void expectRawAnswers(DevAPI &dev, DeviceIoHandle *handle, _cosDeviceContext &context,
                             const std::vector<RawAnswer> &rows) {
    for (const RawAnswer &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(expectRawAnswer(dev, handle, context, row.command, row.answer));
    }
}

// One emulated HID device, connected under a HID device type.
class HidDeviceTest : public ::testing::Test {
protected:
    explicit HidDeviceTest(bvemu::HidWire wire = bvemu::HidWire::standard(), int deviceType = kHidModuleType)
        : device(clock, wire), m_type(deviceType) {}

    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(m_type));
        bvemu::attachHidDevice(kName, &device);
        handle = serialtest::connectByName(m_type, kName);
        ASSERT_NE(nullptr, handle);
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        bvemu::detachHidDevice(kName);
        cosapi::transport::resetSettings();
    }

    static constexpr const char *kName = "hid-0001";
    bvemu::FakeClock clock;
    serialtest::ScopedFakeClock clockHook{clock};
    bvemu::FakeHidDevice device;
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context = timedContext(500);

private:
    int m_type;
};

}  // namespace hidtest
