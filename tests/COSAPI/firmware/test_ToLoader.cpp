// Switching a match-on-chip module to its loader and erasing its firmware,
// against the emulated module: the guards it is sent, the loader or boot
// loader it comes back as, and the whole update and download roads.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOSFPModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "FirmwareFixture.h"

namespace firmwaretest {
namespace {

// Both application COS types are run through every guard version by the loop at 156, so each
// switch is checked for both ways of sending it.
constexpr _COSAPI_COSTYPE kRecordTable = 198;  // writes the switch without reading an answer
constexpr _COSAPI_COSTYPE kSecure = 205;       // awaits the answer
constexpr _COSAPI_COSTYPE kLoader = 200;
// These are the COS types the module is reconnected under after a switch (171, 294) or after its
// firmware is erased (321).
constexpr _COSAPI_COSTYPE kBootLoader = 160;
// These are command codes as the emulated module logs them: dataOf(kToLoader) gives the guard sent
// with each switch, and dataOf(kClear) gives the guard block sent with each erase.
constexpr uint8_t kToLoader = 0xFD;
constexpr uint8_t kClear = 0xFE;

using ToLoaderCall = uint32_t (*)(_COSAPIContext *, _cosDeviceContext *, uintptr_t, uintptr_t);

// Asks the library for its own guard for `version`, so sent bytes are compared with its encoding;
// if toLoaderGuard refuses the version the EXPECT fails, but a zero-filled buffer of
// kToLoaderGuardLength is still returned.
std::vector<uint8_t> hostGuard(int version) {
    std::vector<uint8_t> guard(cosapi::devmgmt::kToLoaderGuardLength);
    EXPECT_TRUE(cosapi::devmgmt::toLoaderGuard(version, guard.data()));
    return guard;
}

class ToLoaderTest : public FirmwareTest {
protected:
    // Disconnects first, then resets the settings that setToLoaderGuard and setClearGuardBlock
    // change, so a guard replaced in one test does not reach the next.
    void TearDown() override {
        FirmwareTest::TearDown();
        cosapi::devmgmt::resetSettings();
    }

    // The data of every command `command` the module received, in order.
    std::vector<std::vector<uint8_t>> dataOf(int command) const {
        // Records keep the order the module received them in, so a repeated send shows as a
        // repeated entry; the counts at 215 and 251 rely on that.
        std::vector<std::vector<uint8_t>> out;
        for (const auto &r : module->commandLog())
            if (r.command == command) out.push_back(r.data);
        return out;
    }
    // Reads, under the module's state accessor, the guard version the emulated module recorded for
    // its last switch to the loader.
    int firmwareVersionSwitched() const {
        return module->withState([](bvemu::ModuleState &s) { return s.firmware.toLoaderVersion; });
    }
};

TEST_F(ToLoaderTest, EachModeSendsItsGuardAndTheModuleComesBackAsALoader) {
    struct Case {
        _COSAPI_COSTYPE cos;
        ToLoaderCall call;
        int version;
    } cases[] = {
        {kSecure, COSAPI_FPModule_ToLoader, 1},      {kSecure, COSAPI_FPModule_ToLoader_V2, 2},
        {kSecure, COSAPI_FPModule_ToLoader_V3, 3},   {kRecordTable, COSAPI_FPModule_ToLoader, 1},
        {kRecordTable, COSAPI_FPModule_ToLoader_V2, 2}, {kRecordTable, COSAPI_FPModule_ToLoader_V3, 3},
    };
    // Each case plugs a fresh module, since a switch leaves the previous one in loader mode;
    // module.reset() at 175 removes it before the next plugModule.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "COS " << c.cos << " version " << c.version);
        plugModule(bvemu::ModuleMode::Application);
        ASSERT_EQ(COSAPI_OK, connect(c.cos));
        const uint8_t before = module->address();

        // With both pointer arguments zero, exactly one guard must reach the module, equal to the
        // library's guard for this version.
        EXPECT_EQ(COSAPI_OK, c.call(context, nullptr, 0, 0));
        EXPECT_EQ(std::vector<std::vector<uint8_t>>{hostGuard(c.version)}, dataOf(kToLoader));
        ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Loader, kModeWait));
        EXPECT_EQ(c.version, firmwareVersionSwitched());
        // The loader shows up at a different bus address, which is why the connection is closed
        // and reopened under another COS type below.
        EXPECT_NE(before, module->address());
        disconnect();

