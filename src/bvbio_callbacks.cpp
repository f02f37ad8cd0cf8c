/*
 * Turns the COSAPI statuses of the device's enrol and verify loops into the framework's device
 * status, result and notification. A final outcome goes through finish, which sets status 0, then
 * the result, then the notification; a non-final status only changes the notification through
 * prompt. Each callback reaches its context through the user pointer. Enrolment stores the new
 * record and deletes it from the module again when storing fails, identification replaces ctx.uid
 * with the owner of the first matched record, and search hands a feature list to ctx.featureList.
 */
#include "bvbio_callbacks.h"

#include <chrono>
#include <thread>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_bios_finger.h"
#include "bvbio_database.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"

namespace {

// Framework outcomes of the callbacks.
constexpr int kEnrollFailed = 202;
constexpr int kEnrollStopped = 203;
constexpr int kEnrollTimeout = 204;
// Each kind of operation has its own hundred: x00 match, x01 no match, x02 failed, x03 stopped,
// x04 timeout. Enrolment uses only 202 to 204.
constexpr int kVerifyMatch = 300;
constexpr int kVerifyNoMatch = 301;
constexpr int kVerifyFailed = 302;
constexpr int kVerifyStopped = 303;
constexpr int kVerifyTimeout = 304;
constexpr int kIdentifyMatch = 400;
constexpr int kIdentifyNoMatch = 401;
constexpr int kIdentifyFailed = 402;
constexpr int kIdentifyStopped = 403;
constexpr int kIdentifyTimeout = 404;
constexpr int kSearchMatch = 600;
constexpr int kSearchNoMatch = 601;
constexpr int kSearchFailed = 602;
constexpr int kSearchStopped = 603;
constexpr int kSearchTimeout = 604;

// Notifications the enrolment sets itself.
constexpr int kNotifyStorageFull = 1043;
constexpr int kNotifyDuplicateFinger = 1094;
constexpr int kNotifyCommunication = 1008;
// How long a refusal of the module stays on screen before the enrolment ends.
constexpr std::chrono::milliseconds kRefusalPause{1500};

// The duplicate-finger status of the check before an enrolment.
constexpr uint32_t kDuplicateFinger = COSAPI_FILE_EXISTS;

void finish(bio_dev *dev, int result, int notify) {
    bio_set_dev_status(dev, 0);
    bio_set_ops_abs_result(dev, result);
    bio_set_notify_abs_mid(dev, notify);
}

// Maps the status to a notification id and leaves status and result alone, so the operation goes
// on.
void prompt(bio_dev *dev, int status) { bio_set_notify_abs_mid(dev, BVBio_Util_GetNotifyIdFromCOSRet(status)); }

// The refusal of a full or duplicate enrolment: its prompt stays a while
// and stays the notification; the result says the enrolment failed.
void refuse(bio_dev *dev, int notify) {
    bio_set_notify_abs_mid(dev, notify);
    // The callback's thread blocks for the 1.5 s pause, and only then do status and result change.
    // Unlike finish, this leaves the notification as the refusal prompt rather than 202.
    std::this_thread::sleep_for(kRefusalPause);
    bio_set_dev_status(dev, 0);
    bio_set_ops_abs_result(dev, kEnrollFailed);
}

// The three final outcomes every verification kind shares: stopped, timed
// out, no match. False for other statuses.
struct Outcomes {
    int stopped, timeout, noMatch;
};
// Cancel maps to stopped, timeout to timeout and COSAPI_DEV_FP_COMMON_ERROR to no match, each set
// as both result and notification. A false return lets the caller treat the status as a failure.
bool commonEnd(bio_dev *dev, uint32_t status, const Outcomes &o) {
    switch (status) {
        case COSAPI_DEV_OP_CANCEL: finish(dev, o.stopped, o.stopped); return true;
        case COSAPI_DEV_TIMEOUT: finish(dev, o.timeout, o.timeout); return true;
        case COSAPI_DEV_FP_COMMON_ERROR: finish(dev, o.noMatch, o.noMatch); return true;
        default: return false;
    }
}

uint32_t enrolled(EnrollCallbackContext &ctx, const _COSAPI_FPRecord *newRecord) {
    const uint32_t rtn = bvbio_db_write(ctx.record, ctx.uid, ctx.index, ctx.indexName, newRecord);
    if (rtn == COSAPI_OK) return COSAPI_OK;
    BVBIO_LOG("bvbio_db_write return 0x%x", rtn);
    // The module keeps no finger the framework does not know of.
    auto *device = static_cast<FingerDevice *>(ctx.record->dev_priv);
    // The deletion's outcome is only logged, and the store's code is what the callback returns.
    // With no device or no record nothing is deleted, but the enrolment still ends as failed.
    if (device && newRecord) {
        const uint32_t deleted = device->deleteFPList(newRecord, 1);
        BVBIO_LOG("deleteFPList return 0x%x", deleted);
    }
    finish(ctx.record, kEnrollFailed, kEnrollFailed);
    return rtn;
}

uint32_t searched(VerifyCallbackContext &ctx, const _COSAPI_VerifyFPResult *results, size_t resultCount) {
    DevConfigAll *config = nullptr;
    uint32_t rtn = ConfigManager::getInstance()->getCurConfig(&config);
    if (rtn == COSAPI_OK) {
        feature_info *list = nullptr;
        // In BIOS-finger mode every result's record becomes an entry and ctx's index range is not
        // used. Otherwise only database entries in the range that hold a matched record are kept.
        if (config->getBiosFingers()->isBiosFingerMode()) {
            rtn = bvbio_bios_verify_results_2_infolist(ctx.record, ctx.uid, results, resultCount, &list);
        } else {
            rtn = bvbio_db_read_infolist_from_verify_result(ctx.record, ctx.uid, ctx.indexStart, ctx.indexEnd,
                                                            results, resultCount, &list);
        }
        // On success the list now belongs to ctx.featureList; on a failed build the partial list
        // is freed instead.
        if (rtn == COSAPI_OK) {
            ctx.featureList = list;
            finish(ctx.record, kSearchMatch, kSearchMatch);
            return COSAPI_OK;
        }
        bio_sto_free_feature_info_list(list);
    }
    // Reached both when the configuration cannot be read and when the list cannot be built; either
    // code is returned.
    finish(ctx.record, kSearchFailed, kSearchFailed);
    return rtn;
}

}  // namespace

