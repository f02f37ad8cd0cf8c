// Firmware download into the sensor vendor's USB boot loader (COS type 160),
// against the emulated module showing its boot loader.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_USBEgisBootLoader.h"
#include "FirmwareFixture.h"

namespace firmwaretest {
namespace {

constexpr _COSAPI_COSTYPE kBootLoader = 160;
// This is the flash address of the first write; each later block lies 0x1000 higher.
constexpr uint32_t kBase = 0x80000000u;
// These are command codes as the emulated boot loader logs them; a download logs open, erase, one
// write per block, then reset.
constexpr int kOpen = 0x10, kErase = 0x22, kWrite = 0x21, kReset = 0x12;

class BootLoaderTest : public FirmwareTest {
protected:
    void plugBootLoader() { plugModule(bvemu::ModuleMode::BootLoader); }

    std::vector<int> commands() const {
        std::vector<int> out;
        for (const auto &r : module->commandLog()) out.push_back(r.command);
        return out;
    }
    // Returns the address and length of every write the module recorded, read under its state
    // accessor.
    std::vector<std::pair<uint32_t, size_t>> writes() const {
        return module->withState([](bvemu::ModuleState &s) {
            std::vector<std::pair<uint32_t, size_t>> out;
            for (const auto &w : s.firmware.writes) out.push_back({w.address, w.length});
            return out;
        });
    }
};

TEST_F(BootLoaderTest, TheModuleShowsTheBootLoaderUnderItsOwnIds) {
    plugBootLoader();
    EXPECT_EQ(0x1C7A, module->usb().shape().vendorId);
    EXPECT_EQ(0x1000, module->usb().shape().productId);
    size_t count = 0;
    // Called first with a null list to get the count, then with a list of that size; exactly one
    // device must come back, typed 160 and named like the module.
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    std::vector<_COSAPI_ENUM_ELEMENT> list(count);
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, list.data(), &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(kBootLoader, list[0].cosType);
    EXPECT_EQ(module->deviceName(), std::string(list[0].devName));
}

TEST_F(BootLoaderTest, WritesTheImageInBlocksThenResets) {
    // With 4097 bytes there is a full block at kBase and 1 byte at kBase+0x1000, and progress
    // 4096*100/4097 = 99.97 gives 99. With 10000 bytes the writes are 4096, 4096 and 10000-8192 =
    // 1808. An empty image, or one whose length is a multiple of 4096, ends with a zero-length
    // write.
    struct Case {
        size_t length;
        std::vector<std::pair<uint32_t, size_t>> writes;
        std::vector<size_t> progress;
    } cases[] = {
        {4097, {{kBase, 4096}, {kBase + 0x1000, 1}}, {0, 99, 100}},
        {0, {{kBase, 0}}, {0, 100}},
        {4096, {{kBase, 4096}, {kBase + 0x1000, 0}}, {0, 100, 100}},
        {10000, {{kBase, 4096}, {kBase + 0x1000, 4096}, {kBase + 0x2000, 1808}}, {0, 40, 81, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        plugBootLoader();
        ASSERT_EQ(COSAPI_OK, connect(kBootLoader));
        // Kept so the test can check that the module returns at a new address after the reset.
        const uint8_t before = module->address();
        const std::vector<unsigned char> image = makeImage(c.length);
        Progress progress;

        ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_DownloadCOS(context, nullptr, image.data(), image.size(),
                                                         &Progress::record, &progress));
        EXPECT_EQ(c.progress, progress.values);
        std::vector<int> expected = {kOpen, kErase};
        // The expected log is open and erase, then one write per expected block, then the final
        // reset.
        expected.insert(expected.end(), c.writes.size(), kWrite);
        expected.push_back(kReset);
        EXPECT_EQ(expected, commands());
        EXPECT_EQ(c.writes, writes());
        // The boot loader keeps no padding, so the received image matches the image byte for byte.
        EXPECT_EQ(image, module->receivedImage());

        // The erase covers 1 MiB at the flash base.
        const std::vector<uint8_t> erase = module->commandLog()[1].data;
        EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}), erase);

        // After the reset the sensor runs what was written: the module comes
        // back as its application, at a new address; an empty flash keeps the
        // boot loader.
        const auto mode = c.length ? bvemu::ModuleMode::Application : bvemu::ModuleMode::BootLoader;
        EXPECT_TRUE(module->waitForMode(mode, kModeWait));
        // The new address is expected in every case, including the empty image, where the module
        // comes back as the boot loader again.
        EXPECT_NE(before, module->address());
        disconnect();
        module.reset();
    }
}

