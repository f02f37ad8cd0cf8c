// Settings of the chunked image read (mode 3) of the Tarsk and serial match-on-chip
// modules (ChunkedSensorImage), defined once
// here; tests change them through the setters (internal: the driver library
// does not export them).
//
//   image poll time-out  milliseconds the poll for a captured image may take
//                        on the transport settings' clock (default 30000)
//   image poll limit     polls it may send at most (default 3000)
//
// Whichever comes first ends the poll with COSAPI_DEV_TIMEOUT.
#pragma once

#include <stdint.h>

namespace cosapi {
namespace tarsk {

constexpr uint64_t kDefaultImagePollTimeoutMs = 30000;
constexpr uint32_t kDefaultImagePollLimit = 3000;

uint64_t imagePollTimeoutMs();
void setImagePollTimeoutMs(uint64_t milliseconds);
uint32_t imagePollLimit();
void setImagePollLimit(uint32_t polls);

// Puts every setting of this header back to its default.
void resetSettings();

}  // namespace tarsk
}  // namespace cosapi
