// The callbacks' translation of loop statuses into the framework's result,
// notification and device status. These cases need no module: the callbacks
// are linked in directly and work on a bare framework record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_callbacks.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/TempRoot.h"

namespace {

// The record comes from calloc, so the unique_ptr needs free as its deleter; the default delete
// would not match the allocation.
struct FreeRecord {
    void operator()(bio_dev *dev) const { free(dev); }
};

// Each test gets its own zeroed framework record and calls the callbacks directly with a context
// pointing at it, then reads back the status, result and notification they left.
class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // All three statuses start at zero, so a test that never calls running() still has known
        // values.
        bio_set_all_abs_status(dev.get(), 0, 0, 0);
    }
    // The framework's state before a callback: the operation runs, an
    // earlier notification is showing.
    void running(int status) { bio_set_all_abs_status(dev.get(), status, 0, 7); }

    std::unique_ptr<bio_dev, FreeRecord> dev{static_cast<bio_dev *>(calloc(1, sizeof(bio_dev)))};
};

// Each loop status is either a prompt, which may only change the notification, or an outcome,
// which sets result and notification to the same code and ends the operation.
TEST_F(CallbackTest, EnrolStatusesBecomePromptsOrOutcomes) {
    const struct {
        uint32_t status;
        int result;  // -1: unchanged
        int notify;  // 7: unchanged
    } cases[] = {
        {COSAPI_DEV_WAITING, -1, 1032},
        {COSAPI_DEV_FP_NOT_FULL_FINGER, -1, 1037},
        {COSAPI_DEV_FP_REDUNDANT, -1, 1040},
        {COSAPI_DEV_FP_GOOD_FINGER, -1, 1041},
        {COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT, -1, 1093},
        {COSAPI_DEV_FP_SIMILAR, -1, 1042},
        {COSAPI_DEV_FP_NO_FINGER, -1, 7},
        {COSAPI_DEV_FP_BAD_IMAGE, -1, 7},
        {COSAPI_DEV_FP_WAIT_FINGEROFF, -1, 7},
        {COSAPI_DEV_OP_CANCEL, 203, 203},
        {COSAPI_DEV_TIMEOUT, 204, 204},
        {COSAPI_DEV_FP_NO_FINGER_FEATURE, 202, 202},
        {COSAPI_COMMUNICATE_FAIL, 202, 202},
    };
    // One context is reused for every case; running() resets only the record before each call, not
    // the context.
    EnrollCallbackContext ctx{dev.get(), 1, 0, nullptr};
    for (const auto &c : cases) {
        running(201);
        // Every listed status, failures included, makes the callback return 0; the status is
        // streamed in hex so a failing case names itself.
        EXPECT_EQ(0, bvbio_enroll_callback(static_cast<int>(c.status), 14, nullptr, &ctx)) << std::hex << c.status;
        EXPECT_EQ(c.result < 0 ? 0 : c.result, bio_get_ops_result(dev.get())) << std::hex << c.status;
        EXPECT_EQ(c.notify, bio_get_notify_mid(dev.get())) << std::hex << c.status;
        // An outcome leaves the device idle (in the framework's relative terms).
        EXPECT_EQ(c.result < 0 ? 201 : 0, bio_get_dev_status(dev.get()) % (c.result < 0 ? 1000 : 100))
            << std::hex << c.status;
    }
}

// Storage full and an existing file end the enrolment as failed (202) like other failures, but
// keep their own notification instead of 202.
TEST_F(CallbackTest, AFullOrDuplicateEnrolmentKeepsItsPrompt) {
    const struct {
        uint32_t status;
        int notify;
    } cases[] = {{COSAPI_DEV_STORAGE_FULL, 1043}, {COSAPI_FILE_EXISTS, 1094}};
    EnrollCallbackContext ctx{dev.get(), 1, 0, nullptr};
    for (const auto &c : cases) {
        running(201);
        EXPECT_EQ(0, bvbio_enroll_callback(static_cast<int>(c.status), 0, nullptr, &ctx));
        EXPECT_EQ(202, bio_get_ops_result(dev.get()));
        EXPECT_EQ(c.notify, bio_get_notify_mid(dev.get()));
    }
}

// A zero status arriving with a null third argument is treated as a failed enrolment: the callback
// returns non-zero and reports 202, not success.
TEST_F(CallbackTest, AnEnrolmentWithoutItsRecordIsNotReportedAsStored) {
    EnrollCallbackContext ctx{dev.get(), 1, 0, nullptr};
    running(201);
    EXPECT_NE(0, bvbio_enroll_callback(0, 100, nullptr, &ctx));
    EXPECT_EQ(202, bio_get_ops_result(dev.get()));
    EXPECT_EQ(202, bio_get_notify_mid(dev.get()));
}

