// Verification on the record-table module: by candidate list and by index
// range, the status polls to a final result, abort and what the object refuses.
#include "tests/COSAPI/api/fingerprint/recordtable/RecordTableFixture.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "support/Wait.h"

namespace {

using namespace rttest;
using bvemu::FingerEventKind;

// A result list entry that frees its record.
struct Result {
    // Value-initialised so the record starts with no data and zero length, which is what the free
    // in the destructor and the "no record made" checks rely on.
    _COSAPI_VerifyFPResult r{};
    // The dataType set here is the form the poll is asked to report the match in: FP_DATA_DATA
    // yields the finger's identifier record, FP_DATA_INDEX only its index.
    explicit Result(_COSAPI_FPDataType kind) { r.record.dataType = kind; }
    // Freeing in the destructor releases whatever a poll handed out, even when an ASSERT leaves
    // the test early.
    ~Result() { COSAPI_FreeVerifyFPResult(&r); }
    // Copies record.length bytes from record.data so a data-form result can be compared with
    // dataRecordBytes as a whole.
    Bytes bytes() const { return Bytes(r.record.data, r.record.data + r.record.length); }
};

// Two fingers are enrolled and the candidate list mixes one data-form candidate (finger 1) with
// one index-form candidate (finger 4), so both forms must reach the module.
TEST_F(RecordTableTest, VerificationByListReportsTheMatchedFingerAndDetail) {
    const Bytes thumb = enrol(1, "thumb");
    const Bytes index = enrol(4, "index");
    allowListVerification();
    Record byData = Record::data(dataRecordBytes(1, thumb));
    Record byIndex = Record::index(4);
    // The log is cleared after enrolment so that commands() holds only the verification's traffic.
    clearLog();
    ASSERT_EQ(COSAPI_OK, verifyList({&byData.r, &byIndex.r}));
    press("index");
    Result result(FP_DATA_DATA);
    ASSERT_EQ(COSAPI_OK, pollVerify(&result.r));
    EXPECT_EQ(dataRecordBytes(4, index), result.bytes());
    EXPECT_EQ(bvemu::kMatchScore, result.r.detail);
    // The list command 0x33 carries one byte per candidate, 1 then 4, the data candidate giving
    // its index. Then come one poll 0xF1 and, because the result was wanted in data form, one
    // table read 0xA6.
    const std::vector<std::pair<int, Bytes>> expected = {
        {0x33, {0x01, 0x04}}, {0xF1, {}}, {0xA6, {0x01, 0x00, 0x00, 0x40}}};
    EXPECT_EQ(expected, commands());

    // An index result needs no table read.
    ASSERT_EQ(COSAPI_OK, verifyList({&byData.r, &byIndex.r}));
    press("thumb");
    Result indexResult(FP_DATA_INDEX);
    // Cleared after the verification has started, so the log below holds only what the poll sends.
    clearLog();
    ASSERT_EQ(COSAPI_OK, pollVerify(&indexResult.r));
    EXPECT_EQ(FP_DATA_INDEX, indexResult.r.record.dataType);
    EXPECT_EQ(1u, indexResult.r.record.index);
    // Only the poll is sent; no 0xA6 follows, unlike the data-form result above.
    EXPECT_EQ((std::vector<int>{0xF1}), commandBytes());

    // No result asked for: the count alone.
    ASSERT_EQ(COSAPI_OK, verifyList({&byIndex.r}));
    press("index");
    size_t count = 0;
    // A null result is accepted and only the count is written: one candidate matched.
    EXPECT_EQ(COSAPI_OK, COSAPI_GetVerifyFPState(context, nullptr, nullptr, &count));
    EXPECT_EQ(1u, count);
    // The count pointer is the one output that may not be null.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_GetVerifyFPState(context, nullptr, nullptr, nullptr));
}

// Each case scripts finger events on the module and records every status code the polls return,
// from the first "waiting" up to the final result.
TEST_F(RecordTableTest, VerificationPollsGoThroughBadImagesAndLiftFingerToTheirEnd) {
    enrolledOnModule(2, "thumb");
    allowListVerification();
    Record candidate = Record::index(2);
    struct Case {
        const char *what;
        std::vector<bvemu::FingerEvent> script;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"match after bad images",
         {{FingerEventKind::BadImage, ""}, {FingerEventKind::Lifted, ""}, {FingerEventKind::BadImage, ""},
          {FingerEventKind::GoodPress, "thumb"}},
         {COSAPI_DEV_WAITING, COSAPI_DEV_FP_BAD_IMAGE, COSAPI_DEV_FP_WAIT_FINGEROFF, COSAPI_DEV_FP_BAD_IMAGE,
          COSAPI_OK}},
        {"no match",
         {{FingerEventKind::NoFinger, ""}, {FingerEventKind::Partial, ""}, {FingerEventKind::GoodPress, "little"}},
         {COSAPI_DEV_WAITING, COSAPI_DEV_FP_NO_FINGER, COSAPI_DEV_FP_NOT_FULL_FINGER, COSAPI_DEV_FP_COMMON_ERROR}},
        {"time-out", {{FingerEventKind::Timeout, ""}}, {COSAPI_DEV_WAITING, COSAPI_DEV_TIMEOUT}},
    };
    for (const auto &c : cases) {
        // Each case begins by aborting, so a verification left running by the previous case cannot
        // carry into this one. With nothing running, the abort still returns OK.
        ASSERT_EQ(COSAPI_OK, COSAPI_AbortFP(context, nullptr));
        ASSERT_EQ(COSAPI_OK, verifyList({&candidate.r})) << c.what;
        Result result(FP_DATA_INDEX);
        std::vector<uint32_t> seen;
        size_t count = 0;
        // This first poll comes before any finger event is queued, which is why each expected code
        // list starts with COSAPI_DEV_WAITING.
        seen.push_back(COSAPI_GetVerifyFPState(context, nullptr, &result.r, &count));
        for (const auto &event : c.script) module->pushFinger(event);
        // pollVerify appends each code to seen until a final one. "little" was never enrolled, so
        // the "no match" case ends in COSAPI_DEV_FP_COMMON_ERROR.
        pollVerify(&result.r, &seen);
        EXPECT_EQ(c.codes, seen) << c.what;
    }
}

