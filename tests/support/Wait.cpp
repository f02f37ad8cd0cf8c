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

::testing::AssertionResult Gate::reached(int count, std::chrono::milliseconds deadline) const {
    if (waitForArrivals(count, deadline)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << deadline.count() << " ms for " << count
                                         << " arrival(s) at the gate; " << arrivals() << " came";
}

}  // namespace bvtest
