// Delayed actions: one callback run once, a moment after it was scheduled, on a
// worker thread of its own, so that the caller never waits for it.
//
// Scheduling a new action cancels every action still pending, so the last
// scheduled action wins: the record-table modules schedule an LED start when
// an operation starts and an LED stop when it fails or ends, and only the last
// of them runs.
//
// Timing: a worker checks its deadline every 200 ms, so an action due in 10 ms
// runs after about 200 ms and one due in 3000 ms after about 3000 ms. A
// cancelled worker ends at its next check without calling anything.
//
// Owners: an action may name the object it belongs to. cancel_actions(owner)
// cancels that object's pending actions and waits until none of its callbacks
// runs any more, so an object whose callbacks are bound to it calls it before
// it goes away and no callback ever reaches a destroyed object.
//
// There is one manager per process (instance()), created on first use and
// never destroyed. All methods are thread-safe; callbacks run without the
// manager's lock held and may schedule new actions.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

class ActionManager {
public:
    // Kind of an action. The scheduler treats both alike.
    enum ActionType : uint32_t {
        ACTION_LED_START = 1,
        ACTION_LED_STOP = 2,
    };

    // Interval at which a worker checks its deadline.
    static constexpr std::chrono::milliseconds kStep{200};

    // One scheduled action, shared by the map of pending actions and its worker.
    struct ActionContext {
        ActionType type = ACTION_LED_START;
        bool stop = false;  // set when the action is cancelled; guarded by the manager's lock
        std::function<void()> callback;
        const void *owner = nullptr;
    };

    // The process's manager, created on first use.
    static ActionManager &instance();

    // Cancels every pending action, then schedules `callback` to run once
    // about `delay` milliseconds from now on a detached worker. `id` receives
    // the new action's id. COSAPI_ARGUMENTBAD (nothing cancelled or scheduled)
    // for a type other than ACTION_LED_START and ACTION_LED_STOP;
    // COSAPI_HOST_MEMORY when the worker cannot be started.
    uint32_t start_new_action(ActionType type, unsigned long delay, std::function<void()> callback, unsigned int &id,
                              const void *owner = nullptr);

    // Cancels the pending actions of `owner` and waits until no callback of
    // `owner` runs. Called from one of the owner's own callbacks, it does not
    // wait for that callback.
    void cancel_actions(const void *owner);

    // Number of workers that have not ended yet.
    size_t running() const;
    // Waits until every worker has ended; false when some still run after `timeout`.
    bool waitIdle(std::chrono::milliseconds timeout) const;

    ActionManager(const ActionManager &) = delete;
    ActionManager &operator=(const ActionManager &) = delete;

private:
    ActionManager();
    ~ActionManager() = default;

    void run(std::shared_ptr<ActionContext> context, unsigned long delay, unsigned int id);
    // Marks every pending action of `owner` (every one for null) cancelled
    // and removes it from the map. Needs the lock.
    void cancelLocked(const void *owner, bool all);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // Pending actions by id; holds the last scheduled action at most.
    std::map<unsigned int, std::shared_ptr<ActionContext>> m_actions;
    struct Worker {
        std::thread::id thread;  // not yet known until the worker starts
        const void *owner = nullptr;
    };
    // Workers not yet ended, by their action.
    std::map<const ActionContext *, Worker> m_running;
    std::minstd_rand m_ids;
};
