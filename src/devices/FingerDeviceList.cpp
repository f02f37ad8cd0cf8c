// The module's finger records: list within the configured index range,
// deletion and sensor calibration.
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "bvbio_log.h"
#include "devices/FingerDevice.h"
#include "devices/PowerMonitor.h"

namespace {

// An array of records from COSAPI_NewFPRecord, released with it.
class RecordArray {
public:
    RecordArray() = default;
    ~RecordArray() { reset(); }
    RecordArray(const RecordArray &) = delete;
    RecordArray &operator=(const RecordArray &) = delete;

    uint32_t allocate(size_t count) {
        reset();
        const uint32_t rc = COSAPI_NewFPRecord(count, &m_records);
        if (rc == COSAPI_OK) m_count = count;
        return rc;
    }
    void reset() {
        if (m_records) COSAPI_DeleteFPRecord(m_records, m_count);
        m_records = nullptr;
        m_count = 0;
    }
    _COSAPI_FPRecord *release() {
        _COSAPI_FPRecord *records = m_records;
        m_records = nullptr;
        m_count = 0;
        return records;
    }
    _COSAPI_FPRecord *get() const { return m_records; }
    _COSAPI_FPRecord &operator[](size_t i) const { return m_records[i]; }

private:
    _COSAPI_FPRecord *m_records = nullptr;
    size_t m_count = 0;
};

// Reads the module's table as records of `type` into `raw` (capacity
// FingerDevice::kListCapacity); *count is the number the module holds.
uint32_t readList(_COSAPIContext *context, _COSAPI_FPDataType type, RecordArray &raw, size_t *count) {
    uint32_t rc = raw.allocate(FingerDevice::kListCapacity);
    if (rc != COSAPI_OK) return rc;
    for (size_t i = 0; i < FingerDevice::kListCapacity; ++i) raw[i].dataType = type;
    *count = FingerDevice::kListCapacity;
    rc = COSAPI_GetFPList(context, nullptr, raw.get(), count);
    // The count comes from the module: never trust it past the array.
    if (rc == COSAPI_OK && *count > FingerDevice::kListCapacity) rc = COSAPI_RECEIVE_DATA_INVALID;
    return rc;
}

}  // namespace

uint32_t FingerDevice::getFPList(_COSAPI_FPRecord **list, size_t *count) {
    BVBIO_LOG("enter function %s", __func__);
    uint32_t rc = COSAPI_OK;
    if (!count || !list) {
        rc = COSAPI_ARGUMENTBAD;
    } else if (PowerMonitor::isSystemSleeping()) {
        BVBIO_LOG("system is sleeping, skip get list");
        rc = COSAPI_DEV_STATE_INVALID;
    } else {
        *list = nullptr;
        *count = 0;
        // A running loop hands the get-list mutex over at its next poll.
        Request request(*this, RequestKind::GetList);
        const fingerDevFeature feature = getDevFeature();
        _COSAPIContext *context = cosContext();

        RecordArray raw;
        size_t rawCount = 0;
        std::vector<size_t> kept;  // positions in `raw`, in the module's order
        rc = readList(context, feature.m_fpdata_type, raw, &rawCount);
        if (rc == COSAPI_OK && feature.m_fpdata_type == FP_DATA_DATA) {
            // Data records carry no index: read the table again as indexes
            // to know which positions lie in the driver's range.
            RecordArray indexes;
            size_t indexCount = 0;
            rc = readList(context, FP_DATA_INDEX, indexes, &indexCount);
            if (rc == COSAPI_OK && indexCount != rawCount) rc = COSAPI_IN_DATA_INVALID;
            for (size_t i = 0; rc == COSAPI_OK && i < rawCount; ++i) {
                const uint64_t index = indexes[i].index;
                if (index >= feature.m_start_enroll_id &&
                    index - feature.m_start_enroll_id < feature.m_max_total_record_count) {
                    kept.push_back(i);
                }
            }
        } else if (rc == COSAPI_OK) {
            for (size_t i = 0; i < rawCount; ++i) {
                if (raw[i].index >= feature.m_start_enroll_id) kept.push_back(i);
            }
        }

        if (rc == COSAPI_OK && !kept.empty()) {
            RecordArray out;
            rc = out.allocate(kept.size());
            for (size_t i = 0; rc == COSAPI_OK && i < kept.size(); ++i) {
                rc = COSAPI_CopyFPRecord(&out[i], &raw[kept[i]]);
            }
            if (rc == COSAPI_OK) {
                BVBIO_LOG("finger record list count: %zd", kept.size());
                (void)printFPRecords(out.get(), kept.size());
                *count = kept.size();
                *list = out.release();
            }
        } else if (rc == COSAPI_OK) {
            BVBIO_LOG("finger record list count: %zd", static_cast<size_t>(0));
        }
    }
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}

uint32_t FingerDevice::deleteFPList(const _COSAPI_FPRecord *records, size_t count) {
    BVBIO_LOG("enter function %s", __func__);
    const CommMutexLock op(m_opMutex);
    const uint32_t rc = COSAPI_DeleteFP(cosContext(), nullptr, records, count);
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}

uint32_t FingerDevice::calibrate() {
    BVBIO_LOG("enter function %s", __func__);
    const CommMutexLock op(m_opMutex);
    const uint32_t rc = COSAPI_CalibrateFP(cosContext(), nullptr);
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}
