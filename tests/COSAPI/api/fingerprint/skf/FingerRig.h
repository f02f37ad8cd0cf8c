// One SKF fingerprint class as its Core builds it (COSFactory, its COS type)
// over its real transport, with the emulated token behind the transport's
// fake: HID key (COS 9, 140), SPI key (210), serial line (195, 219) and the
// USB key in whole frames (169, 217) or in UART-bridge chunks (193, 218).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/hid/FakeHidDevice.h"
#include "emulator/serial/SerialPeers.h"
#include "emulator/spi/SpiBridge.h"
#include "emulator/token/SkfToken.h"
#include "emulator/token/TokenLinks.h"
#include "emulator/token/UsbTokenKey.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace skffptest {

using Bytes = std::vector<uint8_t>;

// The base rig owns the emulated token, the COS instance built by the factory, the device handle
// and the context. Each derived constructor attaches an emulated device, connects to it and then
// calls build. The derived destructors destroy the instance before disconnecting.
class FingerRig {
public:
    virtual ~FingerRig() = default;

    // The FPAPI is reached through the instance without a check here. build asserts that both the
    // instance and its FPAPI exist.
    FPAPI &fp() { return *m_instance->m_fpAPI; }
    COSInstance &instance() { return *m_instance; }
    void *handle() const { return m_handle; }
    void *context() { return &m_context; }
    _cosDeviceContext &contextRecord() { return m_context; }
    bvemu::token::SkfToken &token() { return m_token; }

    // The command APDUs that reached the token, in order.
    std::vector<Bytes> commands() const {
        // Only the command half of each transcript entry is returned.
        std::vector<Bytes> out;
        for (const auto &e : m_token.transcript()) out.push_back(e.command);
        return out;
    }
    void forget() { m_token.clearTranscript(); }
    // Fingers the token holds now.
    void enrolled(const Bytes &indexes) {
        // Replaces the token's list of enrolled indexes as a whole.
        m_token.withState([&](bvemu::token::TokenState &s) { s.finger.enrolled = indexes; });
    }

protected:
    // The context starts zeroed. Derived constructors set its time-out afterwards.
    FingerRig() { std::memset(&m_context, 0, sizeof(m_context)); }

    void build(_COSAPI_COSTYPE cosType) {
        COSInstance *instance = nullptr;
        // The factory is called with a null first argument. The instance it returns is owned by
        // the rig from here on. A failed assertion returns from build only, not from the calling
        // constructor.
        EXPECT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cosType, &instance));
        m_instance.reset(instance);
        ASSERT_NE(nullptr, m_instance);
        ASSERT_NE(nullptr, m_instance->m_fpAPI);
    }

    bvemu::token::SkfToken m_token;
    std::unique_ptr<COSInstance> m_instance;
    void *m_handle = nullptr;
    _cosDeviceContext m_context;
};

inline std::string nextName(const char *stem) {
    // The counter is atomic, so rigs created at the same time still get distinct names and their
    // device attachments do not clash.
    static std::atomic<int> count{0};
    return std::string(stem) + std::to_string(count++);
}

// Device type 21; COS 9 never reads a trailing report, 140 reads one.
class HidFingerRig : public FingerRig {
public:
    explicit HidFingerRig(_COSAPI_COSTYPE cosType = 9) : m_device(m_clock), m_name(nextName("hid-fp-")) {
        // The link reads a trailing report only for COS 140.
        m_device.setHandler(bvemu::token::hidLink(m_token, cosType == 140));
        EXPECT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(kDeviceType));
        bvemu::attachHidDevice(m_name, &m_device);
        m_handle = serialtest::connectByName(kDeviceType, m_name.c_str());
        build(cosType);
        m_context.timeoutValid = 1;
        m_context.timeout = 1000;
    }
    ~HidFingerRig() override {
        // The instance is destroyed before its handle is disconnected. The device is then detached
        // and the transport settings reset.
        m_instance.reset();
        if (m_handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(m_handle), nullptr));
        }
        bvemu::detachHidDevice(m_name);
        cosapi::transport::resetSettings();
    }
    bvemu::FakeHidDevice &device() { return m_device; }

private:
    static constexpr int kDeviceType = 21;
    bvemu::FakeClock m_clock;
    // Members are built in declaration order: the clock first, then its hook, then the device that
    // takes the clock.
    serialtest::ScopedFakeClock m_clockHook{m_clock};
    bvemu::FakeHidDevice m_device;
    std::string m_name;
};

