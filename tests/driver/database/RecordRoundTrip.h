// The check both stored-sample fuzz targets end with: a record read back
// from storage encodes to the same finger again.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_db_record.h"

// Aborts unless `record` (read back from storage) encodes and reads back as
// the same finger.
inline void requireRoundTrip(const _COSAPI_FPRecord *record) {
    _COSAPI_DevInfo info{};
    std::vector<unsigned char> again(BVBIO_DB_RECORD_SIZE);
    size_t length = again.size();
    if (bvbio_record_2_storage(&info, record, again.data(), &length) != COSAPI_OK) abort();
    _COSAPI_FPRecord *back = nullptr;
    if (bvbio_storage_2_record(again.data(), length, &back) != COSAPI_OK) abort();
    if (back->dataType != record->dataType) abort();
    if (record->dataType == FP_DATA_INDEX ? back->index != record->index
                                          : back->length != record->length ||
                                                (record->length && memcmp(back->data, record->data, record->length)))
        abort();
    COSAPI_DeleteFPRecord(back, 1);
}
