// Helpers shared by the disk transports and their framings (internal).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/DeviceIo/DeviceIoContext.h"
#include "COSAPI/transport/BaseAPIEx.h"

namespace disktransport {

constexpr size_t kSectorSize = 512;
// Largest value a 16-bit length field holds.
constexpr size_t kMaxField16 = 0xFFFF;

// length rounded up to whole sectors (0 stays 0). A length within a sector of
// SIZE_MAX has no such size_t and gives SIZE_MAX, which no buffer holds,
// rather than wrapping to a size every buffer holds.
inline size_t roundUpToSector(size_t length) {
    if (length > SIZE_MAX - (kSectorSize - 1)) return SIZE_MAX;
    return (length + kSectorSize - 1) / kSectorSize * kSectorSize;
}

// Hands a finished frame to a wrap's caller: a null out asks for the length
// (stored, 0); a stored capacity below the frame length gives
// COSAPI_BUFFER_TOO_SMALL with the length unchanged; else copies and stores.
uint32_t copyOut(const unsigned char *frame, size_t length, unsigned char *out, size_t *outLen);

// One DeviceIo exchange in transfer mode `mode` with the control record built
// from the caller's context. in may be null (no receive buffer: nothing read).
// A DeviceIo failure comes back converted; a back end reporting more bytes than
// asked for gives COSAPI_RECEIVE_DATA_INVALID. got (may be null) receives the
// number of bytes read.
uint32_t exchange(void *deviceIo, const _cosDeviceContext *context, uint32_t mode, const unsigned char *out,
                  size_t outLen, unsigned char *in, size_t asked, size_t *got);

}  // namespace disktransport
