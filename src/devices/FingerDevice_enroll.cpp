// The enrolment loop: picks the first free index of the configured range,
// optionally checks first that the finger is not enrolled already, starts the
// module's enrolment, polls it and reports every press with the progress, and
// the outcome with the new record.
#include <cstring>
#include <memory>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "devices/FingerDevice.h"
#include "devices/FingerStorage.h"
#include "devices/LoopStatus.h"
#include "devices/PowerMonitor.h"

namespace {

const char *codeName(uint32_t code) { return BVBio_Util_GetCOSAPIRetString(static_cast<int>(code)); }

constexpr size_t kResultCapacity = 100;

// A press the module took toward the enrolment.
bool isAcceptedPress(uint32_t status) { return status == COSAPI_DEV_FP_GOOD_FINGER || status == COSAPI_DEV_FP_SIMILAR; }

// A press that does not advance the count.
bool isRejectedPress(uint32_t status) {
    return status == COSAPI_DEV_FP_NO_FINGER || status == COSAPI_DEV_FP_NOT_FULL_FINGER ||
           status == COSAPI_DEV_FP_BAD_IMAGE || status == COSAPI_DEV_FP_REDUNDANT ||
           status == COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT;
}

// Statuses after which the enrolment polls on.
bool enrollPollsOn(uint32_t status) {
    return isAcceptedPress(status) || isRejectedPress(status) || status == COSAPI_DEV_WAITING ||
           status == COSAPI_DEV_FP_WAIT_FINGEROFF;
}

using loopstatus::isBadImage;
using loopstatus::isCommunicationFailure;

// Statuses after which the check by verification polls on. A poll that did
// not reach the module is recovered first, as the verify loop does.
bool checkPollsOn(uint32_t status) {
    return isBadImage(status) || isCommunicationFailure(status) || status == COSAPI_DEV_WAITING ||
           status == COSAPI_DEV_FP_WAIT_FINGEROFF;
}

// The code an enrolment that ends with `status` reports as its outcome. The
// enrol callback reads a prompt or a press as a step, not as an outcome, so an
// enrolment ending with one (a module that refuses the start with a press
// code, say) would leave the framework without a result: it ends as a failed
// capture instead.
uint32_t outcomeOf(uint32_t status) {
    return enrollPollsOn(status) || isBadImage(status) ? COSAPI_DEV_FP_COMMON_ERROR : status;
}

struct RecordsDeleter {
    size_t count;
    void operator()(_COSAPI_FPRecord *records) const { COSAPI_DeleteFPRecord(records, count); }
};
using Records = std::unique_ptr<_COSAPI_FPRecord, RecordsDeleter>;

struct EnrollMessageDeleter {
    void operator()(_COSAPI_EnrollFPMessage *message) const { COSAPI_DeleteEnrollFPMessage(message, 1); }
};
using EnrollMessage = std::unique_ptr<_COSAPI_EnrollFPMessage, EnrollMessageDeleter>;

struct VerifyMessageDeleter {
    void operator()(_COSAPI_VerifyFPMessage *message) const { COSAPI_DeleteVerifyFPMessage(message, 1); }
};
struct ResultDeleter {
    void operator()(_COSAPI_VerifyFPResult *results) const { COSAPI_DeleteVerifyFPResult(results, kResultCapacity); }
};

// The module's record list and the first free index of the configured range.
struct FreeIndex {
    Records list{nullptr, RecordsDeleter{FingerDevice::kListCapacity}};
    size_t count = 0;
    uint64_t index = 0;
};

// Reads the module's table as index records into `out` (list and count).
uint32_t readModuleIndexes(FingerDevice &device, FreeIndex &out) {
    _COSAPI_FPRecord *raw = nullptr;
    uint32_t rc = COSAPI_NewFPRecord(FingerDevice::kListCapacity, &raw);
    BVBIO_LOG("COSAPI_NewFPRecord return %s", codeName(rc));
    if (rc != COSAPI_OK) return rc;
    out.list.reset(raw);
    for (size_t i = 0; i < FingerDevice::kListCapacity; ++i) raw[i].dataType = FP_DATA_INDEX;
    size_t count = FingerDevice::kListCapacity;
    rc = COSAPI_GetFPList(device.cosContext(), nullptr, raw, &count);
    BVBIO_LOG("COSAPI_GetFPList return %s, fpCount = %zd", codeName(rc), count);
    if (rc != COSAPI_OK) return rc;
    if (count > FingerDevice::kListCapacity) count = FingerDevice::kListCapacity;
    out.count = count;
    (void)FingerDevice::printFPRecords(raw, count);
    return COSAPI_OK;
}

// Reads the module's records and finds the free index the new finger goes to:
// COSAPI_DEV_STORAGE_FULL when the configured range (or the module's table)
// has no room left, COSAPI_IN_DATA_INVALID when the configured range begins
// outside the module's table.
uint32_t findEnrollIndex(FingerDevice &device, FreeIndex &out) {
    const fingerDevFeature feature = device.getDevFeature();
    const uint64_t start = feature.m_start_enroll_id;
    const uint64_t capacity = device.getDevInfo().ulCapacity;
    if (start >= capacity) {
        BVBIO_LOG("start_enroll_id %zd is not below the module's capacity %zd, check the configuration",
                  static_cast<size_t>(start), static_cast<size_t>(capacity));
        return COSAPI_IN_DATA_INVALID;
    }
    uint32_t rc = readModuleIndexes(device, out);
    if (rc != COSAPI_OK) return rc;
    const _COSAPI_FPRecord *raw = out.list.get();
    const size_t count = out.count;

    rc = FingerStorage::findFreeIndex(start, raw, count, &out.index);
    BVBIO_LOG("findFreeIndex return %s, freeIndex = %zd", codeName(rc), static_cast<size_t>(out.index));
    if (rc != COSAPI_OK) return rc;
    if (out.index - start >= feature.m_max_total_record_count || out.index >= capacity) return COSAPI_DEV_STORAGE_FULL;
    return COSAPI_OK;
}

// A new enrolment message for `index` with the module's press count.
uint32_t newEnrollMessage(const FingerDevice &device, uint64_t index, EnrollMessage &message) {
    _COSAPI_EnrollFPMessage *raw = nullptr;
    uint32_t rc = COSAPI_NewEnrollFPMessage(1, &raw);
    BVBIO_LOG("COSAPI_NewEnrollFPMessage return %s", codeName(rc));
    if (rc != COSAPI_OK) return rc;
    message.reset(raw);
    rc = COSAPI_InitFPRecord_Index(&message->record, index);
    BVBIO_LOG("COSAPI_InitFPRecord_Index return %s", codeName(rc));
    if (rc != COSAPI_OK) return rc;
    message->presses = device.getDevInfo().ulEnrollCount;
    message->option1 = message->option2 = message->option3 = 0;
    return COSAPI_OK;
}

// Clears any operation left on the module and starts the enrolment.
uint32_t startModuleEnrollment(FingerDevice &device, const _COSAPI_EnrollFPMessage *message) {
    (void)COSAPI_AbortFP(device.cosContext(), nullptr);
    const uint32_t rc = COSAPI_EnrollFP(device.cosContext(), nullptr, message);
    BVBIO_LOG("COSAPI_EnrollFP return %s", codeName(rc));
    return rc;
}

}  // namespace

