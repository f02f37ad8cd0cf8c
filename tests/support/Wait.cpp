#include "support/Wait.h"

#include <thread>

namespace bvtest {

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

::testing::AssertionResult eventually(const std::function<bool()> &done, const std::string &what,
                                      std::chrono::milliseconds deadline) {
    if (waitUntil(done, deadline)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << deadline.count() << " ms for " << what;
}

bool Gate::pass(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_arrivals;
    m_changed.notify_all();
    return m_changed.wait_for(lock, deadline, [this] { return m_open; });
}

void Gate::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

bool Gate::isOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

int Gate::arrivals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
}

::testing::AssertionResult Gate::reached(int count, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_changed.wait_for(lock, deadline, [&] { return m_arrivals >= count; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << deadline.count() << " ms for " << count
                                         << " thread(s) to reach the gate; " << m_arrivals << " did";
}

}  // namespace bvtest
