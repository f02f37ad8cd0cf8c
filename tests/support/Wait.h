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
#include <sys/types.h>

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

// Steps of a test that must all come before a timer of the code under test
// runs out (a capture that starts, or an LED-off that is cancelled, before the
// LED-off is due). The timer cannot be held at a gate, and a busy machine may
// keep the test's thread out past it; such an attempt proves nothing, so it is
// undone and made again. Runs `steps` until one run took less than `timer`
// from its start (the first step starts the timer) to its end, calling `undo`
// after each run that did not; fails when none did before the deadline.
::testing::AssertionResult inTime(std::chrono::milliseconds timer, const std::function<void()> &steps,
                                  const std::function<void()> &undo, std::chrono::milliseconds deadline = kWaitDeadline);

// The kernel's id of the calling thread, for sleepsOnAFutex.
pid_t currentThreadId();
// Whether thread `tid` of this process sleeps in a futex wait (a mutex, a
// condition variable): the kernel names the system call a sleeping thread is
// in. Lets a test see that another thread is blocked on a lock instead of
// giving it time to get there.
bool sleepsOnAFutex(pid_t tid);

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
