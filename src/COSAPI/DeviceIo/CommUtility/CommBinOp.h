// Byte order, byte reversal and XOR of buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the host is little-endian, else 0. */
int CommUtil_IsLittleEndian(void);

/* Reverses the buffer in place; nothing for a null buffer or a length below 2. */
void CommUtil_ReverseData(unsigned char *data, size_t length);

/* out[i] = a[i] ^ b[i]; out may be a or b. */
uint32_t CommUtil_XorData(const unsigned char *a, size_t aLength, const unsigned char *b, size_t bLength,
                          unsigned char *out, size_t *outLength);

#ifdef __cplusplus
}
#endif
