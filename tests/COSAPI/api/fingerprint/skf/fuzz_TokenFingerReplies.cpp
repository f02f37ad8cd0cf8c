// Replies of the SKF tokens' fingerprint command set: the command set itself
// (state and verification polls, the list, the records it fills, the matched
// and the new finger), the USB key's selector forms and its threaded edition,
// whose workers poll the token. Whatever the token answers, every call gives
// 0 or a defined COSAPI code and hands out well-formed records and counts
// within what the caller gave; a worker that runs out of answers is ended by
// an abort or the object's end.
//
// Input: byte 0 picks the class (bits 0-1: the command set over a scripted
// link, the USB key, its threaded edition), the profile of the first (bit 2:
// the list gives the user identifier, bit 3: three state attempts), whether
// result records are preset to data (bit 4) and the operation (bits 5-7); then
// the replies. The command set
// takes them as tests/COSAPI/api/skf/TokenReplyFuzz.h says, the USB keys as
// WBF frame bodies (tests/COSAPI/transport/ModuleReplyFuzz.h): data and
// status word as they stand.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUKey.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/api/fingerprint/FingerStateFuzz.h"
#include "tests/COSAPI/api/skf/TokenReplyFuzz.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9283;
constexpr int kPolls = 16;
constexpr size_t kRecords = fingerfuzz::kResults;

using modulefuzz::check;
using modulefuzz::checkRecords;

class ScriptedFingerSet final : public FPAPI_SKFFingerSet {
public:
    explicit ScriptedFingerSet(cosapi::skffp::FingerProfile profile)
        : FPAPI_SKFFingerSet(std::make_unique<tokenfuzz::FuzzLink>(), profile) {}
};

// A record preset as the caller would: an index record, or a data record
// that asks for the user identifier.
void preset(_COSAPI_FPRecord &record, bool asData) {
    COSAPI_InitFPRecord(&record);
    if (asData) {
        const unsigned char bytes[] = {0x00};
        COSAPI_InitFPRecord_Data(&record, bytes, sizeof bytes);
    }
}

void enrol(FPAPI &fp, void *handle, bool asData) {
    _COSAPI_EnrollFPMessage message{};
    COSAPI_InitFPRecord_Index(&message.record, 3);
    message.presses = 3;
    const uint32_t started = fp.enrollFP(handle, nullptr, &message);
    check(started);
    COSAPI_FreeFPRecord(&message.record);
    if (started != COSAPI_OK) return;
    fingerfuzz::pollEnrolState(fp, handle, kPolls, preset, asData);
}

void verify(FPAPI &fp, void *handle, bool asData) {
    _COSAPI_VerifyFPMessage message{};
    message.kind = VERIFY_MSG_SINGLE;
    COSAPI_InitFPRecord_Index(&message.record, 0);
    message.rangeCount = 8;
    const uint32_t started = fp.verifyFP(handle, nullptr, &message);
    check(started);
    COSAPI_FreeFPRecord(&message.record);
    if (started != COSAPI_OK) return;
    // Every third poll offers one result, every third none.
    for (int i = 0; i < kPolls; ++i) {
        const size_t offered = i % 3 == 2 ? 1 : kRecords;
        if (fingerfuzz::verifyState(fp, handle, preset, asData, offered, i % 3 != 1) != COSAPI_DEV_WAITING) break;
    }
}

void list(FPAPI &fp, void *handle, bool asData) {
    _COSAPI_FPRecord records[kRecords];
    for (auto &r : records) preset(r, asData);
    size_t count = kRecords;
    const uint32_t rc = fp.getFPList(handle, nullptr, records, &count);
    check(rc);
    if (rc == COSAPI_OK && count > kRecords) __builtin_trap();
    checkRecords(records, kRecords);
    for (auto &r : records) COSAPI_FreeFPRecord(&r);
    count = 0;
    check(fp.getFPList(handle, nullptr, nullptr, &count));
}

// One operation of the command set.
void commandSet(FPAPI_SKFFingerSet &fp, unsigned operation, bool asData) {
    switch (operation % 4) {
        case 0: enrol(fp, nullptr, asData); break;
        case 1: verify(fp, nullptr, asData); break;
        case 2: list(fp, nullptr, asData); break;
        default: {
            check(fp.verifyFP(nullptr, nullptr, static_cast<unsigned short>(0x0102)));
            unsigned char id[cosapi::skffp::kUserIdSize];
            check(fp.getUserID(nullptr, nullptr, id));
            _COSAPI_FPRecord one;
            COSAPI_InitFPRecord_Index(&one, 7);
            check(fp.deleteFP(nullptr, nullptr, &one, 1));
            check(fp.deleteFP(nullptr, nullptr, nullptr, 0));
            check(fp.abortFP(nullptr, nullptr));
            break;
        }
    }
}

