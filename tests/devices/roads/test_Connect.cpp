// Connecting a device to the emulated module: the attempts, the device
// information and feature record, the product-id filter and the firmware
// step in front of it.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "ConnectFixture.h"
#include "bvbio_util_oplog.h"
#include "devices/PowerMonitor.h"

namespace roadstest {
namespace {

constexpr int kCmdSystemInfo = 0xA1;
constexpr int kCmdCalibrate = 0x40;

// A module that never answers its first command (the system information
// every connection starts with) times out on every attempt: five attempts,
// or four when the firmware step has already timed out on it.
TEST_F(ConnectTest, ATimeOutOnEveryAttemptEndsAfterFiveAttemptsInAll) {
    struct Case {
        const char *name;
        const char *updateValid;
        size_t attempts;
    } cases[] = {{"firmware update off", "0", 5}, {"firmware step timed out first", "1", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure({{"update_firmware_valid", c.updateValid}});
        plug();
        const _COSAPI_ENUM_ELEMENT element = firstElement();
        module->injectFault({bvemu::FaultKind::NoReply, 0, 0, kCmdSystemInfo});
        bvtest::LogCapture::clear();

        FingerDevice device(&element);
        unsigned char already = 7;
        EXPECT_EQ(COSAPI_DEV_TIMEOUT, device.connect(already, 1));
        EXPECT_EQ(0, already);
        EXPECT_FALSE(device.isConnected());
        EXPECT_EQ(nullptr, device.cosContext());
        EXPECT_EQ(c.attempts, countLines("COSAPI_Connect return"));
        EXPECT_EQ(5u, countLines("retryCount = "));  // the firmware step logs its own
        EXPECT_EQ(1u, countLines("retryCount = 4"));
        // Every connection of the driver's and the firmware step's asked once.
        EXPECT_EQ(5u, commandsSeen(kCmdSystemInfo));
        module.reset();
    }
}

TEST_F(ConnectTest, TheModuleAnsweringAgainIsConnectedOnALaterAttempt) {
    plug();
    const _COSAPI_ENUM_ELEMENT element = firstElement();
    module->injectFault({bvemu::FaultKind::CorruptCrc, 2, 0, kCmdSystemInfo});
    bvtest::LogCapture::clear();
    FingerDevice device(&element);
    unsigned char already = 0;
    ASSERT_EQ(COSAPI_OK, device.connect(already, 1));
    EXPECT_TRUE(device.isConnected());
    EXPECT_EQ(3u, countLines("COSAPI_Connect return"));
    EXPECT_EQ(1u, countLines("retryCount = 1"));
}

// The device information of the connect request, the chip id in place of
// the serial number, and the feature record from the configuration entry.
TEST_F(ConnectTest, TheFeatureRecordComesFromTheConfigurationAndTheModule) {
    using Edits = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char *name;
        Edits edits;
        _COSAPI_FPDataType type;
        uint64_t start, total;
        uint8_t ledControl;
    } cases[] = {
        {"capacity less the first index", {}, FP_DATA_INDEX, 1, 99, 0},
        {"configured start", {{"start_enroll_id", "10"}}, FP_DATA_INDEX, 10, 90, 0},
        {"configured total", {{"max_total_record_count", "20"}, {"record_is_vector", "1"}}, FP_DATA_DATA, 1, 20, 0},
        {"flags", {{"support_led_control", "1"}, {"verify_before_enroll", "1"}, {"sn_binding", "0"}},
         FP_DATA_INDEX, 1, 99, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.edits);
        plug([](bvemu::ModuleConfig &m) {
            m.capacity = 100;
            m.firstIndex = 1;
        });
        const _COSAPI_ENUM_ELEMENT element = firstElement();
        FingerDevice device(&element);
        unsigned char already = 0;
        ASSERT_EQ(COSAPI_OK, device.connect(already, 1));

        const _COSAPI_DevInfo &info = device.getDevInfo();
        EXPECT_EQ(100u, info.ulCapacity);
        EXPECT_EQ(0, std::memcmp(info.pbChipID, info.pbSerialNumber, sizeof info.pbSerialNumber));
        const std::vector<uint8_t> chipId = module->withState([](bvemu::ModuleState &s) { return s.chipId; });
        EXPECT_EQ(0, std::memcmp(chipId.data(), info.pbSerialNumber, chipId.size()));

        const fingerDevFeature &f = device.getDevFeature();
        EXPECT_EQ(c.type, f.m_fpdata_type);
        EXPECT_EQ(c.start, f.m_start_enroll_id);
        EXPECT_EQ(c.total, f.m_max_total_record_count);
        EXPECT_EQ(10u, f.m_max_user_record_count);
        EXPECT_EQ(c.ledControl, f.m_support_led_control);
        EXPECT_EQ(info.ulProductID, f.m_product_id);
        device.disconnect();
        module.reset();
    }
}

TEST_F(ConnectTest, TheProductIdFilterRefusesAModuleOnceAndClosesItsConnection) {
    plug();
    const _COSAPI_ENUM_ELEMENT element = firstElement();
    uint32_t productId = 0;
    {
        FingerDevice probe(&element);
        unsigned char already = 0;
        ASSERT_EQ(COSAPI_OK, probe.connect(already, 1));
        productId = probe.getDevInfo().ulProductID;
        EXPECT_EQ(1u, countLines("and no pid filters, success"));
    }
    struct Case {
        std::string pids;
        uint32_t result;
    } cases[] = {
        {"[" + std::to_string(productId + 1) + "]", COSAPI_NOT_SUPPORTED},
        {"[" + std::to_string(productId + 1) + ", " + std::to_string(productId) + "]", COSAPI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pids);
        configure({{"support_pids", c.pids}});
        bvtest::LogCapture::clear();
        FingerDevice device(&element);
        unsigned char already = 0;
        EXPECT_EQ(c.result, device.connect(already, 1));
        EXPECT_EQ(c.result == COSAPI_OK, device.isConnected());
        EXPECT_EQ(1u, countLines("COSAPI_Connect return"));
        EXPECT_EQ(c.result == COSAPI_OK ? 0u : 1u,
                  countLines("product_id " + std::to_string(productId) + " is invalid"));
    }
    // The refused connection was closed: the module can be connected again.
    configure({});
    FingerDevice again(&element);
    unsigned char already = 0;
    EXPECT_EQ(COSAPI_OK, again.connect(already, 1));
}

// While the system goes to sleep the module is left alone: a connection is
// refused before any command, and the next one after waking goes through.
TEST_F(ConnectTest, NothingIsConnectedWhileTheSystemSleeps) {
    plug();
    const _COSAPI_ENUM_ELEMENT element = firstElement();
    FingerDevice device(&element);
    module->clearCommandLog();
    bvtest::LogCapture::clear();
    unsigned char already = 7;
    {
        struct Asleep {
            Asleep() { PowerMonitor::setSystemSleepingForTesting(true); }
            ~Asleep() { PowerMonitor::setSystemSleepingForTesting(false); }
        } asleep;
        EXPECT_EQ(COSAPI_DEV_STATE_INVALID, device.connect(already, 1));
    }
    EXPECT_TRUE(module->commandLog().empty());
    EXPECT_EQ(1u, countLines("system is sleeping, skip connect"));
    EXPECT_EQ(COSAPI_OK, device.connect(already, 1));
}

TEST_F(ConnectTest, AHeldConnectionIsProbedUnlessForcedAndTheFirmwareStepIsSkipped) {
    plug();
    const _COSAPI_ENUM_ELEMENT element = firstElement();
    FingerDevice device(&element);
    unsigned char already = 0;
    ASSERT_EQ(COSAPI_OK, device.connect(already, 1));
    EXPECT_EQ(1u, countLines("try_update_firmware return"));

    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, device.connect(already, 0));
    EXPECT_EQ(1, already);
    EXPECT_EQ(0u, countLines("try_update_firmware return"));
    EXPECT_EQ(0u, countLines("COSAPI_Connect return"));

