// The firmware roads on the emulated module: a module behind the table is
// switched to its loader, the next discovery sends the image through the
// loader and finds the module updated; the download road through the raw
// boot loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "COSAPI/transport/BaseAPIEx.h"
#include "ConnectFixture.h"
#include "devices/firmware/FirmwareTable.h"

namespace roadstest {
namespace {

constexpr uint8_t kLoaderFinish = 0x33;

class FirmwareUpdate : public ConnectTest {
protected:
    // Configures the update of COS type 198 to `firmware`.
    void updateTo(const char *firmware) {
        configure({{"update_firmware_valid", "1"}, {"update_fw_name", std::string("\"") + firmware + "\""}});
    }
    void plugAt(const std::string &version, bvemu::ModuleMode mode = bvemu::ModuleMode::Application) {
        plug([&](bvemu::ModuleConfig &m) {
            m.version = version;
            m.mode = mode;
        });
    }
    // One discovery: the first admitted element and the update road on it.
    uint32_t discover(_COSAPI_ENUM_ELEMENT *element = nullptr) {
        _COSAPI_ENUM_ELEMENT first = firstElement();
        _cosDeviceContext context;
        EXPECT_EQ(COSAPI_OK, FingerDevice::getDeviceContext(&context));
        const uint32_t rc = FingerDevice::try_update_firmware(first, context);
        if (element) *element = first;
        return rc;
    }
    std::string moduleVersion() const {
        return module->withState([](bvemu::ModuleState &s) { return s.version; });
    }
    int switchedWith() const {
        return module->withState([](bvemu::ModuleState &s) { return s.firmware.toLoaderVersion; });
    }
    // The version text the module reports through the facade.
    std::string reportedVersion(const _COSAPI_ENUM_ELEMENT &element) {
        _COSAPIContext *context = nullptr;
        EXPECT_EQ(COSAPI_OK, COSAPI_Connect(&element, nullptr, &context));
        if (!context) return {};
        _COSAPI_DevInfo info{};
        EXPECT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_VERSION, &info));
        (void)COSAPI_DisConnect(context, nullptr);
        return std::string(info.szVersion, strnlen(info.szVersion, sizeof info.szVersion));
    }
    static bool flagged(const char *operation) {
        const std::vector<std::string> ops = operations();
        return std::find(ops.begin(), ops.end(), operation) != ops.end();
    }
    // The progress values the callback logged, in order.
    static std::vector<size_t> progress() {
        std::vector<size_t> values;
        const std::string head = "update firmware: ";
        for (const auto &line : bvtest::LogCapture::lines()) {
            const size_t at = line.text.find(head);
            if (at != std::string::npos) values.push_back(std::stoul(line.text.substr(at + head.size())));
        }
        return values;
    }
};

TEST_F(FirmwareUpdate, AModuleBehindTheTableIsSwitchedAndTheNextDiscoveryUpdatesIt) {
    updateTo("bld_3072");
    plugAt("V3.0.69_01|");
    const std::string before = module->deviceName();

    // First discovery: protocol 2 (3.0 with a build above 67), then a replug is needed.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, discover());
    EXPECT_EQ(2, switchedWith());
    EXPECT_EQ(1u, countLines("dest version: V3.0.72_01|, device module version: V3.0.69_01|"));
    EXPECT_EQ(1u, countLines("return file not found, as need replugin"));
    EXPECT_FALSE(flagged("update_firmware"));
    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Loader, kWaitDeadline));

    // The next discovery finds the loader and sends the image.
    bvtest::LogCapture::clear();
    _COSAPI_ENUM_ELEMENT updated{};
    ASSERT_EQ(COSAPI_OK, discover(&updated));
    EXPECT_EQ(1u, countLines("connect loader success"));
    EXPECT_EQ(1u, countLines("update firmware success"));
    const std::vector<size_t> sent = progress();
    ASSERT_LE(2u, sent.size());
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(100u, sent.back());

    const firmware_configure *image = findFirmwareConfig("bld_3072");
    ASSERT_NE(nullptr, image);
    std::vector<unsigned char> received = module->receivedImage();
    ASSERT_LE(image->image.size(), received.size());
    received.resize(image->image.size());
    EXPECT_TRUE(received == image->image);

    // The element is the updated module's, whose version text is the image's label.
    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Application, kWaitDeadline));
    EXPECT_EQ(198u, updated.cosType);
    EXPECT_EQ(module->deviceName(), updated.devName);
    EXPECT_NE(before, updated.devName);
    EXPECT_EQ("V3.0.72_01|", moduleVersion());
    EXPECT_EQ("V3.0.72_01|", reportedVersion(updated));
    EXPECT_TRUE(flagged("update_firmware"));

    // Once per configuration file: the road does nothing any more.
    bvtest::LogCapture::clear();
    module->clearCommandLog();
    EXPECT_EQ(COSAPI_OK, discover());
    EXPECT_EQ(1u, countLines("already updated firmware"));
    EXPECT_TRUE(module->commandLog().empty());
}

