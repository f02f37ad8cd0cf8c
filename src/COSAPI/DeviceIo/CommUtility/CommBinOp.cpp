/*
 * Implements the C-callable byte helpers: a host byte-order probe, in-place buffer reversal and
 * XOR of two equal-length buffers.
 */
#include "COSAPI/DeviceIo/CommUtility/CommBinOp.h"

#include <algorithm>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"

extern "C" {

int CommUtil_IsLittleEndian(void) {
    const uint16_t probe = 1;
    // Reads the lowest-addressed byte of the 16-bit value 1, which is 1 only when the low byte is
    // stored first.
    return *reinterpret_cast<const unsigned char *>(&probe) == 1 ? 1 : 0;
}

void CommUtil_ReverseData(unsigned char *data, size_t length) {
    if (!data || length < 2) return;
    std::reverse(data, data + length);
}

uint32_t CommUtil_XorData(const unsigned char *a, size_t aLength, const unsigned char *b, size_t bLength,
                          unsigned char *out, size_t *outLength) {
    // *outLength is the capacity on entry and the count written on success; a or b may be out
    // because each index is read before it is written.
    if (!a || !b || !out || !outLength || aLength != bLength || *outLength < aLength) return COMMUTIL_ARGUMENTBAD;
    for (size_t i = 0; i < aLength; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
    *outLength = aLength;
    return COMMUTIL_OK;
}

}  // extern "C"
