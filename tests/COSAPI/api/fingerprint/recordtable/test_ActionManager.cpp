// The delayed-action scheduler: the last scheduled action wins, cancelled
// actions never run, and an owner that cancels its actions is never called
// afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "COSAPI/api/fingerprint/ActionManager.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

using namespace std::chrono_literals;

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
    bool waitCalled(std::chrono::milliseconds timeout) {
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
    void TearDown() override { EXPECT_TRUE(manager().waitIdle(10s)) << "workers left running"; }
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
    EXPECT_TRUE(pending.waitCalled(10s)) << "the earlier action was cancelled by a refused one";
}

TEST_F(ActionManagerTest, TheLastScheduledActionWins) {
    Probe start, stop;
    unsigned int first = 0, second = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_START, 10, start.callback(), first));
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, stop.callback(), second));
    EXPECT_TRUE(stop.waitCalled(10s));
    ASSERT_TRUE(manager().waitIdle(10s));
    EXPECT_EQ(0, start.calls());
    EXPECT_EQ(1, stop.calls());
}

TEST_F(ActionManagerTest, ALongDelayedActionIsReplacedAndItsWorkerEndsWithoutWaitingForItsDeadline) {
    Probe stop, start;
    unsigned int id = 0;
    // Due long after the generous wait for idleness below: a worker sleeping on
    // to it cannot pass for one that ended.
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 30000, stop.callback(), id));
    std::this_thread::sleep_for(300ms);
    const auto scheduled = std::chrono::steady_clock::now();
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_START, 10, start.callback(), id));
    ASSERT_TRUE(start.waitCalled(10s));
    // The deadline is checked in steps: a 10 ms action runs at the first step.
    EXPECT_GE(std::chrono::steady_clock::now() - scheduled, ActionManager::kStep - 20ms);
    EXPECT_TRUE(manager().waitIdle(10s)) << "the cancelled worker slept on to its deadline";
    EXPECT_EQ(0, stop.calls());
}

TEST_F(ActionManagerTest, AnEmptyCallbackEndsItsWorker) {
    unsigned int id = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, nullptr, id));
    EXPECT_TRUE(manager().waitIdle(10s));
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
    EXPECT_TRUE(next.waitCalled(10s));
}

TEST_F(ActionManagerTest, CancellingAnOwnerWaitsForItsRunningCallbackAndDropsItsPendingOne) {
    int owner = 0;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    unsigned int id = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(
                             ActionManager::ACTION_LED_START, 10,
                             [&, released] {
                                 entered.set_value();
                                 released.wait();
                             },
                             id, &owner));
    entered.get_future().wait();

    std::atomic<bool> returned{false};
    std::thread canceller([&] {
        ActionManager::instance().cancel_actions(&owner);
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "cancel_actions returned while the owner's callback still ran";
    release.set_value();
    canceller.join();
    EXPECT_TRUE(returned);

    // A pending action of the owner never runs once it is cancelled; another
    // owner's action is left alone.
    Probe mine, theirs;
    int other = 0;
    ASSERT_EQ(COSAPI_OK, manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, mine.callback(), id, &owner));
    manager().cancel_actions(&other);
    manager().cancel_actions(&owner);
    ASSERT_TRUE(manager().waitIdle(10s));
    EXPECT_EQ(0, mine.calls());
    ASSERT_EQ(COSAPI_OK,
              manager().start_new_action(ActionManager::ACTION_LED_STOP, 10, theirs.callback(), id, &other));
    manager().cancel_actions(&owner);
    EXPECT_TRUE(theirs.waitCalled(10s));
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
    EXPECT_TRUE(done.waitCalled(10s));
}

}  // namespace