// Range verification sends command 0x32 with the start and the count as two big-endian bytes each.
// "ring" sits at 6, so only the first range (5 with count 3) finds it.
TEST_F(RecordTableTest, VerificationByRangeSendsStartAndCount) {
    enrolledOnModule(6, "ring");
    const struct {
        Record start;
        uint64_t count;
        Bytes sent;
        uint32_t code;
    } cases[] = {
        {Record::index(5), 3, {0x00, 0x05, 0x00, 0x03}, COSAPI_OK},
        {Record::data({0x00, 0x07, 0xAA}), 9, {0x00, 0x07, 0x00, 0x09}, COSAPI_DEV_FP_COMMON_ERROR},
        {Record::index(0xFFFF), 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, COSAPI_DEV_FP_COMMON_ERROR},
    };
    for (const auto &c : cases) {
        _COSAPI_VerifyFPMessage message{};
        message.kind = VERIFY_MSG_SINGLE;
        message.record = c.start.r;  // the message does not free it here
        message.rangeCount = c.count;
        clearLog();
        ASSERT_EQ(COSAPI_OK, COSAPI_VerifyFP(context, nullptr, &message));
        // Checked before front() so that an empty log fails the test instead of reading past an
        // empty vector.
        ASSERT_FALSE(commands().empty());
        EXPECT_EQ(std::make_pair(0x32, c.sent), commands().front());
        press("ring");
        Result result(FP_DATA_INDEX);
        // A range that does not reach finger 6 ends in COSAPI_DEV_FP_COMMON_ERROR; in that case no
        // index is checked.
        EXPECT_EQ(c.code, pollVerify(&result.r));
        if (c.code == COSAPI_OK) {
            EXPECT_EQ(6u, result.r.record.index);
        }
    }
}

// Every malformed argument must be refused before any command goes out; the empty log at the end
// proves it.
TEST_F(RecordTableTest, VerificationArgumentsThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    Record ok = Record::index(1);
    // 256 does not fit the one byte a list candidate is sent in.
    Record wide = Record::index(256);
    Record none;
    Record shortData = Record::data({0x01});
    // 63 identifier bytes are more than a table record holds.
    Record longData = Record::data(Bytes(63, 0x01));
    allowListVerification();
    clearLog();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_VerifyFP(context, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyList({&ok.r, &wide.r})) << "a candidate past one byte";
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyList({&ok.r, &none.r})) << "a candidate of no kind";
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyList({&shortData.r})) << "a data record without its index";
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyList({&longData.r})) << "an identifier longer than a table record holds";
    _COSAPI_VerifyFPMessage message{};
    message.kind = VERIFY_MSG_LIST;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_VerifyFP(context, nullptr, &message)) << "no list";
    message.kind = 3;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_VerifyFP(context, nullptr, &message)) << "unknown kind";
    message.kind = VERIFY_MSG_SINGLE;
    // wide's index, 256, fits in 16 bits, so here only the count 0x10000 is at fault.
    message.record = wide.r;
    message.rangeCount = 0x10000;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_VerifyFP(context, nullptr, &message)) << "count past 16 bits";
    message.rangeCount = 1;
    // Now the count is valid and only the start, 0x10000, is one past 16 bits.
    message.record.index = 0x10000;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_VerifyFP(context, nullptr, &message)) << "start past 16 bits";
    message.record = none.r;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_VerifyFP(context, nullptr, &message)) << "start of no kind";
    EXPECT_TRUE(commands().empty());

    // An empty list asks the module to match against every finger.
    EXPECT_EQ(COSAPI_OK, verifyList({}));
    // An empty list still sends 0x33, with no payload.
    const std::vector<std::pair<int, Bytes>> expected = {{0x33, {}}};
    EXPECT_EQ(expected, commands());
}

