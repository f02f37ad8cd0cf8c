// A device type of a fuzz target's own in the device I/O registry: its
// exchanges go to the target's send function, and one connection to it lives
// for the process.
#pragma once

#include <stdint.h>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace fuzzdevice {

inline uint32_t connectToken(const char *, void *, void **handle) {
    static int token = 0;
    *handle = &token;
    return DEVIO_OK;
}

inline uint32_t disconnectNothing(void *, void *) { return DEVIO_OK; }

// Registers the type with `send` and connects to it; null when that fails.
// A target keeps the handle in a static of its own.
inline DeviceIoHandle *open(int deviceType, DeviceIo_SendCmdFunc send) {
    const DeviceIoFuncList list = {nullptr, connectToken, disconnectNothing, send, nullptr};
    if (DeviceIo_AddUserDeviceType(deviceType, &list) != DEVIO_OK) return nullptr;
    DeviceIoEnumElement element{};
    element.deviceType = deviceType;
    DeviceIoHandle *handle = nullptr;
    return DeviceIo_Connect_Ex(&element, nullptr, &handle) == DEVIO_OK ? handle : nullptr;
}

}  // namespace fuzzdevice
