// What the SKF tokens and the SKF disks report as device information, read
// from the token's device-information record (the reply to 80 04, 234 bytes
// in the layout of _COSAPI_SKF_DevInfo): its serial number at bytes 164-195
// and its firmware version at bytes 198-199; the finger-record figures are
// fixed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

namespace cosapi {
namespace devmgmt {

// The request bits these devices answer.
constexpr unsigned int kSkfTokenDevInfo = 0x129818;
// A record that does not reach past the firmware version cannot be read.
constexpr size_t kSkfTokenInfoMinLength = 200;
constexpr uint32_t kSkfTokenCapacity = 10;
constexpr uint32_t kSkfTokenFirstIndex = 0;
constexpr uint32_t kSkfTokenEnrollPresses = 10;
constexpr uint32_t kSkfTokenEnrollPressesEx = 8;

// Writes the fields that flags ask for, in this order: firmware
// identification (bytes 198, 199, then 00 00), serial number, capacity,
// first index, the two press counts (for either of their bits). A record
// under kSkfTokenInfoMinLength bytes is COSAPI_RECEIVE_DATA_INVALID with
// nothing written.
uint32_t fillSkfTokenInfo(const unsigned char *record, size_t length, unsigned int flags, _COSAPI_DevInfo *info);

}  // namespace devmgmt
}  // namespace cosapi
