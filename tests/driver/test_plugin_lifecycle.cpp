// The plug-in as the framework sees it: the record ops_configure fills, and
// discovery, open, close and hot-plug against the emulated module.
#include <biometric_version.h>
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/deviceConfig/JsonEdit.h"
#include "driver/PluginHarness.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

using plugintest::Record;

// Vendor id of the build, shared by the emulated modules and the checks of the USB table.
constexpr uint16_t kVendor = BV_USB_VENDOR_ID;

// Restores the default configuration around every test, so a file one test edits never reaches the
// next; tests skip when the plug-in harness is not ready.
class PluginConfigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!plugintest::ready(&why)) GTEST_SKIP() << why;
        plugintest::writeConfig(plugintest::defaultConfig());
    }
    void TearDown() override { plugintest::writeConfig(plugintest::defaultConfig()); }

    // Runs ops_configure of a fresh copy of the plug-in on `config`.
    int configureWith(const std::string &config, bio_dev *dev) {
        // The file must be written before the plug-in is loaded so this configuration is the one
        // read; -100 marks a missing entry point, apart from the -1 a refused configuration
        // returns.
        plugintest::writeConfig(config);
        plugintest::ConfigureFn configure = plugintest::configureEntry(true);
        if (!configure) return -100;
        return configure(dev, plugintest::frameworkConfig());
    }
};

// Configuring with the shipped file fills names, API version, bio info and the USB table, installs
// the operations and resets statuses; ops_free then releases what it allocated.
TEST_F(PluginConfigureTest, TheDefaultConfigurationFillsTheRecordAndTheOperationTable) {
    Record dev = plugintest::newRecord();
    // libbiometric calls it on every status change.
    void (*sentinel)(int, int) = [](int, int) {};
    // Installed before configuring, so the later comparison shows configure leaves the framework's
    // callback untouched.
    dev->ops_status_changed_callback = sentinel;
    // Non-zero statuses before configuring; each must read 0 afterwards.
    bio_set_all_abs_status(dev.get(), 7, 7, 7);

    plugintest::ConfigureFn configure = plugintest::configureEntry();
    ASSERT_NE(nullptr, configure);
    ASSERT_EQ(0, configure(dev.get(), plugintest::frameworkConfig()));

    EXPECT_STREQ("brintavel-k730r", dev->device_name);
    EXPECT_STREQ("Brintavel K730R Fingerprint Module", dev->full_name);
    // The version must pass the framework's own check, and is then pinned to 0.10.2 exactly.
    EXPECT_EQ(0, bio_check_drv_api_version(dev->drv_api_version.major, dev->drv_api_version.minor,
                                           dev->drv_api_version.function));
    EXPECT_EQ(0, dev->drv_api_version.major);
    EXPECT_EQ(10, dev->drv_api_version.minor);
    EXPECT_EQ(2, dev->drv_api_version.function);
    EXPECT_TRUE(dev->enable);
    EXPECT_EQ(0, dev->bioinfo.biotype);
    EXPECT_EQ(1, dev->bioinfo.eigtype);
    EXPECT_EQ(1, dev->bioinfo.bustype);
    EXPECT_EQ(0, bio_get_dev_status(dev.get()));
    EXPECT_EQ(0, bio_get_ops_result(dev.get()));
    EXPECT_EQ(0, bio_get_notify_mid(dev.get()));

    // The build's table: product ids 0x8050 to 0x805F, then the end mark.
    const struct usb_id *table = dev->usb_info.id_table;
    ASSERT_NE(nullptr, table);
    // Sixteen entries, product 0x8050 + i for i from 0 to 15, each with a description.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(kVendor, table[i].idVendor) << i;
        EXPECT_EQ(0x8050 + i, table[i].idProduct) << i;
        EXPECT_NE(nullptr, table[i].description) << i;
    }
    // Entry 16 is the terminator: zero vendor, zero product and a null description.
    EXPECT_EQ(0, table[16].idVendor);
    EXPECT_EQ(0, table[16].idProduct);
    EXPECT_EQ(nullptr, table[16].description);

    // configure installs itself, so the record's pointer equals the entry point that was looked
    // up.
    EXPECT_EQ(configure, dev->ops_configure);
    for (auto op : {(void *)dev->ops_driver_init, (void *)dev->ops_free, (void *)dev->ops_discover,
                    (void *)dev->ops_open, (void *)dev->ops_close, (void *)dev->ops_get_dev_status_mesg,
                    (void *)dev->ops_get_ops_result_mesg, (void *)dev->ops_get_notify_mid_mesg,
                    (void *)dev->ops_attach, (void *)dev->ops_detach}) {
        EXPECT_NE(nullptr, op);
    }
    // The plug-in provides no capture or rename operation.
    EXPECT_EQ(nullptr, dev->ops_capture);
    EXPECT_EQ(nullptr, dev->ops_feature_rename);
    EXPECT_EQ(sentinel, dev->ops_status_changed_callback);
    EXPECT_EQ(0, dev->ops_driver_init(dev.get()));

    // After ops_free the names and the table pointer read null, so nothing left in the record
    // points at released memory.
    dev->ops_free(dev.get());
    EXPECT_EQ(nullptr, dev->device_name);
    EXPECT_EQ(nullptr, dev->full_name);
    EXPECT_EQ(nullptr, dev->usb_info.id_table);
}

