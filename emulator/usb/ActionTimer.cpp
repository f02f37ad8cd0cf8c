/*
 * Runs timed actions on one thread started in the constructor. runAt files each action by due time
 * in a multimap and wakes the thread, which waits until the earliest action is due. The destructor
 * sets the stop flag and joins the thread.
 */
#include "emulator/usb/ActionTimer.h"

namespace bvemu {

ActionTimer::ActionTimer() : m_thread([this] { loop(); }) {}

ActionTimer::~ActionTimer() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ActionTimer::runAt(Clock::time_point when, std::function<void()> action) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_actions.emplace(when, std::move(action));
    }
    m_wake.notify_all();
}

void ActionTimer::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_actions.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto first = m_actions.begin();
        if (first->first > Clock::now()) {
            m_wake.wait_until(lock, first->first);
            continue;
        }
        std::function<void()> action = std::move(first->second);
        m_actions.erase(first);
        // Released while the action runs, so an action may itself call runAt without blocking on
        // the mutex.
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace bvemu