size_t FingerDevice::enrollProgress(size_t presses, size_t n, size_t m) {
    const double c = static_cast<double>(presses);
    if (n <= m) return static_cast<size_t>(c / static_cast<double>(n + 1) * 100.0);
    if (presses > m + 1) {
        const double share = static_cast<double>(presses - m - 1) / static_cast<double>(n + 1 - m) * 8.0;
        return 92 + static_cast<size_t>(share);
    }
    return static_cast<size_t>(c / static_cast<double>(m + 1) * 92.0);
}

uint32_t FingerDevice::isFingerIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b) {
    if (!a || !b) return COSAPI_ARGUMENTBAD;
    const bool knownA = a->dataType == FP_DATA_INDEX || a->dataType == FP_DATA_DATA;
    const bool knownB = b->dataType == FP_DATA_INDEX || b->dataType == FP_DATA_DATA;
    if (!knownA && !knownB) return COSAPI_ARGUMENTBAD;
    if (a->dataType != b->dataType) return COSAPI_IN_DATA_INVALID;
    if (a->dataType == FP_DATA_INDEX) return a->index == b->index ? COSAPI_OK : COSAPI_IN_DATA_INVALID;
    if (a->length != b->length) return COSAPI_IN_DATA_INVALID;
    if (a->length == 0) return COSAPI_OK;
    if (!a->data || !b->data) return COSAPI_IN_DATA_INVALID;
    return std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) == 0 ? COSAPI_OK : COSAPI_IN_DATA_INVALID;
}

