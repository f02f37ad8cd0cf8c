#include "COSAPI/DeviceIo/CommUtility/CommTime.h"

#include <time.h>
#include <unistd.h>

extern "C" {

int CommUtil_Sleep(int milliseconds) {
    // The microsecond count is a 32-bit quantity, as callers have always seen it.
    uint32_t micro = static_cast<uint32_t>(milliseconds) * 1000u;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(micro / 1000000u);
    ts.tv_nsec = static_cast<long>(micro % 1000000u) * 1000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
    return 0;
}

uint64_t CommUtil_GetTickCount(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // extern "C"
