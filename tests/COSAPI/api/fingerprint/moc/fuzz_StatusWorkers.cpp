// Module replies read by the status workers of the threaded-polling editions
// (COS types 215 and 209): whatever the module answers to the start and to
// the workers' status requests, the polls answer 0 or a defined code, a
// worker that runs out of answers is ended by an abort or the object's end,
// and a finished enrolment or match hands out a well-formed record.
//
// Input: byte 0 picks the edition (bit 0: the record-table edition), the
// operation (bit 1: verification) and whether the caller aborts after the
// first poll (bit 2); byte 1 an index; then the replies (tests/COSAPI/
// transport/ModuleReplyFuzz.h), as plain module packets, taken by the start
// command, the worker and the polls in the order they ask.
#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCAdvFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"
#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9282;
constexpr int kPolls = 24;

void run(FPAPI &fp, void *handle, bool verify, bool abortEarly, uint64_t index) {
    if (verify) {
        _COSAPI_VerifyFPMessage message{};
        message.kind = VERIFY_MSG_SINGLE;
        COSAPI_InitFPRecord_Index(&message.record, index % 8);
        message.rangeCount = 8;
        if (fp.verifyFP(handle, nullptr, &message) != COSAPI_OK) return;
        for (int i = 0; i < kPolls; ++i) {
            _COSAPI_VerifyFPResult result{};
            COSAPI_InitFPRecord(&result.record);
            size_t count = 0;
            const uint32_t rc = fp.getVerifyFPState(handle, nullptr, nullptr, &result, &count);
            modulefuzz::check(rc);
            modulefuzz::checkRecords(&result.record, 1);
            COSAPI_FreeVerifyFPResult(&result);
            if (i == 0 && abortEarly) modulefuzz::check(fp.abortFP(handle, nullptr));
            if (rc != COSAPI_DEV_WAITING) break;
        }
        return;
    }
    _COSAPI_EnrollFPMessage message{};
    COSAPI_InitFPRecord_Index(&message.record, index % 16);
    message.presses = 3;
    if (fp.enrollFP(handle, nullptr, &message) != COSAPI_OK) return;
    for (int i = 0; i < kPolls; ++i) {
        _COSAPI_FPRecord record{};
        if (index & 1) {
            const unsigned char bytes[] = {0x00, 0x01};
            COSAPI_InitFPRecord_Data(&record, bytes, sizeof bytes);
        }
        const uint32_t rc = fp.getEnrollFPState(handle, nullptr, nullptr, &record);
        modulefuzz::check(rc);
        modulefuzz::checkRecords(&record, 1);
        COSAPI_FreeFPRecord(&record);
        if (i == 0 && abortEarly) modulefuzz::check(fp.abortFP(handle, nullptr));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const bool sliced = [] {
        cosapi::threaded::setWorkerReadSliceMs(1);
        return true;
    }();
    (void)sliced;
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 2, size - 2);
    if (!handle) return 0;
    const bool recordTable = data[0] & 1;
    const bool verify = data[0] & 2;
    const bool abortEarly = data[0] & 4;

    BaseAPIEx_WBFKey transport;
    COSFeature_FPModule feature;
    feature.m_verifyList = 1;
    transport.setFeature(&feature);
    // The object's end stops its workers before the transport goes.
    if (recordTable) {
        FPAPI_WBFMOCDataAdvFPModule fp(&transport);
        run(fp, handle, verify, abortEarly, data[1]);
    } else {
        FPAPI_WBFMOCAdvFPModule fp(&transport);
        run(fp, handle, verify, abortEarly, data[1]);
    }
    return 0;
}