TEST_F(RecordTableTest, ListVerificationNeedsTheModulesFeature) {
    Record candidate = Record::index(1);
    // Both a missing feature record and a cleared m_verifyList flag yield COSAPI_NOT_SUPPORTED
    // without sending anything.
    transport->setFeature(nullptr);
    clearLog();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, verifyList({&candidate.r})) << "no feature record";
    feature.m_verifyList = 0;
    transport->setFeature(&feature);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, verifyList({&candidate.r})) << "feature flag clear";
    EXPECT_TRUE(commands().empty());
}

TEST_F(RecordTableTest, AMatchReplyShorterThanIndexAndDetailIsRefused) {
    for (size_t length : {3u, 4u}) {
        // The poll reply is replaced: bytes 0–1 give the matched index (0x000C) and bytes 2–3 the
        // detail (0x0102); resize cuts the reply to 3 or 4 bytes.
        module->addCommand(0xF1, [length](bvemu::CommandContext &, const Bytes &) {
            bvemu::ModuleReply reply;
            reply.data = {0x00, 0x0C, 0x01, 0x02};
            reply.data.resize(length);
            return reply;
        });
        Result result(FP_DATA_INDEX);
        size_t count = 0;
        const uint32_t rc = COSAPI_GetVerifyFPState(context, nullptr, &result.r, &count);
        // Three bytes cannot hold the detail, so the reply is refused and count stays 0. Four
        // bytes give index 12 and detail 0x0102.
        if (length == 3) {
            EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, rc);
            EXPECT_EQ(0u, count);
        } else {
            EXPECT_EQ(COSAPI_OK, rc);
            EXPECT_EQ(0x0Cu, result.r.record.index);
            EXPECT_EQ(0x0102u, result.r.detail);
        }
    }
}

// A match wanted in data form reads the finger's identifier record from the
// table; when that read fails the verification fails with the read's code,
// and no record is made from a table that was never read.
TEST_F(RecordTableTest, AFailedIdentifierReadAfterAMatchFailsTheVerification) {
    enrol(2, "thumb");
    allowListVerification();
    Record candidate = Record::index(2);
    // Each entry of tableReadFailures() sets up one way the table read can fail, and gives the
    // code the verification is expected to end with.
    for (const TableReadFailure &c : tableReadFailures()) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(COSAPI_OK, COSAPI_AbortFP(context, nullptr));
        ASSERT_EQ(COSAPI_OK, verifyList({&candidate.r}));
        c.fail();
        press("thumb");
        clearLog();
        Result result(FP_DATA_DATA);
        EXPECT_EQ(c.result, pollVerify(&result.r));
        // Neither a length nor a pointer is left in the result after a failed read.
        EXPECT_EQ(0u, result.r.record.length);
        EXPECT_EQ(nullptr, result.r.record.data);
        const std::vector<int> sent = commandBytes();
        // The failure came from the table read itself, since 0xA6 was sent.
        EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), 0xA6));
    }
}

TEST_F(RecordTableTest, AbortEndsARunningVerification) {
    enrolledOnModule(3, "thumb");
    allowListVerification();
    Record candidate = Record::index(3);
    ASSERT_EQ(COSAPI_OK, verifyList({&candidate.r}));
    Result result(FP_DATA_INDEX);
    size_t count = 0;
    // The verification is running: the first poll reports waiting.
    EXPECT_EQ(COSAPI_DEV_WAITING, COSAPI_GetVerifyFPState(context, nullptr, &result.r, &count));

    // The caller's loop is in a poll whose answer is slow; the abort goes out
    // from another thread and the loop's next poll learns of it.
    module->injectFault({bvemu::FaultKind::Slow, 1, 400, 0xF1});
    // Log position before the slow poll, so waitForCommand only counts a 0xF1 sent from here on.
    const size_t from = module->commandLog().size();
    auto poll = std::async(std::launch::async, [&] {
        size_t n = 0;
        Result r(FP_DATA_INDEX);
        return COSAPI_GetVerifyFPState(context, nullptr, &r.r, &n);
    });
    // The abort is sent only once the slow poll has reached the module, so the two overlap.
    ASSERT_TRUE(module->waitForCommand(0xF1, bvtest::kWaitDeadline, from));
    EXPECT_EQ(COSAPI_OK, COSAPI_AbortFP(context, nullptr));
    ASSERT_EQ(std::future_status::ready, poll.wait_for(bvtest::kWaitDeadline)) << "the poll never returned";
    // The poll that was already under way still returns its own answer, waiting, not the cancel.
    EXPECT_EQ(COSAPI_DEV_WAITING, poll.get());
    // The next poll reports the cancel.
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, COSAPI_GetVerifyFPState(context, nullptr, &result.r, &count));
    press("thumb");
    // Once the cancel has been reported there is no verification left to poll, even after a press.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_GetVerifyFPState(context, nullptr, &result.r, &count))
        << "the module still verifies";
    // The press after the abort stays queued on the module; nothing consumed it.
    EXPECT_EQ(1u, module->fingersPending());
}

TEST_F(RecordTableTest, CalibrationIsOneCommand) {
    clearLog();
    EXPECT_EQ(COSAPI_OK, COSAPI_CalibrateFP(context, nullptr));
    // Calibration sends exactly the one command 0x40.
    EXPECT_EQ((std::vector<int>{0x40}), commandBytes());
}

}  // namespace
