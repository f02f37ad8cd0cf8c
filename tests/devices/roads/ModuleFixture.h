// A device connected to the emulated module through the whole stack
// (facade, transport, libusb, umockdev), with the callbacks of a loop
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bvbio_paths.h"
#include "devices/DeviceManager.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/TempRoot.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/LogCapture.h"

namespace roadstest {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

template <typename Done>
bool waitUntil(Done done, milliseconds limit = milliseconds(5000)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// Runs a loop on its own thread. A loop that has not ended by itself within
// the deadline is ended by `unblock` (faults cleared, a finger pressed, a
// stop), so that a fault cannot hang the suite; endedByItself tells which.
struct GuardedRun {
    std::atomic<bool> done{false};
    uint32_t rc = 0xFFFFFFFF;
    bool endedByItself = false;

    template <typename Run, typename Unblock>
    void operator()(Run run, Unblock unblock, milliseconds deadline = milliseconds(60000)) {
        std::thread loop([&] {
            rc = run();
            done = true;
        });
        endedByItself = waitUntil([&] { return done.load(); }, deadline);
        if (!endedByItself) unblock();
        loop.join();
    }
};

inline size_t countLines(const std::string &text) {
    size_t n = 0;
    for (const auto &line : bvtest::LogCapture::lines()) n += line.text.find(text) != std::string::npos;
    return n;
}

// Module commands the tests look for.
constexpr int kCmdVerifyList = 0x33;
constexpr int kCmdEnroll = 0x31;
constexpr int kCmdPoll = 0xF1;
constexpr int kCmdAbort = 0xF2;
constexpr int kCmdLedOff = 0xF4;

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        const std::string config = bvtest::readWhole(std::string(BV_TEST_BINARY_DIR) + "/data/brintavel-k730r.json");
        ASSERT_FALSE(config.empty());
        root.write(bvbio::paths::kConfigFile, config);
        ASSERT_EQ(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
        bvtest::LogCapture::clear();
    }
    void TearDown() override {
        // The driver's own account of a failure.
        if (HasFailure()) {
            const auto lines = bvtest::LogCapture::lines();
            const size_t from = lines.size() > 80 ? lines.size() - 80 : 0;
            for (size_t i = from; i < lines.size(); ++i) std::cerr << "  | " << lines[i].text << "\n";
        }
        DeviceManager::getInstance()->disconnect();
        module.reset();
        (void)ConfigManager::getInstance()->loadConfig(1);
    }

    // Plugs a module and connects the device, with index records, the range
    // [start, start + total) and LED control as given.
    void connect(const bvemu::ModuleConfig &base = bvemu::ModuleConfig(), uint64_t start = 0, uint64_t total = 10,
                 bool ledControl = false) {
        std::string error;
        bvemu::ModuleConfig config = base;
        config.vendorId = BV_USB_VENDOR_ID;
        config.productId = 0x8050;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        unsigned char already = 0;
        ASSERT_EQ(COSAPI_OK, DeviceManager::getInstance()->getDevice(&device, already));
        ASSERT_NE(nullptr, device);
        fingerDevFeature feature = device->getDevFeature();
        feature.m_fpdata_type = FP_DATA_INDEX;
        feature.m_start_enroll_id = start;
        feature.m_max_total_record_count = total;
        feature.m_support_led_control = ledControl ? 1 : 0;
        device->setDevFeature(feature);
        module->clearCommandLog();
        bvtest::LogCapture::clear();
    }

    void push(const std::vector<std::string> &events) {
        for (const std::string &text : events) {
            bvemu::FingerEvent event;
            ASSERT_TRUE(bvemu::FingerEvent::parse(text, &event)) << text;
            module->pushFinger(event);
        }
    }
    void fault(const std::string &text) {
        bvemu::Fault f;
        std::string error;
        ASSERT_TRUE(bvemu::Fault::parse(text, &f, &error)) << error;
        module->injectFault(f);
    }
    size_t commandsSeen(int command) const {
        size_t n = 0;
        for (const auto &record : module->commandLog()) n += record.command == command;
        return n;
    }

    bvtest::TempRoot root;
    bvemu::UsbTestbed *testbed = nullptr;
    std::unique_ptr<bvemu::FingerModule> module;
    FingerDevice *device = nullptr;
};

}  // namespace roadstest
