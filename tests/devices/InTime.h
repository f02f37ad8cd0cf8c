// Steps of a test that must all come before a timer of the code under test
// runs out: a capture that starts, or an LED-off that is cancelled, before the
// LED-off is due. The timer cannot be held at a gate, and a busy machine may
// keep the test's thread out past it; such an attempt proves nothing, so it is
// undone and made again until one came in time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support/Wait.h"

namespace bvtest {

// Runs `steps` until one run took less than `timer` from its start (the first
// step starts the timer) to its end, calling `undo` after each run that did
// not; fails when none did before the deadline.
inline ::testing::AssertionResult inTime(std::chrono::milliseconds timer, const std::function<void()> &steps,
                                         const std::function<void()> &undo,
                                         std::chrono::milliseconds deadline = kWaitDeadline) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + deadline;
    for (;;) {
        const auto begun = Clock::now();
        steps();
        if (Clock::now() - begun < timer) return ::testing::AssertionSuccess();
        undo();
        if (Clock::now() >= end) {
            return ::testing::AssertionFailure() << "no run of the steps took less than " << timer.count()
                                                 << " ms within " << deadline.count() << " ms";
        }
    }
}

}  // namespace bvtest
