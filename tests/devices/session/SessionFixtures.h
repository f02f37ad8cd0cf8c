// Helpers of the device-session tests: a stand-in for an enrol or verify loop
// running on its own thread, and a device over a scripted connection.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeConnection.h"
#include "devices/FingerDevice.h"
#include "devices/PowerMonitor.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace sessiontest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline _COSAPI_ENUM_ELEMENT elementNamed(const std::string &name, _COSAPI_COSTYPE cosType = 198) {
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = cosType;
    std::snprintf(e.devName, sizeof(e.devName), "%s", name.c_str());
    return e;
}

using bvtest::eventually;
using bvtest::kWaitDeadline;

// What a loop does between two polls of the module: holds the device's four
// mutexes for its whole run and asks loop_condition() after every poll. It
// ends when loop_condition() says so or when finish() is called; a loop still
// running when the object goes (a test that returned early) is finished then.
class RunningLoop {
public:
    explicit RunningLoop(FingerDevice &device, bool markVerify = false) : m_device(device) {
        m_thread = std::thread([this, markVerify] { run(markVerify); });
        EXPECT_TRUE(eventually([this] { return m_holding.load(); }, "the loop to take its mutexes"));
    }
    ~RunningLoop() { finish(); }

    // Asks the loop to end after its current poll (or at its gate), and waits for it.
    void finish() {
        m_finish = true;
        m_gate.open();
        join();
    }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Holds the loop, with its mutexes, before its next loop_condition()
    // until open() is called; once open, the gate stays open.
    void hold() { m_hold = true; }
    void open() { m_gate.open(); }
    // Waits until the loop is held at the gate.
    ::testing::AssertionResult reachedGate() const { return m_gate.reached(); }

    size_t calls() const { return m_calls.load(); }
    // The codes loop_condition() returned, in order.
    std::vector<uint32_t> codes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_codes;
    }
    bool ended() const { return m_ended.load(); }
    Clock::time_point releasedAt() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_releasedAt;
    }

private:
    void run(bool markVerify) {
        {
            FingerDevice::LoopLocks locks(m_device);
            if (markVerify) m_device.setOPVerify(true);
            m_holding = true;
            while (!m_finish) {
                if (m_hold) {
                    EXPECT_TRUE(m_gate.pass()) << "the loop was held at its gate past the deadline";
                }
                if (m_finish) break;
                bool keepGoing = true;
                const uint32_t rc = m_device.loop_condition(keepGoing);
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_codes.push_back(rc);
                }
                m_calls.fetch_add(1);
                if (!keepGoing) break;
                std::this_thread::sleep_for(milliseconds(2));  // one poll of the module
            }
            if (markVerify) m_device.setOPVerify(false);
            // Winding down after the last poll takes a while; a stop must wait for it.
            std::this_thread::sleep_for(milliseconds(30));
            std::lock_guard<std::mutex> lock(m_lock);
            m_releasedAt = Clock::now();
            m_ended = true;  // set before the mutexes go, so whoever waited on them sees it
        }
    }

    FingerDevice &m_device;
    std::thread m_thread;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_finish{false};
    std::atomic<bool> m_hold{false};
    bvtest::Gate m_gate;
    std::atomic<bool> m_ended{false};
    std::atomic<size_t> m_calls{0};
    std::mutex m_lock;
    std::vector<uint32_t> m_codes;
    Clock::time_point m_releasedAt{};
};

// Restores the process-wide sleeping flag when a test ends.
class SleepingFlag {
public:
    SleepingFlag() = default;
    ~SleepingFlag() { PowerMonitor::setSystemSleepingForTesting(false); }
    void set(bool sleeping) { PowerMonitor::setSystemSleepingForTesting(sleeping); }
};

// A device over a scripted connection, with index records from 0 up.
class ScriptedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        bvtest::LogCapture::clear();
        state = std::make_shared<FakeState>();
        element = elementNamed("scripted-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        device = std::make_unique<FingerDevice>(&element);
        device->adoptConnectionForTesting(fakeConnection(state), nullptr);
        fingerDevFeature feature{};
        feature.m_fpdata_type = FP_DATA_INDEX;
        feature.m_max_total_record_count = 50;
        device->setDevFeature(feature);
    }
    void TearDown() override { device.reset(); }

    size_t countLines(const std::string &text) const {
        size_t n = 0;
        for (const auto &line : bvtest::LogCapture::lines()) n += line.text.find(text) != std::string::npos;
        return n;
    }
    // Position of the first line containing `text`, or -1.
    long firstLine(const std::string &text) const {
        const auto lines = bvtest::LogCapture::lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].text.find(text) != std::string::npos) return static_cast<long>(i);
        }
        return -1;
    }

    std::shared_ptr<FakeState> state;
    _COSAPI_ENUM_ELEMENT element{};
    std::unique_ptr<FingerDevice> device;
    SleepingFlag sleeping;
};

}  // namespace sessiontest
