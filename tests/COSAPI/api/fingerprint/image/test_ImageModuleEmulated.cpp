// Image-capture and secure-sensor modules end to end: the facade connects to
// an emulated module of the image editions through libusb, and the
// fingerprint and device APIs talk to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFImageModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/RecvParser.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/ImageCommands.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/facade/ConnectAs.h"

namespace {

using Bytes = std::vector<unsigned char>;

// COS types of the MOH96 module and its device-management twin that a
// registered device carries, and one of the secure-sensor module.
constexpr _COSAPI_COSTYPE kMOH96 = 197;
constexpr _COSAPI_COSTYPE kMOH96Pure = 199;
constexpr _COSAPI_COSTYPE kMOS = 63;

// plug must run before connect, because connect names the device the emulated module exposes on
// the shared libusb testbed. TearDown disconnects while the module still exists.
class EmulatedImageModule : public ::testing::Test {
protected:
    void plug(bvemu::ModuleEdition edition) {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        // The edition decides both the device's name and how the module behaves.
        config.name = edition == bvemu::ModuleEdition::Image ? "image" : "mos";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8050;
        config.edition = edition;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
    }
    void TearDown() override {
        disconnect();
        module.reset();
    }

    // The enumeration element carries only the COS type and the module's device name. The tests
    // expect context to stay null when connecting fails.
    uint32_t connect(_COSAPI_COSTYPE cosType) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cosType;
        snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        if (cosType != kMOS) return COSAPI_Connect(&e, nullptr, &context);
        // No registered device carries the secure-sensor COS types: open the
        // module as the MOH96 device and build the secure-sensor instance on it.
        return facadetest::connectAs(kMOH96, kMOS, e, &context);
    }
    // Clearing context makes a second call, such as the one in TearDown after a test has
    // disconnected itself, do nothing.
    void disconnect() {
        if (context) COSAPI_DisConnect(context, nullptr);
        context = nullptr;
    }
    // The command bytes the emulated module received, in the order it received them.
    std::vector<int> commandsSent() const {
        std::vector<int> out;
        for (const auto &r : module->commandLog()) out.push_back(r.command);
        return out;
    }
    bool sent(int command) const {
        for (int c : commandsSent())
            if (c == command) return true;
        return false;
    }
    // Follows the two-call pattern: the first call with no buffer learns the length, and the
    // second call fills a buffer of exactly that size. The resize keeps only what the second call
    // reports.
    Bytes image(unsigned char mode) {
        size_t length = 0;
        EXPECT_EQ(COSAPI_OK, COSAPI_GetSensorImage(context, nullptr, mode, nullptr, &length));
        Bytes out(length);
        EXPECT_EQ(COSAPI_OK, COSAPI_GetSensorImage(context, nullptr, mode, out.data(), &length));
        out.resize(length);
        return out;
    }

    std::unique_ptr<bvemu::FingerModule> module;
    _COSAPIContext *context = nullptr;
};

// Connecting as MOH96 must build the MOH96 class. Images 0 to 2 come from the emulator's finger
// images, and mode 4 yields frame 0, because that is the frame mode it sends.
TEST_F(EmulatedImageModule, MOH96CapturesImagesFramesAndKeepsSensorParameters) {
    plug(bvemu::ModuleEdition::Image);
    ASSERT_EQ(COSAPI_OK, connect(kMOH96));
    ASSERT_NE(nullptr, dynamic_cast<FPAPI_WBFMOH96FPModule *>(context->instance->m_fpAPI.get()));

    EXPECT_EQ(COSAPI_OK, COSAPI_CalibrateFP(context, nullptr));
    EXPECT_EQ(COSAPI_OK, COSAPI_AbortFP(context, nullptr));
    for (unsigned char mode : {0, 1, 2}) EXPECT_EQ(bvemu::fingerImage(mode), image(mode)) << int(mode);
    EXPECT_EQ(bvemu::frameImage(0), image(4));

    // captureFrame is not reached through the facade, so the test calls it directly on the
    // instance's fingerprint API.
    auto *fp = static_cast<FPAPI_WBFImageSensorModule *>(context->instance->m_fpAPI.get());
    Bytes frame(8192);
    size_t length = frame.size();
    ASSERT_EQ(COSAPI_OK, fp->captureFrame(context->deviceHandle, nullptr, 3, frame.data(), &length));
    frame.resize(length);
    EXPECT_EQ(bvemu::frameImage(3), frame);

    // The round trip keeps only the low bytes: 0x1234 comes back as 0x34 and 300 comes back as
    // 0x2C.
    const _COSAPI_FPSensorParam set{0x1234, 7, 300};
    ASSERT_EQ(COSAPI_OK, COSAPI_SetFPSensorParam(context, nullptr, &set));
    _COSAPI_FPSensorParam got{};
    ASSERT_EQ(COSAPI_OK, COSAPI_GetFPSensorParam(context, nullptr, &got));
    EXPECT_EQ(0x34u, got.param1);
    EXPECT_EQ(7u, got.param2);
    EXPECT_EQ(0x2Cu, got.param3);

    // A capture the module refuses comes back as its mapped status.
    module->addCommand(0x22, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.status = bvemu::fingerStatus::kNoFinger;
        return reply;
    });
    // The length must still equal the size of the earlier frame after the refusal.
    length = frame.size();
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(bvemu::fingerStatus::kNoFinger),
              fp->captureFrame(context->deviceHandle, nullptr, 3, frame.data(), &length));
    EXPECT_EQ(frame.size(), length);

    module->clearCommandLog();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetSensorImage(context, nullptr, 3, frame.data(), &length));
    EXPECT_TRUE(module->commandLog().empty()) << "mode 3 is refused before anything is sent";
}

