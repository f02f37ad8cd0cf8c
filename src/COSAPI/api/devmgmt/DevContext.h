// The device context an operation of a device API runs on.
#pragma once

#include <stdint.h>

#include "COSAPI/transport/BaseAPIEx.h"

namespace cosapi {
namespace devmgmt {

// The caller's context as it is when timeoutMs is 0; otherwise `copy`, a copy
// of the caller's (zeros without one) whose time-out is timeoutMs (valid).
// *rc is 0, or the copy's failure.
_cosDeviceContext *contextFor(void *context, uint64_t timeoutMs, _cosDeviceContext &copy, uint32_t *rc);

}  // namespace devmgmt
}  // namespace cosapi
