/*
 * Process-wide store behind the transport settings' getters and setters. Plain numbers and flags
 * sit in atomics that are read without a lock. The two secure-disk keys sit in a KeyStore, and the
 * clock and trace folder in a Shared record; each of these has its own mutex and is built on first
 * use by a function-local static. resetSettings puts all of them back to their defaults, and
 * PollTimer measures a polling loop on the clock it copies when it is built.
 */
#include "COSAPI/transport/TransportSettings.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "COSAPI/DeviceIo/CommUtility/CommTime.h"

namespace cosapi {
namespace transport {

namespace {

// Default channel keys of the secure disks (32 ASCII characters each).
constexpr char kDefaultSafeDiskKey[] = "QUMBEROVTALISNEDWORFKAPLUGHZ4817";
constexpr char kDefaultVeskKey[] = "MOLTUGAPHIREKNOBVELSTYJU52630748";
// The arrays include the terminating NUL, hence the + 1; only the first kSecureDiskKeyLength bytes
// are ever copied.
static_assert(sizeof(kDefaultSafeDiskKey) == kSecureDiskKeyLength + 1, "key length");
static_assert(sizeof(kDefaultVeskKey) == kSecureDiskKeyLength + 1, "key length");

// The stored keys; wiped when replaced and when the process ends.
struct KeyStore {
    std::mutex lock;
    unsigned char safeDisk[kSecureDiskKeyLength];
    unsigned char vesk[kSecureDiskKeyLength];

