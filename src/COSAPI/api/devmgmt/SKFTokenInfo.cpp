/*
 * Copies the device-information fields that the caller's flags ask for out of an SKF token's
 * information record into a _COSAPI_DevInfo. The serial number and firmware bytes come from fixed
 * offsets in the record, and the capacity, first-index and press counts come from constants.
 */
#include "COSAPI/api/devmgmt/SKFTokenInfo.h"

#include <cstring>

#include "COSAPI/transport/COSReturnCode.h"

namespace cosapi {
namespace devmgmt {

namespace {

// The serial number fills bytes 164 to 195 (164 + 32 = 196 is the first byte after it).
constexpr size_t kSerialOffset = 164;
constexpr size_t kSerialLength = 32;
constexpr size_t kFirmwareVersionOffset = 198;

}  // namespace

uint32_t fillSkfTokenInfo(const unsigned char *record, size_t length, unsigned int flags, _COSAPI_DevInfo *info) {
    // The length check runs before any write, so a short or null record leaves info exactly as it
    // was.
    if (!record || length < kSkfTokenInfoMinLength) return COSAPI_RECEIVE_DATA_INVALID;
    if (flags & COSAPI_DEVINFO_FIRMWAREID) {
        info->pbFirmwareID[0] = record[kFirmwareVersionOffset];
        info->pbFirmwareID[1] = record[kFirmwareVersionOffset + 1];
        info->pbFirmwareID[2] = 0;
        info->pbFirmwareID[3] = 0;
    }
    if (flags & COSAPI_DEVINFO_SERIALNUMBER) std::memcpy(info->pbSerialNumber, record + kSerialOffset, kSerialLength);
    if (flags & COSAPI_DEVINFO_CAPACITY) info->ulCapacity = kSkfTokenCapacity;
    if (flags & COSAPI_DEVINFO_FIRSTINDEX) info->ulFirstIndex = kSkfTokenFirstIndex;
    // Either request bit sets both press counts together.
    if (flags & (COSAPI_DEVINFO_ENROLLCOUNT | COSAPI_DEVINFO_ENROLLCOUNTEX)) {
        info->ulEnrollCount = kSkfTokenEnrollPresses;
        info->ulEnrollCountEx = kSkfTokenEnrollPressesEx;
    }
    return COSAPI_OK;
}

}  // namespace devmgmt
}  // namespace cosapi
