// The boundary of the flat interface: every COSAPI_* entry point runs its body
// inside cosapiGuard, so that no exception leaves the library.
#pragma once

#include <stdint.h>

#include <new>

#include "COSAPI/transport/COSReturnCode.h"

namespace cosapi {

template <class Body>
uint32_t cosapiGuard(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    } catch (...) {
        return COSAPI_UNKOWN;
    }
}

}  // namespace cosapi
