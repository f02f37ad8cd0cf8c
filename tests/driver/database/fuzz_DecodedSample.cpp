// The fields of a decoded stored sample, as the database reads them back:
// type, stored length and data, whatever they hold. What is read must be a
// record the driver could have written (an index needs 4 bytes, data never
// exceeds the field), and it must encode to the same finger again.
//
// Input: the decoded bytes of a database finger record (a shorter input reads
// as zero-filled, as a short sample does).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "RecordRoundTrip.h"
#include "bvbio_db_record.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    commutil::setLogSink([](const char *, int, const char *) {});  // no syslog traffic
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    _COSAPI_FPRecord *record = nullptr;
    const uint32_t rc = bvbio_storage_2_record(data, size, &record);
    // The head as the reader sees it: zero past the end of a short record.
    unsigned char head[BVBIO_DB_RECORD_DATA_OFFSET] = {};
    std::memcpy(head, data, size < sizeof head ? size : sizeof head);
    uint32_t stored = 0;
    std::memcpy(&stored, head + 41, 4);
    const bool isIndex = head[40] == FP_DATA_INDEX;
    if (rc != COSAPI_OK) {
        if (record) abort();
        // Refused only for what the record cannot hold.
        if (stored <= BVBIO_DB_RECORD_DATA_SIZE && !(isIndex && stored < 4)) abort();
        return 0;
    }
    if (stored > BVBIO_DB_RECORD_DATA_SIZE || (isIndex && stored < 4)) abort();
    if (isIndex ? record->dataType != FP_DATA_INDEX : record->length != stored) abort();

    requireRoundTrip(record);
    COSAPI_DeleteFPRecord(record, 1);
    return 0;
}
