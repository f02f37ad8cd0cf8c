#include "bvbio_ops.h"

#include <string.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_bios_finger.h"
#include "bvbio_callbacks.h"
#include "bvbio_database.h"
#include "bvbio_feature_text.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "bvbio_session.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"

namespace {

// Framework statuses of the operations: running, success, failure.
constexpr int kEnrollRunning = 201;
constexpr int kEnrollSuccess = 200;
constexpr int kEnrollFailed = 202;
constexpr int kVerifyRunning = 301;
constexpr int kVerifyFailed = 302;
constexpr int kIdentifyRunning = 401;
constexpr int kIdentifyFailed = 402;
constexpr int kSearchRunning = 601;
constexpr int kSearchFailed = 602;
constexpr int kCleanRunning = 701;
constexpr int kCleanSuccess = 700;
constexpr int kCleanFailed = 701;
constexpr int kListRunning = 801;
constexpr int kListSuccess = 800;
constexpr int kListFailed = 801;
constexpr int kNotifyStorageFull = 1043;
// How long the full-storage prompt stays before the enrolment ends.
constexpr std::chrono::milliseconds kStorageFullPause{1000};
// Bad images a verification accepts before it gives up.
constexpr size_t kBadImageLimit = 3;

FingerDevice *deviceOf(bio_dev *dev) { return dev ? static_cast<FingerDevice *>(dev->dev_priv) : nullptr; }

// The current configuration and whether it is in BIOS-finger mode.
uint32_t loadConfig(bool *biosMode) {
    DevConfigAll *config = nullptr;
    const uint32_t rtn = ConfigManager::getInstance()->getCurConfig(&config);
    if (rtn == COSAPI_OK) *biosMode = config->getBiosFingers()->isBiosFingerMode();
    return rtn;
}

// A candidate list from the database or BIOS readers, released on every path.
struct CandidateList {
    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    CandidateList() = default;
    CandidateList(const CandidateList &) = delete;
    CandidateList &operator=(const CandidateList &) = delete;
    ~CandidateList() {
        if (list) FingerDevice::freeFPList(list, count);
    }
};

// Where an operation ended: before its device loop (the operation reports
// the failure), or after it (the callback has reported the outcome).
enum class Ended { BeforeLoop, Reported };

void leave(const char *function, uint32_t rtn) { BVBIO_LOG("leave function %s, return code 0x%x", function, rtn); }

// A name the new finger may carry: one the framework can print with its index.
uint32_t checkIndexName(int index, const char *name) {
    if (!name) return COSAPI_ARGUMENTBAD;
    if (bvbio::indexNamePrintable(index, name)) return COSAPI_OK;
    BVBIO_LOG("index name of %zu bytes is too long for the framework, refused", strlen(name));
    return COSAPI_DATA_LEN_ERROR;
}

// The index the framework passes for "the user's next free index".
constexpr int kNextFreeIndex = -1;

// Where an enrolment may store the new finger: the index asked for, or for
// kNextFreeIndex the user's first free index, found as the framework finds
// it. Refused, each with a line naming uid and index: an index no operation
// would find the finger at again (a negative one), and one the user already
// holds (the finger stored there stays).
uint32_t enrolmentIndex(bio_dev *dev, int uid, int *idx) {
    // A negative uid is the store's "every user": a row under it would be
    // cleaned for every user once it went stale.
    if (uid < 0) {
        BVBIO_LOG("uid %d cannot hold a finger, enrolment refused", uid);
        return COSAPI_ARGUMENTBAD;
    }
    if (*idx == kNextFreeIndex) {
        const int next = bio_common_get_empty_index(dev, uid, 0, -1);
        BVBIO_LOG("uid = %d, next free index = %d", uid, next);
        if (next < 0) {
            BVBIO_LOG("no free index for uid %d, enrolment refused", uid);
            return COSAPI_DEV_STORAGE_FULL;
        }
        *idx = next;
    } else if (*idx < 0) {
        BVBIO_LOG("negative index %d for uid %d, enrolment refused", *idx, uid);
        return COSAPI_ARGUMENTBAD;
    }
    size_t held = 0;
    const uint32_t rtn = bvbio_db_index_entries(dev, uid, *idx, &held);
    if (rtn != COSAPI_OK) return rtn;
    if (held != 0) {
        BVBIO_LOG("uid %d already holds index %d, enrolment refused", uid, *idx);
        return COSAPI_FILE_EXISTS;
    }
    return COSAPI_OK;
}

// Runs a verification kind: reads the candidates, runs the verify loop.
// *ended says who reports the outcome.
uint32_t runVerification(bio_dev *dev, int running, bool range, int uid, int start, int end,
                         FingerDevice::VerifyCallback callback, VerifyCallbackContext &ctx, Ended *ended) {
    *ended = Ended::BeforeLoop;
    FingerDevice *device = deviceOf(dev);
    if (!device) return COSAPI_CONNECT_FAIL;
    bio_set_dev_status(dev, running);
    bool biosMode = false;
    uint32_t rtn = loadConfig(&biosMode);
    if (rtn != COSAPI_OK) return rtn;

    CandidateList candidates;
    if (biosMode) {
        rtn = bvbio_bios_finger_read(dev, uid, &candidates.list, &candidates.count);
    } else if (range) {
        rtn = bvbio_db_read_range(dev, uid, start, end, &candidates.list, &candidates.count);
    } else {
        rtn = bvbio_db_read_single(dev, uid, start, &candidates.list, &candidates.count);
    }
    if (rtn != COSAPI_OK) return rtn;

    *ended = Ended::Reported;
    return device->verify(candidates.list, candidates.count, kBadImageLimit, callback, &ctx);
}

}  // namespace

