// The enrolment loop: picks the first free index of the configured range,
// starts the module's enrolment, polls it and reports every press with the
// progress, and the outcome with the new record.
#include <cstring>
#include <memory>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "devices/FingerDevice.h"
#include "devices/FingerStorage.h"

namespace {

const char *codeName(uint32_t code) { return BVBio_Util_GetCOSAPIRetString(static_cast<int>(code)); }

// A press the module took toward the enrolment.
bool isAcceptedPress(uint32_t status) { return status == COSAPI_DEV_FP_GOOD_FINGER || status == COSAPI_DEV_FP_SIMILAR; }

// A press that does not advance the count.
bool isRejectedPress(uint32_t status) {
    return status == COSAPI_DEV_FP_NO_FINGER || status == COSAPI_DEV_FP_NOT_FULL_FINGER ||
           status == COSAPI_DEV_FP_BAD_IMAGE || status == COSAPI_DEV_FP_REDUNDANT ||
           status == COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT;
}

struct RecordsDeleter {
    size_t count;
    void operator()(_COSAPI_FPRecord *records) const { COSAPI_DeleteFPRecord(records, count); }
};
using Records = std::unique_ptr<_COSAPI_FPRecord, RecordsDeleter>;

struct MessageDeleter {
    void operator()(_COSAPI_EnrollFPMessage *message) const { COSAPI_DeleteEnrollFPMessage(message, 1); }
};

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
    if (isCaptureStarted()) {
        BVBIO_LOG("capture has already started");
        return COSAPI_DEV_STATE_INVALID;
    }
    auto fail = [&](uint32_t rc) {
        if (callback) callback(static_cast<int>(rc), 0, nullptr, user);
        return rc;
    };
    m_enrollProgress = 0;
    const uint64_t start = m_devFeature.m_start_enroll_id;
    const uint64_t total = m_devFeature.m_max_total_record_count;
    // A range that begins past the module's table can hold no finger.
    if (start >= m_devInfo.ulCapacity) {
        BVBIO_LOG("start_enroll_id %zd is not below the capacity %zd", static_cast<size_t>(start),
                  static_cast<size_t>(m_devInfo.ulCapacity));
        return fail(COSAPI_IN_DATA_INVALID);
    }

    _COSAPI_FPRecord *raw = nullptr;
    uint32_t rc = COSAPI_NewFPRecord(kListCapacity, &raw);
    BVBIO_LOG("COSAPI_NewFPRecord return %s", codeName(rc));
    if (rc != COSAPI_OK) return fail(rc);
    Records list(raw, RecordsDeleter{kListCapacity});
    for (size_t i = 0; i < kListCapacity; ++i) list.get()[i].dataType = FP_DATA_INDEX;
    size_t count = kListCapacity;
    rc = COSAPI_GetFPList(cosContext(), nullptr, list.get(), &count);
    BVBIO_LOG("COSAPI_GetFPList return %s, fpCount = %zd", codeName(rc), count);
    if (rc != COSAPI_OK) return fail(rc);
    if (count > kListCapacity) count = kListCapacity;
    (void)printFPRecords(list.get(), count);

    uint64_t freeIndex = 0;
    rc = FingerStorage::findFreeIndex(start, list.get(), count, &freeIndex);
    BVBIO_LOG("findFreeIndex return %s, freeIndex = %zd", codeName(rc), static_cast<size_t>(freeIndex));
    if (rc != COSAPI_OK) return fail(rc);
    if (freeIndex - start >= total || freeIndex >= m_devInfo.ulCapacity) return fail(COSAPI_DEV_STORAGE_FULL);

    _COSAPI_EnrollFPMessage *rawMessage = nullptr;
    rc = COSAPI_NewEnrollFPMessage(1, &rawMessage);
    BVBIO_LOG("COSAPI_NewEnrollFPMessage return %s", codeName(rc));
    if (rc != COSAPI_OK) return fail(rc);
    std::unique_ptr<_COSAPI_EnrollFPMessage, MessageDeleter> message(rawMessage);
    rc = COSAPI_InitFPRecord_Index(&message->record, freeIndex);
    BVBIO_LOG("COSAPI_InitFPRecord_Index return %s", codeName(rc));
    if (rc != COSAPI_OK) return fail(rc);
    message->presses = m_devInfo.ulEnrollCount;
    message->option1 = message->option2 = message->option3 = 0;
    (void)COSAPI_AbortFP(cosContext(), nullptr);
    rc = COSAPI_EnrollFP(cosContext(), nullptr, message.get());
    BVBIO_LOG("COSAPI_EnrollFP return %s", codeName(rc));
    if (rc != COSAPI_OK) return fail(rc);
    captureStarted();
    return COSAPI_OK;
}

uint32_t FingerDevice::getEnrollStatus(EnrollCallback callback, void *user) {
    LoopLocks locks(*this);
    auto report = [&](uint32_t status, const _COSAPI_FPRecord *record) {
        return callback ? callback(static_cast<int>(status), m_enrollProgress.load(), record, user) : 0;
    };
    _COSAPI_FPRecord *raw = nullptr;
    uint32_t status = COSAPI_NewFPRecord(1, &raw);
    BVBIO_LOG("COSAPI_NewFPRecord return %s", codeName(status));
    if (status != COSAPI_OK) {
        captureEnded();
        report(status, nullptr);
        return status;
    }
    Records record(raw, RecordsDeleter{1});
    record->dataType = m_devFeature.m_fpdata_type;
    report(COSAPI_DEV_WAITING, nullptr);

    const size_t n = m_devInfo.ulEnrollCount;
    const size_t m = m_devInfo.ulEnrollCountEx;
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
            m_enrollProgress = 100;
            const int stored = report(COSAPI_OK, record.get());
            return static_cast<uint32_t>(stored);
        }
        if (isAcceptedPress(status) || isRejectedPress(status) || status == COSAPI_DEV_WAITING ||
            status == COSAPI_DEV_FP_WAIT_FINGEROFF) {
            previous = status;
            continue;
        }
        break;
    }
    if (status == COSAPI_DEV_STATE_INVALID) {
        report(status, nullptr);
    } else {
        captureEnded();
        report(status, nullptr);
    }
    return status;
}