// The connect road: the first connect switches the module and fails; the
// next one updates it and connects the updated module.
TEST_F(FirmwareUpdate, ConnectUpdatesTheModuleBeforeItConnectsIt) {
    updateTo("bld_9013");
    plugAt("V9.0.12_00|");
    DeviceManager *manager = DeviceManager::getInstance();
    FingerDevice *device = nullptr;
    unsigned char already = 0;
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, manager->getDevice(&device, already));
    EXPECT_EQ(3, switchedWith());
    EXPECT_EQ(0u, countLines("COSAPI_Connect return"));
    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Loader, kWaitDeadline));

    ASSERT_EQ(COSAPI_OK, manager->getDevice(&device, already));
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(module->deviceName(), device->getEnumElement().devName);
    EXPECT_EQ("V9.0.13_00|", moduleVersion());
    EXPECT_TRUE(flagged("update_firmware"));
}

// Version pairs that need no update leave the module alone.
TEST_F(FirmwareUpdate, AModuleThatNeedsNoUpdateIsLeftAlone) {
    updateTo("bld_3072");
    for (const char *version : {"V3.0.72_01|", "V3.1.71_01|", "V3.0.69_01", "EMU-FP 1.0.16"}) {
        SCOPED_TRACE(version);
        plugAt(version);
        bvtest::LogCapture::clear();
        EXPECT_EQ(COSAPI_OK, discover());
        EXPECT_EQ(1u, countLines("firmware do not need to update."));
        EXPECT_EQ(0, switchedWith());
        EXPECT_EQ(version, moduleVersion());
        module.reset();
    }
    EXPECT_FALSE(flagged("update_firmware"));
}

TEST_F(FirmwareUpdate, AFlagInTheOperationLogStopsTheRoadBeforeAnyCommand) {
    configure({{"update_firmware_valid", "1"},
               {"operation_logs",
                "[{\"device_sn\": \"0000000000000000\", \"operation\": \"update_firmware\", "
                "\"timestamp\": \"2026-01-01 00:00:00\"}]"}});
    plugAt("V3.0.69_01|");
    module->clearCommandLog();
    EXPECT_EQ(COSAPI_OK, discover());
    EXPECT_EQ(1u, countLines("already updated firmware"));
    EXPECT_TRUE(module->commandLog().empty());
}

// A loader that refuses to finish: the road starts again once from the
// module, then gives up with the loader's code.
TEST_F(FirmwareUpdate, AFailedTransferIsTriedOnceMore) {
    struct Case {
        unsigned refusals;
        bool updated;
    } cases[] = {{1, true}, {2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusals);
        updateTo("bld_3072");
        plugAt("V3.0.69_01|", bvemu::ModuleMode::Loader);
        for (unsigned i = 0; i < c.refusals; ++i) module->refuse({kLoaderFinish, -1, 0x6F00, 0});
        bvtest::LogCapture::clear();
        const uint32_t rc = discover();
        EXPECT_EQ(1u, countLines("update cos faild(1/2)"));
        EXPECT_EQ(c.updated ? 0u : 1u, countLines("update cos faild(2/2)"));
        EXPECT_EQ(2u, countLines("connect loader success"));
        if (c.updated) {
            EXPECT_EQ(COSAPI_OK, rc);
            ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Application, kWaitDeadline));
            EXPECT_EQ("V3.0.72_01|", moduleVersion());
        } else {
            EXPECT_NE(COSAPI_OK, rc);
            EXPECT_EQ(bvemu::ModuleMode::Loader, module->withState([](bvemu::ModuleState &s) { return s.mode; }));
        }
        EXPECT_EQ(c.updated, flagged("update_firmware"));
        module.reset();
    }
}

TEST_F(FirmwareUpdate, WithoutALoaderOfTheConfiguredTypesTheRoadFindsNone) {
    configure({{"update_firmware_valid", "1"}, {"update_fw_name", "\"bld_3072\""}, {"loader_cos_types", "[161]"}});
    plugAt("V3.0.69_01|", bvemu::ModuleMode::Loader);
    EXPECT_EQ(COSAPI_ENUM_FAIL, discover());
    EXPECT_EQ(1u, countLines("enum found no loader device"));
    EXPECT_TRUE(module->receivedImage().empty());
}

