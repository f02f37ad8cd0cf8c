// Notification ids of the driver and their texts, and the names of COSAPI
// return codes for log lines.
#pragma once

#include <stddef.h>

#include <biometric_common.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The framework notification id that reports a COSAPI return code: 1005 for
   success, 1006 for an unknown code, 1007 to 1090 for the codes up to
   0x80000054, 4 for a device time-out and 6 for host memory. */
int BVBio_Util_GetNotifyIdFromCOSRet(int code);

/* The name of a COSAPI return code for log lines ("OK", "ARGUMENTBAD", ...);
   "unknown error type" for codes the driver does not name. */
const char *BVBio_Util_GetCOSAPIRetString(int code);

/* The user text of a notification id, or null for an id without text.
   While an enrolment runs (`enrolling` non-zero) the prompts that have a
   progress form start with the progress in percent and a line break. The
   text lives in a buffer of the calling thread and stays valid until that
   thread's next call. */
const char *BVBio_Util_GetNotifyMesg(int notifyId, int enrolling, size_t enrollProgress);

/* Text queries of the framework for device statuses and operation results:
   the driver has no text for them (null). */
const char *ops_get_dev_status_mesg(bio_dev *dev);
const char *ops_get_ops_result_mesg(bio_dev *dev);

#ifdef __cplusplus
}
#endif
