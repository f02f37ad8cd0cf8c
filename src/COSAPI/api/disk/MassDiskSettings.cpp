/*
 * Holds the process-wide settings of the mass-storage disks and hands them out through locked
 * copies. The two selection tables and three guard byte strings live together in one lazily built
 * Store behind a single mutex, while the reply queue limit and reply wait limit are separate
 * atomics that need no lock. Every getter returns a copy taken under the lock. Every setter checks
 * its input before taking the lock and either replaces the whole value or changes nothing.
 * resetSettings puts both groups back to the defaults.
 */
#include "COSAPI/api/disk/MassDiskSettings.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace cosapi {
namespace massdisk {

namespace {

// Each default table has 32 entries, 16 of them 1; the static_asserts below reject a build if an
// edit breaks that.
constexpr SelectionTable kDefaultPinBlockTable = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0,
                                                  0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1};
constexpr SelectionTable kDefaultChangeBlockTable = {1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0,
                                                     0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
constexpr unsigned char kDefaultFormatGuard[kFormatGuardLength] = {'B', 'V', '-', 'M', 'A', 'S', 'S', '-',
                                                                   'F', 'O', 'R', 'M', 'A', 'T', 0x5A, 0xA5};
constexpr unsigned char kDefaultClearGuard[kClearGuardLength] = {
    'B', 'V', '-', 'M', 'A', 'S', 'S', '-', 'C', 'L', 'E', 'A', 'R', '-', 'C', 'O',
    'S', 0x3C, 0xC3, 0x5A, 0xA5, 0x69, 0x96, 0x0F, 0xF0, 0x33, 0xCC, 0x55, 0xAA, 0x01, 0x10, 0x7E};
constexpr unsigned char kDefaultLoaderGuard[kLoaderGuardLength] = {'L', 'D', 'R', 0x9C};

// Counts the 1 entries and stops early on any entry above 1. For example, a table with fifteen 1s
// and a 2 is rejected at the 2, and an all-zero table ends with marked 0, not 16.
constexpr bool wellFormed(const SelectionTable &table) {
    size_t marked = 0;
    for (unsigned char entry : table) {
        if (entry > 1) return false;
        marked += entry;
    }
    return marked == kPinLength;
}
static_assert(wellFormed(kDefaultPinBlockTable), "PIN block table");
static_assert(wellFormed(kDefaultChangeBlockTable), "change block table");

// Every table and guard shares one mutex, so a reader never sees a value that a concurrent setter
// has only half copied.
struct Store {
    std::mutex lock;
    SelectionTable pinTable;
    SelectionTable changeTable;
    unsigned char format[kFormatGuardLength];
    unsigned char clear[kClearGuardLength];
    unsigned char loader[kLoaderGuardLength];

    // Construction reuses reset so the defaults are written in one place only.
    Store() { reset(); }
    void reset() {
        pinTable = kDefaultPinBlockTable;
        changeTable = kDefaultChangeBlockTable;
        std::memcpy(format, kDefaultFormatGuard, sizeof(format));
        std::memcpy(clear, kDefaultClearGuard, sizeof(clear));
        std::memcpy(loader, kDefaultLoaderGuard, sizeof(loader));
    }
};

// The function-local static is built on first use, and C++ makes that first construction
// thread-safe, so callers never race to create it.
Store &store() {
    static Store instance;
    return instance;
}

// These two settings are plain scalars, so atomics replace the mutex for them.
std::atomic<size_t> g_replyQueueLimit{kDefaultReplyQueueLimit};
std::atomic<uint64_t> g_replyWaitLimitMs{kDefaultReplyWaitLimitMs};

// The caller's out must hold length bytes; the copy is made under the lock so it cannot interleave
// with replaceGuard.
void copyGuard(const unsigned char *guard, size_t length, unsigned char *out) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, guard, length);
}

bool replaceGuard(unsigned char *guard, size_t guardLength, const unsigned char *value, size_t length) {
    // Needs the exact guard length. For example, a 15-byte value for the 16-byte format guard
    // answers false and leaves the stored guard untouched.
    if (!value || length != guardLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(guard, value, guardLength);
    return true;
}

bool replaceTable(SelectionTable &table, const SelectionTable &value) {
    // Validation runs before the lock, so a rejected table never blocks other readers.
    if (!wellFormed(value)) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    table = value;
    return true;
}

// Returns by value under the lock, giving the caller a snapshot that a later setter cannot change.
SelectionTable readTable(const SelectionTable &table) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    return table;
}

}  // namespace

SelectionTable pinBlockTable() { return readTable(store().pinTable); }
bool setPinBlockTable(const SelectionTable &table) { return replaceTable(store().pinTable, table); }
SelectionTable changeBlockTable() { return readTable(store().changeTable); }
bool setChangeBlockTable(const SelectionTable &table) { return replaceTable(store().changeTable, table); }

void formatGuard(unsigned char *out) { copyGuard(store().format, kFormatGuardLength, out); }
bool setFormatGuard(const unsigned char *guard, size_t length) {
    return replaceGuard(store().format, kFormatGuardLength, guard, length);
}
void clearGuard(unsigned char *out) { copyGuard(store().clear, kClearGuardLength, out); }
bool setClearGuard(const unsigned char *guard, size_t length) {
    return replaceGuard(store().clear, kClearGuardLength, guard, length);
}
void loaderGuard(unsigned char *out) { copyGuard(store().loader, kLoaderGuardLength, out); }
bool setLoaderGuard(const unsigned char *guard, size_t length) {
    return replaceGuard(store().loader, kLoaderGuardLength, guard, length);
}

size_t replyQueueLimit() { return g_replyQueueLimit.load(); }
// Zero is stored as 1, so the limit read back is always at least 1; setting 0 reads back as 1.
void setReplyQueueLimit(size_t count) { g_replyQueueLimit.store(count == 0 ? 1 : count); }
uint64_t replyWaitLimitMs() { return g_replyWaitLimitMs.load(); }
// Stored as given with no lower bound, 0 included.
void setReplyWaitLimitMs(uint64_t milliseconds) { g_replyWaitLimitMs.store(milliseconds); }

// The inner block releases the mutex before the atomics are reset. A concurrent reader may
// therefore see the default tables with the old reply limits for a moment.
void resetSettings() {
    {
        Store &s = store();
        std::lock_guard<std::mutex> hold(s.lock);
        s.reset();
    }
    g_replyQueueLimit.store(kDefaultReplyQueueLimit);
    g_replyWaitLimitMs.store(kDefaultReplyWaitLimitMs);
}

}  // namespace massdisk
}  // namespace cosapi