// The download road: the module's firmware is erased and the image written
// into the raw boot loader; the flag is set without a new enumeration.
TEST_F(FirmwareUpdate, TheDownloadRoadErasesAndWritesThroughTheBootLoader) {
    configure({{"download_firmware_valid", "1"}, {"download_fw_name", "\"bld_908\""}});
    plugAt("V3.0.69_01|");
    _COSAPI_ENUM_ELEMENT element = firstElement();
    const _COSAPI_ENUM_ELEMENT passed = element;
    _cosDeviceContext context;
    ASSERT_EQ(COSAPI_OK, FingerDevice::getDeviceContext(&context));
    ASSERT_EQ(COSAPI_OK, FingerDevice::try_download_firmware(element, context));
    EXPECT_EQ(1u, countLines("connect raw loader success"));
    EXPECT_EQ(1u, countLines("download firmware success"));
    EXPECT_EQ(0, std::memcmp(&passed, &element, sizeof element));
    EXPECT_TRUE(flagged("download_firmware"));
    EXPECT_FALSE(flagged("update_firmware"));

    const firmware_configure *image = findFirmwareConfig("bld_908");
    ASSERT_NE(nullptr, image);
    std::vector<unsigned char> received = module->receivedImage();
    ASSERT_LE(image->image.size(), received.size());
    received.resize(image->image.size());
    EXPECT_TRUE(received == image->image);
    ASSERT_TRUE(module->waitForMode(bvemu::ModuleMode::Application, kWaitDeadline));
    EXPECT_EQ("V9.0.8_00|", moduleVersion());

    bvtest::LogCapture::clear();
    EXPECT_EQ(COSAPI_OK, FingerDevice::try_download_firmware(element, context));
    EXPECT_EQ(1u, countLines("already downloaded firmware"));
}

// A module that runs the configured image already, or whose version cannot
// be read as one, is neither erased nor written, and no flag is set.
TEST_F(FirmwareUpdate, TheDownloadRoadLeavesAModuleThatNeedsNoDownload) {
    configure({{"download_firmware_valid", "1"}, {"download_fw_name", "\"bld_908\""}});
    for (const char *version : {"V9.0.8_00|", "V9.0.8_07|", "EMU-FP 1.0.16"}) {
        SCOPED_TRACE(version);
        plugAt(version);
        _COSAPI_ENUM_ELEMENT element = firstElement();
        _cosDeviceContext context;
        ASSERT_EQ(COSAPI_OK, FingerDevice::getDeviceContext(&context));
        bvtest::LogCapture::clear();
        EXPECT_EQ(COSAPI_OK, FingerDevice::try_download_firmware(element, context));
        EXPECT_EQ(1u, countLines("firmware do not need to download."));
        EXPECT_TRUE(module->receivedImage().empty());
        EXPECT_EQ(version, moduleVersion());
        EXPECT_EQ(bvemu::ModuleMode::Application, module->withState([](bvemu::ModuleState &s) { return s.mode; }));
        module.reset();
    }
    EXPECT_FALSE(flagged("download_firmware"));
}

TEST_F(FirmwareUpdate, TheRoadsAskTheirOwnConfigurationFirst) {
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = 198;
    _cosDeviceContext context{};
    // Both roads are off by default.
    EXPECT_EQ(COSAPI_OK, FingerDevice::try_update_firmware(element, context));
    EXPECT_EQ(1u, countLines("m_update_firmware_valid == 0"));
    EXPECT_EQ(COSAPI_OK, FingerDevice::try_download_firmware(element, context));
    EXPECT_EQ(1u, countLines("m_download_firmware_valid == 0"));

    element.cosType = 205;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, FingerDevice::try_update_firmware(element, context));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, FingerDevice::try_download_firmware(element, context));

    element.cosType = 198;
    configure({{"download_firmware_valid", "1"}, {"download_fw_name", "\"melrin_9999\""}});
    // A firmware the driver does not carry is nothing to do.
    EXPECT_EQ(COSAPI_OK, FingerDevice::try_download_firmware(element, context));
    EXPECT_EQ(1u, countLines("firmware config not found, need melrin_9999"));
    EXPECT_EQ(1u, countLines("nothing to update"));
}

}  // namespace
}  // namespace roadstest
