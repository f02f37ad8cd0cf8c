// Turns the module's red LED off a while after a verification was cancelled,
// unless a new capture has started by then. The device owns the thread: it
// is cancelled and joined when the device goes away, so it never touches a
// device that no longer exists.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "COSAPI/COSAPI.h"

class LedOffThread {
public:
    // How long after the cancellation the LED goes off.
    static constexpr std::chrono::milliseconds kDefaultDelay{500};

    // What the thread needs of its device, both lent by the device for the
    // thread object's life and each safe to call from the thread:
    //   captureStarted  whether a capture has started;
    //   sendLedOff      sends the LED-off command on the device's connection, if
    //                   it has one, keeping the connection open meanwhile but
    //                   holding no lock the device's polls need (its result is
    //                   not used).
    LedOffThread(std::function<bool()> captureStarted, std::function<void()> sendLedOff,
                 std::chrono::milliseconds delay = kDefaultDelay);
    // Cancels a pending LED-off and waits for the thread.
    ~LedOffThread();
    LedOffThread(const LedOffThread &) = delete;
    LedOffThread &operator=(const LedOffThread &) = delete;

    // Arms the LED-off: after the delay the LED goes off unless a capture has
    // started. An LED-off still pending is replaced (the delay starts anew).
    void start();
    // Drops a pending LED-off and waits for the thread; nothing is sent
    // afterwards.
    void cancel();

    // The module's LED-off command (LED 0, state off) on a connection; does
    // nothing without one. Its result is of no use to anyone: ignored.
    static void sendLedOff(_COSAPIContext *context);

private:
    void run();

    std::function<bool()> m_captureStarted;
    std::function<void()> m_sendLedOff;
    std::chrono::milliseconds m_delay;

    std::mutex m_lock;  // guards the fields below
    std::condition_variable m_wake;
    bool m_cancelled = false;
    std::thread m_thread;
};
