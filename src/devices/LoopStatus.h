// Classes of the statuses the enrol and verify loops read from their polls.
#pragma once

#include <stdint.h>

#include "COSAPI/transport/COSReturnCode.h"

namespace loopstatus {

// A capture the module could not use (no finger, partial, bad image).
inline bool isBadImage(uint32_t status) {
    return status >= COSAPI_DEV_FP_NO_FINGER && status <= COSAPI_DEV_FP_BAD_IMAGE;
}

// A poll that did not reach the module, or whose answer was lost.
inline bool isCommunicationFailure(uint32_t status) {
    return status == COSAPI_UNKOWN || status == COSAPI_COMMUNICATE_FAIL || status == COSAPI_RECEIVE_DATA_INVALID ||
           status == COSAPI_DEV_TIMEOUT || status == COSAPI_DEV_BUSY;
}

}  // namespace loopstatus
