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

    // What the thread needs of its device, all lent by the device for the
    // thread object's life:
    //   deviceLock      guards the device's capture flag and its connection;
    //   captureStarted  reads whether a capture has started (called under deviceLock);
    //   sendLedOff      sends the LED-off command on the device's connection, if
    //                   it has one (called under deviceLock; its result is not used).
    LedOffThread(std::mutex &deviceLock, std::function<bool()> captureStarted, std::function<void()> sendLedOff,
                 std::chrono::milliseconds delay = kDefaultDelay);
    // Cancels a pending LED-off and waits for the thread. The caller must not
    // hold deviceLock.
    ~LedOffThread();
    LedOffThread(const LedOffThread &) = delete;
    LedOffThread &operator=(const LedOffThread &) = delete;

    // Arms the LED-off: after the delay the LED goes off unless a capture has
    // started. An LED-off still pending is replaced (the delay starts anew).
    // The caller must not hold deviceLock.
    void start();
    // Drops a pending LED-off and waits for the thread; nothing is sent
    // afterwards. The caller must not hold deviceLock.
    void cancel();

    // The module's LED-off command (LED 0, state off) on a connection; does
    // nothing without one. Its result is of no use to anyone: ignored.
    static void sendLedOff(_COSAPIContext *context);

private:
    void run();

    std::mutex &m_deviceLock;
    std::function<bool()> m_captureStarted;
    std::function<void()> m_sendLedOff;
    std::chrono::milliseconds m_delay;

    std::mutex m_lock;  // guards the fields below
    std::condition_variable m_wake;
    bool m_cancelled = false;
    std::thread m_thread;
};
