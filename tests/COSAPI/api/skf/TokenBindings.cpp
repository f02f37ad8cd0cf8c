// The token classes the behaviour suite runs over, each on its real
// transport with the emulated token behind the transport's fake device.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "COSAPI/COSFactory.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/hid/FakeHidDevice.h"
#include "emulator/token/TokenLinks.h"
#include "tests/COSAPI/api/skf/RegistryTokenRig.h"
#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/COSAPI/api/skf/TokenTransportRigs.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace skftest {
namespace {

// The HID token: COS 9 (SKFCore: the transport never reads a trailing
// report, the token sends none) and COS 140 (SKFMOSKeyCore: each command's
// parameters ask for one, the token sends it). Device type 21.
class HidTokenRig : public TokenRig {
public:
    // The token's HID link becomes the device's handler before the device is attached and
    // connected, so the first exchange over the handle already reaches the token; trailer is true
    // only in the COS 140 row.
    HidTokenRig(_COSAPI_COSTYPE cosType, bool trailer) : m_device(m_clock), m_name(nextName()) {
        m_device.setHandler(bvemu::token::hidLink(m_token, trailer));
        EXPECT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(kDeviceType));
        bvemu::attachHidDevice(m_name, &m_device);
        m_handle = serialtest::connectByName(kDeviceType, m_name.c_str());
        COSInstance *instance = nullptr;
        EXPECT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cosType, &instance));
        m_instance.reset(instance);
        // Every API call gets this context through context(), so each rig's calls carry this
        // timeout.
        m_context.timeoutValid = 1;
        m_context.timeout = 1000;
    }
    // The instance is released before its handle is disconnected; the device's problems are
    // checked last, after detach and the settings reset.
    ~HidTokenRig() override {
        m_instance.reset();
        if (m_handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(m_handle), nullptr));
        }
        bvemu::detachHidDevice(m_name);
        cosapi::transport::resetSettings();
        EXPECT_TRUE(m_device.problems().empty());
    }

private:
    static constexpr int kDeviceType = 21;
    // The atomic counter gives each rig its own attach name, even for rigs made one after another:
    // "hid-token-0", then "hid-token-1".
    static std::string nextName() {
        static std::atomic<int> count{0};
        return "hid-token-" + std::to_string(count++);
    }

    // Members are built in declaration order, so m_clock exists before m_clockHook and m_device
    // are given it; moving it below them would hand them an unbuilt clock.
    bvemu::FakeClock m_clock;
    serialtest::ScopedFakeClock m_clockHook{m_clock};
    bvemu::FakeHidDevice m_device;
    std::string m_name;
};

}  // namespace

// The table is built once, on first call; each make builds a fresh rig. bindingName and
// bindingsNamed match rows by these names, so renaming a row changes which suites select it.
const std::vector<Binding> &tokenBindings() {
    static const std::vector<Binding> bindings = {
        {"SKFKey_Cos9", [] { return std::unique_ptr<TokenRig>(new HidTokenRig(9, false)); }},
        {"SKFKey_Cos140", [] { return std::unique_ptr<TokenRig>(new HidTokenRig(140, true)); }},
        {"SKFSPIKey_Cos210", [] { return std::unique_ptr<TokenRig>(new SpiTokenRig()); }},
        {"SKFSerial_Cos195", [] { return std::unique_ptr<TokenRig>(new SerialTokenRig(195, false)); }},
        {"SKFSerial_Cos219_Keyed", [] { return std::unique_ptr<TokenRig>(new SerialTokenRig(219, true)); }},
        {"SKFUKey_Cos169",
         [] { return std::unique_ptr<TokenRig>(wbfKeyRig(169, bvemu::token::kWbfKeyDeviceType)); }},
        {"SKFUartUKey_Cos193",
         [] { return std::unique_ptr<TokenRig>(wbfKeyRig(193, bvemu::token::kUartKeyDeviceType)); }},
        {"DiskBV206_Cos248", [] { return std::unique_ptr<TokenRig>(diskBV206Rig()); }},
        {"6802Corvane_Cos188", [] { return std::unique_ptr<TokenRig>(new CustomerTokenRig()); }},
        {"CommMassExSKF_Cos249", [] { return std::unique_ptr<TokenRig>(commMassExRig(249)); }},
    };
    return bindings;
}

}  // namespace skftest