TEST_F(BootLoaderTest, ARefusedEraseStopsBeforeAnyWrite) {
    plugBootLoader();
    // The erase is refused with status 0x0001; progress stops at the 0 reported before erasing,
    // and no write or reset follows.
    module->refuse({0x22, -1, 0x0001, 0});
    ASSERT_EQ(COSAPI_OK, connect(kBootLoader));
    const std::vector<unsigned char> image = makeImage(5000);
    Progress progress;

    EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL, COSAPI_FPModule_DownloadCOS(context, nullptr, image.data(), image.size(),
                                                                       &Progress::record, &progress));
    EXPECT_EQ((std::vector<int>{kOpen, kErase}), commands());
    EXPECT_EQ((std::vector<size_t>{0}), progress.values);
}

TEST_F(BootLoaderTest, ARefusedWriteStopsWithoutReset) {
    plugBootLoader();
    module->refuse({0x21, -1, 0x0100, 1});  // the second write
    ASSERT_EQ(COSAPI_OK, connect(kBootLoader));
    const std::vector<unsigned char> image = makeImage(10000);
    Progress progress;

    EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL, COSAPI_FPModule_DownloadCOS(context, nullptr, image.data(), image.size(),
                                                                       &Progress::record, &progress));
    EXPECT_EQ((std::vector<int>{kOpen, kErase, kWrite, kWrite}), commands());
    // Progress 40 is 4096*100/10000, reported after the accepted first write; the refused second
    // write reports nothing, and no reset is sent.
    EXPECT_EQ((std::vector<size_t>{0, 40}), progress.values);
}

TEST_F(BootLoaderTest, AnImageLargerThanTheErasedRegionIsRefusedBeforeAnythingIsSent) {
    plugBootLoader();
    ASSERT_EQ(COSAPI_OK, connect(kBootLoader));
    Progress progress;
    // 0x100001 is one byte more than the 1 MiB erase region.
    const std::vector<unsigned char> image(0x100001, 0x5A);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_FPModule_DownloadCOS(context, nullptr, image.data(), image.size(),
                                                              &Progress::record, &progress));
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              COSAPI_FPModule_DownloadCOS(context, nullptr, nullptr, 10, &Progress::record, &progress));
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(progress.values.empty());

    // Exactly 1 MiB fits: its last write carries nothing, at the end of the region.
    const std::vector<unsigned char> full = makeImage(0x100000);
    // 1 MiB is 256 full blocks; as with 4096 bytes, a zero-length write follows at kBase+0x100000.
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_DownloadCOS(context, nullptr, full.data(), full.size(), nullptr, nullptr));
    EXPECT_EQ(full, module->receivedImage());
    EXPECT_EQ((std::pair<uint32_t, size_t>{kBase + 0x100000, 0}), writes().back());
}

TEST_F(BootLoaderTest, AResetThatGetsNoAnswerStillEndsTheDownloadWell) {
    plugBootLoader();
    // The reset 0x12 gets no reply; with a 300 timeout the download still returns OK and reports
    // 100.
    module->injectFault({bvemu::FaultKind::NoReply, 1, 0, 0x12});
    ASSERT_EQ(COSAPI_OK, connect(kBootLoader));
    _cosDeviceContext control{};
    control.timeoutValid = 1;
    control.timeout = 300;
    const std::vector<unsigned char> image = makeImage(100);
    Progress progress;
    EXPECT_EQ(COSAPI_OK, COSAPI_FPModule_DownloadCOS(context, &control, image.data(), image.size(),
                                                     &Progress::record, &progress));
    EXPECT_EQ((std::vector<size_t>{0, 100}), progress.values);
}

TEST_F(BootLoaderTest, DeviceInfoAndRawCommands) {
    plugBootLoader();
    ASSERT_EQ(COSAPI_OK, connect(kBootLoader));
    DevAPI &api = *context->instance->m_devAPI;
    _COSAPI_DevInfo info;
    // The 0xAA fill shows which fields are left untouched: flags 0 succeed without writing the
    // serial number.
    std::memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(COSAPI_OK, api.getDeviceInfo(context->deviceHandle, nullptr, 0, &info));
    EXPECT_EQ(0xAA, info.pbSerialNumber[0]);
    // Flag 0x8 is not supported on the boot loader, and a null info is refused as a bad argument.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(context->deviceHandle, nullptr, 0x8, &info));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getDeviceInfo(context->deviceHandle, nullptr, 0, nullptr));

    const unsigned char bytes[] = {0x10};
    size_t length = 0;
    // Type 3 is not supported, and a null buffer with length 1 gives BASEAPI_INVALID; neither
    // reaches the module, as 499 checks.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SendCommandEx(context, nullptr, 3, bytes, sizeof bytes, nullptr, &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, COSAPI_SendCommandEx(context, nullptr, 1, nullptr, 1, nullptr, &length));
    EXPECT_TRUE(commands().empty());
}

}  // namespace
}  // namespace firmwaretest
