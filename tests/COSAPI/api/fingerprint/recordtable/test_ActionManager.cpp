// The delayed-action scheduler: the last scheduled action wins, cancelled
// actions never run, and an owner that cancels its actions is never called
// afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "COSAPI/api/fingerprint/ActionManager.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;
using bvtest::kWaitDeadline;

// Counts calls and lets a test wait for the first one.
class Probe {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_calls;
            m_called.notify_all();
        };
    }
    bool waitCalled(std::chrono::milliseconds timeout = kWaitDeadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_called.wait_for(lock, timeout, [&] { return m_calls > 0; });
    }
    int calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_called;
    int m_calls = 0;
};

class ActionManagerTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(manager().waitIdle(kWaitDeadline)) << "workers left running"; }
    static ActionManager &manager() { return ActionManager::instance(); }
};

TEST_F(ActionManagerTest, OnlyTypesOneAndTwoAreTakenAndARefusedTypeCancelsNothing) {
    Probe pending;
    unsigned int id = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_START, 10, pending.callback(), id));
    for (uint32_t type : {0u, 3u}) {
        Probe refused;
        unsigned int other = 77;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, manager().start_new_action(static_cast<ActionManager::ActionType>(type), 10,
                                                                 refused.callback(), other))
            << type;
        EXPECT_EQ(77u, other);
        EXPECT_EQ(0, refused.calls());
    }
    EXPECT_TRUE(pending.waitCalled()) << "the earlier action was cancelled by a refused one";
}

TEST_F(ActionManagerTest, TheLastScheduledActionWins) {
    Probe start, stop;
    unsigned int first = 0, second = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_START, 10, start.callback(), first));
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, stop.callback(), second));
    EXPECT_TRUE(stop.waitCalled());
    ASSERT_TRUE(manager().waitIdle(kWaitDeadline));
    EXPECT_EQ(0, start.calls());
    EXPECT_EQ(1, stop.calls());
}

TEST_F(ActionManagerTest, ALongDelayedActionIsReplacedAndItsWorkerEndsWithoutWaitingForItsDeadline) {
    Probe stop, start;
    unsigned int id = 0;
    // Due long after the generous wait for idleness below: a worker sleeping on
    // to it cannot pass for one that ended.
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 30000, stop.callback(), id));
    // Most likely its worker sleeps towards the deadline by now; one that has
    // not started yet must end at its first look just the same.
    std::this_thread::sleep_for(300ms);
    const auto scheduled = std::chrono::steady_clock::now();
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_START, 10, start.callback(), id));
    ASSERT_TRUE(start.waitCalled());
    // The deadline is checked in steps: a 10 ms action runs at the first step.
    EXPECT_GE(std::chrono::steady_clock::now() - scheduled, ActionManager::kStep - 20ms);
    EXPECT_TRUE(manager().waitIdle(kWaitDeadline)) << "the cancelled worker slept on to its deadline";
    EXPECT_EQ(0, stop.calls());
}

TEST_F(ActionManagerTest, AnEmptyCallbackEndsItsWorker) {
    unsigned int id = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, nullptr, id));
    EXPECT_TRUE(manager().waitIdle(kWaitDeadline));
    EXPECT_EQ(0u, manager().running());
}

TEST_F(ActionManagerTest, ACallbackMaySchedule) {
    Probe next;
    unsigned int id = 0;
    auto scheduleNext = [&] {
        unsigned int inner = 0;
        manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, next.callback(), inner);
    };
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_START, 10, scheduleNext, id));
    EXPECT_TRUE(next.waitCalled());
}

TEST_F(ActionManagerTest, CancellingAnOwnerWaitsForItsRunningCallbackAndDropsItsPendingOne) {
    int owner = 0;
    // The callback stays at the gate until the test opens it; the gate outlives
    // a test that returns early.
    auto running = std::make_shared<bvtest::Gate>();
    struct OpenOnExit {
        std::shared_ptr<bvtest::Gate> gate;
        ~OpenOnExit() { gate->open(); }
    } openOnExit{running};
    unsigned int id = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(
                             ActionManager::ACTION_LED_START, 10, [running] { EXPECT_TRUE(running->pass()); }, id,
                             &owner));
    ASSERT_TRUE(running->reached());

    std::atomic<bool> returned{false};
    std::thread canceller([&] {
        ActionManager::instance().cancel_actions(&owner);
        returned = true;
    });
    // A while in which a cancel that did not wait would return: nothing shows
    // one that waits.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "cancel_actions returned while the owner's callback still ran";
    running->open();
    canceller.join();
    EXPECT_TRUE(returned);

    // A pending action of the owner never runs once it is cancelled; another
    // owner's action is left alone.
    Probe mine, theirs;
    int other = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, mine.callback(), id, &owner));
    manager().cancel_actions(&other);
    manager().cancel_actions(&owner);
    ASSERT_TRUE(manager().waitIdle(kWaitDeadline));
    EXPECT_EQ(0, mine.calls());
    ASSERT_EQ(COSAPI_OK,
              manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, theirs.callback(), id, &other));
    manager().cancel_actions(&owner);
    EXPECT_TRUE(theirs.waitCalled());
}

TEST_F(ActionManagerTest, AnOwnerMayCancelFromItsOwnCallback) {
    int owner = 0;
    Probe done;
    unsigned int id = 0;
    auto callback = [&] {
        ActionManager::instance().cancel_actions(&owner);
        done.callback()();
    };
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, callback, id, &owner));
    EXPECT_TRUE(done.waitCalled());
}

}  // namespace