    // The slots hold the defaults from construction on, before any setter can run.
    KeyStore() { reset(); }
    // Runs at static destruction, so the stored keys are wiped when the process ends.
    ~KeyStore() {
        OPENSSL_cleanse(safeDisk, sizeof(safeDisk));
        OPENSSL_cleanse(vesk, sizeof(vesk));
    }
    void reset() {
        std::memcpy(safeDisk, kDefaultSafeDiskKey, kSecureDiskKeyLength);
        std::memcpy(vesk, kDefaultVeskKey, kSecureDiskKeyLength);
    }
    // Any value other than Vesk selects the SafeDisk slot.
    unsigned char *slot(SecureDiskKey which) { return which == SecureDiskKey::Vesk ? vesk : safeDisk; }
};

KeyStore &keys() {
    // Built on the first call, and its initialisation is thread-safe under C++11, so the first
    // getter or setter needs no extra guard.
    static KeyStore store;
    return store;
}

std::atomic<uint32_t> g_pollPauseMs{kDefaultPollPauseMs};
std::atomic<uint64_t> g_secureDiskBusyLimitMs{kDefaultSecureDiskBusyLimitMs};
std::atomic<uint64_t> g_commMassExReadyLimitMs{kDefaultCommMassExReadyLimitMs};
std::atomic<uint64_t> g_diskBV206FrameLimitMs{kDefaultDiskBV206FrameLimitMs};
std::atomic<uint64_t> g_customerDiskReplyLimitMs{kDefaultCustomerDiskReplyLimitMs};
std::atomic<size_t> g_apduTraceBufferBytes{kDefaultApduTraceBufferBytes};
std::atomic<uint64_t> g_hidReadTimeoutMs{kDefaultHidReadTimeoutMs};
std::atomic<bool> g_exchangePauses{kDefaultExchangePauses};

uint64_t monotonicNow(void *) { return CommUtil_GetTickCount(); }
void monotonicPause(void *, uint32_t milliseconds) { CommUtil_Sleep(static_cast<int>(milliseconds)); }
// The default clock, with a null context because the tick and sleep functions need none.
constexpr Clock kMonotonicClock = {monotonicNow, monotonicPause, nullptr};

// The clock and the trace folder are read under one lock.
struct Shared {
    std::mutex lock;
    Clock clock = kMonotonicClock;
    std::string traceFolder;
};

Shared &shared() {
    static Shared instance;
    return instance;
}

}  // namespace

void secureDiskKey(SecureDiskKey which, unsigned char *out) {
    if (out == nullptr) return;
    KeyStore &store = keys();
    // Copying under the lock keeps a concurrent setSecureDiskKey from handing out part of the old
    // key and part of the new one.
    std::lock_guard<std::mutex> hold(store.lock);
    std::memcpy(out, store.slot(which), kSecureDiskKeyLength);
}

bool setSecureDiskKey(SecureDiskKey which, const unsigned char *key, size_t length) {
    if (key == nullptr || length != kSecureDiskKeyLength) return false;
    KeyStore &store = keys();
    std::lock_guard<std::mutex> hold(store.lock);
    unsigned char *slot = store.slot(which);
    OPENSSL_cleanse(slot, kSecureDiskKeyLength);
    std::memcpy(slot, key, kSecureDiskKeyLength);
    return true;
}

uint32_t pollPauseMs() { return g_pollPauseMs.load(); }
void setPollPauseMs(uint32_t milliseconds) { g_pollPauseMs.store(milliseconds); }
uint64_t secureDiskBusyLimitMs() { return g_secureDiskBusyLimitMs.load(); }
void setSecureDiskBusyLimitMs(uint64_t milliseconds) { g_secureDiskBusyLimitMs.store(milliseconds); }
uint64_t commMassExReadyLimitMs() { return g_commMassExReadyLimitMs.load(); }
void setCommMassExReadyLimitMs(uint64_t milliseconds) { g_commMassExReadyLimitMs.store(milliseconds); }
uint64_t diskBV206FrameLimitMs() { return g_diskBV206FrameLimitMs.load(); }
void setDiskBV206FrameLimitMs(uint64_t milliseconds) { g_diskBV206FrameLimitMs.store(milliseconds); }
uint64_t customerDiskReplyLimitMs() { return g_customerDiskReplyLimitMs.load(); }
void setCustomerDiskReplyLimitMs(uint64_t milliseconds) { g_customerDiskReplyLimitMs.store(milliseconds); }
uint64_t hidReadTimeoutMs() { return g_hidReadTimeoutMs.load(); }
void setHidReadTimeoutMs(uint64_t milliseconds) { g_hidReadTimeoutMs.store(milliseconds); }
bool exchangePauses() { return g_exchangePauses.load(); }
void setExchangePauses(bool on) { g_exchangePauses.store(on); }

Clock clock() {
    Shared &s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    // A copy is returned, so a timer keeps the clock it was built with even after a later
    // setClock.
    return s.clock;
}

void setClock(const Clock *clock) {
    Shared &s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    // A clock that lacks either function falls back to the default, so PollTimer and pauseMs call
    // now and pause without a null check.
    if (clock == nullptr || clock->now == nullptr || clock->pause == nullptr) {
        s.clock = kMonotonicClock;
    } else {
        s.clock = *clock;
    }
}

std::string apduTraceFolder() {
    Shared &s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.traceFolder;
}

void setApduTraceFolder(const std::string &folder) {
    Shared &s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.traceFolder = folder;
}

size_t apduTraceBufferBytes() { return g_apduTraceBufferBytes.load(); }
void setApduTraceBufferBytes(size_t bytes) { g_apduTraceBufferBytes.store(bytes); }

void resetSettings() {
    {
        KeyStore &store = keys();
        std::lock_guard<std::mutex> hold(store.lock);
        OPENSSL_cleanse(store.safeDisk, sizeof(store.safeDisk));
        OPENSSL_cleanse(store.vesk, sizeof(store.vesk));
        store.reset();
    }
    g_pollPauseMs.store(kDefaultPollPauseMs);
    g_secureDiskBusyLimitMs.store(kDefaultSecureDiskBusyLimitMs);
    g_commMassExReadyLimitMs.store(kDefaultCommMassExReadyLimitMs);
    g_diskBV206FrameLimitMs.store(kDefaultDiskBV206FrameLimitMs);
    g_customerDiskReplyLimitMs.store(kDefaultCustomerDiskReplyLimitMs);
    g_apduTraceBufferBytes.store(kDefaultApduTraceBufferBytes);
    g_hidReadTimeoutMs.store(kDefaultHidReadTimeoutMs);
    g_exchangePauses.store(kDefaultExchangePauses);
    setClock(nullptr);
    setApduTraceFolder(std::string());
}

// The clock is copied here once, and the start reading comes from that copy.
PollTimer::PollTimer(uint64_t limitMs) : m_clock(clock()), m_limit(limitMs) {
    m_start = m_clock.now(m_clock.context);
}

uint64_t PollTimer::elapsedMs() {
    const uint64_t now = m_clock.now(m_clock.context);
    // A reading below the start moves the start down instead of wrapping the subtraction. With
    // start 1000, a reading of 900 gives start 900 and 0 ms; a next reading of 950 gives 50 ms.
    if (now < m_start) m_start = now;
    return now - m_start;
}

// The test is strictly greater: with a limit of 15000, 15000 ms elapsed still polls and 15001 ms
// expires.
bool PollTimer::expired() { return elapsedMs() > m_limit; }

// The pause length is read on every call, so setPollPauseMs reaches a loop already running, while
// the loop's clock stays fixed.
void PollTimer::pause() { m_clock.pause(m_clock.context, pollPauseMs()); }

}  // namespace transport
}  // namespace cosapi
