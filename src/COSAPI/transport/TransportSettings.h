// Settings of the transport layer: named defaults, defined once here, that a
// test or an embedding program changes through the setters below (internal:
// the driver library does not export them).
//
// Also here: the clock every polling transport reads and the pause it takes
// between two polls, so that a test can put a fake clock in their place.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace cosapi {
namespace transport {

// ---- secure-disk channel keys ----------------------------------------------
// The secure disks' default AES-256 channel keys (32 bytes each). A transport
// copies its key into its own channel parameters when it is built. The keys are
// never logged; the stored copies are wiped when replaced and at exit.
constexpr size_t kSecureDiskKeyLength = 32;

enum class SecureDiskKey {
    SafeDisk,  // the SafeDisk and VeskBV transports
    Vesk,      // the Vesk transport
};

// Copies the key into out (kSecureDiskKeyLength bytes). The caller wipes its copy.
void secureDiskKey(SecureDiskKey which, unsigned char *out);
// Replaces the key; false (and nothing changed) unless length is kSecureDiskKeyLength.
bool setSecureDiskKey(SecureDiskKey which, const unsigned char *key, size_t length);

// ---- polling ---------------------------------------------------------------
// Pause between two polls of a busy device.
constexpr uint32_t kDefaultPollPauseMs = 1;
// How long the secure disks (SafeDisk, Vesk, VeskBV) may answer busy.
constexpr uint64_t kDefaultSecureDiskBusyLimitMs = 15000;
// How long a CommMassEx disk may report its reply not ready.
constexpr uint64_t kDefaultCommMassExReadyLimitMs = 999999;
// How long a BV206 disk may go without a tagged reply frame.
constexpr uint64_t kDefaultDiskBV206FrameLimitMs = 99999;
// How long the customer disk may go without a final reply.
constexpr uint64_t kDefaultCustomerDiskReplyLimitMs = 999999;

uint32_t pollPauseMs();
void setPollPauseMs(uint32_t milliseconds);
uint64_t secureDiskBusyLimitMs();
void setSecureDiskBusyLimitMs(uint64_t milliseconds);
uint64_t commMassExReadyLimitMs();
void setCommMassExReadyLimitMs(uint64_t milliseconds);
uint64_t diskBV206FrameLimitMs();
void setDiskBV206FrameLimitMs(uint64_t milliseconds);
uint64_t customerDiskReplyLimitMs();
void setCustomerDiskReplyLimitMs(uint64_t milliseconds);

// ---- pauses of the USB module exchanges ------------------------------------
// Whether the USB module transport (BaseAPIEx_WBFKey) takes the pauses of its
// exchanges: the Core's pause after every write and every good read, and a
// parameter record's delay after writing. On by default: the modules need
// them. A benchmark that measures the host's own cost turns them off (and
// leaves them out of its raw side too); the loops' own waits are not touched.
constexpr bool kDefaultExchangePauses = true;
bool exchangePauses();
void setExchangePauses(bool on);

// ---- HID reports -----------------------------------------------------------
// How long a HID transport waits for an acceptable report (it passes over empty
// reports and reports of other channels meanwhile) when neither the caller's
// context nor the parameter record gives a time-out.
constexpr uint64_t kDefaultHidReadTimeoutMs = 10000;
uint64_t hidReadTimeoutMs();
void setHidReadTimeoutMs(uint64_t milliseconds);

// The clock of the polling loops: a millisecond reading that only moves
// forward and a pause. Default: CommUtil_GetTickCount and CommUtil_Sleep.
struct Clock {
    uint64_t (*now)(void *context);
    void (*pause)(void *context, uint32_t milliseconds);
    void *context;
};
Clock clock();
// Installs a clock (both functions required); null restores the default.
void setClock(const Clock *clock);

// ---- customer-disk frame trace ---------------------------------------------
// The folder that receives the trace file "apdu.log" of the customer disk's
// frames; empty (the default) turns the trace off. The folder must belong to
// root and be closed to everybody else (it is created with mode 0700 when
// missing); the file is created with mode 0600 and never followed through a
// symbolic link. Only frame headers are traced, never payloads.
std::string apduTraceFolder();
void setApduTraceFolder(const std::string &folder);
// Size of the trace's text buffer, allocated only while the trace is on.
constexpr size_t kDefaultApduTraceBufferBytes = 33554432;
size_t apduTraceBufferBytes();
void setApduTraceBufferBytes(size_t bytes);

// Puts every setting of this header back to its default.
void resetSettings();

// ---- polling helper ----------------------------------------------------------
// Measures one bounded polling loop on the settings' clock.
class PollTimer {
public:
    // Starts the count now; limitMs is the longest the loop may poll.
    explicit PollTimer(uint64_t limitMs);

    // True once more than the limit has passed since the start. A reading
    // earlier than the start restarts the count from that reading.
    bool expired();
    // Milliseconds since the start, under the same rule.
    uint64_t elapsedMs();
    // The pause between two polls.
    void pause();

private:
    Clock m_clock;
    uint64_t m_limit;
    uint64_t m_start;
};

}  // namespace transport
}  // namespace cosapi
