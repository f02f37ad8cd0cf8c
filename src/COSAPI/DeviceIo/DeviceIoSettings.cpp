/*
 * Keeps the USB transfer limit in an atomic, so transfers read it on any thread while a setter
 * changes it without a lock; resetSettings restores the 60000 ms default.
 */
#include "COSAPI/DeviceIo/DeviceIoSettings.h"

#include <atomic>

namespace cosapi {
namespace deviceio {

namespace {

std::atomic<uint64_t> g_usbTransferLimitMs{kDefaultUsbTransferLimitMs};

}  // namespace

uint64_t usbTransferLimitMs() { return g_usbTransferLimitMs.load(); }

void setUsbTransferLimitMs(uint64_t milliseconds) { g_usbTransferLimitMs.store(milliseconds ? milliseconds : 1); }

void resetSettings() { g_usbTransferLimitMs.store(kDefaultUsbTransferLimitMs); }

}  // namespace deviceio
}  // namespace cosapi
