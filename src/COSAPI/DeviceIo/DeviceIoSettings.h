// Settings of the device I/O layer: named defaults, defined once here, that a
// test or an embedding program changes through the setters below (internal:
// the driver library does not export them).
#pragma once

#include <stdint.h>

namespace cosapi {
namespace deviceio {

// ---- USB transfers -----------------------------------------------------------
// The longest one USB transfer waits when its control record gives no
// time-out (none set valid, or 0). Without a bound a transfer to a module
// that never answers would hold its transport for ever.
constexpr uint64_t kDefaultUsbTransferLimitMs = 60000;
uint64_t usbTransferLimitMs();
// 0 is taken as 1 ms: a transfer is never left without a bound.
void setUsbTransferLimitMs(uint64_t milliseconds);

// Puts every setting of this header back to its default.
void resetSettings();

}  // namespace deviceio
}  // namespace cosapi