// The module reports fixed counts: a capacity of 1000, a first index of 0 and 12 for both
// enrolment counts. Matching calls are refused without reaching the module.
TEST_F(EmulatedImageModule, MOH96ReportsItsFixedCountsAndHasNoMatching) {
    plug(bvemu::ModuleEdition::Image);
    ASSERT_EQ(COSAPI_OK, connect(kMOH96));
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x800 | 0x1000 | 0x20000, &info));
    EXPECT_EQ(1000u, info.ulCapacity);
    EXPECT_EQ(0u, info.ulFirstIndex);
    EXPECT_EQ(12u, info.ulEnrollCount);
    EXPECT_EQ(12u, info.ulEnrollCountEx);

    module->clearCommandLog();
    _COSAPI_EnrollFPMessage enroll{};
    _COSAPI_VerifyFPMessage verify{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, context->instance->m_fpAPI->enrollFP(context->deviceHandle, nullptr, &enroll));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, context->instance->m_fpAPI->verifyFP(context->deviceHandle, nullptr, &verify));
    EXPECT_TRUE(module->commandLog().empty());
}

// The device-management twin connects without sending a single command and gets no fingerprint
// API, so the facade itself refuses calibration.
TEST_F(EmulatedImageModule, PureMOH96ConnectsWithoutTrafficAndHasNoFingerprintAPI) {
    plug(bvemu::ModuleEdition::Image);
    ASSERT_EQ(COSAPI_OK, connect(kMOH96Pure));
    EXPECT_TRUE(module->commandLog().empty());
    EXPECT_EQ(nullptr, context->instance->m_fpAPI);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_CalibrateFP(context, nullptr));
}

// The start-up sends A1, B1, B5 and B4 in that order. From then on every command, image and
// calibration alike, is enciphered. Mode 4 and the sensor parameters are refused before anything
// is sent.
TEST_F(EmulatedImageModule, SecureSensorProvesItselfAndTalksOverTheKeyedChannel) {
    plug(bvemu::ModuleEdition::SecureSensor);
    ASSERT_EQ(COSAPI_OK, connect(kMOS));
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1, 0xB5, 0xB4}), commandsSent());
    EXPECT_TRUE(module->commandLog()[3].enciphered) << "the challenge travels over the new channel";
    ASSERT_NE(nullptr, dynamic_cast<FPAPI_WBFMOSFPModule *>(context->instance->m_fpAPI.get()));

    module->clearCommandLog();
    EXPECT_EQ(bvemu::fingerImage(1), image(1));
    EXPECT_EQ(COSAPI_OK, COSAPI_CalibrateFP(context, nullptr));
    for (const auto &r : module->commandLog()) EXPECT_TRUE(r.enciphered) << r.command;

    size_t length = 0;
    _COSAPI_FPSensorParam param{};
    module->clearCommandLog();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetSensorImage(context, nullptr, 4, nullptr, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetFPSensorParam(context, nullptr, &param));
    EXPECT_TRUE(module->commandLog().empty());
}

// Each signature fault must fail the connect with its own code and leave no context behind. The
// fault is set in the module's state before each attempt.
TEST_F(EmulatedImageModule, SecureSensorStartUpFaults) {
    struct Case {
        const char *what;
        bvemu::SignatureFault fault;
        uint32_t result;
    };
    const Case cases[] = {
        {"a 65-byte signature", bvemu::SignatureFault::LongSignature, COSAPI_BUFFER_TOO_SMALL},
        {"signed by another key", bvemu::SignatureFault::OtherKey, COSAPI_CRYPTO_FAIL},
    };
    plug(bvemu::ModuleEdition::SecureSensor);
    for (const Case &c : cases) {
        module->withState([&](bvemu::ModuleState &s) { s.image.signatureFault = c.fault; });
        EXPECT_EQ(c.result, connect(kMOS)) << c.what;
        EXPECT_EQ(nullptr, context) << c.what;
        // Resets the context so that a non-null value from one case cannot carry into the next
        // case or into TearDown.
        context = nullptr;
    }
}

// Without the channel-key feature the start-up skips B5 and nothing is enciphered, including the
// signed challenge.
TEST_F(EmulatedImageModule, SecureSensorWithoutChannelKeySignsInTheClear) {
    plug(bvemu::ModuleEdition::SecureSensor);
    module->withState([](bvemu::ModuleState &s) { bvemu::dropChannelKeyFeature(s); });
    ASSERT_EQ(COSAPI_OK, connect(kMOS));
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1, 0xB4}), commandsSent());
    for (const auto &r : module->commandLog()) EXPECT_FALSE(r.enciphered);
}

// Two connects in a row must give two different channel keys. The module stores 32 bytes of
// challenge per connect, 64 in all, and the two halves must differ.
TEST_F(EmulatedImageModule, EveryConnectHandsOutAFreshSessionKeyAndChallenge) {
    plug(bvemu::ModuleEdition::SecureSensor);
    std::set<Bytes> keys;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(COSAPI_OK, connect(kMOS));
        keys.insert(module->withState([](bvemu::ModuleState &s) { return s.channelKey; }));
        disconnect();
    }
    const Bytes challenges = module->withState([](bvemu::ModuleState &s) { return s.image.challenges; });
    ASSERT_EQ(64u, challenges.size());
    EXPECT_NE(Bytes(challenges.begin(), challenges.begin() + 32), Bytes(challenges.begin() + 32, challenges.end()));
    EXPECT_EQ(2u, keys.size());
}

}  // namespace