// Device type 119, COS 210.
class SpiFingerRig : public FingerRig {
public:
    SpiFingerRig() : m_bridge(m_clock), m_name(nextName("spi-fp-")) {
        m_bridge.setHandler(bvemu::token::spiLink(m_token));
        EXPECT_EQ(DEVIO_OK, bvemu::registerSpiDeviceType());
        bvemu::attachSpiBridge(m_name, &m_bridge);
        m_handle = serialtest::connectByName(bvemu::kSpiDeviceType, m_name.c_str());
        build(210);
        m_context = serialtest::serialContext(1000);
    }
    ~SpiFingerRig() override {
        m_instance.reset();
        if (m_handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(m_handle), nullptr));
        }
        bvemu::detachSpiBridge(m_name);
        cosapi::transport::resetSettings();
    }

private:
    bvemu::FakeClock m_clock;
    serialtest::ScopedFakeClock m_clockHook{m_clock};
    bvemu::SpiBridge m_bridge;
    std::string m_name;
};

// Device type 20, COS 195 or 219: module packets on a serial line.
class SerialFingerRig : public FingerRig {
public:
    explicit SerialFingerRig(_COSAPI_COSTYPE cosType = 195)
        : m_peer(bvemu::token::apduEntry(m_token)), m_line(m_clock), m_name(nextName("ttyFP")) {
        m_line.setPeer(&m_peer);
        EXPECT_EQ(DEVIO_OK, bvemu::registerSerialDeviceType());
        bvemu::attachSerialLine(m_name, &m_line);
        m_handle = serialtest::connectByName(bvemu::kSerialDeviceType, m_name.c_str());
        build(cosType);
        m_context = serialtest::serialContext(1000);
    }
    ~SerialFingerRig() override {
        m_instance.reset();
        if (m_handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(m_handle), nullptr));
        }
        bvemu::detachSerialLine(m_name);
        cosapi::transport::resetSettings();
        // Once torn down, the peer must not have received any malformed packets.
        EXPECT_EQ(0u, m_peer.badPackets());
    }

private:
    bvemu::FakeClock m_clock;
    serialtest::ScopedFakeClock m_clockHook{m_clock};
    bvemu::ModulePacketPeer m_peer;
    bvemu::SerialLine m_line;
    std::string m_name;
};

// The USB key through libusb and umockdev: COS 169 and 217 in whole frames,
// 193 and 218 in UART-bridge chunks (their Cores switch cascade mode on).
class UsbFingerRig : public FingerRig {
public:
    explicit UsbFingerRig(_COSAPI_COSTYPE cosType) {
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        EXPECT_NE(nullptr, testbed) << error;
        // Without a testbed or a key, the constructor returns early with no handle and no
        // instance. The EXPECT above records the failure.
        if (!testbed) return;
        // The emulated key is created with the vendor id and product id 0x8061.
        m_key = bvemu::token::UsbTokenKey::create(*testbed, BV_USB_VENDOR_ID, 0x8061, m_token, &error);
        EXPECT_NE(nullptr, m_key) << error;
        if (!m_key) return;
        DeviceIoEnumElement element{};
        // The emulated key is connected as a DEVTYPE_USB_116 element, named after its device name.
        element.deviceType = DEVTYPE_USB_116;
        std::snprintf(element.name, sizeof element.name, "%s", m_key->deviceName().c_str());
        DeviceIoHandle *handle = nullptr;
        EXPECT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
        m_handle = handle;
        build(cosType);
        m_context.timeoutValid = 1;
        // The USB rig gives the context a 5000 ms time-out, while the other rigs use 1000 ms.
        m_context.timeout = 5000;
    }
    ~UsbFingerRig() override {
        // Workers are stopped first, then the instance is destroyed, then the handle is
        // disconnected. The result of the disconnect is not checked here.
        if (m_instance) m_instance->stopWorkers();
        m_instance.reset();
        if (m_handle) DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(m_handle), nullptr);
    }

    bvemu::token::UsbTokenKey &key() { return *m_key; }

private:
    std::unique_ptr<bvemu::token::UsbTokenKey> m_key;
};

// One transport binding as a test parameter: its name and a factory for its rig.
struct Binding {
    std::string name;
    std::function<std::unique_ptr<FingerRig>()> make;
};

// gtest uses the binding's name for each parameterised test.
inline std::string bindingName(const ::testing::TestParamInfo<Binding> &info) { return info.param.name; }

}  // namespace skffptest
