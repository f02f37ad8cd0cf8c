// A stored sample's text read back as the driver reads it: decoded into a
// record and turned into a module record, whatever the text holds. A record
// read back must encode to the same finger again, and the resynchronisation's
// reader of the same text must read what the two steps read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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
    const std::string text(reinterpret_cast<const char *>(data), size);  // stops at a NUL like a stored text
    if (!sampleFieldsAgree(text.c_str())) abort();
    std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE, 0xCC);
    if (bvbio_sample_2_storage(text.c_str(), storage.data()) != COSAPI_OK) return 0;
    _COSAPI_FPRecord *record = nullptr;
    if (bvbio_storage_2_record(storage.data(), storage.size(), &record) != COSAPI_OK) {
        if (record) abort();
        return 0;
    }
    requireRoundTrip(record);
    COSAPI_DeleteFPRecord(record, 1);
    return 0;
}
