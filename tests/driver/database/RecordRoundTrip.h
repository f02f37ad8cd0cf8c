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

// True when the comparison reader (bvbio::SampleFields) reads `text` as
// bvbio_sample_2_storage followed by bvbio_storage_2_record reads it: the same
// refusals, the same serial number and the same module record.
inline bool sampleFieldsAgree(const char *text) {
    std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE, 0xCC);
    const uint32_t decoded = bvbio_sample_2_storage(text, storage.data());
    bvbio::SampleFields fields;
    if (fields.load(text) != decoded) return false;
    if (decoded != COSAPI_OK) return true;
    if (memcmp(fields.serial(), storage.data() + BVBIO_DB_RECORD_SERIAL_OFFSET, BVBIO_DB_RECORD_SERIAL_SIZE) != 0)
        return false;
    _COSAPI_FPRecord *whole = nullptr;
    _COSAPI_FPRecord *read = nullptr;
    const uint32_t wholeRc = bvbio_storage_2_record(storage.data(), storage.size(), &whole);
    const uint32_t readRc = fields.toRecord(&read);
    bool same = wholeRc == readRc && (whole == nullptr) == (read == nullptr);
    if (same && whole) {
        same = whole->dataType == read->dataType &&
               (whole->dataType == FP_DATA_INDEX
                    ? whole->index == read->index
                    : whole->length == read->length &&
                          (whole->length == 0 || memcmp(whole->data, read->data, whole->length) == 0));
    }
    if (whole) COSAPI_DeleteFPRecord(whole, 1);
    if (read) COSAPI_DeleteFPRecord(read, 1);
    return same;
}