        // The application's COS type no longer fits; the loader's does.
        EXPECT_EQ(COSAPI_DEV_STATE_INVALID, connect(c.cos));
        // GetDeviceInfo with flag 0x10 succeeding shows that the loader answers commands under COS
        // type 200.
        ASSERT_EQ(COSAPI_OK, connect(kLoader));
        _COSAPI_DevInfo info{};
        EXPECT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x10, &info));
        disconnect();
        module.reset();
    }
}

TEST_F(ToLoaderTest, OtherModesAreRefusedBeforeAnythingIsSent) {
    plugModule(bvemu::ModuleMode::Application);
    ASSERT_EQ(COSAPI_OK, connect(kSecure));
    // Clears what the connect itself sent, so the emptiness check at 188 covers only the refused
    // toLoader calls.
    module->clearCommandLog();
    DevAPI &api = *context->instance->m_devAPI;
    // Modes 0, 2 and 5 lie outside the 1, 3 and 4 used in the family test at 224; each is refused
    // with ARGUMENTBAD before any write.
    for (int mode : {0, 2, 5}) {
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(context->deviceHandle, nullptr, uintptr_t{0}, uintptr_t{0}, mode))
            << mode;
    }
    EXPECT_TRUE(module->commandLog().empty());
}

TEST_F(ToLoaderTest, AWriteThatFailsIsReportedWhetherOrNotTheAnswerIsAwaited) {
    for (_COSAPI_COSTYPE cos : {kRecordTable, kSecure}) {
        SCOPED_TRACE(cos);
        plugModule(bvemu::ModuleMode::Application);
        ASSERT_EQ(COSAPI_OK, connect(cos));
        // The USB transport tries a write four times in all before it gives up.
        for (int i = 0; i < 4; ++i) module->usb().stallOut(0x01);
        // All four tries stall, so nothing reaches the module: the call fails, no guard is logged,
        // and a short 300 ms wait is enough to see that no switch happens.
        EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
        EXPECT_TRUE(dataOf(kToLoader).empty());
        EXPECT_FALSE(module->waitForMode(bvemu::ModuleMode::Loader, std::chrono::milliseconds(300)));
        disconnect();
        module.reset();
    }
}

TEST_F(ToLoaderTest, AModuleThatTookTheSwitchButNeverAnswersPassesOnlyWhenTheReplyFlagSaysSo) {
    // Every answer to 0xFD is lost; the module stays on the bus long enough
    // for all of the transport's tries.
    plugModule(bvemu::ModuleMode::Application, [](bvemu::ModuleConfig &c) {
        c.firmware.leaveDelay = std::chrono::minutes(10);
    });
    // Stalls every answer to 0xFD, while the ten-minute leaveDelay keeps the module on the bus
    // through all the retries.
    module->injectFault({bvemu::FaultKind::Stall, 0, 0, kToLoader});
    ASSERT_EQ(COSAPI_OK, connect(kSecure));
    // The version 1 call reports OK although no answer arrived, after the switch was sent four
    // times (215); the version 3 call under the same fault returns COMMUNICATE_FAIL.
    EXPECT_EQ(COSAPI_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    EXPECT_EQ(4u, dataOf(kToLoader).size());
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, COSAPI_FPModule_ToLoader_V3(context, nullptr, 0, 0));
}

