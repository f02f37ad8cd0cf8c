/*
 * Checks heap blocks for the secret as they are freed. Every form of the global operator new and
 * operator delete is replaced here, and every delete goes through release, which scans the block
 * and then frees it. A block is scanned only on a thread where a FreedBlockWatch is alive and no
 * Unwatched is. The thread-local counters decide whether scanning happens, while hit totals sit in
 * process-wide atomics. DeviceSideUnwatched wraps a handle's transport handle and function table
 * with wrappers that open an Unwatched around each device call, and its destructor puts the
 * originals back.
 */
#include "tests/COSAPI/transport/wipe/FreedBlockScan.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace wipetest {

// holdsSecret also looks for this key as upper-case hex, so kSecretHex below must stay the exact
// text of these bytes.
const unsigned char kSecret[kSecretLength] = {0x5E, 0xC7, 0x3A, 0x91, 0xD2, 0x4B, 0x08, 0xF6,
                                              0x6D, 0xB1, 0x27, 0xE9, 0x3C, 0x85, 0x70, 0xAF};

namespace {

// The secret as a hex-text line carries it.
constexpr char kSecretHex[] = "5E0C70185DA66F0AFC22249EBD8D3691";

// Plain counters and flags only: they are read inside operator delete.
std::atomic<size_t> g_hits{0};
// Every FreedBlockWatch constructor resets this to zero, so a nested watch also clears the outer
// watch's largest size.
std::atomic<size_t> g_largestHit{0};
// These are counters rather than flags, so scopes of the same kind can nest and the state ends
// only when the outermost one ends.
thread_local int t_watching = 0;
thread_local int t_unwatched = 0;

// This runs inside operator delete before the block is freed, so the block's bytes are still
// readable here.
void scan(const void *block, size_t size) {
    if (block == nullptr || t_watching == 0 || t_unwatched != 0) return;
    if (!holdsSecret(static_cast<const unsigned char *>(block), size)) return;
    g_hits.fetch_add(1);
    size_t largest = g_largestHit.load();
    // On failure compare_exchange_weak reloads largest, and the loop ends once size is no longer
    // bigger. For example, with largest 64 and size 80 it tries to store 80; if another thread
    // stored 100 first, largest becomes 100 and the loop stops.
    while (size > largest && !g_largestHit.compare_exchange_weak(largest, size)) {
    }
}

void *allocate(size_t size) {
    // A zero-byte request is served as one byte, so new still returns a distinct non-null pointer.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void *allocateAligned(size_t size, std::align_val_t alignment) {
    void *p = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void *), so smaller requests
    // are raised: on a 64-bit build an alignment of 4 becomes 8.
    const size_t a = static_cast<size_t>(alignment) < sizeof(void *) ? sizeof(void *) : static_cast<size_t>(alignment);
    // posix_memalign reports failure by its return value, not by errno, and the result is turned
    // into std::bad_alloc as new requires.
    if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    return p;
}

// In the sized form only the `size` bytes given by the sized delete are searched.
void release(void *p, size_t size) {
    if (p == nullptr) return;
    scan(p, size);
    std::free(p);
}

void release(void *p) {
    if (p == nullptr) return;
    // Unsized deletes pass no size, so the allocator's usable size is used. It is at least the
    // requested size, so any slack bytes past the object are searched too.
    release(p, malloc_usable_size(p));
}

}  // namespace

// The hex form is matched without its terminating NUL. Lower-case hex text is not matched.
bool holdsSecret(const unsigned char *bytes, size_t length) {
    return memmem(bytes, length, kSecret, kSecretLength) != nullptr ||
           memmem(bytes, length, kSecretHex, sizeof kSecretHex - 1) != nullptr;
}

// g_hits is never reset, so the count at construction becomes the baseline and hits() returns only
// the hits counted since then, on any thread that is watching.
FreedBlockWatch::FreedBlockWatch() : m_hitsBefore(g_hits.load()) {
    ++t_watching;
    g_largestHit.store(0);
}

FreedBlockWatch::~FreedBlockWatch() { --t_watching; }

size_t FreedBlockWatch::hits() const { return g_hits.load() - m_hitsBefore; }