    bvtest::LogCapture::clear();
    module->clearCommandLog();
    ASSERT_EQ(COSAPI_OK, device.connect(already, 1));
    EXPECT_EQ(0, already);
    EXPECT_EQ(1u, countLines("try_update_firmware return"));
    EXPECT_EQ(1u, countLines("COSAPI_Connect return"));
}

// The update switched on for a firmware the driver does not carry: the
// module is used as it is, never switched to its loader.
TEST_F(ConnectTest, AFirmwareTheDriverDoesNotCarryIsNothingToUpdate) {
    configure({{"update_firmware_valid", "1"}, {"update_fw_name", "\"bld_0000\""}});
    plug();
    const _COSAPI_ENUM_ELEMENT element = firstElement();
    bvtest::LogCapture::clear();
    FingerDevice device(&element);
    unsigned char already = 0;
    EXPECT_EQ(COSAPI_OK, device.connect(already, 1));
    EXPECT_TRUE(device.isConnected());
    EXPECT_EQ(1u, countLines("firmware config not found, need bld_0000"));
    EXPECT_EQ(1u, countLines("the driver carries no firmware bld_0000, nothing to update"));
    EXPECT_EQ(1u, countLines("COSAPI_Connect return"));
    EXPECT_EQ(0, module->withState([](bvemu::ModuleState &s) { return s.firmware.toLoaderVersion; }));
    // The same on every later connect.
    EXPECT_EQ(COSAPI_OK, device.connect(already, 1));
    EXPECT_EQ(2u, countLines("COSAPI_Connect return"));
}

TEST_F(ConnectTest, SelectiveSuspendLetsTheIdleModuleGoAndTheNextCommandReopensIt) {
    configure({{"support_usb_selective_suspend", "1"}});
    plug();
    const _COSAPI_ENUM_ELEMENT element = firstElement();
    FingerDevice device(&element);
    unsigned char already = 0;
    ASSERT_EQ(COSAPI_OK, device.connect(already, 1));
    EXPECT_EQ(1, device.getDevFeature().m_support_usb_selective_suspend);
    const unsigned opens = module->usb().ioctlCount("GET_CAPABILITIES");
    // The handle closes once it has gone without an exchange for the idle time
    // (the monitor looks every period); the probe opens it again. A probe is an
    // exchange and starts the idle time anew, so each one waits for a whole
    // idle time and a look of the monitor first.
    const milliseconds quiet(static_cast<long>(FingerDevice::kSelectiveSuspendIdle) + usbwbf::kMonitorPeriodMs);
    uint32_t probed = COSAPI_OK;
    EXPECT_TRUE(eventually(
        [&] {
            std::this_thread::sleep_for(quiet);
            probed = device.connect(already, 0);
            return probed != COSAPI_OK || module->usb().ioctlCount("GET_CAPABILITIES") > opens;
        },
        "the idle handle to close and a probe to open it again"));
    EXPECT_EQ(COSAPI_OK, probed);
    EXPECT_EQ(1, already);
}

// Two modules with different chip ids are calibrated once each; opening
// either again does not calibrate it again.
TEST_F(ConnectTest, EachModuleIsCalibratedOnceByItsChipId) {
    std::unique_ptr<bvemu::FingerModule> second;
    auto open = [&](const char *name, std::unique_ptr<bvemu::FingerModule> &slot) {
        plug([&](bvemu::ModuleConfig &m) { m.name = name; });
        slot = std::move(module);
        DeviceManager::getInstance()->disconnect();
    };
    std::unique_ptr<bvemu::FingerModule> first;
    open("first", first);
    auto calibrations = [](const std::unique_ptr<bvemu::FingerModule> &m) {
        size_t n = 0;
        for (const auto &r : m->commandLog()) n += r.command == kCmdCalibrate;
        return n;
    };
    auto openDevice = [&]() {
        FingerDevice *device = nullptr;
        unsigned char already = 0;
        ASSERT_EQ(COSAPI_OK, DeviceManager::getInstance()->getDevice(&device, already));
        const _COSAPI_DevInfo info = device->getDevInfo();
        ASSERT_EQ(COSAPI_OK, BVBio_Util_SmartCalibrate(
                                 info.pbSerialNumber, sizeof(info.pbSerialNumber),
                                 [](void *d) { return static_cast<FingerDevice *>(d)->calibrate(); }, device));
        DeviceManager::getInstance()->disconnect();
    };
    openDevice();
    openDevice();
    EXPECT_EQ(1u, calibrations(first));

    // Only the second module is on the bus now.
    first->unplug();
    open("second", second);
    openDevice();
    openDevice();
    EXPECT_EQ(1u, calibrations(second));
    EXPECT_EQ((std::vector<std::string>{"calibrate", "calibrate"}), operations());

    ASSERT_TRUE(first->replug());
    second->unplug();
    openDevice();
    EXPECT_EQ(1u, calibrations(first));
    EXPECT_EQ(2u, operations().size());
}

// Serial hardware: the configured paths in their order, at most one element
// each, a path that names no device skipped.
TEST_F(ConnectTest, SerialPathsAdmitOneElementEachInTheirOrder) {
    plug([](bvemu::ModuleConfig &m) { m.name = "A"; });
    std::unique_ptr<bvemu::FingerModule> first = std::move(module);
    plug([](bvemu::ModuleConfig &m) { m.name = "B"; });
    configure({{"hw_type", "\"uart\""},
               {"uart_paths", "[\"" + module->deviceName() + "\", \"/dev/ttyS9\", \"" + first->deviceName() + "\"]"}});
    bvtest::LogCapture::clear();

    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, FingerDevice::enumDevice(nullptr, &count));
    EXPECT_EQ(2u, count);
    std::vector<_COSAPI_ENUM_ELEMENT> elements(2);
    count = 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, FingerDevice::enumDevice(elements.data(), &count));
    EXPECT_EQ(2u, count);
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, FingerDevice::enumDevice(elements.data(), &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(module->deviceName(), elements[0].devName);
    EXPECT_EQ(first->deviceName(), elements[1].devName);
    EXPECT_EQ(198u, elements[0].cosType);
    EXPECT_EQ(198u, elements[1].cosType);
    EXPECT_EQ(1u, countLines("uart_path[1]: /dev/ttyS9 not found in device list"));
}