extern "C" {

int ops_enroll(bio_dev *dev, OpsActions action, int uid, int idx, char *idxName) {
    (void)action;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("uid = %d, idx = %d", uid, idx);
    Ended ended = Ended::BeforeLoop;
    const uint32_t rtn = cosapi::cosapiGuard([&]() -> uint32_t {
        FingerDevice *device = deviceOf(dev);
        if (!device) return COSAPI_CONNECT_FAIL;
        bio_set_dev_status(dev, kEnrollRunning);
        bool biosMode = false;
        uint32_t r = loadConfig(&biosMode);
        if (r != COSAPI_OK) return r;
        // The fingers of the firmware setup are enrolled there, not here.
        if (biosMode) return COSAPI_NOT_SUPPORTED;
        r = enrolmentIndex(dev, uid, &idx);
        if (r != COSAPI_OK) return r;
        r = checkIndexName(idx, idxName);
        if (r != COSAPI_OK) return r;

        size_t count = 0;
        r = bvbio_db_get_record_count(dev, uid, &count);
        if (r != COSAPI_OK) return r;
        const uint64_t limit = device->getDevFeature().m_max_user_record_count;
        if (limit != 0 && count >= limit) {
            bio_set_notify_abs_mid(dev, kNotifyStorageFull);
            std::this_thread::sleep_for(kStorageFullPause);
            bio_set_dev_status(dev, 0);
            bio_set_ops_abs_result(dev, kEnrollFailed);
            ended = Ended::Reported;
            return COSAPI_DEV_STORAGE_FULL;
        }

        EnrollCallbackContext ctx{dev, uid, idx, idxName};
        ended = Ended::Reported;
        r = device->enroll(bvbio_enroll_callback, &ctx);
        if (r == COSAPI_OK) bio_set_all_status(dev, 0, kEnrollSuccess, kEnrollSuccess);
        return r;
    });
    leave(__func__, rtn);
    if (rtn == COSAPI_OK) return 0;
    if (ended == Ended::BeforeLoop && dev) bio_set_all_status(dev, 0, kEnrollFailed, kEnrollFailed);
    return -1;
}

int ops_verify(bio_dev *dev, OpsActions action, int uid, int idx) {
    (void)action;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("uid = %d, idx = %d", uid, idx);
    Ended ended = Ended::BeforeLoop;
    VerifyCallbackContext ctx{dev, uid, idx, 0, nullptr};
    const uint32_t rtn = cosapi::cosapiGuard([&] {
        return runVerification(dev, kVerifyRunning, false, uid, idx, idx, bvbio_verify_callback, ctx, &ended);
    });
    leave(__func__, rtn);
    if (ended == Ended::BeforeLoop && dev) bio_set_all_status(dev, 0, kVerifyFailed, kVerifyFailed);
    return rtn == COSAPI_OK ? 0 : -1;
}

int ops_identify(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd) {
    (void)action;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idxStart, idxEnd);
    Ended ended = Ended::BeforeLoop;
    VerifyCallbackContext ctx{dev, uid, idxStart, idxEnd, nullptr};
    const uint32_t rtn = cosapi::cosapiGuard([&] {
        return runVerification(dev, kIdentifyRunning, true, uid, idxStart, idxEnd, bvbio_identify_callback, ctx,
                               &ended);
    });
    leave(__func__, rtn);
    if (ended == Ended::BeforeLoop && dev) bio_set_all_status(dev, 0, kIdentifyFailed, kIdentifyFailed);
    return rtn == COSAPI_OK ? ctx.uid : uid;
}