// The module families built on the match-on-chip class state their own rules.
// Every answer to 0xFD is lost here (the module stays on the bus meanwhile): a
// switch awaited on the caller's context fails after the transport's four
// tries, one that follows the reply flag passes.
TEST_F(ToLoaderTest, EachFamilyOffersItsVersionsAwaitedOrByReplyFlag) {
    plugModule(bvemu::ModuleMode::Application,
               [](bvemu::ModuleConfig &c) { c.firmware.leaveDelay = std::chrono::minutes(10); });
    module->injectFault({bvemu::FaultKind::Stall, 0, 0, kToLoader});
    ASSERT_EQ(COSAPI_OK, connect(199));
    // Each family below is built directly on the connection's transport, which must be a
    // BaseAPIEx_WBFKey; connecting under COS type 199 provides one.
    auto *t = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
    ASSERT_NE(nullptr, t);

    constexpr uint32_t kFail = COSAPI_COMMUNICATE_FAIL, kBad = COSAPI_ARGUMENTBAD;
    struct Case {
        const char *name;
        std::unique_ptr<DevAPI> api;
        uint32_t mode1, mode3, mode4;
    };
    // mode1, mode3 and mode4 are the results expected from toLoader with modes 1, 3 and 4; kBad
    // rows are refused before writing, and all other rows send the switch.
    Case cases[] = {
        {"MOC", std::make_unique<DevAPI_WBFMOCFPModule>(t, 205), COSAPI_OK, COSAPI_OK, kFail},
        {"MOH160", std::make_unique<DevAPI_WBFMOH160FPModulePure>(t), kFail, kBad, kBad},
        {"MOH96", std::make_unique<DevAPI_WBFMOH96FPModule>(t, 197), kFail, kBad, kBad},
        {"MOH", std::make_unique<DevAPI_WBFMOHFPModulePure>(t), kFail, kBad, kBad},
        {"G3", std::make_unique<DevAPI_WBFMOHG3FPModulePure>(t, 12, 12), kFail, kFail, kFail},
        {"MOS", std::make_unique<DevAPI_WBFMOSFPModule>(t, 63), kFail, kBad, kBad},
    };
    for (Case &c : cases) {
        const std::pair<int, uint32_t> modes[] = {{1, c.mode1}, {3, c.mode3}, {4, c.mode4}};
        for (const auto &m : modes) {
            const size_t before = dataOf(kToLoader).size();
            EXPECT_EQ(m.second, c.api->toLoader(context->deviceHandle, nullptr, uintptr_t{0}, uintptr_t{0}, m.first))
                << c.name << " mode " << m.first;
            // A refused mode adds no logged switch; an OK or failed one adds four, one per
            // transport try, because the stalled answer makes every try repeat.
            EXPECT_EQ(m.second == kBad ? 0u : 4u, dataOf(kToLoader).size() - before) << c.name << " mode " << m.first;
        }
    }
}

TEST_F(ToLoaderTest, OnlyTheMOH96EraseWaitsTenSecondsWhateverTheCallersTimeOut) {
    plugModule(bvemu::ModuleMode::Application,
               [](bvemu::ModuleConfig &c) { c.firmware.leaveDelay = std::chrono::minutes(10); });
    // Slows the module's answer to 0xFE past the caller's 1000 timeout set at 265: MOH96 still
    // returns OK, while MOH160 gives DEV_TIMEOUT.
    module->injectFault({bvemu::FaultKind::Slow, 0, 1500, kClear});
    ASSERT_EQ(COSAPI_OK, connect(199));
    auto *t = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
    ASSERT_NE(nullptr, t);
    _cosDeviceContext control{};
    control.timeoutValid = 1;
    control.timeout = 1000;

    EXPECT_EQ(COSAPI_OK, DevAPI_WBFMOH96FPModulePure(t).clearCOS(context->deviceHandle, &control));
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, DevAPI_WBFMOH160FPModulePure(t).clearCOS(context->deviceHandle, &control));
}

