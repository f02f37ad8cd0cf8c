// The plug-in's firmware step at discovery and open: the plug-in of a build
// without an image folder carries no firmware, so even with the update
// switched on it never sends a module anything of its own, and opens it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/deviceConfig/JsonEdit.h"
#include "driver/PluginHarness.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

TEST(PluginFirmware, DiscoveryWithoutImagesLeavesABehindModuleAlone) {
    std::string why;
    if (!plugintest::ready(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&why);
    ASSERT_NE(nullptr, testbed) << why;

    std::string config = plugintest::defaultConfig();
    config = bvtest::editJson(config, "support_cos_types/0/update_firmware_valid", "1");
    config = bvtest::editJson(config, "support_cos_types/0/update_fw_name", "\"bld_3072\"");
    plugintest::writeConfig(config);
    plugintest::Record dev = plugintest::newRecord();
    plugintest::ConfigureFn configure = plugintest::configureEntry(true);
    ASSERT_NE(nullptr, configure);
    ASSERT_EQ(0, configure(dev.get(), plugintest::frameworkConfig()));

    bvemu::ModuleConfig moduleConfig;
    moduleConfig.name = "behind";
    moduleConfig.vendorId = BV_USB_VENDOR_ID;
    moduleConfig.productId = 0x8050;
    moduleConfig.version = "V3.0.69_01|";
    std::string error;
    std::unique_ptr<bvemu::FingerModule> module = bvemu::FingerModule::create(*testbed, moduleConfig, &error);
    ASSERT_NE(nullptr, module) << error;

    plugintest::clearLog();
    EXPECT_EQ(1, dev->ops_discover(dev.get()));
    EXPECT_EQ(1u, plugintest::countLog("firmware config not found, need bld_3072"));
    EXPECT_TRUE(module->commandLog().empty());
    EXPECT_EQ(0, module->withState([](bvemu::ModuleState &s) { return s.firmware.toLoaderVersion; }));

    // A firmware the plug-in does not carry is nothing to update: the module
    // opens as it is.
    EXPECT_EQ(0, dev->ops_open(dev.get()));
    EXPECT_EQ(100, bio_get_ops_result(dev.get()));
    EXPECT_EQ(0, module->withState([](bvemu::ModuleState &s) { return s.firmware.toLoaderVersion; }));

    dev.reset();
    plugintest::writeConfig(plugintest::defaultConfig());
}

}  // namespace
