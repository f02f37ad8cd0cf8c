/*
 * Picks the context a device call runs on: the caller's own, or a copy with a fixed time-out that
 * is valid only while copy lives.
 */
#include "COSAPI/api/devmgmt/DevContext.h"

namespace cosapi {
namespace devmgmt {

_cosDeviceContext *contextFor(void *context, uint64_t timeoutMs, _cosDeviceContext &copy, uint32_t *rc) {
    *rc = COSAPI_OK;
    if (timeoutMs == 0) return static_cast<_cosDeviceContext *>(context);
    *rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    copy.timeoutValid = 1;
    copy.timeout = timeoutMs;
    return &copy;
}

}  // namespace devmgmt
}  // namespace cosapi
