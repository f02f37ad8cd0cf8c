// The device manager and the device on the emulated module, through the
// whole stack (facade, transport, libusb, umockdev).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "devices/DeviceManager.h"
#include "devices/LedOffThread.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/TempRoot.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "bvbio_paths.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using std::chrono::milliseconds;

// Reads the driver configuration from the build tree. An empty string makes SetUp stop at its
// ASSERT_FALSE instead of loading an empty configuration.
std::string defaultConfig() {
    return bvtest::readWhole(std::string(BV_TEST_BINARY_DIR) + "/data/brintavel-k730r.json");
}

// The fixture points the driver at a temporary root holding the default configuration. Each test
// plugs its own emulated module into the shared umockdev testbed, so nothing about a module
// carries over between tests.
class DeviceOnModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The testbed only works when libumockdev-preload intercepts libusb. This check therefore
        // comes first and stops the test with a hint instead of failing later for an unclear
        // reason.
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        const std::string config = defaultConfig();
        ASSERT_FALSE(config.empty());
        // The configuration file must exist under the temp root before loadConfig reads it, so the
        // write comes first.
        root.write(bvbio::paths::kConfigFile, config);
        ASSERT_EQ(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
        // Drops log lines written during setup, so tests that count lines see only their own.
        bvtest::LogCapture::clear();
    }
    void TearDown() override {
        // The manager is a process-wide singleton. It is disconnected before the module is
        // destroyed, so the next test starts with no device held and none bound to a module that
        // no longer exists.
        DeviceManager::getInstance()->disconnect();
        module.reset();
        (void)ConfigManager::getInstance()->loadConfig(1);
    }

    void plug(const char *name = "session") {
        std::string error;
        bvemu::ModuleConfig config;
        config.name = name;
        config.vendorId = BV_USB_VENDOR_ID;
        config.productId = 0x8050;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
    }
    // Each live FingerDevice for a device name holds one reference to that name's op mutex. The
    // count therefore shows how many devices for that module still exist.
    static uint64_t mutexRefs(const std::string &deviceName) {
        return CommMutex::getInstance()->referenceCount("op_mutex_" + deviceName);
    }
    // Counts how often the module received one command code over its whole log. The calibrate
    // check compares this count before and after the call.
    size_t commandsSeen(int command) const {
        size_t n = 0;
        for (const auto &record : module->commandLog()) n += record.command == command;
        return n;
    }

    bvtest::TempRoot root;
    bvemu::UsbTestbed *testbed = nullptr;
    std::unique_ptr<bvemu::FingerModule> module;
};

// With a null array, enumDevice only reports the count. A capacity of 0 gives BUFFER_TOO_SMALL but
// still writes the needed count of 1. A capacity of 2 fills one element, and a null count pointer
// is ARGUMENTBAD.
TEST_F(DeviceOnModule, EnumerationAdmitsTheConfiguredCOSTypeOnly) {
    plug();
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, FingerDevice::enumDevice(nullptr, &count));
    ASSERT_EQ(1u, count);
    _COSAPI_ENUM_ELEMENT elements[2] = {};
    count = 0;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, FingerDevice::enumDevice(elements, &count));
    EXPECT_EQ(1u, count);
    count = 2;
    ASSERT_EQ(COSAPI_OK, FingerDevice::enumDevice(elements, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(198u, elements[0].cosType);
    EXPECT_EQ(module->deviceName(), elements[0].devName);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::enumDevice(elements, nullptr));
}