// Hex strings in the file become numbers ("ABCD" gives 0xABCD), and the three entries get a
// terminator appended as a fourth.
TEST_F(PluginConfigureTest, AThreeEntryUsbTableGetsItsEndMarkAndCopiesOfTheDescriptions) {
    std::string config = plugintest::defaultConfig();
    config = bvtest::editJson(config, "usb_id_table",
                              "[{\"vid\":\"1234\",\"pid\":\"0001\",\"description\":\"first\"},"
                              "{\"vid\":\"1234\",\"pid\":\"0002\",\"description\":\"second\"},"
                              "{\"vid\":\"ABCD\",\"pid\":\"FFFF\",\"description\":\"first\"}]");
    Record dev = plugintest::newRecord();
    ASSERT_EQ(0, configureWith(config, dev.get()));
    const struct usb_id *table = dev->usb_info.id_table;
    ASSERT_NE(nullptr, table);
    const struct {
        uint16_t vid, pid;
        const char *desc;
    } want[] = {{0x1234, 1, "first"}, {0x1234, 2, "second"}, {0xABCD, 0xFFFF, "first"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(want[i].vid, table[i].idVendor) << i;
        EXPECT_EQ(want[i].pid, table[i].idProduct) << i;
        EXPECT_STREQ(want[i].desc, table[i].description) << i;
    }
    // Entries 0 and 2 have equal text but different pointers: each description is copied on its
    // own, not shared.
    EXPECT_NE(table[0].description, table[2].description);
    EXPECT_EQ(0, table[3].idVendor);
    EXPECT_EQ(0, table[3].idProduct);
    EXPECT_EQ(nullptr, table[3].description);
}

// The first of two paths wins; a 1105-byte path is cut to MAX_PATH_LEN - 1 bytes, leaving room for
// the terminator.
TEST_F(PluginConfigureTest, ASerialModuleTakesTheFirstConfiguredPath) {
    const std::string longPath = "/dev/" + std::string(1100, 'x');
    struct Case {
        const char *paths;
        std::string want;
    } cases[] = {
        {"[\"/dev/ttyS3\", \"/dev/ttyS4\"]", "/dev/ttyS3"},
        {nullptr, longPath.substr(0, MAX_PATH_LEN - 1)},
    };
    for (const Case &c : cases) {
        std::string config = bvtest::editJson(plugintest::defaultConfig(), "hw_type", "\"uart\"");
        // A null in the table stands for a list holding the single long path, built from longPath.
        const std::string paths = c.paths ? c.paths : "[\"" + longPath + "\"]";
        config = bvtest::editJson(config, "uart_paths", paths.c_str());
        Record dev = plugintest::newRecord();
        ASSERT_EQ(0, configureWith(config, dev.get())) << paths;
        EXPECT_EQ(c.want, dev->serial_info.path);
        // The record keeps the configured bus code (USB in the shipped file),
        // and the framework reads the matching table whenever it says USB: a
        // serial module hands it the end mark alone, never a null table.
        EXPECT_EQ(1, dev->bioinfo.bustype);
        const struct usb_id *table = dev->usb_info.id_table;
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(0, table[0].idVendor);
        EXPECT_EQ(0, table[0].idProduct);
        EXPECT_EQ(nullptr, table[0].description);
        EXPECT_STREQ("brintavel-k730r", dev->device_name);
        // ops_free clears the table pointer for the terminator-only table as well.
        dev->ops_free(dev.get());
        EXPECT_EQ(nullptr, dev->usb_info.id_table);
    }
}

// Serial hardware with the default path list and text that is not JSON are both refused with -1,
// leaving no names, no table and no open operation.
TEST_F(PluginConfigureTest, RefusedConfigurationsLeaveNoNameInTheRecord) {
    const std::string uartWithoutPaths = bvtest::editJson(plugintest::defaultConfig(), "hw_type", "\"uart\"");
    const std::string broken = "{ not json";
    for (const std::string *config : {&uartWithoutPaths, &broken}) {
        Record dev = plugintest::newRecord();
        EXPECT_EQ(-1, configureWith(*config, dev.get()));
        EXPECT_EQ(nullptr, dev->device_name);
        EXPECT_EQ(nullptr, dev->full_name);
        EXPECT_EQ(nullptr, dev->usb_info.id_table);
        EXPECT_EQ(nullptr, dev->ops_open);
    }
}

// Hardware the driver cannot drive is refused with one line that names the
// file, the key, the value as written and what was expected.
TEST_F(PluginConfigureTest, UndrivableHardwareIsNamedWithTheKeyAndItsValue) {
    const std::string uart = bvtest::editJson(plugintest::defaultConfig(), "hw_type", "\"uart\"");
    // The value is echoed as written with its quotes escaped, and matching is case-sensitive, so
    // "USB" is refused.
    const struct {
        const char *what;
        std::string config;
        const char *reason;
    } rows[] = {
        {"another case", bvtest::editJson(plugintest::defaultConfig(), "hw_type", "\"USB\""),
         "key \"hw_type\" is \"USB\", \"usb\" or \"uart\" was expected"},
        {"empty", bvtest::editJson(plugintest::defaultConfig(), "hw_type", "\"\""),
         "key \"hw_type\" is \"\", \"usb\" or \"uart\" was expected"},
        {"quoted", bvtest::editJson(plugintest::defaultConfig(), "hw_type", "\"s\\\"pi\""),
         "key \"hw_type\" is \"s\\\"pi\", \"usb\" or \"uart\" was expected"},
        {"serial without a path", bvtest::editJson(uart, "uart_paths", "[]"),
         "key \"uart_paths\" is [], a list of at least one path (hw_type is \"uart\") was expected"},
    };
    // Every row must log exactly one line containing this head, and from the head on it must equal
    // head plus the row's reason; whatever the logger puts before the head is ignored.
    const std::string head = "configuration " + plugintest::loggedConfigFile() + ": ";
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Record dev = plugintest::newRecord();
        plugintest::clearLog();
        EXPECT_EQ(-1, configureWith(r.config, dev.get()));
        EXPECT_EQ(nullptr, dev->device_name);
        std::vector<std::string> named;
        for (const std::string &line : plugintest::logLines()) {
            if (line.find(head) != std::string::npos) named.push_back(line.substr(line.find(head)));
        }
        // Comparing whole vectors also fails if the head shows up on a second line.
        EXPECT_EQ(std::vector<std::string>{head + r.reason}, named);
    }
}

