// The framework's biometric operations: enrol, verify, identify, search,
// clean, feature list and stop. Each runs on the framework's operation thread
// to its end; progress reaches the framework through the callbacks.
#pragma once

#include <biometric_common.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Enrols a finger for `uid` at `idx` named `idxName`: 0 once it is on the
   module and in the feature database, otherwise -1 (result 202, 203 or 204).
   A name the framework could not print with its index (bvbio_feature_text.h)
   is refused with result 202 before the module is asked anything. */
int ops_enroll(bio_dev *dev, OpsActions action, int uid, int idx, char *idxName);
/* Verifies the finger stored at `idx`: 0 when the loop ran to a match. The
   outcome is the result (300 to 304). */
int ops_verify(bio_dev *dev, OpsActions action, int uid, int idx);
/* Identifies among the fingers in [idxStart, idxEnd]: the owner of the matched
   finger, or `uid` unchanged. The outcome is the result (400 to 404). */
int ops_identify(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd);
/* Searches the fingers in [idxStart, idxEnd]: the matched entries (the caller
   frees them), or null. The outcome is the result (600 to 604). */
feature_info *ops_search(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd);
/* Deletes the fingers in [idxStart, idxEnd] from the module and the feature
   database: 0 (result 700) or -1 (result 701). */
int ops_clean(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd);
/* The stored features in [idxStart, idxEnd] (the caller frees them), or null
   (result 800, or 801 on a failure). */
feature_info *ops_get_feature_list(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd);
/* Stops a running enrolment or verification; 0. */
int ops_stop_by_user(bio_dev *dev, int waitingMs);

/* The text of the record's current notification id, in its progress form
   while the connected device enrols (see BVBio_Util_GetNotifyMesg); null
   for a null record or an id without text. */
const char *ops_get_notify_mid_mesg(bio_dev *dev);

#ifdef __cplusplus
}
#endif