uint32_t FingerDevice::enroll(EnrollCallback callback, void *user) {
    BVBIO_LOG("enter function %s", __func__);
    m_opEnroll = false;
    m_stopPending = false;
    uint32_t rc = startEnroll(callback, user);
    if (rc == COSAPI_OK) {
        m_opEnroll = true;
        rc = getEnrollStatus(callback, user);
    }
    m_opEnroll = false;
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}

uint32_t FingerDevice::startEnroll(EnrollCallback callback, void *user) {
    LoopLocks locks(*this);
    auto fail = [&](uint32_t rc) {
        rc = outcomeOf(rc);
        if (callback) callback(static_cast<int>(rc), 0, nullptr, user);
        return rc;
    };
    if (!captureFree()) {
        // The refusal is this enrolment's outcome: the framework hears of it.
        BVBIO_LOG("capture has already started");
        return fail(COSAPI_DEV_STATE_INVALID);
    }
    settleUnfinishedEnrollment(false);
    m_enrollProgress = 0;
    FreeIndex free;
    uint32_t rc = findEnrollIndex(*this, free);
    if (rc != COSAPI_OK) return fail(rc);

    // The fingers of the configured range, which the new one must not repeat.
    const fingerDevFeature feature = getDevFeature();
    const uint64_t start = feature.m_start_enroll_id;
    _COSAPI_FPRecord *raw = nullptr;
    rc = COSAPI_NewFPRecord(kListCapacity, &raw);
    if (rc != COSAPI_OK) return fail(rc);
    Records candidates(raw, RecordsDeleter{kListCapacity});
    size_t copied = 0;
    for (size_t i = 0; i < free.count; ++i) {
        const _COSAPI_FPRecord &record = free.list.get()[i];
        if (record.index < start || record.index - start >= feature.m_max_total_record_count) continue;
        rc = COSAPI_CopyFPRecord(&candidates.get()[copied], &record);
        if (rc != COSAPI_OK) return fail(rc);
        ++copied;
    }

    if (feature.m_verify_before_enroll) {
        rc = verify_before_enroll(copied ? candidates.get() : nullptr, copied, callback, user);
        if (rc != COSAPI_OK) {
            // The check's own short enrolment may have stored its press.
            settleUnfinishedEnrollment(isCommunicationFailure(rc));
            // A duplicate finger has had its report; any other failure of the
            // check still owes the framework its outcome.
            if (rc != COSAPI_FILE_EXISTS) {
                rc = outcomeOf(rc);
                if (callback) callback(static_cast<int>(rc), m_enrollProgress.load(), nullptr, user);
            }
            return rc;
        }
    }

    EnrollMessage message;
    rc = newEnrollMessage(*this, free.index, message);
    if (rc != COSAPI_OK) return fail(rc);
    rc = startModuleEnrollment(*this, message.get());
    m_enrollPending = true;
    m_enrollIndex = free.index;
    if (rc != COSAPI_OK) {
        // A start whose answer was lost may have started it all the same.
        settleUnfinishedEnrollment(isCommunicationFailure(rc));
        return fail(rc);
    }
    captureStarted();
    return COSAPI_OK;
}

uint32_t FingerDevice::getEnrollStatus(EnrollCallback callback, void *user) {
    LoopLocks locks(*this);
    auto report = [&](uint32_t status, const _COSAPI_FPRecord *record) {
        return callback ? callback(static_cast<int>(status), m_enrollProgress.load(), record, user) : 0;
    };
    _COSAPI_FPRecord *raw = nullptr;
    uint32_t status = COSAPI_DEV_OP_CANCEL;
    if (!stopBeforeLoop()) {
        status = COSAPI_NewFPRecord(1, &raw);
        BVBIO_LOG("COSAPI_NewFPRecord return %s", codeName(status));
    }
    Records record(raw, RecordsDeleter{1});
    if (status == COSAPI_OK) {
        record->dataType = getDevFeature().m_fpdata_type;
        report(COSAPI_DEV_WAITING, nullptr);

        const _COSAPI_DevInfo info = getDevInfo();
        const size_t n = info.ulEnrollCount;
        const size_t m = info.ulEnrollCountEx;
        size_t presses = 1;
        uint32_t previous = COSAPI_UNKOWN;
        for (;;) {
            bool keepGoing = true;
            const uint32_t rc = loop_condition(keepGoing);
            if (!keepGoing) {
                status = rc;
                break;
            }
            status = COSAPI_GetEnrollFPState(cosContext(), nullptr, record.get());
            if (status != previous) {
                BVBIO_LOG("COSAPI_GetEnrollFPState return %s", codeName(status));
                if (isAcceptedPress(status) && presses < n + 1) {
                    ++presses;
                    m_enrollProgress = enrollProgress(presses, n, m);
                }
                if (isAcceptedPress(status) || isRejectedPress(status)) report(status, nullptr);
            }
            if (status == COSAPI_OK) {
                captureEnded();
                // The record goes to the callback, which keeps it or takes it off the module.
                m_enrollPending = false;
                m_enrollProgress = 100;
                return static_cast<uint32_t>(report(COSAPI_OK, record.get()));
            }
            if (!enrollPollsOn(status)) break;
            previous = status;
        }
    }
    // A busy module may still capture: the flag stays, marked as left behind.
    if (status == COSAPI_DEV_STATE_INVALID) {
        captureLeftBehind();
    } else {
        captureEnded();
    }
    // The module may have completed the enrolment whose answer was lost.
    settleUnfinishedEnrollment(isCommunicationFailure(status));
    status = outcomeOf(status);
    report(status, nullptr);
    return status;
}

