// Module replies read by the record-table fingerprint operations: the index
// bitmaps, the record table, the match reply, images and system parameters.
// Whatever the module answers, each operation returns 0 or a defined code
// (or the short-list code), writes only within the caller's array and buffer,
// and leaves no record in an inconsistent state.
//
// Input: byte 0 picks the operation, byte 1 a capacity; then the replies of
// tests/COSAPI/transport/ModuleReplyFuzz.h, as plain module packets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9174;

void check(uint32_t code) {
    if (code != COSAPI_FPLIST_TOO_SHORT) modulefuzz::check(code);
}

// Every record of a list is of a known kind and a data record's bytes are
// readable, at most the 62 bytes a table record holds.
void checkRecords(const _COSAPI_FPRecord *records, size_t count) {
    modulefuzz::checkRecords(records, count);
    for (size_t i = 0; i < count; ++i) {
        if (records[i].dataType == FP_DATA_DATA && records[i].length > 62) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 2, size - 2);
    if (!handle) return 0;
    const uint8_t operation = data[0];
    const size_t capacity = data[1] % 40;

    BaseAPIEx_WBFKey transport;
    COSFeature_FPModule feature;
    feature.m_verifyList = 1;
    transport.setFeature(&feature);
    FPAPI_WBFMOCDataFPModule fp(&transport, false);

    switch (operation % 6) {
        case 0: {  // the list, in data form when the capacity is odd
            _COSAPI_FPRecord *records = nullptr;
            if (COSAPI_NewFPRecord(capacity, &records) != COSAPI_OK) return 0;
            if (capacity && (capacity & 1)) records[0].dataType = FP_DATA_DATA;
            size_t count = capacity;
            const uint32_t rc = fp.getFPList(handle, nullptr, capacity ? records : nullptr, &count);
            check(rc);
            if (rc == COSAPI_OK && capacity && count > capacity) __builtin_trap();
            checkRecords(records, capacity);
            COSAPI_DeleteFPRecord(records, capacity);
            break;
        }
        case 1: {  // a verification poll with a data result
            _COSAPI_VerifyFPResult result{};
            result.record.dataType = (capacity & 1) ? FP_DATA_DATA : FP_DATA_INDEX;
            size_t count = 0;
            check(fp.getVerifyFPState(handle, nullptr, nullptr, &result, &count));
            checkRecords(&result.record, 1);
            COSAPI_FreeVerifyFPResult(&result);
            break;
        }
        case 2: {  // two index records compared through the table
            _COSAPI_FPRecord a{}, b{};
            COSAPI_InitFPRecord_Index(&a, capacity);
            COSAPI_InitFPRecord_Index(&b, capacity / 2);
            check(fp.isFPRecordsEqual(handle, nullptr, &a, &b));
            break;
        }
        case 3: {  // an image into a buffer of the capacity times 64, plus one
            std::vector<unsigned char> buffer(capacity * 64 + 1);
            size_t length = buffer.size();
            const uint32_t rc = fp.getSensorImage(handle, nullptr, capacity % 3, buffer.data(), &length);
            check(rc);
            if (rc == COSAPI_OK && length > buffer.size()) __builtin_trap();
            break;
        }
        case 4: {
            _AutoModuleSysParam parameters;
            check(fp.readSysPara(handle, nullptr, &parameters));
            break;
        }
        default: {  // an enrolment to its completion, written to the table
            _COSAPI_EnrollFPMessage message{};
            COSAPI_InitFPRecord_Index(&message.record, capacity);
            message.presses = 2;
            check(fp.enrollFP(handle, nullptr, &message));
            _COSAPI_FPRecord record{};
            record.dataType = FP_DATA_DATA;
            for (int i = 0; i < 3; ++i) check(fp.getEnrollFPState(handle, nullptr, nullptr, &record));
            checkRecords(&record, 1);
            COSAPI_FreeFPRecord(&record);
            break;
        }
    }
    return 0;
}
