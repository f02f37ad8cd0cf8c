// Millisecond sleep and a monotonic millisecond clock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Suspends the calling thread; returns 0. */
int CommUtil_Sleep(int milliseconds);

/* Milliseconds on a monotonic clock: differences measure elapsed time and do
   not jump when the wall clock is set. */
uint64_t CommUtil_GetTickCount(void);

#ifdef __cplusplus
}
#endif
