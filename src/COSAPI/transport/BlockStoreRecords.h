// The records of the TF card's block store. The disk interface puts the
// request kind in the control record (DEVIO_KIND_BLOCK_SIZE, _WRITE, _READ of
// DeviceIoContext.h) and a pointer to one of these in its argument; the
// crypto-store transport hands the control record to the device I/O back end,
// which carries the request out. Addresses count blocks of 512 bytes, lengths
// count bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kind 2: the back end fills in the block (sector) size in bytes. */
typedef struct _device_paramter_getsize_sd {
    uint64_t size;
} _device_paramter_getsize_sd;

/* Kind 3: writes length bytes from data at block address. */
typedef struct _device_paramter_write_sd {
    uint64_t address;
    const unsigned char *data;
    uint64_t length;
} _device_paramter_write_sd;

/* Kind 4: reads length bytes from block address into buffer. */
typedef struct _device_paramter_read_sd {
    uint64_t address;
    unsigned char *buffer;
    uint64_t length;
} _device_paramter_read_sd;

#ifdef __cplusplus
}
#endif