void FingerDevice::settleUnfinishedEnrollment(bool reconnectFirst) {
    if (!m_enrollPending) return;
    const size_t index = static_cast<size_t>(m_enrollIndex);
    if (PowerMonitor::isSystemSleeping()) {
        BVBIO_LOG("system is sleeping, index %zd of an unfinished enrolment is checked later", index);
        return;
    }
    if (reconnectFirst) {
        size_t tries = 0;
        unsigned char alreadyConnected = 0;
        while (connect(alreadyConnected, 1) != COSAPI_OK) {
            if (++tries >= kVerifyReconnects) {
                BVBIO_LOG("the module does not answer, index %zd of an unfinished enrolment is checked later", index);
                return;
            }
        }
    }
    FreeIndex table;
    if (readModuleIndexes(*this, table) != COSAPI_OK) {
        BVBIO_LOG("index %zd of an unfinished enrolment is checked later", index);
        return;
    }
    for (size_t i = 0; i < table.count; ++i) {
        const _COSAPI_FPRecord &held = table.list.get()[i];
        if (held.index != m_enrollIndex) continue;
        const uint32_t rc = COSAPI_DeleteFP(cosContext(), nullptr, &held, 1);
        BVBIO_LOG("index %zd holds the finger of an unfinished enrolment, COSAPI_DeleteFP return %s", index,
                  codeName(rc));
        if (rc != COSAPI_OK) return;
        break;
    }
    m_enrollPending = false;
}

