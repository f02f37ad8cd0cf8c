/*
 * Implements the gate on one shared State: a mutex guards the open flag, the arrival count and the
 * held releases, and one condition variable wakes both passing threads and waitForArrivals. Holds
 * share that State, so a Hold stays usable after its Gate is gone, and the destructor opens the
 * gate so nothing stays held.
 */
#include "emulator/usb/Gate.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace bvemu {

struct Gate::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int arrivals = 0;
    std::vector<std::function<void()>> held;  // let go when the gate opens

    // A second open returns early, so each held release runs exactly once; releases are swapped
    // out under the lock and run after it, on the opener's thread.
    void openNow() {
        std::vector<std::function<void()>> released;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (open) return;
            open = true;
            released.swap(held);
        }
        changed.notify_all();
        // Outside the lock: a release may take the device's own locks.
        for (auto &release : released) release();
    }
};

// Counts the arrival first, then either parks release for openNow or, when the gate is already
// open, runs it at once outside the lock.
void Gate::Hold::arrive(std::function<void()> release) const {
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        ++m_state->arrivals;
        if (!m_state->open) {
            m_state->held.push_back(std::move(release));
            m_state->changed.notify_all();
            return;
        }
    }
    m_state->changed.notify_all();
    release();
}

Gate::Gate() : m_state(std::make_shared<State>()) {}

Gate::~Gate() { m_state->openNow(); }

bool Gate::pass(std::chrono::milliseconds deadline) {
    // The local shared_ptr copy keeps State alive for the whole wait.
    const std::shared_ptr<State> state = m_state;
    std::unique_lock<std::mutex> lock(state->mutex);
    ++state->arrivals;
    state->changed.notify_all();
    return state->changed.wait_for(lock, deadline, [&] { return state->open; });
}

void Gate::open() { m_state->openNow(); }

bool Gate::isOpen() const {
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->open;
}

int Gate::arrivals() const {
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->arrivals;
}

bool Gate::waitForArrivals(int count, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, deadline, [&] { return m_state->arrivals >= count; });
}

}  // namespace bvemu
