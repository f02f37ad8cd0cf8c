/*
 * Deadline-bound waiting for tests. waitUntil polls a predicate, eventually turns it into a gtest
 * result, inTime repeats timed steps until one run is fast enough, and Gate::reached reports
 * arrivals at the emulator's gate. Two helpers identify threads: currentThreadId reads the kernel
 * thread id, and sleepsOnAFutex reads /proc to see whether that thread sleeps in a futex wait.
 */
#include "support/Wait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace bvtest {

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        // After the deadline the predicate gets one last check, so a condition that turns true at
        // the very end still counts as met.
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

::testing::AssertionResult inTime(std::chrono::milliseconds timer, const std::function<void()> &steps,
                                  const std::function<void()> &undo, std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + deadline;
    for (;;) {
        const auto begun = Clock::now();
        steps();
        // The time runs from just before steps to just after them. With a 50 ms timer, a 30 ms run
        // succeeds; a 70 ms run is undone and repeated.
        if (Clock::now() - begun < timer) return ::testing::AssertionSuccess();
        undo();
        // The deadline is checked only after undo, so at least one run always happens and every
        // run that took too long is undone.
        if (Clock::now() >= end) {
            return ::testing::AssertionFailure() << "no run of the steps took less than " << timer.count()
                                                 << " ms within " << deadline.count() << " ms";
        }
    }
}

pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool sleepsOnAFutex(pid_t tid) {
    if (tid == 0) return false;
    // For a sleeping thread, the first field of this file is the number of the system call it is
    // in. A running thread's file starts with "running", so reading a number fails and the result
    // is false.
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && number == SYS_futex;  // a running thread reads "running"
}

::testing::AssertionResult Gate::reached(int count, std::chrono::milliseconds deadline) const {
    if (waitForArrivals(count, deadline)) return ::testing::AssertionSuccess();
    // The failure message includes the number of arrivals that did come.
    return ::testing::AssertionFailure() << "waited " << deadline.count() << " ms for " << count
                                         << " arrival(s) at the gate; " << arrivals() << " came";
}

}  // namespace bvtest
