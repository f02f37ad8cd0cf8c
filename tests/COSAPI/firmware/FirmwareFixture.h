// An emulated module reached through the facade, for the firmware tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"

namespace firmwaretest {

// Collects what a progress callback was called with.
struct Progress {
    std::vector<size_t> values;
    static void record(void *user, size_t percent) { static_cast<Progress *>(user)->values.push_back(percent); }
};

// An image whose bytes differ from their neighbours and from the padding.
inline std::vector<unsigned char> makeImage(size_t length) {
    std::vector<unsigned char> image(length);
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<unsigned char>((i * 7 + i / 251) % 251);
    return image;
}

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
    }

    void TearDown() override {
        if (context) COSAPI_DisConnect(context, nullptr);
        context = nullptr;
    }

    // A module that starts in `mode`; `tweak` may change its configuration.
    void plugModule(bvemu::ModuleMode mode, const std::function<void(bvemu::ModuleConfig &)> &tweak = {}) {
        bvemu::ModuleConfig config;
        config.name = "fw";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8050;
        config.mode = mode;
        // A busy machine may take a while to read the answer to a mode switch;
        // the module must not leave the bus under a host that is about to read it.
        config.firmware.answerWait = std::chrono::seconds(3);
        if (tweak) tweak(config);
        std::string error;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
    }

    // Connects the module as it is on the bus now under the COS type.
    uint32_t connect(_COSAPI_COSTYPE cosType) {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cosType;
        std::snprintf(element.devName, sizeof element.devName, "%s", module->deviceName().c_str());
        return COSAPI_Connect(&element, nullptr, &context);
    }

    // Closes the connection; the device may have left the bus meanwhile.
    void disconnect() {
        if (context) COSAPI_DisConnect(context, nullptr);
        context = nullptr;
    }

    // The commands of the log as (command, first data byte) pairs; -1 when there is no data.
    std::vector<std::pair<int, int>> commandsAndFirstBytes() const {
        std::vector<std::pair<int, int>> out;
        for (const auto &r : module->commandLog()) out.push_back({r.command, r.data.empty() ? -1 : r.data[0]});
        return out;
    }

    bvemu::UsbTestbed *testbed = nullptr;
    std::unique_ptr<bvemu::FingerModule> module;
    _COSAPIContext *context = nullptr;
};

// Waits for a mode switch: generous, as the switch waits for the host to read its answer.
constexpr std::chrono::milliseconds kModeWait{30000};

}  // namespace firmwaretest