TEST_F(ConnectTest, TheDeviceContextCarriesTheBaudRateAndAShortTimeOut) {
    configure({{"uart_baudrate", "57600"}});
    _cosDeviceContext context;
    std::memset(&context, 0xA5, sizeof context);
    ASSERT_EQ(COSAPI_OK, FingerDevice::getDeviceContext(&context));
    EXPECT_EQ(0u, context.mode);
    EXPECT_EQ(0u, context.kind);
    EXPECT_EQ(nullptr, context.argument);
    EXPECT_EQ(0, context.serialParamValid);
    EXPECT_EQ(57600u, context.baudRate);
    EXPECT_EQ(0, std::memcmp(context.serialParam, "\x00\x03\x00\x00", 4));
    EXPECT_EQ(1, context.timeoutValid);
    EXPECT_EQ(128u, context.timeout);
    EXPECT_EQ(0, context.reservedGroupFlag);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::getDeviceContext(nullptr));

    // Without a configuration the record stays as it was.
    root.remove(bvbio::paths::kConfigFile);
    ASSERT_NE(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
    std::memset(&context, 0xA5, sizeof context);
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerDevice::getDeviceContext(&context));
    EXPECT_EQ(0xA5u, context.timeoutValid);
}

TEST_F(ConnectTest, FeatureAndFilterRefuseWhatTheyCannotRead) {
    _COSAPI_DevInfo info{};
    info.ulProductID = 0x8050;
    info.ulCapacity = 100;
    fingerDevFeature feature;
    std::memset(&feature, 0x5A, sizeof feature);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, FingerDevice::getFeature(205, &info, &feature));
    EXPECT_EQ(FP_DATA_INDEX, feature.m_fpdata_type);
    EXPECT_EQ(0x8050u, feature.m_product_id);
    EXPECT_EQ(0x5A5A5A5A5A5A5A5Au, feature.m_max_total_record_count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::getFeature(198, nullptr, &feature));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::getFeature(198, &info, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::checkDeviceSupported(nullptr));
}

}  // namespace
}  // namespace roadstest
