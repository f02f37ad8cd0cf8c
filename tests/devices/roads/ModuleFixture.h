// A device connected to the emulated module through the whole stack
// (facade, transport, libusb, umockdev), with the callbacks of a loop
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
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
#include "support/Wait.h"

namespace roadstest {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using bvtest::eventually;
using bvtest::kWaitDeadline;

// Runs a loop on its own thread. A loop still running when the test is done
// with it (an assertion returned early, or the loop never ended by itself) is
// ended by `unblock` (faults cleared, a finger pressed, a stop) and joined, so
// a fault hangs neither the test nor the program.
class LoopThread {
public:
    template <typename Run>
    LoopThread(Run run, std::function<void()> unblock) : m_unblock(std::move(unblock)) {
        m_thread = std::thread([this, run]() mutable {
            m_rc = run();
            m_done = true;
        });
    }
    ~LoopThread() { (void)finish(); }
    LoopThread(const LoopThread &) = delete;
    LoopThread &operator=(const LoopThread &) = delete;

    // Waits until the loop has ended by itself.
    ::testing::AssertionResult ended(milliseconds deadline = kWaitDeadline) const {
        return eventually([this] { return m_done.load(); }, "the loop to end by itself", deadline);
    }
    // Unblocks the loop unless it has ended, joins it and returns its result.
    uint32_t finish() {
        if (m_thread.joinable()) {
            if (!m_done) m_unblock();
            m_thread.join();
        }
        return m_rc;
    }

private:
    std::function<void()> m_unblock;
    std::atomic<bool> m_done{false};
    uint32_t m_rc = 0xFFFFFFFF;
    std::thread m_thread;  // last: started once the fields it writes exist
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