// Three distinct values, so reading any key into the wrong field would show.
TEST_F(PluginConfigureTest, IdAndVerificationTypesComeFromTheirOwnKeys) {
    std::string config = bvtest::editJson(plugintest::defaultConfig(), "driver_config/idtype", "3");
    config = bvtest::editJson(config, "driver_config/vertype", "1");
    config = bvtest::editJson(config, "driver_config/stotype", "2");
    Record dev = plugintest::newRecord();
    ASSERT_EQ(0, configureWith(config, dev.get()));
    EXPECT_EQ(3, dev->bioinfo.idtype);
    EXPECT_EQ(1, dev->bioinfo.vertype);
    EXPECT_EQ(2, dev->bioinfo.stotype);
}

// Known notification ids map to fixed texts, while 300, 0 and a null record give null, as do the
// status and result messages.
TEST_F(PluginConfigureTest, NotificationTextsOutsideAnEnrolment) {
    Record dev = plugintest::newRecord();
    plugintest::ConfigureFn configure = plugintest::configureEntry();
    ASSERT_NE(nullptr, configure);
    ASSERT_EQ(0, configure(dev.get(), plugintest::frameworkConfig()));
    EXPECT_EQ(nullptr, dev->ops_get_notify_mid_mesg(nullptr));
    const struct {
        int id;
        const char *text;
    } cases[] = {{1091, "正在打开设备"}, {1041, "请按压传感器"}, {1036, "按压过短，请稳定放置手指"},
                 {1043, "存储已满"}, {300, nullptr}, {0, nullptr}};
    for (const auto &c : cases) {
        bio_set_notify_abs_mid(dev.get(), c.id);
        const char *text = dev->ops_get_notify_mid_mesg(dev.get());
        if (c.text) {
            EXPECT_STREQ(c.text, text) << c.id;
        } else {
            EXPECT_EQ(nullptr, text) << c.id;
        }
    }
    EXPECT_EQ(nullptr, dev->ops_get_dev_status_mesg(dev.get()));
    EXPECT_EQ(nullptr, dev->ops_get_ops_result_mesg(dev.get()));
}

