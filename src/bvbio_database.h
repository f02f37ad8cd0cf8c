// The bridge between the framework's feature database (libbiometric's
// bio_sto_* store) and the finger records on the module.
//
// Every entry this driver writes holds one sample, number 1, whose data is
// the Base64 text of one database finger record (bvbio_db_record.h).
//
// All functions return COSAPI return codes, take the framework's driver
// record (whose dev_priv holds the session FingerDevice) and never let an
// exception out. Entries are always selected by the record's biometric type
// and device name, so other drivers' entries are never seen.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <biometric_common.h>
#include <biometric_storage.h>

#include "COSAPI/COSAPIType.h"
#include "bvbio_db_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appended to the index name of an entry the module no longer holds. */
#define BVBIO_DB_INVALID_MARK "_无效指纹"

/* One feature entry (uid, the record's biometric type and device name,
   index, index name) with one sample (number 1) holding the Base64 of the
   database finger record of `record`. Freed with bio_sto_free_feature_info. */
uint32_t bvbio_record_2_feature_info(bio_dev *dev, int uid, int index, const char *indexName,
                                     const _COSAPI_FPRecord *record, feature_info **info);

/* Stores the entry of a newly enrolled finger. A store the framework refuses
   (or that cannot connect) gives COSAPI_DATA_WRITE_ERROR, so that the caller
   can take the just-enrolled record off the module again. */
uint32_t bvbio_db_write(bio_dev *dev, int uid, int index, const char *indexName, const _COSAPI_FPRecord *record);

/* The module records that the user's entries in [indexStart, indexEnd]
   (-1: no upper bound) hold and the module still holds, in database order,
   as a new list (FingerDevice::freeFPList). A null `records` asks for the
   count alone (0 for none); otherwise none gives COSAPI_DEV_DATA_NOT_FOUND. */
uint32_t bvbio_db_read_range(bio_dev *dev, int uid, int indexStart, int indexEnd, _COSAPI_FPRecord **records,
                             size_t *count);
/* bvbio_db_read_range from `index` to `index`: index -1 is the open range,
   every finger of the user. */
uint32_t bvbio_db_read_single(bio_dev *dev, int uid, int index, _COSAPI_FPRecord **records, size_t *count);

/* The number of the user's entries of this driver at exactly `index`
   (stale ones included): 0 when the index is free. */
uint32_t bvbio_db_index_entries(bio_dev *dev, int uid, int index, size_t *count);

/* The user's entries in the range (null for none); entries whose samples
   are bound to another serial number or that the module no longer holds get
   BVBIO_DB_INVALID_MARK appended to their index name. The list is the
   caller's (bio_sto_free_feature_info_list). */
uint32_t bvbio_db_read_infolist(bio_dev *dev, int uid, int indexStart, int indexEnd, feature_info **list);

/* The user's entries in the range that hold the record of one of the verify
   results (null for none). */
uint32_t bvbio_db_read_infolist_from_verify_result(bio_dev *dev, int uid, int indexStart, int indexEnd,
                                                   const _COSAPI_VerifyFPResult *results, size_t resultCount,
                                                   feature_info **list);

/* Deletes the user's entries of this driver in the range; always 0 once the
   arguments are there. */
uint32_t bvbio_db_delete_range(bio_dev *dev, int uid, int indexStart, int indexEnd);

/* The number of the user's samples that the module still holds. */
uint32_t bvbio_db_get_record_count(bio_dev *dev, int uid, size_t *count);

/* With record synchronisation on: the user of the first entry (any user of
   this driver) holding `record`, or COSAPI_DEV_DATA_NOT_FOUND. With it off:
   0 and *uid untouched. */
uint32_t bvbio_get_uid_of_record(bio_dev *dev, const _COSAPI_FPRecord *record, int *uid);

/* With record synchronisation on: deletes the entries of this driver whose
   samples the module does not hold. */
uint32_t bvbio_sync_invalid_db(bio_dev *dev);

/* With record synchronisation on: deletes the module records that no entry
   of this driver holds. Does nothing in BIOS-finger mode, where the module
   holds fingers the firmware setup enrolled. */
uint32_t bvbio_sync_invalid_device_record(bio_dev *dev);

/* The resynchronisation of a session as it opens: bvbio_sync_invalid_db,
   then bvbio_sync_invalid_device_record, with their effects and log lines,
   but the feature store read once for both and each stored sample decoded
   once (the module pass works on the entries the database pass read, less
   those it deleted). Each pass's result in its out-pointer (may be null). */
void bvbio_resync(bio_dev *dev, uint32_t *databaseResult, uint32_t *moduleResult);

/* On the open database `db`: 0 when a sample of the entries of (uid, exactly
   index) of this driver is the same finger as `record` under the serial-number
   rule, else COSAPI_DEV_DATA_NOT_FOUND. */
uint32_t bvbio_check_db_info_valid(bio_dev *dev, sqlite3 *db, int uid, int index, const _COSAPI_FPRecord *record);

/* On the open database `db`: 0 and the user (when `uid` is non-null) of the
   first entry of this driver holding `record`, else
   COSAPI_DEV_DATA_NOT_FOUND. */
uint32_t bvbio_check_record_valid(bio_dev *dev, sqlite3 *db, const _COSAPI_FPRecord *record, int *uid);

#ifdef __cplusplus
}
#endif