TEST_F(ToLoaderTest, TheGuardsComeFromTheSettings) {
    plugModule(bvemu::ModuleMode::Application);
    ASSERT_EQ(COSAPI_OK, connect(kSecure));
    const unsigned char other[4] = {1, 2, 3, 4};
    // Replaces the version 1 guard with four bytes the module does not accept; the call fails with
    // FP_COMMON_ERROR, yet the last logged guard proves these new bytes were the ones sent.
    ASSERT_TRUE(cosapi::devmgmt::setToLoaderGuard(1, other, sizeof other));
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    EXPECT_EQ((std::vector<uint8_t>(other, other + 4)), dataOf(kToLoader).back());

    unsigned char block[cosapi::devmgmt::kClearGuardBlockLength];
    std::memset(block, 0x33, sizeof block);
    // A clear block of all 0x33 is likewise refused, and the module stays an application instead
    // of dropping to its boot loader.
    ASSERT_TRUE(cosapi::devmgmt::setClearGuardBlock(block, sizeof block));
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, COSAPI_FPModule_ClearCOS(context, nullptr));
    EXPECT_FALSE(module->waitForMode(bvemu::ModuleMode::Loader, std::chrono::milliseconds(300)));
    EXPECT_EQ(bvemu::ModuleMode::Application, module->withState([](bvemu::ModuleState &s) { return s.mode; }));
}

TEST_F(ToLoaderTest, UpdateRoadFromApplicationThroughTheLoaderBack) {
    plugModule(bvemu::ModuleMode::Application);
    ASSERT_EQ(COSAPI_OK, connect(kSecure));
    // The connection is closed before waiting, because the module leaves the bus to come back as
    // its loader.
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_ToLoader_V2(context, nullptr, 0, 0));
    disconnect();
    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Loader, kModeWait));

    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    const std::vector<unsigned char> image = makeImage(10000);
    Progress progress;
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), &Progress::record,
                                                   &progress));
    // With 10000 bytes in 4096-byte blocks, progress after the first block is 4096*100/10000 =
    // 40.96, truncated to 40; after the second it is 8192*100/10000 = 81; then 100.
    EXPECT_EQ((std::vector<size_t>{0, 40, 81, 100}), progress.values);
    disconnect();
    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Application, kModeWait));

    ASSERT_EQ(COSAPI_OK, connect(kSecure));
    std::vector<unsigned char> received = module->receivedImage();
    // The loader pads the last block, so three blocks give 12288 received bytes; trimming to 10000
    // compares only the image.
    received.resize(image.size());
    EXPECT_EQ(image, received);
}

TEST_F(ToLoaderTest, ClearCOSSendsTheGuardBlockAndTheDownloadRoadBringsTheModuleBack) {
    plugModule(bvemu::ModuleMode::Application);
    ASSERT_EQ(COSAPI_OK, connect(kSecure));
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_ClearCOS(context, nullptr));
    std::vector<uint8_t> block(cosapi::devmgmt::kClearGuardBlockLength);
    cosapi::devmgmt::clearGuardBlock(block.data());
    // Exactly one erase was sent, and it carried the library's clear guard block.
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{block}, dataOf(kClear));
    disconnect();

    // Its firmware gone, the module shows the sensor vendor's boot loader.
    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::BootLoader, kModeWait));
    // The boot loader shows vendor ID 0x1C7A rather than the application's, which is why it is
    // reached under COS type 160.
    EXPECT_EQ(0x1C7A, module->usb().shape().vendorId);
    ASSERT_EQ(COSAPI_OK, connect(kBootLoader));
    const std::vector<unsigned char> image = makeImage(4097);
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_DownloadCOS(context, nullptr, image.data(), image.size(), nullptr, nullptr));
    disconnect();

    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Application, kModeWait));
    // Unlike the loader road at 305, the boot loader keeps no padding, so the received image
    // equals the 4097 bytes exactly.
    EXPECT_EQ(image, module->receivedImage());
    EXPECT_EQ(COSAPI_OK, connect(kSecure));
}

}  // namespace
}  // namespace firmwaretest
