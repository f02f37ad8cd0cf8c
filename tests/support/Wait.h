// Waiting on another thread in a test, always with a deadline.
//
// A wait that runs out fails the test at once with a message that names what
// it waited for, so a busy machine shows up as a clear failure instead of a
// program that ctest kills with every other result lost.
//
// Where a test needs another thread to stay inside a window (a command waiting
// for its reply, a worker between two steps), hold the window open with a
// Gate the test opens itself, never with a fixed delay.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "emulator/usb/Gate.h"

namespace bvtest {

// The deadline of a wait for something the test itself set going. Generous:
// it only bounds how long a broken test hangs, it is no speed goal.
constexpr std::chrono::milliseconds kWaitDeadline{30000};

// Polls `done` every few milliseconds until it holds or the deadline passes;
// true when it held.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds deadline = kWaitDeadline);

// The same, for ASSERT_TRUE / EXPECT_TRUE: a wait that runs out fails with
// "waited <N> ms for <what>".
::testing::AssertionResult eventually(const std::function<bool()> &done, const std::string &what,
                                      std::chrono::milliseconds deadline = kWaitDeadline);

// The emulator's gate (emulator/usb/Gate.h) with the test's deadline: threads
// that reach it wait until the test opens it (or the deadline passes), and an
// emulated device can hold a reply back at it. The test can wait until
// everything it expects has reached the gate, so the window between "arrived"
// and "opened" is held as long as the test needs.
class Gate : public bvemu::Gate {
public:
    // Called by the thread that must stop here: counts the arrival, then waits
    // until open() (true) or the deadline (false).
    bool pass(std::chrono::milliseconds deadline = kWaitDeadline) { return bvemu::Gate::pass(deadline); }
    // For the test: waits until `count` arrivals have reached the gate.
    ::testing::AssertionResult reached(int count = 1, std::chrono::milliseconds deadline = kWaitDeadline) const;
};

}  // namespace bvtest
