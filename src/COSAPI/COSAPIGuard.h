// The boundary of the flat interface: every COSAPI_* entry point runs its body
// inside cosapiGuard, so that no exception leaves the library
// (commutil::guardEntry with the COSAPI codes).
#pragma once

#include <stdint.h>

#include "COSAPI/DeviceIo/CommUtility/CommGuard.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace cosapi {

template <class Body>
uint32_t cosapiGuard(Body &&body) noexcept {
    return commutil::guardEntry(COSAPI_HOST_MEMORY, COSAPI_UNKOWN, static_cast<Body &&>(body));
}

}  // namespace cosapi
