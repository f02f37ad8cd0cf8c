// The HID token's own binding: channel 0xD0 on every report, and the two
// Cores' report settings (COS 9 never reads a trailing report, COS 140
// reads the one each command's parameters ask for).
#include <gtest/gtest.h>

#include <memory>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/skf/SKFAPI_SKFKey.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/hid/FakeHidDevice.h"
#include "emulator/token/TokenLinks.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using tokentest::Bytes;
using tokentest::hex;

// The same type number is both registered and used by connectByName, so the connection finds the
// fake device.
constexpr int kSkfKeyType = 21;

// Each test must call connect() before api(), since instance stays empty until then.
class SKFKeyOverHid : public ::testing::Test {
protected:
    // A token that sends a trailing report after each reply, or none.
    void connect(_COSAPI_COSTYPE cosType, bool trailer) {
        // The handler answers each HID request from the SKF token, and `trailer` decides whether
        // an extra report follows every reply.
        device.setHandler(bvemu::token::hidLink(token, trailer));
        ASSERT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(kSkfKeyType));
        bvemu::attachHidDevice(kName, &device);
        handle = serialtest::connectByName(kSkfKeyType, kName);
        ASSERT_NE(nullptr, handle);
        COSInstance *made = nullptr;
        // The COS type picks the Core, and the test checks that its SKF API is the SKFAPI_SKFKey
        // binding. The instance is owned by the unique_ptr from here on.
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cosType, &made));
        instance.reset(made);
        ASSERT_NE(nullptr, dynamic_cast<SKFAPI_SKFKey *>(instance->m_skfAPI.get()));
    }
    // The instance is released before the handle is disconnected. Transport settings are reset so
    // that the next test starts from the defaults.
    void TearDown() override {
        instance.reset();
        if (handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        bvemu::detachHidDevice(kName);
        cosapi::transport::resetSettings();
    }

    SKFAPI &api() { return *instance->m_skfAPI; }

    static constexpr const char *kName = "hid-skf-key";
    bvemu::FakeClock clock;
    // The clock is declared before the hook and the device, so it is built before the members that
    // take it.
    serialtest::ScopedFakeClock clockHook{clock};
    bvemu::FakeHidDevice device{clock};
    bvemu::token::SkfToken token;
    DeviceIoHandle *handle = nullptr;
    std::unique_ptr<COSInstance> instance;
    _cosDeviceContext context = serialtest::serialContext(1000);
};

TEST_F(SKFKeyOverHid, EveryCommandGoesOutOnChannelD0AsTheApduItIs) {
    connect(9, false);
    Bytes random(8);
    ASSERT_EQ(COSAPI_OK, api().genRandom(handle, &context, random.data(), random.size()));
    _COSAPI_SKF_DevInfo info;
    ASSERT_EQ(COSAPI_OK, api().getDevInfo(handle, &context, &info));
    const auto requests = device.requests();
    ASSERT_EQ(2u, requests.size());
    // The HID frame's body is the APDU itself.
    EXPECT_EQ(hex("80 50 00 00 00 00 08"), requests[0].body);
    EXPECT_EQ(hex("80 04 00 00 00 00 00"), requests[1].body);
    // Both requests go out on channel 0xD0.
    for (const auto &request : requests) EXPECT_EQ(0xD0, request.channel);
    EXPECT_TRUE(device.problems().empty());
    // With no trailer from the token, nothing may be left queued.
    EXPECT_EQ(0u, device.pendingReports());
}

TEST_F(SKFKeyOverHid, TheMosKeyCoreReadsTheTrailingReportEachCommandAsksFor) {
    connect(140, true);
    _COSAPI_SKF_DevInfo info;
    // Three commands each leave a trailing report, and none stays queued, so every one was read.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(COSAPI_OK, api().getDevInfo(handle, &context, &info));
    EXPECT_EQ(0u, device.pendingReports());
    // The override is off for COS 140, so each command's own parameters decide the trailer read.
    EXPECT_FALSE(static_cast<BaseAPIEx_HIDKey *>(instance->m_baseAPI.get())->m_overrideTrailer);
}

TEST_F(SKFKeyOverHid, TheSkfCoreNeverReadsATrailingReport) {
    connect(9, true);
    _COSAPI_SKF_DevInfo info;
    ASSERT_EQ(COSAPI_OK, api().getDevInfo(handle, &context, &info));
    // The token's trailing report stays unread.
    EXPECT_EQ(1u, device.pendingReports());
    const auto *transport = static_cast<BaseAPIEx_HIDKey *>(instance->m_baseAPI.get());
    // For COS 9 the transport forces the trailer count to zero, which is why the report above
    // stays pending.
    EXPECT_TRUE(transport->m_overrideTrailer);
    EXPECT_EQ(0, transport->m_trailerValue);
}

}  // namespace
