#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "devices/LedOffThread.h"
#include "support/LogCapture.h"
#include "support/PrivateBus.h"
#include "support/Wait.h"

namespace {

using bvtest::LogCapture;
using bvtest::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr const char kSentLog[] = "catpure not started, turn off red led";
constexpr const char kSkippedLog[] = "capture started, no need to turn off red led";

// The part of a device the LED thread sees: its capture flag (under the
// device's state lock, which its polls take too) and its LED-off command,
// which records when it came and whether the state lock was free meanwhile.
struct FakeDevice {
    std::mutex lock;
    bool captureStarted = false;  // under lock
    std::atomic<int> ledOffs{0};
    std::atomic<bool> lockFreeDuringSend{false};
    Clock::time_point sentAt;

    std::unique_ptr<LedOffThread> makeThread(std::chrono::milliseconds delay) {
        return std::make_unique<LedOffThread>(
            [this] {
                std::lock_guard<std::mutex> guard(lock);
                return captureStarted;
            },
            [this] {
                // A poll on another thread is not held up while the command goes out.
                lockFreeDuringSend = std::async(std::launch::async, [this] {
                                         const bool got = lock.try_lock();
                                         if (got) lock.unlock();
                                         return got;
                                     }).get();
                sentAt = Clock::now();
                ++ledOffs;
            },
            delay);
    }
    void startCapture() {
        std::lock_guard<std::mutex> guard(lock);
        captureStarted = true;
    }
    // After a run of steps that came too late: what the LED thread did is undone.
    void forget() {
        {
            std::lock_guard<std::mutex> guard(lock);
            captureStarted = false;
        }
        ledOffs = 0;
        LogCapture::clear();
    }
};

// The delay of the tests whose steps must come before the LED-off.
constexpr std::chrono::milliseconds kShortDelay{1000};

class LedOffThreadTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::clear(); }
    FakeDevice device;
};

TEST_F(LedOffThreadTest, TheLedGoesOffOnceAfterTheDelayWithTheDeviceLockFree) {
    auto thread = device.makeThread(LedOffThread::kDefaultDelay);
    const Clock::time_point started = Clock::now();
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return device.ledOffs.load() == 1; }));
    EXPECT_GE(device.sentAt - started, LedOffThread::kDefaultDelay);
    EXPECT_TRUE(device.lockFreeDuringSend);
    EXPECT_TRUE(LogCapture::contains(kSentLog));
    thread.reset();
    EXPECT_EQ(1, device.ledOffs.load());
}

TEST_F(LedOffThreadTest, ACaptureStartedMeanwhileKeepsTheLedOn) {
    auto thread = device.makeThread(kShortDelay);
    ASSERT_TRUE(bvtest::inTime(
        kShortDelay,
        [&] {
            thread->start();
            device.startCapture();
        },
        [&] {
            thread->cancel();
            device.forget();
        }));
    ASSERT_TRUE(waitUntil([] { return LogCapture::contains(kSkippedLog); }));
    thread.reset();
    EXPECT_EQ(0, device.ledOffs.load());
    EXPECT_FALSE(LogCapture::contains(kSentLog));
}

TEST_F(LedOffThreadTest, TheThreadDoesNotOutliveItsDevice) {
    // Destroyed (with the device) long before the delay: no command, no wait for the delay.
    auto thread = device.makeThread(std::chrono::hours(1));
    thread->start();
    thread.reset();
    EXPECT_EQ(0, device.ledOffs.load());

    // Cancelled explicitly, then armed again: only the second one fires.
    thread = device.makeThread(kShortDelay);
    ASSERT_TRUE(bvtest::inTime(
        kShortDelay,
        [&] {
            thread->start();
            thread->cancel();
        },
        [&] { device.forget(); }));
    EXPECT_EQ(0, device.ledOffs.load());
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return device.ledOffs.load() == 1; }));
}

TEST_F(LedOffThreadTest, ArmingAgainRestartsTheDelayAndSendsOnce) {
    auto thread = device.makeThread(kShortDelay);
    Clock::time_point rearmed;
    ASSERT_TRUE(bvtest::inTime(
        kShortDelay,
        [&] {
            thread->start();
            rearmed = Clock::now();
            thread->start();
        },
        [&] {
            thread->cancel();
            device.forget();
        }));
    ASSERT_TRUE(waitUntil([&] { return device.ledOffs.load() == 1; }));
    EXPECT_GE(device.sentAt - rearmed, kShortDelay);
    thread.reset();
    EXPECT_EQ(1, device.ledOffs.load());
    EXPECT_EQ(1u, [] {
        size_t n = 0;
        for (const auto &l : LogCapture::lines()) n += l.text.find(kSentLog) != std::string::npos;
        return n;
    }());
}

}  // namespace