// One operation of the USB key: its selector forms, or one of the command set.
void selectorForms(FPAPI_SKFUKey &fp, void *handle, unsigned operation, bool asData) {
    unsigned int indexes[kRecords] = {};
    size_t count = kRecords;
    switch (operation % 6) {
        case 0: {
            const uint32_t rc = fp.enrollFP(handle, nullptr, 1, 2);
            check(rc);
            for (int i = 0; rc == COSAPI_OK && i < 4; ++i) {
                unsigned int index = 0;
                const uint32_t state = fp.getEnrollFPState(handle, nullptr, 1, &index);
                check(state);
                if (state == COSAPI_OK) break;
            }
            break;
        }
        case 1: {
            check(fp.verifyFP_v2(handle, nullptr, 1, 2));
            uint32_t rc = fp.getVerifyFPState(handle, nullptr, 1, indexes, &count);
            check(rc);
            if (FPAPI_SKFFingerSet::isMatch(rc) && count > kRecords) __builtin_trap();
            count = 0;
            check(fp.getVerifyFPState(handle, nullptr, 1, nullptr, &count));
            break;
        }
        case 2: {
            const uint32_t rc = fp.getFPList(handle, nullptr, 1, 2, indexes, &count);
            check(rc);
            if (rc == COSAPI_OK && count > kRecords) __builtin_trap();
            const unsigned int one = 5;
            check(fp.deleteFP(handle, nullptr, 1, &one, 1));
            check(fp.abortFP(handle, nullptr, 1));
            break;
        }
        case 3: enrol(fp, handle, asData); break;
        case 4: verify(fp, handle, asData); break;
        default: list(fp, handle, asData); break;
    }
}

size_t repliesTaken() {
    modulefuzz::Replies &r = modulefuzz::replies();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.taken;
}

// The caller's polls of a threaded operation: again while the state is
// waiting and the worker still takes replies (a few polls pass between
// its reads); a worker that waits on silence, or one that has ended, takes
// none.
template <class Poll>
void pollThreaded(Poll poll) {
    constexpr int kIdlePolls = 64;
    size_t taken = repliesTaken();
    for (int idle = 0; idle < kIdlePolls; ++idle) {
        const uint32_t rc = poll();
        check(rc);
        if (rc != COSAPI_DEV_WAITING) return;
        const size_t now = repliesTaken();
        if (now != taken) {
            taken = now;
            idle = 0;
        }
        std::this_thread::yield();
    }
}

void threadedEnrol(FPAPI_SKFAdvUKey &fp, void *handle, bool asData) {
    _COSAPI_EnrollFPMessage message{};
    COSAPI_InitFPRecord_Index(&message.record, 1);
    if (fp.enrollFP(handle, nullptr, &message) == COSAPI_OK) {
        pollThreaded([&] { return fingerfuzz::enrolState(fp, handle, preset, asData); });
    }
    COSAPI_FreeFPRecord(&message.record);
    check(fp.abortFP(handle, nullptr));
}

void threadedVerify(FPAPI_SKFAdvUKey &fp, void *handle, bool asData, bool again) {
    _COSAPI_VerifyFPMessage message{};
    message.kind = VERIFY_MSG_SINGLE;
    COSAPI_InitFPRecord_Index(&message.record, 0);
    if (fp.verifyFP(handle, nullptr, &message) == COSAPI_OK) {
        pollThreaded([&] { return fingerfuzz::verifyState(fp, handle, preset, asData, kRecords); });
    }
    COSAPI_FreeFPRecord(&message.record);
    if (!again) return;
    // A real token answers an abort; this one may stay silent, and a start
    // waits for the worker before it.
    fp.stopWorkers();
    check(fp.verifyFP(handle, nullptr, static_cast<unsigned short>(3)));
}

// The enrolment (operation bit 0 clear) or the verification of the threaded
// edition, the latter started a second time with a selector when bit 1 is set.
// The object's end stops its workers before the transport goes.
void threaded(FPAPI_SKFAdvUKey &fp, void *handle, unsigned operation, bool asData) {
    if (operation % 2 == 0) {
        threadedEnrol(fp, handle, asData);
    } else {
        threadedVerify(fp, handle, asData, operation & 2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const bool sliced = [] {
        cosapi::threaded::setWorkerReadSliceMs(1);
        return true;
    }();
    (void)sliced;
    const unsigned kind = data[0] & 3;
    const bool asData = data[0] & 0x10;
    const unsigned operation = data[0] >> 5;
    if (kind == 0 || kind == 3) {
        cosapi::skffp::FingerProfile profile;
        profile.listGivesUserId = data[0] & 4;
        profile.stateAttempts = (data[0] & 8) ? 3 : 1;
        tokenfuzz::install(data + 1, size - 1);
        ScriptedFingerSet fp(profile);
        commandSet(fp, operation, asData);
        return 0;
    }
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 1, size - 1, modulefuzz::Wrap::FrameBody);
    if (!handle) return 0;
    BaseAPIEx_WBFKey transport;
    if (kind == 1) {
        FPAPI_SKFUKey fp(&transport);
        selectorForms(fp, handle, operation, asData);
    } else {
        FPAPI_SKFAdvUKey fp(&transport);
        threaded(fp, handle, operation, asData);
    }
    return 0;
}