// ---- against the emulated module --------------------------------------------

class PluginDeviceTest : public ::testing::Test {
protected:
    // The module emulation needs the umockdev preload; each test then starts from a configured
    // record and an empty log, so countLog counts only that test's lines.
    void SetUp() override {
        std::string why;
        if (!plugintest::ready(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        testbed = bvemu::UsbTestbed::shared(&why);
        ASSERT_NE(nullptr, testbed) << why;
        plugintest::writeConfig(plugintest::defaultConfig());
        dev = plugintest::newRecord();
        plugintest::ConfigureFn configure = plugintest::configureEntry();
        ASSERT_NE(nullptr, configure);
        ASSERT_EQ(0, configure(dev.get(), plugintest::frameworkConfig()));
        plugintest::clearLog();
    }

    // Creates an emulated module with the build's vendor and the given product id on the shared
    // testbed.
    std::unique_ptr<bvemu::FingerModule> plug(const std::string &name = "module", uint16_t pid = 0x8050) {
        bvemu::ModuleConfig config;
        config.name = name;
        config.vendorId = kVendor;
        config.productId = pid;
        std::string error;
        auto module = bvemu::FingerModule::create(*testbed, config, &error);
        // ASSERT cannot be used in a function that returns a value, so a failed create is recorded
        // with EXPECT and the null goes back for the caller to assert.
        EXPECT_NE(nullptr, module) << error;
        return module;
    }

    bvemu::UsbTestbed *testbed = nullptr;
    Record dev;
};

// Without a module discovery returns 0 and logs its return code; with one or two modules plugged
// it still returns 1.
TEST_F(PluginDeviceTest, DiscoverOffersOneModuleAtMost) {
    EXPECT_EQ(0, dev->ops_discover(dev.get()));
    EXPECT_EQ(1u, plugintest::countLog("leave function ops_discover, return code 0x80000011"));

    auto first = plug("first", 0x8050);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, dev->ops_discover(dev.get()));
    auto second = plug("second", 0x8051);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(1, dev->ops_discover(dev.get()));
}

// Open connects and reports 100; close keeps the connection, so a second open reuses the same
// private data and logs that it was already connected.
TEST_F(PluginDeviceTest, OpenConnectsAndASecondOpenKeepsTheLiveConnection) {
    auto module = plug();
    ASSERT_NE(nullptr, module);
    ASSERT_EQ(0, dev->ops_open(dev.get()));
    EXPECT_NE(nullptr, dev->dev_priv);
    EXPECT_EQ(0, bio_get_dev_status(dev.get()) % 100);  // idle, in the framework's relative terms
    EXPECT_EQ(100, bio_get_ops_result(dev.get()));
    EXPECT_EQ(100, bio_get_notify_mid(dev.get()));
    EXPECT_EQ(1u, plugintest::countLog("already_connected = 0"));
    void *first = dev->dev_priv;

    // Close returns the status to idle but does not drop dev_priv, which the reopen below
    // compares.
    dev->ops_close(dev.get());
    EXPECT_EQ(0, bio_get_dev_status(dev.get()) % 100);
    plugintest::clearLog();
    ASSERT_EQ(0, dev->ops_open(dev.get()));
    EXPECT_EQ(first, dev->dev_priv);
    EXPECT_EQ(1u, plugintest::countLog("already_connected = 1"));
    EXPECT_EQ(0u, plugintest::countLog("not connected yet"));
}

// With nothing plugged, open returns -1, reports 101 in result and notification, and leaves no
// private data.
TEST_F(PluginDeviceTest, OpenWithoutAModuleFailsWith101) {
    EXPECT_EQ(-1, dev->ops_open(dev.get()));
    EXPECT_EQ(0, bio_get_dev_status(dev.get()) % 100);
    EXPECT_EQ(101, bio_get_ops_result(dev.get()));
    EXPECT_EQ(101, bio_get_notify_mid(dev.get()));
    EXPECT_EQ(nullptr, dev->dev_priv);
}

// The module is removed and detached after a successful open; the next open fails and drops the
// private data instead of keeping the released one.
TEST_F(PluginDeviceTest, AFailedOpenAfterAnUnplugDropsTheReleasedDevice) {
    auto module = plug();
    ASSERT_NE(nullptr, module);
    ASSERT_EQ(0, dev->ops_open(dev.get()));
    module.reset();
    dev->ops_detach(dev.get());
    EXPECT_EQ(-1, dev->ops_open(dev.get()));
    EXPECT_EQ(nullptr, dev->dev_priv);
    // Hot-plug reports on the record stay harmless.
    dev->ops_detach(dev.get());
    dev->ops_attach(dev.get());
}

}  // namespace
