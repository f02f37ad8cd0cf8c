// Feature-database synchronisation (being filled in).
#include "bvbio_database.h"

#include "COSAPI/transport/COSReturnCode.h"

uint32_t bvbio_record_2_storage(const _COSAPI_DevInfo *, const _COSAPI_FPRecord *, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t bvbio_storage_2_record(const unsigned char *, size_t, _COSAPI_FPRecord **) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_record_2_feature_info(bio_dev *, int, int, const char *, const _COSAPI_FPRecord *, feature_info **) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t bvbio_db_write(bio_dev *, int, int, const char *, const _COSAPI_FPRecord *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_db_read_range(bio_dev *, int, int, int, _COSAPI_FPRecord **, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_db_read_single(bio_dev *, int, int, _COSAPI_FPRecord **, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_db_read_infolist(bio_dev *, int, int, int, feature_info **) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_db_read_infolist_from_verify_result(bio_dev *, int, int, int, const _COSAPI_VerifyFPResult *, size_t,
                                                   feature_info **) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t bvbio_db_delete_range(bio_dev *, int, int, int) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_db_get_record_count(bio_dev *, int, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_get_uid_of_record(bio_dev *, const _COSAPI_FPRecord *, int *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_sync_invalid_db(bio_dev *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_sync_invalid_device_record(bio_dev *) { return COSAPI_NOT_SUPPORTED; }
uint32_t bvbio_check_db_info_valid(bio_dev *, sqlite3 *, int, int, const _COSAPI_FPRecord *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t bvbio_check_record_valid(bio_dev *, sqlite3 *, const _COSAPI_FPRecord *, int *) {
    return COSAPI_NOT_SUPPORTED;
}