uint32_t FingerDevice::verify_before_enroll(const _COSAPI_FPRecord *candidates, size_t count,
                                            EnrollCallback callback, void *user) {
    BVBIO_LOG("enter function %s", __func__);
    m_opEnroll = true;
    auto report = [&](uint32_t status, size_t progress) {
        if (callback) callback(static_cast<int>(status), progress, nullptr, user);
    };
    const _COSAPI_DevInfo info = getDevInfo();
    const size_t n = info.ulEnrollCount;
    const size_t m = info.ulEnrollCountEx;
    const _COSAPI_FPDataType dataType = getDevFeature().m_fpdata_type;
    std::unique_ptr<_COSAPI_VerifyFPMessage, VerifyMessageDeleter> verifyMessage;
    std::unique_ptr<_COSAPI_VerifyFPResult, ResultDeleter> results;
    EnrollMessage enrollMessage;
    Records record(nullptr, RecordsDeleter{1});

    // With candidates: a verification against them; no match means a new finger.
    auto byVerification = [&]() -> uint32_t {
        _COSAPI_VerifyFPMessage *rawMessage = nullptr;
        uint32_t rc = COSAPI_NewVerifyFPMessage(1, &rawMessage);
        BVBIO_LOG("COSAPI_NewVerifyFPMessage return %s", codeName(rc));
        if (rc != COSAPI_OK) return rc;
        verifyMessage.reset(rawMessage);
        verifyMessage->kind = VERIFY_MSG_LIST;
        verifyMessage->candidates.list = candidates;
        verifyMessage->candidates.count = count;
        _COSAPI_VerifyFPResult *rawResults = nullptr;
        rc = COSAPI_NewVerifyFPResult(kResultCapacity, &rawResults);
        BVBIO_LOG("COSAPI_NewVerifyFPResult return %s", codeName(rc));
        if (rc != COSAPI_OK) return rc;
        results.reset(rawResults);
        rawResults[0].record.dataType = dataType;

        (void)COSAPI_AbortFP(cosContext(), nullptr);
        rc = COSAPI_VerifyFP(cosContext(), nullptr, verifyMessage.get());
        BVBIO_LOG("COSAPI_VerifyFP return %s", codeName(rc));
        if (rc != COSAPI_OK) return rc;
        captureStarted();
        report(COSAPI_DEV_WAITING, 0);

        uint32_t previous = COSAPI_UNKOWN;
        size_t failedPolls = 0;
        for (;;) {
            bool keepGoing = true;
            rc = loop_condition(keepGoing);
            if (!keepGoing) return rc;
            size_t resultCount = kResultCapacity;
            uint32_t status = COSAPI_GetVerifyFPState(cosContext(), nullptr, results.get(), &resultCount);
            if (status != previous) {
                BVBIO_LOG("COSAPI_GetVerifyFPState return %s", codeName(status));
                if (isBadImage(status)) {
                    report(status, 0);
                    (void)COSAPI_VerifyFP(cosContext(), nullptr, verifyMessage.get());
                    captureStarted();
                }
            }
            if (isCommunicationFailure(status)) {
                // A lost module ends the check as it ends a verification.
                rc = recoverFailedPoll(failedPolls);
                if (rc != COSAPI_OK) return rc;
                (void)COSAPI_AbortFP(cosContext(), nullptr);
                (void)COSAPI_VerifyFP(cosContext(), nullptr, verifyMessage.get());
                captureStarted();
            }
            if (checkPollsOn(status)) {
                previous = status;
                continue;
            }
            if (status == COSAPI_OK) {
                if (resultCount > kResultCapacity) resultCount = kResultCapacity;
                // A finger the module matched outside the range is new here.
                if (!answerAmongCandidates(results.get(), resultCount, candidates, count))
                    status = COSAPI_DEV_FP_COMMON_ERROR;
            }
            if (status == COSAPI_DEV_FP_COMMON_ERROR) {
                if (n >= 1) m_enrollProgress = enrollProgress(1, n, m);
                report(COSAPI_DEV_FP_GOOD_FINGER, m_enrollProgress.load());
                return COSAPI_OK;
            }
            if (status == COSAPI_OK) {
                BVBIO_LOG("the finger is enrolled already");
                report(COSAPI_FILE_EXISTS, 100);
                return COSAPI_FILE_EXISTS;
            }
            return status;
        }
    };

    // Without candidates the module has nothing to verify against: one press
    // of a short enrolment stands in for it.
    auto byOnePress = [&]() -> uint32_t {
        FreeIndex free;
        uint32_t rc = findEnrollIndex(*this, free);
        if (rc != COSAPI_OK) return rc;
        rc = newEnrollMessage(*this, free.index, enrollMessage);
        if (rc != COSAPI_OK) return rc;
        rc = startModuleEnrollment(*this, enrollMessage.get());
        // The press it takes must never stay on the module as a finger.
        m_enrollPending = true;
        m_enrollIndex = free.index;
        if (rc != COSAPI_OK) return rc;
        captureStarted();
        _COSAPI_FPRecord *raw = nullptr;
        rc = COSAPI_NewFPRecord(1, &raw);
        BVBIO_LOG("COSAPI_NewFPRecord return %s", codeName(rc));
        if (rc != COSAPI_OK) return rc;
        record.reset(raw);
        raw->dataType = dataType;
        report(COSAPI_DEV_WAITING, m_enrollProgress.load());

        size_t presses = 0;
        uint32_t previous = COSAPI_UNKOWN;
        for (;;) {
            bool keepGoing = true;
            rc = loop_condition(keepGoing);
            if (!keepGoing) return rc;
            const uint32_t status = COSAPI_GetEnrollFPState(cosContext(), nullptr, record.get());
            if (status != previous) {
                BVBIO_LOG("COSAPI_GetEnrollFPState return %s", codeName(status));
                if (isAcceptedPress(status) && presses < n + 1) {
                    ++presses;
                    m_enrollProgress = enrollProgress(presses, n, m);
                }
                if (isAcceptedPress(status) || isRejectedPress(status)) report(status, m_enrollProgress.load());
                if (status == COSAPI_DEV_FP_GOOD_FINGER) return COSAPI_OK;
            }
            if (enrollPollsOn(status)) {
                previous = status;
                continue;
            }
            // One press completed the enrolment: the module kept a finger it
            // was only meant to look at.
            if (status == COSAPI_OK) return COSAPI_UNKOWN;
            return status;
        }
    };

    const uint32_t rc = candidates && count > 0 ? byVerification() : byOnePress();
    (void)COSAPI_AbortFP(cosContext(), nullptr);
    captureEnded();
    m_opEnroll = false;
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}
