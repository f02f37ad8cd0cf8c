/*
 * Runs at most one waiting thread per object: start cancels and joins any earlier one, then
 * launches run, which waits on the condition variable for the delay and, unless cancel sets the
 * flag first, asks the capture callback before sending the LED-off.
 */
#include "devices/LedOffThread.h"

#include <utility>

#include "bvbio_log.h"

constexpr std::chrono::milliseconds LedOffThread::kDefaultDelay;

LedOffThread::LedOffThread(std::function<bool()> captureStarted, std::function<void()> sendLedOff,
                           std::chrono::milliseconds delay)
    : m_captureStarted(std::move(captureStarted)),
      m_sendLedOff(std::move(sendLedOff)),
      m_delay(delay) {}

LedOffThread::~LedOffThread() { cancel(); }

void LedOffThread::cancel() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancelled = true;
        // The thread is moved out under the lock but joined after the lock is released, because
        // run needs the same lock to wake; joining while holding it would deadlock.
        finished = std::move(m_thread);
    }
    m_wake.notify_all();
    if (finished.joinable()) finished.join();
}

void LedOffThread::start() {
    cancel();
    std::lock_guard<std::mutex> lock(m_lock);
    m_cancelled = false;
    m_thread = std::thread([this] { run(); });
}

void LedOffThread::sendLedOff(_COSAPIContext *context) {
    if (context) (void)COSAPI_Control_LED(context, nullptr, 0, 0);
}

void LedOffThread::run() {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_wake.wait_for(lock, m_delay, [this] { return m_cancelled; })) return;
    }
    if (m_captureStarted()) {
        BVBIO_LOG("capture started, no need to turn off red led");
        return;
    }
    BVBIO_LOG("catpure not started, turn off red led");
    m_sendLedOff();
}