extern "C" {

int bvbio_enroll_callback(int status, size_t progress, const _COSAPI_FPRecord *newRecord, void *user) {
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("devStatus = 0x%x, progress = %zd, newRecord = 0x%x", status, progress,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(newRecord)));
    // With no context there is no dev to set, so the status is left unhandled and
    // COSAPI_ARGUMENTBAD is returned as an int.
    if (!user) {
        BVBIO_LOG("leave function %s, return code 0x%x", __func__, COSAPI_ARGUMENTBAD);
        return static_cast<int>(COSAPI_ARGUMENTBAD);
    }
    auto &ctx = *static_cast<EnrollCallbackContext *>(user);
    const uint32_t rtn = cosapi::cosapiGuard([&]() -> uint32_t {
        switch (static_cast<uint32_t>(status)) {
            // Progress statuses only change the notification, and the enrolment goes on.
            case COSAPI_DEV_WAITING:
            case COSAPI_DEV_FP_NOT_FULL_FINGER:
            case COSAPI_DEV_FP_REDUNDANT:
            case COSAPI_DEV_FP_GOOD_FINGER:
            case COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT:
            case COSAPI_DEV_FP_SIMILAR: prompt(ctx.record, status); return COSAPI_OK;
            // These statuses change nothing, so the last prompt stays.
            case COSAPI_DEV_FP_NO_FINGER:
            case COSAPI_DEV_FP_BAD_IMAGE:
            case COSAPI_DEV_FP_WAIT_FINGEROFF: return COSAPI_OK;
            // Status 0 is the finished enrolment, and the store's code becomes the callback's
            // return value.
            case COSAPI_OK: return enrolled(ctx, newRecord);
            case COSAPI_DEV_OP_CANCEL: finish(ctx.record, kEnrollStopped, kEnrollStopped); return COSAPI_OK;
            case COSAPI_DEV_TIMEOUT: finish(ctx.record, kEnrollTimeout, kEnrollTimeout); return COSAPI_OK;
            case COSAPI_DEV_STORAGE_FULL: refuse(ctx.record, kNotifyStorageFull); return COSAPI_OK;
            case kDuplicateFinger: refuse(ctx.record, kNotifyDuplicateFinger); return COSAPI_OK;
            // Any other status ends the enrolment as failed, yet the callback still returns
            // COSAPI_OK.
            default: finish(ctx.record, kEnrollFailed, kEnrollFailed); return COSAPI_OK;
        }
    });
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rtn);
    return static_cast<int>(rtn);
}