feature_info *ops_search(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd) {
    (void)action;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idxStart, idxEnd);
    Ended ended = Ended::BeforeLoop;
    VerifyCallbackContext ctx{dev, uid, idxStart, idxEnd, nullptr};
    const uint32_t rtn = cosapi::cosapiGuard([&] {
        return runVerification(dev, kSearchRunning, true, uid, idxStart, idxEnd, bvbio_search_callback, ctx,
                               &ended);
    });
    leave(__func__, rtn);
    if (ended == Ended::BeforeLoop && dev) bio_set_all_status(dev, 0, kSearchFailed, kSearchFailed);
    if (rtn == COSAPI_OK) return ctx.featureList;
    bio_sto_free_feature_info_list(ctx.featureList);
    return nullptr;
}

int ops_clean(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd) {
    (void)action;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idxStart, idxEnd);
    const uint32_t rtn = cosapi::cosapiGuard([&]() -> uint32_t {
        FingerDevice *device = deviceOf(dev);
        if (!device) return COSAPI_CONNECT_FAIL;
        bio_set_dev_status(dev, kCleanRunning);
        bool biosMode = false;
        uint32_t r = loadConfig(&biosMode);
        if (r != COSAPI_OK) return r;
        if (biosMode) return COSAPI_NOT_SUPPORTED;

        CandidateList records;
        r = bvbio_db_read_range(dev, uid, idxStart, idxEnd, &records.list, &records.count);
        if (r == COSAPI_OK && records.count > 0) {
            const uint32_t deleted = device->deleteFPList(records.list, records.count);
            BVBIO_LOG("deleteFPList return 0x%x", deleted);
        }
        // The database range goes whether or not the module's records could.
        return bvbio_db_delete_range(dev, uid, idxStart, idxEnd);
    });
    leave(__func__, rtn);
    if (!dev) return -1;
    if (rtn == COSAPI_OK) {
        bio_set_all_status(dev, 0, kCleanSuccess, kCleanSuccess);
        return 0;
    }
    bio_set_all_status(dev, 0, kCleanFailed, kCleanFailed);
    return -1;
}

feature_info *ops_get_feature_list(bio_dev *dev, OpsActions action, int uid, int idxStart, int idxEnd) {
    (void)action;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("uid = %d, idx_start = %d, idx_end = %d", uid, idxStart, idxEnd);
    if (!dev) {
        leave(__func__, COSAPI_ARGUMENTBAD);
        return nullptr;
    }
    feature_info *list = nullptr;
    // A list read may come on another thread than the operations.
    std::shared_lock<std::shared_mutex> session(bvbio::sessionLock());
    const uint32_t rtn = cosapi::cosapiGuard([&]() -> uint32_t {
        bio_set_dev_status(dev, kListRunning);
        bool biosMode = false;
        const uint32_t r = loadConfig(&biosMode);
        if (r != COSAPI_OK) return r;
        return biosMode ? bvbio_bios_read_infolist(dev, uid, &list)
                        : bvbio_db_read_infolist(dev, uid, idxStart, idxEnd, &list);
    });
    leave(__func__, rtn);
    const int outcome = rtn == COSAPI_OK ? kListSuccess : kListFailed;
    bio_set_all_status(dev, 0, outcome, outcome);
    return list;
}

int ops_stop_by_user(bio_dev *dev, int waitingMs) {
    (void)waitingMs;
    BVBIO_LOG("enter function %s", __func__);
    std::shared_lock<std::shared_mutex> session(bvbio::sessionLock());
    FingerDevice *device = deviceOf(dev);
    uint32_t rtn = COSAPI_OK;
    if (device) {
        rtn = cosapi::cosapiGuard([&] { return device->stopEnroll(); });
    } else {
        BVBIO_LOG("no device to stop");
    }
    leave(__func__, rtn);
    return rtn == COSAPI_OK ? 0 : -1;
}

const char *ops_get_notify_mid_mesg(bio_dev *dev) {
    if (!dev) return nullptr;
    // Asked on whichever thread the framework likes, also while ops_open runs.
    std::shared_lock<std::shared_mutex> session(bvbio::sessionLock());
    const FingerDevice *device = deviceOf(dev);
    const bool enrolling = device && device->isOPEnroll();
    return BVBio_Util_GetNotifyMesg(bio_get_notify_mid(dev), enrolling ? 1 : 0,
                                    enrolling ? device->getEnrollProgress() : 0);
}

}  // extern "C"
