/*
 * Runs each scheduled callback once on its own detached worker thread after a delay. The manager
 * keeps the pending action by id in m_actions and every live worker in m_running, and one mutex
 * and condition variable guard both. start_new_action cancels what is pending, registers a worker
 * and starts it. run polls its deadline and calls the callback only if its action is still the
 * pending one. cancel_actions and waitIdle block on the condition variable until the relevant
 * workers have removed themselves from m_running.
 */
#include "COSAPI/api/fingerprint/ActionManager.h"

#include <ctime>
#include <new>
#include <system_error>

#include "COSAPI/transport/COSReturnCode.h"

// The manager is leaked deliberately, so a worker still running at exit never touches a destroyed
// mutex.
ActionManager &ActionManager::instance() {
    // Never destroyed: detached workers may still be ending when the process exits.
    static ActionManager *const m_instance = new ActionManager();
    return *m_instance;
}

// Ids come from a generator seeded with the current time, so ids vary between runs.
ActionManager::ActionManager() : m_ids(static_cast<std::minstd_rand::result_type>(std::time(nullptr))) {}

uint32_t ActionManager::start_new_action(ActionType type, unsigned long delay, std::function<void()> callback,
                                         unsigned int &id, const void *owner) {
    if (type != ACTION_LED_START && type != ACTION_LED_STOP) return COSAPI_ARGUMENTBAD;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cancels every pending action, whatever its owner, before scheduling the new one.
        cancelLocked(nullptr, true);
        unsigned int newId;
        do {
            newId = static_cast<unsigned int>(m_ids());
        } while (m_actions.count(newId) != 0);

        auto context = std::make_shared<ActionContext>();
        context->type = type;
        context->callback = std::move(callback);
        context->owner = owner;
        // The worker is registered before its thread exists, so running, waitIdle and
        // cancel_actions already count it. Its thread id stays default until run records it.
        m_running[context.get()] = Worker{std::thread::id(), owner};
        try {
            // The thread holds its own shared_ptr to the context, so the context outlives its
            // removal from m_actions.
            std::thread(&ActionManager::run, this, context, delay, newId).detach();
        } catch (const std::system_error &) {
            // Unregisters the worker that never started and wakes any waiter counting workers.
            m_running.erase(context.get());
            m_changed.notify_all();
            return COSAPI_HOST_MEMORY;
        }
        // The action becomes pending only once its thread has started.
        m_actions[newId] = std::move(context);
        id = newId;
        return COSAPI_OK;
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}

void ActionManager::cancelLocked(const void *owner, bool all) {
    for (auto it = m_actions.begin(); it != m_actions.end();) {
        if (all || it->second->owner == owner) {
            it->second->stop = true;
            it = m_actions.erase(it);
        } else {
            ++it;
        }
    }
    m_changed.notify_all();
}

void ActionManager::cancel_actions(const void *owner) {
    std::unique_lock<std::mutex> lock(m_mutex);
    cancelLocked(owner, false);
    const std::thread::id self = std::this_thread::get_id();
    // Waits for every worker of owner except the calling thread, so a callback cancelling its own
    // owner does not wait on itself. A worker whose thread id is not yet recorded is waited for.
    m_changed.wait(lock, [&] {
        for (const auto &worker : m_running) {
            if (worker.second.owner == owner && worker.second.thread != self) return false;
        }
        return true;
    });
}

size_t ActionManager::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running.size();
}

bool ActionManager::waitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_running.empty(); });
}

void ActionManager::run(std::shared_ptr<ActionContext> context, unsigned long delay, unsigned int id) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto self = m_running.find(context.get());
    if (self != m_running.end()) self->second.thread = std::this_thread::get_id();
    // Waits in kStep slices. For example, a delay of 10 ms is first checked after one 200 ms
    // slice, and only then found due.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    bool due = false;
    while (!context->stop) {
        // Wakes early and leaves at once when the action has been cancelled.
        if (m_changed.wait_for(lock, kStep, [&] { return context->stop; })) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            due = true;
            break;
        }
    }

    std::function<void()> callback;
    const auto pending = m_actions.find(id);
    // Runs the callback only if it is due and the action is still pending under this id. A
    // cancelled action has already been erased from the map.
    if (due && pending != m_actions.end() && pending->second == context &&
        (context->type == ACTION_LED_START || context->type == ACTION_LED_STOP)) {
        callback = std::move(context->callback);
    }
    if (callback) {
        // The lock is released for the callback, so the callback may schedule or cancel actions
        // without deadlocking.
        lock.unlock();
        try {
            callback();
        } catch (...) {
            // A callback's failure ends only its own action.
        }
        lock.lock();
    }

    const auto entry = m_actions.find(id);
    // Erases the action only if the id still maps to this context.
    if (entry != m_actions.end() && entry->second == context) m_actions.erase(entry);
    m_running.erase(context.get());
    // Wakes cancel_actions and waitIdle so they can recheck m_running.
    m_changed.notify_all();
}
