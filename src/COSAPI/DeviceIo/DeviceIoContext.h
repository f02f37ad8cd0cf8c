// The per-exchange control record in the form the device I/O functions read it.
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Transfer modes of one exchange; any other value writes then reads. */
#define DEVIO_MODE_WRITE 1u
#define DEVIO_MODE_READ 2u
#define DEVIO_MODE_INTERRUPT_READ 4u

/* Control kinds. */
#define DEVIO_KIND_PLAIN 0u
#define DEVIO_KIND_BLOCK_SIZE 2u
#define DEVIO_KIND_BLOCK_WRITE 3u
#define DEVIO_KIND_BLOCK_READ 4u
#define DEVIO_KIND_FIRST_REPORT 5u
#define DEVIO_KIND_WARM_RESET 6u
#define DEVIO_KIND_COLD_RESET 7u
#define DEVIO_KIND_SELECTIVE_SUSPEND 8u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _deviceContext {
    uint32_t mode;
    uint32_t kind;
    void *argument;
    unsigned char serialParamValid;
    uint32_t baudRate;
    unsigned char serialParam[4];
    unsigned char timeoutValid;
    uint64_t timeout;
    unsigned char reservedGroupFlag;
    unsigned char reservedByte;
    uint32_t reservedValue;
    unsigned char reservedBlock[16];
} _deviceContext;

#ifdef __cplusplus
}
#endif
