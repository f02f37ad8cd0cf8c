// BIOS fingers (being filled in).
#include "bvbio_bios_finger.h"

#include <atomic>

#include "COSAPI/transport/COSReturnCode.h"

namespace {
std::atomic<bool> g_biosSnCheckEnforced{false};
}

namespace bvbio {
bool biosSnCheckEnforced() { return g_biosSnCheckEnforced.load(); }
bool setBiosSnCheckEnforcedForTesting(bool enforced) { return g_biosSnCheckEnforced.exchange(enforced); }
}  // namespace bvbio

uint32_t bvbio_bios_finger_read(bio_dev *, int, _COSAPI_FPRecord **, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_bios_records_2_infolist(bio_dev *, int, const _COSAPI_FPRecord *, size_t, feature_info **) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t bvbio_bios_read_infolist(bio_dev *, int, feature_info **) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_bios_verify_results_2_infolist(bio_dev *, int, const _COSAPI_VerifyFPResult *, size_t,
                                              feature_info **) {
    return COSAPI_NOT_SUPPORTED;
}
