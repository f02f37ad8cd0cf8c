// The verification loop: starts the module's verification against a list of
// candidates, polls its state, restarts the capture after bad images,
// reconnects after communication failures and yields to stop, list and
// connect requests between two polls.
#include <memory>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "bvbio_settings.h"
#include "devices/FingerDevice.h"
#include "devices/LoopStatus.h"
#include "devices/PowerMonitor.h"

namespace {

// Turns a status code into its text through BVBio_Util_GetCOSAPIRetString; here it is used only to
// build log lines.
const char *codeName(uint32_t code) { return BVBio_Util_GetCOSAPIRetString(static_cast<int>(code)); }

// The number of result slots allocated for one verification. It is passed as the capacity to
// COSAPI_GetVerifyFPState and to the delete call, and it bounds resultCount when a success is
// read.
constexpr size_t kResultCapacity = 100;

using loopstatus::isBadImage;
// Poll results after which the loop reconnects and restarts the capture.
using loopstatus::isCommunicationFailure;

// Ends of an attempt after which a reconnection restarts the verification.
bool restartsAfterReconnect(uint32_t status) {
    // Besides communication failures, a crypto failure also leads the outer loop to reconnect and
    // start a new attempt.
    return isCommunicationFailure(status) || status == COSAPI_CRYPTO_FAIL;
}

// These statuses keep the poll loop running. Communication failures and bad images are repaired
// inside the loop before the next poll. Any status not listed here ends the attempt.
bool pollsOn(uint32_t status) {
    return isCommunicationFailure(status) || isBadImage(status) || status == COSAPI_DEV_WAITING ||
           status == COSAPI_DEV_FP_WAIT_FINGEROFF;
}

// Frees the single message allocated with a count of 1 in the attempt.
struct MessageDeleter {
    void operator()(_COSAPI_VerifyFPMessage *message) const { COSAPI_DeleteVerifyFPMessage(message, 1); }
};
// Frees the result array with the same kResultCapacity it was allocated with.
struct ResultDeleter {
    void operator()(_COSAPI_VerifyFPResult *results) const { COSAPI_DeleteVerifyFPResult(results, kResultCapacity); }
};

}  // namespace

// Accepts the module's answer only if every result record is identical to some candidate, as
// judged by isFingerIdentical. A single unmatched result rejects the whole answer. Example: the
// candidates are indexes 3 and 5 and the module reports index 7; no candidate compares identical,
// so index 7 is logged and the result is false.
bool FingerDevice::answerAmongCandidates(const _COSAPI_VerifyFPResult *results, size_t resultCount,
                                         const _COSAPI_FPRecord *candidates, size_t count) {
    // A null or empty result list counts as an answer among the candidates.
    if (!results || resultCount == 0) return true;
    for (size_t r = 0; r < resultCount; ++r) {
        bool asked = false;
        // The inner scan stops at the first candidate that compares identical.
        for (size_t c = 0; c < count && !asked; ++c) {
            asked = isFingerIdentical(&results[r].record, &candidates[c]) == COSAPI_OK;
        }
        if (!asked) {
            if (results[r].record.dataType == FP_DATA_INDEX) {
                BVBIO_LOG("the module matched index %zd, which it was not asked about: no match",
                          static_cast<size_t>(results[r].record.index));
            } else {
                BVBIO_LOG("the module matched a record it was not asked about: no match");
            }
            return false;
        }
    }
    return true;
}

namespace {

// Only the first result is logged: its index for index records, otherwise its data bytes.
void logFirstResult(const _COSAPI_VerifyFPResult *results, size_t count) {
    if (!results || count == 0) return;
    const _COSAPI_FPRecord &record = results[0].record;
    if (record.dataType == FP_DATA_INDEX) {
        BVBIO_LOG("finger[%zd]: %zd", static_cast<size_t>(0), static_cast<size_t>(record.index));
    } else {
        BVBIO_LOG("finger[%zd]:", static_cast<size_t>(0));
        BVBIO_DATA("data", record.data, static_cast<size_t>(record.length));
    }
}

}  // namespace