size_t FreedBlockWatch::largestHit() const { return g_largestHit.load(); }

Unwatched::Unwatched() { ++t_unwatched; }

Unwatched::~Unwatched() { --t_unwatched; }

// The handle must outlive this object, because the destructor writes back into it. The object must
// not move, because the handle points at m_inner and m_functions. sendCmd and reset are replaced
// only where the original table has them, so a null entry stays null, and every other entry is
// copied as it is.
DeviceSideUnwatched::DeviceSideUnwatched(void *handle) : m_handle(static_cast<DeviceIoHandle *>(handle)) {
    m_inner.transportHandle = m_handle->transportHandle;
    m_inner.functions = m_handle->functions;
    m_functions = *m_inner.functions;
    m_functions.sendCmd = m_inner.functions->sendCmd ? &DeviceSideUnwatched::send : nullptr;
    m_functions.reset = m_inner.functions->reset ? &DeviceSideUnwatched::reset : nullptr;
    m_handle->transportHandle = &m_inner;
    m_handle->functions = &m_functions;
}

DeviceSideUnwatched::~DeviceSideUnwatched() {
    m_handle->transportHandle = m_inner.transportHandle;
    m_handle->functions = m_inner.functions;
}

// transportHandle arrives as &m_inner, because the constructor put it into the handle. The
// Unwatched lives until the original sendCmd returns, so every free the device makes during the
// call is skipped.
uint32_t DeviceSideUnwatched::send(void *transportHandle, _deviceContext *control, const unsigned char *out,
                                   size_t outLength, unsigned char *in, size_t *inLength) {
    const auto *inner = static_cast<const Inner *>(transportHandle);
    const Unwatched deviceSide;
    return inner->functions->sendCmd(inner->transportHandle, control, out, outLength, in, inLength);
}

// Works like send, with the original reset called inside an Unwatched.
uint32_t DeviceSideUnwatched::reset(void *transportHandle, void *context, unsigned char *answer,
                                    size_t *answerLength) {
    const auto *inner = static_cast<const Inner *>(transportHandle);
    const Unwatched deviceSide;
    return inner->functions->reset(inner->transportHandle, context, answer, answerLength);
}

}  // namespace wipetest

// ---- the replaced allocation functions ------------------------------------------------

void *operator new(size_t size) { return wipetest::allocate(size); }
// Array new shares the single-object path, so a block's origin makes no difference to how it is
// scanned or freed.
void *operator new[](size_t size) { return wipetest::allocate(size); }
// The nothrow forms return malloc's result directly, so they give null on failure instead of
// throwing.
void *operator new(size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return std::malloc(size == 0 ? 1 : size); }
void *operator new(size_t size, std::align_val_t alignment) { return wipetest::allocateAligned(size, alignment); }
void *operator new[](size_t size, std::align_val_t alignment) { return wipetest::allocateAligned(size, alignment); }
// The aligned nothrow forms turn allocateAligned's bad_alloc into a null return.
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    try {
        return wipetest::allocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    try {
        return wipetest::allocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// Unsized deletes take the malloc_usable_size path, and sized deletes scan the size the caller
// passes.
void operator delete(void *p) noexcept { wipetest::release(p); }
void operator delete[](void *p) noexcept { wipetest::release(p); }
void operator delete(void *p, size_t size) noexcept { wipetest::release(p, size); }
void operator delete[](void *p, size_t size) noexcept { wipetest::release(p, size); }
void operator delete(void *p, const std::nothrow_t &) noexcept { wipetest::release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { wipetest::release(p); }
// Aligned blocks come from posix_memalign, so they go back through the same free as every other
// block.
void operator delete(void *p, std::align_val_t) noexcept { wipetest::release(p); }
void operator delete[](void *p, std::align_val_t) noexcept { wipetest::release(p); }
void operator delete(void *p, size_t size, std::align_val_t) noexcept { wipetest::release(p, size); }
void operator delete[](void *p, size_t size, std::align_val_t) noexcept { wipetest::release(p, size); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { wipetest::release(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { wipetest::release(p); }