int bvbio_verify_callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *results,
                          size_t resultCount, void *user) {
    (void)results;
    (void)resultCount;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("devStatus = 0x%x, finalStatus = %d", status, final);
    if (!user) {
        BVBIO_LOG("leave function %s, return code 0x%x", __func__, COSAPI_ARGUMENTBAD);
        return static_cast<int>(COSAPI_ARGUMENTBAD);
    }
    bio_dev *dev = static_cast<VerifyCallbackContext *>(user)->record;
    const uint32_t code = static_cast<uint32_t>(status);
    // A non-final status is a prompt. A final one gives a match on 0, a failure with notification
    // 1008 on a communication failure, a shared outcome from commonEnd, or else a failure. The
    // callback returns 0 in every case after the context check.
    if (!final) {
        prompt(dev, status);
    } else if (code == COSAPI_OK) {
        finish(dev, kVerifyMatch, kVerifyMatch);
    } else if (code == COSAPI_COMMUNICATE_FAIL) {
        finish(dev, kVerifyFailed, kNotifyCommunication);
    } else if (!commonEnd(dev, code, {kVerifyStopped, kVerifyTimeout, kVerifyNoMatch})) {
        finish(dev, kVerifyFailed, kVerifyFailed);
    }
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, 0u);
    return 0;
}

int bvbio_identify_callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *results,
                            size_t resultCount, void *user) {
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("devStatus = 0x%x, finalStatus = %d", status, final);
    if (!user) {
        BVBIO_LOG("leave function %s, return code 0x%x", __func__, COSAPI_ARGUMENTBAD);
        return static_cast<int>(COSAPI_ARGUMENTBAD);
    }
    auto &ctx = *static_cast<VerifyCallbackContext *>(user);
    const uint32_t code = static_cast<uint32_t>(status);
    const uint32_t rtn = cosapi::cosapiGuard([&]() -> uint32_t {
        if (!final) {
            prompt(ctx.record, status);
        } else if (code == COSAPI_OK) {
            finish(ctx.record, kIdentifyMatch, kIdentifyMatch);
            // The owner is looked up only when a result exists, and only from the first result.
            // owner starts as ctx.uid, so a failed lookup, or one that returns COSAPI_OK without
            // setting it, leaves ctx.uid as it was.
            if (results && resultCount) {
                int owner = ctx.uid;
                if (bvbio_get_uid_of_record(ctx.record, &results[0].record, &owner) == COSAPI_OK) ctx.uid = owner;
            }
        } else if (!commonEnd(ctx.record, code, {kIdentifyStopped, kIdentifyTimeout, kIdentifyNoMatch})) {
            finish(ctx.record, kIdentifyFailed, kIdentifyFailed);
        }
        return COSAPI_OK;
    });
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rtn);
    // The guard's code is only logged; identify always returns 0 after the context check.
    return 0;
}

int bvbio_search_callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *results,
                          size_t resultCount, void *user) {
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("devStatus = 0x%x, finalStatus = %d", status, final);
    if (!user) {
        BVBIO_LOG("leave function %s, return code 0x%x", __func__, COSAPI_ARGUMENTBAD);
        return static_cast<int>(COSAPI_ARGUMENTBAD);
    }
    auto &ctx = *static_cast<VerifyCallbackContext *>(user);
    const uint32_t code = static_cast<uint32_t>(status);
    const uint32_t rtn = cosapi::cosapiGuard([&]() -> uint32_t {
        if (!final) {
            prompt(ctx.record, status);
            return COSAPI_OK;
        }
        // A final 0 hands over to searched, whose code becomes the callback's return value, unlike
        // identify's fixed 0.
        if (code == COSAPI_OK) return searched(ctx, results, resultCount);
        if (!commonEnd(ctx.record, code, {kSearchStopped, kSearchTimeout, kSearchNoMatch})) {
            finish(ctx.record, kSearchFailed, kSearchFailed);
        }
        return COSAPI_OK;
    });
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rtn);
    return static_cast<int>(rtn);
}

}  // extern "C"