// No module: nothing is held. A module plugged later is found by the next
// call, and a connection that still answers is handed out again.
TEST_F(DeviceOnModule, GetDeviceBuildsOneDeviceAndKeepsItWhileItAnswers) {
    DeviceManager *manager = DeviceManager::getInstance();
    FingerDevice *device = nullptr;
    // already starts at 9 so the test can see getDevice overwrite it. It becomes 0 for a freshly
    // built connection and 1 when a held one is reused.
    unsigned char already = 9;
    // With nothing plugged, enumeration fails. Neither the out pointer nor the manager then holds
    // a device.
    EXPECT_EQ(COSAPI_ENUM_FAIL, manager->getDevice(&device, already));
    EXPECT_EQ(nullptr, device);
    EXPECT_EQ(nullptr, manager->device());
    EXPECT_EQ(COSAPI_ARGUMENTBAD, manager->getDevice(nullptr, already));

    plug();
    ASSERT_EQ(COSAPI_OK, manager->getDevice(&device, already));
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0, already);
    EXPECT_TRUE(device->isConnected());
    // One reference means the manager built exactly one device for this module.
    EXPECT_EQ(1u, mutexRefs(module->deviceName()));
    // The chip id names the module in place of its serial number.
    const _COSAPI_DevInfo &info = device->getDevInfo();
    const std::vector<uint8_t> chipId = module->withState([](bvemu::ModuleState &s) { return s.chipId; });
    ASSERT_FALSE(chipId.empty());
    ASSERT_LE(chipId.size(), 32u);
    EXPECT_EQ(chipId, std::vector<uint8_t>(info.pbChipID, info.pbChipID + chipId.size()));
    // The serial-number field holds the same 32 bytes as the chip-id field.
    EXPECT_EQ(0, std::memcmp(info.pbChipID, info.pbSerialNumber, 32));
    EXPECT_EQ(50u, info.ulCapacity);

    FingerDevice *again = nullptr;
    // The second call hands out the same object and sets already to 1, because the held connection
    // still answers.
    ASSERT_EQ(COSAPI_OK, manager->getDevice(&again, already));
    EXPECT_EQ(device, again);
    EXPECT_EQ(1, already);
}

// A module that went away and came back under a new name: a new device is
// built for the module as it is now; the old one is kept until the caller
// (ops_open, once the framework's record no longer names it) releases it.
TEST_F(DeviceOnModule, ADeviceThatNoLongerAnswersIsReplacedInTheSameCall) {
    plug();
    DeviceManager *manager = DeviceManager::getInstance();
    FingerDevice *device = nullptr;
    unsigned char already = 0;
    ASSERT_EQ(COSAPI_OK, manager->getDevice(&device, already));
    // Keeps the old name so the retired device's mutex reference can still be counted after the
    // replug.
    const std::string oldName = module->deviceName();
    module->unplug();
    ASSERT_TRUE(module->replug());
    ASSERT_NE(oldName, module->deviceName());

    // The held device no longer answers, so this same call builds and connects a new one under the
    // new name. already stays 0 because the connection is fresh.
    ASSERT_EQ(COSAPI_OK, manager->getDevice(&device, already));
    EXPECT_EQ(0, already);
    EXPECT_EQ(module->deviceName(), device->getEnumElement().devName);
    // The old device still exists, shown by its remaining reference, until releaseRetired frees
    // it. After that only the new name is referenced.
    EXPECT_EQ(1u, mutexRefs(oldName));
    manager->releaseRetired();
    EXPECT_EQ(0u, mutexRefs(oldName));
    EXPECT_EQ(1u, mutexRefs(module->deviceName()));
}

TEST_F(DeviceOnModule, ADeviceThatFailsToConnectIsNotKept) {
    plug();
    module->injectFault({bvemu::FaultKind::Unplug, 1, 0, -1});
    DeviceManager *manager = DeviceManager::getInstance();
    FingerDevice *device = nullptr;
    unsigned char already = 0;
    const std::string firstName = module->deviceName();
    // The injected unplug fault makes the connect inside getDevice fail.
    EXPECT_NE(COSAPI_OK, manager->getDevice(&device, already));
    // A device that failed to connect is dropped at once: none is held, none is connected, and no
    // mutex reference is left under the first name.
    EXPECT_EQ(nullptr, manager->device());
    EXPECT_FALSE(manager->isConnected());
    EXPECT_EQ(0u, mutexRefs(firstName));

    ASSERT_TRUE(module->replug());
    // After the replug the next call succeeds and holds exactly one reference under the module's
    // current name.
    ASSERT_EQ(COSAPI_OK, manager->getDevice(&device, already));
    EXPECT_EQ(1u, mutexRefs(module->deviceName()));
}

