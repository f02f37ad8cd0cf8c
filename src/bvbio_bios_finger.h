// Fingers enrolled on the module by the firmware setup and bound there to
// system users. In BIOS-finger mode (a "bios_fingers" list in the driver
// configuration) a user's only candidate is the configured finger bound to
// the user's login name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <biometric_common.h>
#include <biometric_storage.h>

#include "COSAPI/COSAPIType.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The user's BIOS finger as one new index record (count 1; freed with
   FingerDevice::freeFPList(records, 1)). COSAPI_NOT_SUPPORTED for an unknown
   user, BIOS-finger mode off or no finger configured for the user;
   COSAPI_DEV_DATA_NOT_FOUND when the module does not hold it. */
uint32_t bvbio_bios_finger_read(bio_dev *dev, int uid, _COSAPI_FPRecord **records, size_t *count);

/* One feature entry per record (index i, name "finger_<uid>_<i>"), the last
   record first. Null list for none. */
uint32_t bvbio_bios_records_2_infolist(bio_dev *dev, int uid, const _COSAPI_FPRecord *records, size_t count,
                                       feature_info **list);

/* The user's BIOS finger as a feature list of one entry. */
uint32_t bvbio_bios_read_infolist(bio_dev *dev, int uid, feature_info **list);

/* One feature entry per matched record of the verify results, the last
   result first. */
uint32_t bvbio_bios_verify_results_2_infolist(bio_dev *dev, int uid, const _COSAPI_VerifyFPResult *results,
                                              size_t count, feature_info **list);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace bvbio {

// Setting: whether a BIOS finger whose bound serial number differs from the
// device's is refused (COSAPI_DEV_DATA_NOT_FOUND). Default off: the mismatch
// is only logged and the finger is used.
bool biosSnCheckEnforced();
// Internal, for tests: changes the setting; returns the previous value.
bool setBiosSnCheckEnforcedForTesting(bool enforced);

}  // namespace bvbio
#endif
