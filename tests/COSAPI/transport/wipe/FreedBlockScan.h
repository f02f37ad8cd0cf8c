// Looks into every block the program gives back to the heap: this program
// replaces the global operator new and operator delete (every form; the
// blocks come from malloc and go back through free, which the sanitizers'
// allocator serves), and while a FreedBlockWatch lives on a thread, every
// block freed on that thread is searched for the secret below, raw and as
// upper-case hexadecimal text, before it goes.
//
// The device side of an exchange is not the library's memory: a
// DeviceSideUnwatched wraps a DeviceIo handle so that the emulated device's
// own buffers (its records of requests, its replies being built) are not
// searched, while everything the host does around the call still is.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace wipetest {

// The secret every exchange carries out and gets back.
constexpr size_t kSecretLength = 16;
extern const unsigned char kSecret[kSecretLength];

// True when the bytes hold the secret (raw or as hex text).
bool holdsSecret(const unsigned char *bytes, size_t length);

// Counts freed blocks that held the secret, on this thread, while it lives.
class FreedBlockWatch {
public:
    FreedBlockWatch();
    ~FreedBlockWatch();
    FreedBlockWatch(const FreedBlockWatch &) = delete;
    FreedBlockWatch &operator=(const FreedBlockWatch &) = delete;

    // Freed blocks that held the secret so far, and the size of the largest.
    size_t hits() const;
    size_t largestHit() const;

private:
    size_t m_hitsBefore;
};

// While it lives, frees on this thread are not searched (the test's own
// bookkeeping, a device's side).
class Unwatched {
public:
    Unwatched();
    ~Unwatched();
    Unwatched(const Unwatched &) = delete;
    Unwatched &operator=(const Unwatched &) = delete;
};

// Puts the device's calls of a connected handle outside the watch until it goes.
class DeviceSideUnwatched {
public:
    explicit DeviceSideUnwatched(void *handle);
    ~DeviceSideUnwatched();
    DeviceSideUnwatched(const DeviceSideUnwatched &) = delete;
    DeviceSideUnwatched &operator=(const DeviceSideUnwatched &) = delete;

private:
    struct Inner {
        void *transportHandle;
        const DeviceIoFuncList *functions;
    };
    static uint32_t send(void *transportHandle, _deviceContext *control, const unsigned char *out, size_t outLength,
                         unsigned char *in, size_t *inLength);
    static uint32_t reset(void *transportHandle, void *context, unsigned char *answer, size_t *answerLength);

    DeviceIoHandle *m_handle;
    Inner m_inner;
    DeviceIoFuncList m_functions;
};

}  // namespace wipetest