// The LED-off after a cancelled verification reaches the module half a
// second later.
TEST_F(DeviceOnModule, TheLedGoesOffHalfASecondAfterACancel) {
    plug();
    FingerDevice *device = nullptr;
    unsigned char already = 0;
    ASSERT_EQ(COSAPI_OK, DeviceManager::getInstance()->getDevice(&device, already));
    fingerDevFeature feature{};
    // LED control must be on in the device feature for turnOffLedAfter to arm the LED-off. The
    // emulated LED is switched on so the test can see it go off.
    feature.m_support_led_control = 1;
    device->setDevFeature(feature);
    module->withState([](bvemu::ModuleState &s) { s.ledOn = true; });

    // Only commands logged after this index count, so earlier traffic such as the connect is
    // ignored.
    const size_t from = module->commandLog().size();
    const auto armed = std::chrono::steady_clock::now();
    ASSERT_TRUE(device->turnOffLedAfter(COSAPI_DEV_OP_CANCEL));
    // Waits up to the shared deadline for command 0xF4 after from. Every such command must then
    // have arrived no sooner than kDefaultDelay after arming.
    ASSERT_TRUE(module->waitForCommand(0xF4, bvtest::kWaitDeadline, from));
    const auto log = module->commandLog();
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].command == 0xF4) {
            EXPECT_GE(log[i].at - armed, LedOffThread::kDefaultDelay);
        }
    }
    EXPECT_FALSE(module->withState([](bvemu::ModuleState &s) { return s.ledOn; }));
}

// List, delete and calibrate reach the module through the device.
TEST_F(DeviceOnModule, ListDeleteAndCalibrateThroughTheDevice) {
    plug();
    module->withState([](bvemu::ModuleState &s) {
        s.records = {{0, "thumb"}, {3, "left-index"}, {7, "right-index"}};
    });
    FingerDevice *device = nullptr;
    unsigned char already = 0;
    ASSERT_EQ(COSAPI_OK, DeviceManager::getInstance()->getDevice(&device, already));
    fingerDevFeature feature{};
    feature.m_fpdata_type = FP_DATA_INDEX;
    // For index records the start index is a lower bound only. Of 0, 3 and 7, the list keeps 3 and
    // 7, and the total of 47 plays no part.
    feature.m_start_enroll_id = 3;
    feature.m_max_total_record_count = 47;
    device->setDevFeature(feature);

    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(3u, list[0].index);
    EXPECT_EQ(7u, list[1].index);

    // Deletes only the first entry (index 3), leaving 0 and 7 in the module. The list is then
    // freed with its full count of 2.
    ASSERT_EQ(COSAPI_OK, device->deleteFPList(list, 1));
    FingerDevice::freeFPList(list, count);
    EXPECT_EQ((std::vector<uint32_t>{0, 7}), module->withState([](bvemu::ModuleState &s) {
        std::vector<uint32_t> left;
        for (const auto &r : s.records) left.push_back(r.first);
        return left;
    }));

    // Index 0 is still below the start, so the re-read shows 7 alone.
    ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(7u, list[0].index);
    FingerDevice::freeFPList(list, count);

    // calibrate must send exactly one 0x40 command.
    const size_t before = commandsSeen(0x40);
    EXPECT_EQ(COSAPI_OK, device->calibrate());
    EXPECT_EQ(before + 1, commandsSeen(0x40));

    // Data records: the module's table read twice, kept within [start, start + total).
    module->withState([](bvemu::ModuleState &s) {
        s.records = {{1, "thumb"}, {4, "left-index"}, {13, "right-index"}};
    });
    feature.m_fpdata_type = FP_DATA_DATA;
    // Data records keep indexes in [2, 12). Index 1 falls below the range and 13 falls past it, so
    // only 4 remains.
    feature.m_start_enroll_id = 2;
    feature.m_max_total_record_count = 10;
    device->setDevFeature(feature);
    ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count));
    ASSERT_EQ(1u, count);
    ASSERT_EQ(FP_DATA_DATA, list[0].dataType);
    ASSERT_GE(list[0].length, 2u);
    EXPECT_EQ(0x00, list[0].data[0]);  // the finger index leads the record, big-endian
    EXPECT_EQ(0x04, list[0].data[1]);
    FingerDevice::freeFPList(list, count);

    // An empty table.
    module->withState([](bvemu::ModuleState &s) { s.records.clear(); });
    // The junk non-null value proves that getFPList writes nullptr for an empty table instead of
    // leaving the pointer as it was.
    list = reinterpret_cast<_COSAPI_FPRecord *>(0x1);
    ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, count);
}

}  // namespace