// Each callback reports finals in its own hundred: result and notification are base plus offset,
// so an identify timeout gives 404 and a search cancel 603.
TEST_F(CallbackTest, VerificationOutcomesOfEachKind) {
    using Callback = int (*)(int, unsigned char, const _COSAPI_VerifyFPResult *, size_t, void *);
    const struct {
        const char *kind;
        Callback callback;
        int base;
    } kinds[] = {{"verify", bvbio_verify_callback, 300},
                 {"identify", bvbio_identify_callback, 400},
                 {"search", bvbio_search_callback, 600}};
    const struct {
        uint32_t status;
        int offset;  // result = base + offset
    } finals[] = {
        {COSAPI_DEV_OP_CANCEL, 3}, {COSAPI_DEV_TIMEOUT, 4}, {COSAPI_DEV_FP_COMMON_ERROR, 1}, {COSAPI_UNKOWN, 2},
        {COSAPI_DEV_STATE_INVALID, 2},
    };
    for (const auto &k : kinds) {
        // A fresh context per kind; after that kind's cases its uid must still be 5 and no feature
        // list may be attached.
        VerifyCallbackContext ctx{dev.get(), 5, 0, -1, nullptr};
        for (const auto &f : finals) {
            // The running status is base plus one, e.g. 301 for verify, so a final that left it
            // unchanged would fail the modulo check.
            running(k.base + 1);
            EXPECT_EQ(0, k.callback(static_cast<int>(f.status), 1, nullptr, 0, &ctx)) << k.kind;
            EXPECT_EQ(k.base + f.offset, bio_get_ops_result(dev.get())) << k.kind << " " << std::hex << f.status;
            EXPECT_EQ(k.base + f.offset, bio_get_notify_mid(dev.get())) << k.kind << " " << std::hex << f.status;
            EXPECT_EQ(0, bio_get_dev_status(dev.get()) % 100) << k.kind;
        }
        // A prompt on the way: the mapped notification, nothing else.
        running(k.base + 1);
        // A bad image mid-operation only changes the notification, to 1039; the result stays 0 and
        // the status stays at base plus one.
        EXPECT_EQ(0, k.callback(static_cast<int>(COSAPI_DEV_FP_BAD_IMAGE), 0, nullptr, 0, &ctx)) << k.kind;
        EXPECT_EQ(1039, bio_get_notify_mid(dev.get())) << k.kind;
        EXPECT_EQ(0, bio_get_ops_result(dev.get())) << k.kind;
        EXPECT_EQ(k.base + 1, bio_get_dev_status(dev.get())) << k.kind;
        EXPECT_EQ(5, ctx.uid);
        EXPECT_EQ(nullptr, ctx.featureList);
    }
}

// A communication failure in verify fails with 302 but shows notification 1008 rather than 302; a
// zero status then counts as a match and reports 300.
TEST_F(CallbackTest, VerifyCommunicationFailureAndMatch) {
    VerifyCallbackContext ctx{dev.get(), 5, 0, 0, nullptr};
    running(301);
    EXPECT_EQ(0, bvbio_verify_callback(static_cast<int>(COSAPI_COMMUNICATE_FAIL), 1, nullptr, 0, &ctx));
    EXPECT_EQ(302, bio_get_ops_result(dev.get()));
    EXPECT_EQ(1008, bio_get_notify_mid(dev.get()));
    running(301);
    EXPECT_EQ(0, bvbio_verify_callback(0, 1, nullptr, 0, &ctx));
    EXPECT_EQ(300, bio_get_ops_result(dev.get()));
    EXPECT_EQ(300, bio_get_notify_mid(dev.get()));
}

// A match with no result list and a count of zero still succeeds with 400 and leaves the context's
// uid as it was.
TEST_F(CallbackTest, IdentifyMatchWithoutResultsKeepsTheUid) {
    VerifyCallbackContext ctx{dev.get(), 5, 0, -1, nullptr};
    running(401);
    EXPECT_EQ(0, bvbio_identify_callback(0, 1, nullptr, 0, &ctx));
    EXPECT_EQ(400, bio_get_ops_result(dev.get()));
    EXPECT_EQ(400, bio_get_notify_mid(dev.get()));
    EXPECT_EQ(5, ctx.uid);
}

// A search the module matched, while the configuration cannot be read: the
// entries of the match cannot be chosen, so the search ends as failed.
TEST_F(CallbackTest, ASearchMatchWithoutAConfigurationEndsAsFailed) {
    // The temporary root exists before loadConfig runs, so the singleton reads the empty root;
    // loadConfig's return value is not checked.
    bvtest::TempRoot root;  // no configuration file
    (void)ConfigManager::getInstance()->loadConfig(1);
    VerifyCallbackContext ctx{dev.get(), 5, 0, -1, nullptr};
    running(601);
    EXPECT_NE(0, bvbio_search_callback(0, 1, nullptr, 0, &ctx));
    EXPECT_EQ(602, bio_get_ops_result(dev.get()));
    EXPECT_EQ(602, bio_get_notify_mid(dev.get()));
    EXPECT_EQ(nullptr, ctx.featureList);
}

// With a null context every callback returns COSAPI_ARGUMENTBAD, and the record keeps the result 0
// and notification 7 from running().
TEST_F(CallbackTest, ANullUserRecordChangesNothing) {
    running(201);
    EXPECT_EQ(static_cast<int>(COSAPI_ARGUMENTBAD), bvbio_enroll_callback(0, 0, nullptr, nullptr));
    EXPECT_EQ(static_cast<int>(COSAPI_ARGUMENTBAD), bvbio_verify_callback(0, 1, nullptr, 0, nullptr));
    EXPECT_EQ(static_cast<int>(COSAPI_ARGUMENTBAD), bvbio_identify_callback(0, 1, nullptr, 0, nullptr));
    EXPECT_EQ(static_cast<int>(COSAPI_ARGUMENTBAD), bvbio_search_callback(0, 1, nullptr, 0, nullptr));
    EXPECT_EQ(0, bio_get_ops_result(dev.get()));
    EXPECT_EQ(7, bio_get_notify_mid(dev.get()));
}

}  // namespace
