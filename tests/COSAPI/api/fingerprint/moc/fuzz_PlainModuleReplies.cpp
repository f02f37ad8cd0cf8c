// Module replies read by the match-on-chip modules without a record table:
// the plain module (FPAPI_WBFMOCFPModule) and its BV212 edition. Whatever the
// module answers, the list, the comparison of two indexes (0xA3), deletion,
// enrolment and verification answer 0 or a defined code (or the short-list
// code), write only within the caller's array, and hand out only index
// records.
//
// Input: byte 0 picks the operation and the class (bit 3: the BV212 edition),
// byte 1 a capacity or an index; then the replies (tests/COSAPI/transport/
// ModuleReplyFuzz.h), as plain module packets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFBV212MOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9281;

void check(uint32_t code) {
    if (code != COSAPI_FPLIST_TOO_SHORT) modulefuzz::check(code);
}

// Every record handed out is an index record (the index shares its storage
// with the data pointer; an index record holds no bytes).
void checkIndexRecords(const _COSAPI_FPRecord *records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (records[i].dataType != FP_DATA_INDEX || records[i].length != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 2, size - 2);
    if (!handle) return 0;
    const uint8_t operation = data[0];
    const size_t parameter = data[1];

    BaseAPIEx_WBFKey transport;
    FPAPI_WBFMOCFPModule plain(&transport);
    // The BV212 edition reads the host's serial number from a runner of the
    // target's own: the parameter byte's worth of digits.
    FPAPI_WBFBV212MOCFPModule bv212(&transport, [parameter](std::string &out) {
        out.assign(parameter % 40, '7');
        return parameter % 5 == 0 ? COSAPI_DEV_RUN_COMMAND_FAIL : COSAPI_OK;
    });
    FPAPI_WBFMOCFPModule &fp = (operation & 0x08) ? bv212 : plain;

    switch (operation % 8) {
        case 0: {  // the list into an array of the capacity (none for 0)
            const size_t capacity = parameter % 48;
            _COSAPI_FPRecord *records = nullptr;
            if (capacity && COSAPI_NewFPRecord(capacity, &records) != COSAPI_OK) return 0;
            size_t count = capacity;
            const uint32_t rc = fp.getFPList(handle, nullptr, records, &count);
            check(rc);
            if (rc == COSAPI_OK && records && count > capacity) __builtin_trap();
            if (rc == COSAPI_OK && records) checkIndexRecords(records, count);
            if (records) COSAPI_DeleteFPRecord(records, capacity);
            break;
        }
        case 1: {  // two indexes compared on the module (0xA3)
            _COSAPI_FPRecord a{}, b{};
            COSAPI_InitFPRecord_Index(&a, parameter);
            COSAPI_InitFPRecord_Index(&b, parameter / 3);
            check(fp.isFPRecordsEqual(handle, nullptr, &a, &b));
            break;
        }
        case 2: {  // deletion of two indexes, or of every finger
            _COSAPI_FPRecord records[2] = {};
            COSAPI_InitFPRecord_Index(&records[0], parameter);
            COSAPI_InitFPRecord_Index(&records[1], parameter + 1);
            check(fp.deleteFP(handle, nullptr, (parameter & 1) ? nullptr : records, 2));
            break;
        }
        case 3:
        case 4: {  // an enrolment and its polls, into a record of either kind
            _COSAPI_EnrollFPMessage message{};
            COSAPI_InitFPRecord_Index(&message.record, parameter);
            message.presses = 3;
            check(fp.enrollFP(handle, nullptr, &message));
            _COSAPI_FPRecord record{};
            if (operation % 8 == 4) {
                const unsigned char bytes[] = {0x00, 0x01, 0xAA};
                COSAPI_InitFPRecord_Data(&record, bytes, sizeof bytes);
            }
            for (int i = 0; i < 4; ++i) {
                const uint32_t rc = fp.getEnrollFPState(handle, nullptr, nullptr, &record);
                check(rc);
                if (rc == COSAPI_OK) checkIndexRecords(&record, 1);
            }
            COSAPI_FreeFPRecord(&record);
            break;
        }
        default: {  // a verification over a range or a candidate list, and its polls
            _COSAPI_VerifyFPMessage message{};
            _COSAPI_FPRecord candidates[3] = {};
            if (operation % 8 == 5) {
                message.kind = VERIFY_MSG_SINGLE;
                COSAPI_InitFPRecord_Index(&message.record, parameter);
                message.rangeCount = parameter % 9;
            } else {
                for (size_t i = 0; i < 3; ++i) COSAPI_InitFPRecord_Index(&candidates[i], parameter + i);
                message.kind = VERIFY_MSG_LIST;
                message.candidates.list = candidates;
                message.candidates.count = operation % 8 == 6 ? 3 : 0;
            }
            check(fp.verifyFP(handle, nullptr, &message));
            for (int i = 0; i < 3; ++i) {
                _COSAPI_VerifyFPResult result{};
                COSAPI_InitFPRecord(&result.record);
                size_t count = 0;
                const uint32_t rc = fp.getVerifyFPState(handle, nullptr, nullptr, (i & 1) ? nullptr : &result, &count);
                check(rc);
                if (rc == COSAPI_OK && count > 1) __builtin_trap();
                if (rc == COSAPI_OK && !(i & 1)) checkIndexRecords(&result.record, 1);
                COSAPI_FreeVerifyFPResult(&result);
            }
            break;
        }
    }
    return 0;
}
