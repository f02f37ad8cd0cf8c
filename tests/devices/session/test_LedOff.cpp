// The LED-off after a cancelled verification, as the device arms it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "SessionFixtures.h"
#include "devices/LedOffThread.h"
#include "support/Wait.h"

namespace sessiontest {
namespace {

class LedOff : public ScriptedDeviceTest {
protected:
    void withLedControl(bool on) {
        fingerDevFeature feature = device->getDevFeature();
        feature.m_support_led_control = on ? 1 : 0;
        device->setDevFeature(feature);
    }
    size_t ledOffCount() {
        std::lock_guard<std::mutex> lock(state->lock);
        return state->ledOff.size();
    }
};

TEST_F(LedOff, ACancelledVerificationTurnsTheLedOffHalfASecondLater) {
    withLedControl(true);
    const auto armed = Clock::now();
    ASSERT_TRUE(device->turnOffLedAfter(COSAPI_DEV_OP_CANCEL));
    ASSERT_TRUE(eventually([&] { return ledOffCount() == 1; }, "the LED-off"));
    {
        std::lock_guard<std::mutex> lock(state->lock);
        EXPECT_GE(state->ledOff.front() - armed, LedOffThread::kDefaultDelay);
    }
    EXPECT_EQ(1u, countLines("start turn off red led thread"));
    EXPECT_EQ(1u, countLines("catpure not started, turn off red led"));
}

TEST_F(LedOff, ACaptureStartedMeanwhileKeepsTheLed) {
    withLedControl(true);
    auto decided = [&] {
        return countLines("capture started, no need to turn off red led") +
               countLines("catpure not started, turn off red led");
    };
    ASSERT_TRUE(bvtest::inTime(
        LedOffThread::kDefaultDelay,
        [&] {
            ASSERT_TRUE(device->turnOffLedAfter(COSAPI_DEV_OP_CANCEL));
            device->captureStarted();
        },
        [&] {
            ASSERT_TRUE(eventually([&] { return decided() == 1; }, "the late attempt's LED-off to be decided"));
            device->captureEnded();
            bvtest::LogCapture::clear();
            std::lock_guard<std::mutex> lock(state->lock);
            state->ledOff.clear();
        }));
    ASSERT_TRUE(eventually([&] { return decided() == 1; }, "the LED-off to be decided"));
    EXPECT_EQ(1u, countLines("capture started, no need to turn off red led"));
    EXPECT_EQ(0u, ledOffCount());
}

TEST_F(LedOff, OnlyACancelWithLedControlArmsIt) {
    struct Case {
        bool ledControl;
        uint32_t result;
    } cases[] = {
        {false, COSAPI_DEV_OP_CANCEL},
        {true, COSAPI_OK},
        {true, COSAPI_DEV_TIMEOUT},
    };
    for (const Case &c : cases) {
        withLedControl(c.ledControl);
        EXPECT_FALSE(device->turnOffLedAfter(c.result)) << c.ledControl << " " << c.result;
    }
    // Nothing was armed, so nothing can come later.
    EXPECT_EQ(0u, countLines("start turn off red led thread"));
    EXPECT_EQ(0u, ledOffCount());
}

// The device does not wait for a pending LED-off when it goes away: the
// LED-off is dropped before its time comes (it never looks at the capture
// flag, let alone sends), and nothing is sent over a connection that no
// longer exists.
TEST_F(LedOff, ADeviceDestroyedWhileItIsPendingSendsNothing) {
    withLedControl(true);
    const auto armed = Clock::now();
    ASSERT_TRUE(device->turnOffLedAfter(COSAPI_DEV_OP_CANCEL));
    device.reset();
    EXPECT_EQ(0u, countLines("catpure not started, turn off red led"));
    EXPECT_EQ(0u, countLines("capture started, no need to turn off red led"));
    // Past the time the LED-off was due: nothing shows an LED-off that was
    // dropped, only one that was not.
    std::this_thread::sleep_until(armed + 2 * LedOffThread::kDefaultDelay);
    EXPECT_EQ(0u, ledOffCount());
    EXPECT_EQ(0u, countLines("catpure not started, turn off red led"));
}

// The LED-off command holds none of the device's state: a poll (which reads
// the connection) or the capture flag is not held up while it is in flight,
// and the connection stays open under it until it is done.
TEST_F(LedOff, TheCommandInFlightHoldsUpNoPollAndKeepsItsConnection) {
    withLedControl(true);
    {
        std::lock_guard<std::mutex> lock(state->lock);
        state->holdLed = true;
    }
    ASSERT_TRUE(device->turnOffLedAfter(COSAPI_DEV_OP_CANCEL));
    const auto inFlight = eventually(
        [&] {
            std::lock_guard<std::mutex> lock(state->lock);
            return state->ledInFlight;
        },
        "the LED command to be in flight");
    // Asked on another thread, so that a device holding its state lock across
    // the command cannot hang the test.
    auto polled = std::async(std::launch::async, [&] {
        return device->cosContext() != nullptr && !device->isCaptureStarted();
    });
    const bool answered = polled.wait_for(kWaitDeadline) == std::future_status::ready;
    auto closed = std::async(std::launch::async, [&] { return device->disconnect(); });
    const bool closedEarly = closed.wait_for(milliseconds(200)) == std::future_status::ready;
    state->releaseLed();
    ASSERT_TRUE(inFlight);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(polled.get());
    EXPECT_FALSE(closedEarly);
    EXPECT_EQ(COSAPI_OK, closed.get());
    EXPECT_EQ(1u, ledOffCount());
}

TEST_F(LedOff, ADisconnectedDeviceSendsNothing) {
    withLedControl(true);
    ASSERT_TRUE(device->turnOffLedAfter(COSAPI_DEV_OP_CANCEL));
    device->disconnect();
    ASSERT_TRUE(eventually([&] { return countLines("catpure not started, turn off red led") == 1; },
                           "the LED-off to find no capture"));
    EXPECT_EQ(0u, ledOffCount());
}

}  // namespace
}  // namespace sessiontest
