// One thread that runs actions at a set time: the emulated devices use it for
// slow replies and for unplugging themselves outside the ioctl callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace bvemu {

class ActionTimer {
public:
    using Clock = std::chrono::steady_clock;

    ActionTimer();
    // Stops the thread; actions not yet due are dropped.
    ~ActionTimer();

    void runAt(Clock::time_point when, std::function<void()> action);
    void runAfter(std::chrono::milliseconds delay, std::function<void()> action) {
        runAt(Clock::now() + delay, std::move(action));
    }

    ActionTimer(const ActionTimer &) = delete;
    ActionTimer &operator=(const ActionTimer &) = delete;

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::function<void()>> m_actions;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace bvemu
