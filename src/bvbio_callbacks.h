// The callbacks the framework operations hand to the device's enrol and
// verify loops: they turn the loops' COSAPI statuses into the framework's
// notifications, results and device statuses, store a newly enrolled finger
// and work out the matched user or feature list.
#pragma once

#include <stddef.h>

#include <biometric_common.h>

#include "COSAPI/COSAPI.h"

/* The user record of an enrolment: the framework's arguments of ops_enroll. */
struct EnrollCallbackContext {
    bio_dev *record;
    int uid;
    int index;
    char *indexName;
};

/* The user record of a verification, identification or search. The identify
   callback writes the owner of the matched record into `uid`; the search
   callback writes the matched entries into `featureList` (the caller owns
   them afterwards). */
struct VerifyCallbackContext {
    bio_dev *record;
    int uid;
    int indexStart;
    int indexEnd;
    feature_info *featureList;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Status of the enrol loop. With status 0 the new record is stored in the
   feature database; a store that fails ends the enrolment as failed (202),
   deletes the record from the module again and returns the store's code. */
int bvbio_enroll_callback(int status, size_t progress, const _COSAPI_FPRecord *newRecord, void *user);

/* Statuses of the verify loop for ops_verify, ops_identify and ops_search:
   a prompt while `final` is 0, the operation's outcome when it is 1. */
int bvbio_verify_callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *results,
                          size_t resultCount, void *user);
int bvbio_identify_callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *results,
                            size_t resultCount, void *user);
int bvbio_search_callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *results,
                          size_t resultCount, void *user);

#ifdef __cplusplus
}
#endif