// The candidates, count and limit are ignored here. Under m_opMutex it only checks that no capture
// is running and marks one as started. When busy, the callback gets a final
// COSAPI_DEV_STATE_INVALID report with no results while the lock is still held.
uint32_t FingerDevice::startVerify(const _COSAPI_FPRecord *, size_t, size_t, VerifyCallback callback, void *user) {
    const CommMutexLock op(m_opMutex);
    if (!captureFree()) {
        BVBIO_LOG("capture has already started");
        if (callback) callback(static_cast<int>(COSAPI_DEV_STATE_INVALID), 1, nullptr, 0, user);
        return COSAPI_DEV_STATE_INVALID;
    }
    // Pending requests belong to their requesters, who withdraw them.
    captureStarted();
    return COSAPI_OK;
}

// Stop requests made before this call are cleared. m_opVerify is true only while the status loop
// runs, so it is never left set after a failed start or after the loop returns.
uint32_t FingerDevice::verify(const _COSAPI_FPRecord *candidates, size_t count, size_t badImageLimit,
                              VerifyCallback callback, void *user) {
    BVBIO_LOG("enter function %s", __func__);
    m_opVerify = false;
    m_stopPending = false;
    uint32_t rc = startVerify(candidates, count, badImageLimit, callback, user);
    if (rc == COSAPI_OK) {
        m_opVerify = true;
        rc = getVerifyStatus(candidates, count, badImageLimit, callback, user);
        m_opVerify = false;
    }
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}

// Runs the whole verification. Each attempt starts the module's verification and polls until it
// reaches a verdict. The outer loop reconnects and retries after communication or crypto failures,
// with at most kVerifyReconnects reconnections in total. finish sends the only final report and
// settles the capture flag.
uint32_t FingerDevice::getVerifyStatus(const _COSAPI_FPRecord *candidates, size_t count, size_t badImageLimit,
                                       VerifyCallback callback, void *user) {
    // Every report passes through here; a null callback silences all of them. `final` is 1 only
    // for the report that ends the verification.
    auto report = [&](uint32_t status, unsigned char final, const _COSAPI_VerifyFPResult *results, size_t n) {
        if (callback) callback(static_cast<int>(status), final, results, n, user);
    };
    // The end of the verification: the final report and the capture flag.
    auto finish = [&](uint32_t status, const _COSAPI_VerifyFPResult *results, size_t n) {
        // A bad image never ends a verification without a verdict: the
        // framework is told there was no match.
        if (isBadImage(status)) status = COSAPI_DEV_FP_COMMON_ERROR;
        // Only a success hands the results to the callback; every failure reports none.
        if (status == COSAPI_OK) {
            report(status, 1, results, n);
            captureEnded();
        } else {
            report(status, 1, nullptr, 0);
            // COSAPI_DEV_STATE_INVALID leaves the capture marked through captureLeftBehind instead
            // of ending it.
            if (status == COSAPI_DEV_STATE_INVALID) {
                captureLeftBehind();
            } else {
                captureEnded();
            }
            (void)turnOffLedAfter(status);
        }
        return status;
    };

    // With nothing to compare against, the module is told to abort (unless the system is going to
    // sleep) and the verification ends before any loop lock is taken.
    if (!candidates || count == 0) {
        if (!PowerMonitor::isSystemSleeping()) (void)COSAPI_AbortFP(cosContext(), nullptr);
        return finish(COSAPI_ARGUMENTBAD, nullptr, 0);
    }

    // The loop locks are held until the function returns.
    LoopLocks locks(*this);
    // A stop requested before the loop ends the verification as a cancel.
    if (stopBeforeLoop()) return finish(COSAPI_DEV_OP_CANCEL, nullptr, 0);
    settleUnfinishedEnrollment(false);
    // The message and result buffers outlive each attempt, so a restart reuses them. The
    // reconnection and failed-poll counts also span all attempts.
    std::unique_ptr<_COSAPI_VerifyFPMessage, MessageDeleter> message;
    std::unique_ptr<_COSAPI_VerifyFPResult, ResultDeleter> results;
    size_t resultCount = 0;
    size_t reconnects = 0;
    size_t failedPolls = 0;

    // One attempt from the start of the module's verification to the end of
    // its polling. `noRestart` marks an end that no reconnection may repair.
    auto attempt = [&](bool &noRestart) -> uint32_t {
        noRestart = false;
        uint32_t rc;
        // The message is built once. It stores the caller's candidate pointer rather than a copy,
        // so that array must stay valid for the whole verification.
        if (!message) {
            _COSAPI_VerifyFPMessage *raw = nullptr;
            rc = COSAPI_NewVerifyFPMessage(1, &raw);
            BVBIO_LOG("COSAPI_NewVerifyFPMessage return %s", codeName(rc));
            if (rc != COSAPI_OK) return rc;
            message.reset(raw);
            message->kind = VERIFY_MSG_LIST;
            message->candidates.list = candidates;
            message->candidates.count = count;
        }
        if (!results) {
            _COSAPI_VerifyFPResult *raw = nullptr;
            rc = COSAPI_NewVerifyFPResult(kResultCapacity, &raw);
            BVBIO_LOG("COSAPI_NewVerifyFPResult return %s", codeName(rc));
            if (rc != COSAPI_OK) return rc;
            results.reset(raw);
            // Only the first result slot gets the device's data type before the module fills the
            // array.
            results.get()[0].record.dataType = getDevFeature().m_fpdata_type;
        }
        // Sleep is checked both before and after the abort. A sleep returns COSAPI_DEV_BUSY
        // without starting the module.
        if (PowerMonitor::isSystemSleeping()) return COSAPI_DEV_BUSY;
        (void)COSAPI_AbortFP(cosContext(), nullptr);
        if (PowerMonitor::isSystemSleeping()) return COSAPI_DEV_BUSY;
        rc = COSAPI_VerifyFP(cosContext(), nullptr, message.get());
        BVBIO_LOG("COSAPI_VerifyFP return %s", codeName(rc));
        if (rc != COSAPI_OK) return rc;
        // Each started attempt sends one non-final waiting report.
        report(COSAPI_DEV_WAITING, 0, nullptr, 0);

        size_t badImages = 0;
        // A first status that differs from COSAPI_UNKOWN is always treated as a change, so it is
        // logged and, if it is a bad image, counted.
        uint32_t previous = COSAPI_UNKOWN;
        for (;;) {
            bool keepGoing = true;
            // Between two polls the loop yields to other requests. When loop_condition clears
            // keepGoing, its code ends the attempt.
            rc = loop_condition(keepGoing);
            if (!keepGoing) return rc;
            // resultCount is both the capacity going in and the number filled coming out, so it is
            // reset before every poll.
            resultCount = kResultCapacity;
            const uint32_t status = COSAPI_GetVerifyFPState(cosContext(), nullptr, results.get(), &resultCount);
            // A bad image is handled only when the status changes, so the same bad status seen
            // over several polls counts once. With badImageLimit 2, the first two bad images are
            // reported as non-final and restart the capture. The third one finds badImages equal
            // to 2, so it is reported as final and ends with a common error. With a limit of 0,
            // the first bad image ends the verification.
            if (status != previous) {
                BVBIO_LOG("COSAPI_GetVerifyFPState return %s", codeName(status));
                if (isBadImage(status)) {
                    const bool enough = badImages >= badImageLimit;
                    report(status, enough ? 1 : 0, nullptr, 0);
                    BVBIO_LOG("badImageCount = %zd / %zd", badImages + 1, badImageLimit);
                    if (enough) {
                        BVBIO_LOG("badImageCount is enough, treat as failure %zd", badImages);
                        // A reconnection cannot repair too many bad images.
                        noRestart = true;
                        return COSAPI_DEV_FP_COMMON_ERROR;
                    }
                    ++badImages;
                    (void)COSAPI_VerifyFP(cosContext(), nullptr, message.get());
                }
            }
            // Unlike bad images, a communication failure is handled on every poll, not only when
            // the status changes. After a successful recovery the module's verification is aborted
            // and started again.
            if (isCommunicationFailure(status)) {
                rc = recoverFailedPoll(failedPolls);
                if (rc != COSAPI_OK) {
                    noRestart = true;
                    return rc;
                }
                (void)COSAPI_AbortFP(cosContext(), nullptr);
                (void)COSAPI_VerifyFP(cosContext(), nullptr, message.get());
            }
            // Remembering the status lets a repeated bad image pass without being counted again.
            if (pollsOn(status)) {
                previous = status;
                continue;
            }
            if (status == COSAPI_OK) {
                // The module may claim more results than the array holds, so only the allocated
                // slots are read.
                if (resultCount > kResultCapacity) resultCount = kResultCapacity;
                // A match outside the candidates becomes a plain failure that no reconnection
                // retries.
                if (!answerAmongCandidates(results.get(), resultCount, candidates, count)) {
                    noRestart = true;
                    return COSAPI_DEV_FP_COMMON_ERROR;
                }
                BVBIO_LOG("*********** verify success ***********");
                logFirstResult(results.get(), resultCount);
            }
            // Any other status ends the attempt as it stands.
            return status;
        }
    };

    // A success ends the loop. Any other end aborts the module first, unless the system is going
    // to sleep. Only restartable statuses without noRestart go on to a reconnection.
    uint32_t status;
    for (;;) {
        bool noRestart = false;
        status = attempt(noRestart);
        if (status == COSAPI_OK) break;
        if (!PowerMonitor::isSystemSleeping()) (void)COSAPI_AbortFP(cosContext(), nullptr);
        if (noRestart || !restartsAfterReconnect(status)) break;
        // Every reconnection of this verification counts, whether or not a
        // restart follows it, so a module that takes the connection but fails
        // every start cannot keep the loop going.
        bool reconnected = false;
        // reconnects is never reset. Once kVerifyReconnects is reached, later failures end the
        // verification with their own status.
        while (!reconnected && reconnects < kVerifyReconnects) {
            BVBIO_LOG("need reconnected, %s, reconnectCount = %zd", codeName(status), reconnects);
            unsigned char alreadyConnected = 0;
            ++reconnects;
            if (connect(alreadyConnected, 1) == COSAPI_OK) {
                reconnected = true;
            } else {
                BVBIO_LOG("reconnected failed, %s", codeName(status));
            }
        }
        if (!reconnected) break;
        // A stop that arrived meanwhile ends the verification here.
        bool keepGoing = true;
        // The stop check runs only after a successful reconnection, before the next attempt
        // starts.
        const uint32_t rc = loop_condition(keepGoing);
        if (!keepGoing) {
            status = rc;
            break;
        }
    }
    // The results are passed along, but finish uses them only on success.
    return finish(status, results.get(), resultCount);
}

// failedPolls counts across the whole verification. Once it reaches the configured limit, the poll
// fails with COSAPI_COMMUNICATE_FAIL without connecting. Example: with a limit of 3, the first two
// failures reconnect and the third gives up. Each call otherwise retries connect until it succeeds
// or kVerifyReconnects attempts have failed.
uint32_t FingerDevice::recoverFailedPoll(size_t &failedPolls) {
    ++failedPolls;
    const size_t limit = bvbio::settings::failedPollLimit();
    if (failedPolls >= limit) {
        BVBIO_LOG("%zd polls failed to reach the module, the limit is %zd: communication failure", failedPolls, limit);
        return COSAPI_COMMUNICATE_FAIL;
    }
    size_t tries = 0;
    BVBIO_LOG("communicate failed, reconnectCount = %zd", tries);
    unsigned char alreadyConnected = 0;
    while (connect(alreadyConnected, 1) != COSAPI_OK) {
        ++tries;
        BVBIO_LOG("communicate failed, reconnectCount = %zd", tries);
        if (tries >= kVerifyReconnects) return COSAPI_COMMUNICATE_FAIL;
    }
    return COSAPI_OK;
}
