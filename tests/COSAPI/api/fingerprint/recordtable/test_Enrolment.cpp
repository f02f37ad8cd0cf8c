// Enrolment on the record-table module: the start command, the status polls,
// the finger record written to the module's table on completion, and what the
// object refuses.
#include "tests/COSAPI/api/fingerprint/recordtable/RecordTableFixture.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace rttest;
using bvemu::FingerEventKind;

// Traces one whole enrolment at index 3: two good presses, the table record at offset 192 = 3 *
// 64, the result record and the exact command log.
TEST_F(RecordTableTest, EnrolmentAtIndexThreeWritesItsRecordToTheTable) {
    // Cleared first, so the command comparison at the end starts with the start command.
    clearLog();
    _COSAPI_EnrollFPMessage message{};
    COSAPI_InitFPRecord_Index(&message.record, 3);
    message.presses = 2;
    message.option1 = 1;
    message.option3 = 7;
    ASSERT_EQ(COSAPI_OK, COSAPI_EnrollFP(context, nullptr, &message));
    press("thumb", 2);
    // Asks for the result in data form; on completion it must equal what dataRecordBytes builds
    // from index 3 and the new identifier.
    Record result = Record::wantData();
    std::vector<uint32_t> seen;
    // The first poll answers a good finger for the first press, and the second answers OK once
    // both presses are in.
    ASSERT_EQ(COSAPI_OK, pollEnroll(&result.r, &seen));
    EXPECT_EQ((std::vector<uint32_t>{COSAPI_DEV_FP_GOOD_FINGER, COSAPI_OK}), seen);

    // Index 3's record spans bytes 192..255; its first four bytes carry index 3 high byte first,
    // then 0x20 = 32, the identifier length.
    const Bytes record = tableBytes(192, 64);
    EXPECT_EQ(Bytes({0x00, 0x03, 0x00, 0x20}), Bytes(record.begin(), record.begin() + 4));
    const Bytes identifier(record.begin() + 4, record.begin() + 36);
    // After the 32 identifier bytes at 4..35, the remaining 28 of the 64 bytes stay zero.
    EXPECT_EQ(Bytes(28, 0), Bytes(record.begin() + 36, record.end()));
    // The new identifier is neither all zero nor the 32-byte 0x33 default that a module without a
    // table reports.
    EXPECT_NE(Bytes(32, 0), identifier);
    EXPECT_NE(Bytes(32, 0x33), identifier);
    EXPECT_EQ(dataRecordBytes(3, identifier), result.bytes());
    EXPECT_EQ("thumb", module->withState([](const bvemu::ModuleState &s) { return s.records.at(3); }));

    // Start, two polls, then the read-modify-write of index 3's 64 bytes.
    const Bytes address = {0x00, 0xC0, 0x00, 0x40};
    // The write payload is the 4 address bytes followed by the 64 record bytes, 68 in all.
    Bytes write(address.size() + record.size());
    std::copy(record.begin(), record.end(), std::copy(address.begin(), address.end(), write.begin()));
    // The start carries index 3 high byte first and then the press count 2; the read and the write
    // both address offset 0x00C0 = 192 with length 0x0040 = 64.
    const std::vector<std::pair<int, Bytes>> expected = {
        {0x31, {0x00, 0x03, 0x02, 0x00, 0x05}}, {0xF1, {}}, {0xF1, {}}, {0xA6, {0x00, 0xC0, 0x00, 0x40}}, {0xA5, write}};
    EXPECT_EQ(expected, commands());
    // Completion clears the pending enrolment, so a later stray success poll has nothing to write.
    EXPECT_FALSE(fp->enrollPending());
}

// Identifiers must differ even within one second; each lands 4 bytes into its record, at offsets
// 68 and 132.
TEST_F(RecordTableTest, EnrolmentsInTheSameSecondGetDifferentIdentifiers) {
    const Bytes first = enrol(1, "thumb");
    const Bytes second = enrol(2, "index");
    ASSERT_EQ(32u, first.size());
    ASSERT_EQ(32u, second.size());
    EXPECT_NE(first, second);
    EXPECT_EQ(first, Bytes(tableBytes(64 + 4, 32)));
    EXPECT_EQ(second, Bytes(tableBytes(128 + 4, 32)));

    // Enrolling an index again gives it a new identifier.
    const Bytes again = enrol(1, "thumb");
    EXPECT_NE(first, again);
    EXPECT_EQ(again, tableBytes(64 + 4, 32));
}

// Each queued module event maps to one poll's return code, and the last good press completes with
// OK and an index record.
TEST_F(RecordTableTest, EnrolmentPollsAnswerTheModulesIntermediateCodesThenAnIndexRecord) {
    ASSERT_EQ(COSAPI_OK, startEnroll(0x0A));
    const struct {
        FingerEventKind kind;
        uint32_t code;
    } script[] = {
        {FingerEventKind::BadImage, COSAPI_DEV_FP_BAD_IMAGE}, {FingerEventKind::GoodPress, COSAPI_DEV_FP_GOOD_FINGER},
        {FingerEventKind::Lifted, COSAPI_DEV_FP_WAIT_FINGEROFF}, {FingerEventKind::Redundant, COSAPI_DEV_FP_REDUNDANT},
        {FingerEventKind::Partial, COSAPI_DEV_FP_NOT_FULL_FINGER}, {FingerEventKind::NoFinger, COSAPI_DEV_FP_NO_FINGER},
        {FingerEventKind::GoodPress, COSAPI_OK},
    };
    // Starts as index 99, so the checks below prove that completion overwrote it with index 0x0A.
    Record result = Record::index(99);
    EXPECT_EQ(COSAPI_DEV_WAITING, COSAPI_GetEnrollFPState(context, nullptr, &result.r)) << "nothing pressed yet";
    // All events are queued first and then drained by the polls, one each, in the same order.
    for (const auto &step : script) push(step.kind, "ring");
    for (const auto &step : script)
        EXPECT_EQ(step.code, COSAPI_GetEnrollFPState(context, nullptr, &result.r))
            << bvemu::FingerEvent{step.kind, ""}.text();
    EXPECT_EQ(FP_DATA_INDEX, result.r.dataType);
    EXPECT_EQ(0x0Au, result.r.index);
    // No record asked for: the enrolment completes all the same.
    ASSERT_EQ(COSAPI_OK, startEnroll(0x0B));
    press("little", 2);
    EXPECT_EQ(COSAPI_OK, pollEnroll(nullptr));
    // Index 0x0B's header at 11 * 64 = 704 shows that the table is written even when no result
    // record is asked for.
    EXPECT_EQ(Bytes({0x00, 0x0B, 0x00, 0x20}), tableBytes(0x0B * 64, 4));
}

// A module timeout ends the enrolment after two polls, with no table read or write, nothing left
// pending, and all 64 bytes of record 5 (offset 320) still zero.
TEST_F(RecordTableTest, ATimeOutEndsTheEnrolmentWithoutWritingTheTable) {
    ASSERT_EQ(COSAPI_OK, startEnroll(5));
    press("thumb");
    push(FingerEventKind::Timeout);
    // Cleared after the events are queued, so only the polls made by pollEnroll are logged.
    clearLog();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, pollEnroll(nullptr));
    EXPECT_EQ((std::vector<int>{0xF1, 0xF1}), commandBytes());
    EXPECT_FALSE(fp->enrollPending());
    EXPECT_EQ(Bytes(64, 0), tableBytes(5 * 64, 64));
}

// A module that reports success to every status poll.
void answerSuccessToPolls(bvemu::FingerModule &module) {
    module.addCommand(0xF1, [](bvemu::CommandContext &, const Bytes &) { return bvemu::ModuleReply{}; });
}

// Record 0 is filled first, so any write into the 16-record table (16 * 64 bytes) would change the
// snapshot.
TEST_F(RecordTableTest, ASuccessPollWithNoEnrolmentPendingWritesNothing) {
    setTableRecord(0, tableRecord(0, Bytes(32, 0x5A)));
    const Bytes before = tableBytes(0, 16 * 64);
    answerSuccessToPolls(*module);
    clearLog();
    Record result = Record::wantData();
    // A success with nothing pending answers STATE_INVALID after one poll, and the caller's
    // data-form result keeps length 0.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_GetEnrollFPState(context, nullptr, &result.r));
    EXPECT_EQ((std::vector<int>{0xF1}), commandBytes());
    EXPECT_EQ(FP_DATA_DATA, result.r.dataType);
    EXPECT_EQ(0u, result.r.length) << "the result record was touched";
    EXPECT_EQ(before, tableBytes(0, 16 * 64));
}

TEST_F(RecordTableTest, ACompletedEnrolmentIsNotWrittenTwice) {
    const Bytes identifier = enrol(4, "thumb");
    ASSERT_EQ(32u, identifier.size());
    // Another host rewrites the record; a stray success poll must not undo it.
    const Bytes other = tableRecord(4, Bytes(32, 0x77));
    setTableRecord(4, other);
    answerSuccessToPolls(*module);
    clearLog();
    // A null result pointer is accepted; one poll goes out and no table read or write follows it.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_GetEnrollFPState(context, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{0xF1}), commandBytes());
    EXPECT_EQ(other, tableBytes(4 * 64, 64)) << "the completed record was written again";
}

// A refused second start must not replace the first enrolment's index or its prepared table
// record.
TEST_F(RecordTableTest, AFailedStartLeavesThePendingEnrolmentAsItWas) {
    ASSERT_EQ(COSAPI_OK, startEnroll(6));
    const _UUIDRecord pending = fp->pendingEnrollRecord();
    // The module turns the next start down and carries on with the first.
    module->addCommand(0x31, [](bvemu::CommandContext &, const Bytes &) {
        bvemu::ModuleReply reply;
        reply.status = bvemu::fingerStatus::kError;
        return reply;
    });
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, startEnroll(9));
    EXPECT_TRUE(fp->enrollPending());
    EXPECT_EQ(6u, fp->pendingEnrollIndex());
    // Compares the whole prepared record byte by byte, identifier included.
    EXPECT_EQ(0, std::memcmp(&pending, &fp->pendingEnrollRecord(), sizeof pending));
    press("thumb", 2);
    EXPECT_EQ(COSAPI_OK, pollEnroll(nullptr));
    // The identifier prepared at the first start is the one written on completion, 4 bytes into
    // record 6 (offset 388).
    EXPECT_EQ(Bytes(pending.identifier, pending.identifier + 32), tableBytes(6 * 64 + 4, 32));
}

TEST_F(RecordTableTest, EnrolmentArgumentsThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char *what;
        _COSAPI_FPDataType kind;
        uint64_t index;
        uint64_t presses;
    } cases[] = {
        {"data record", FP_DATA_DATA, 3, 2},
        {"no record", FP_DATA_NONE, 3, 2},
        {"index past the table", FP_DATA_INDEX, 1024, 2},
        {"index past 16 bits", FP_DATA_INDEX, 0x10003, 2},
        {"presses past 8 bits", FP_DATA_INDEX, 3, 0x102},
    };
    clearLog();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_EnrollFP(context, nullptr, nullptr));
    for (const auto &c : cases) {
        _COSAPI_EnrollFPMessage message{};
        Record data = Record::data({0x00, 0x03, 0x01});
        // Non-data cases set only the record kind and the index, with length zero.
        message.record = c.kind == FP_DATA_DATA ? data.r : _COSAPI_FPRecord{c.kind, {c.index}, 0};
        message.presses = c.presses;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_EnrollFP(context, nullptr, &message)) << c.what;
    }
    // No case reached the module, and none left an enrolment pending.
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(fp->enrollPending());

    // The largest index the table reaches is sent high byte first (this
    // module is smaller and turns it down).
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, startEnroll(0x3FF, 0xFF));
    // 0x3FF = 1023, the last index below the 1024 limit, goes out as 0x03 0xFF, followed by the
    // press count 0xFF.
    const std::vector<std::pair<int, Bytes>> sent = {{0x31, {0x03, 0xFF, 0xFF, 0x00, 0x00}}};
    EXPECT_EQ(sent, commands());
}

TEST_F(RecordTableTest, AModuleWithoutATableReportsTheDefaultIdentifier) {
    // Rebuilds the device through plug(false) and connect(198), the setup this test runs as a
    // module without a table.
    disconnect();
    module.reset();
    plug(false);
    connect(198);
    clearLog();
    const Bytes identifier = enrol(2, "thumb");
    EXPECT_EQ(Bytes(32, 0x33), identifier);
    // Every logged command is checked, so no 0xA5 table write slips through.
    for (const auto &c : commands()) EXPECT_NE(0xA5, c.first) << "a table write to a module without a table";

    // Its verification reports the same data record.
    allowListVerification();
    // Verifying against index 2 with a data-form result gives back index 2 with the same 0x33
    // default identifier.
    Record candidate = Record::index(2);
    ASSERT_EQ(COSAPI_OK, verifyList({&candidate.r}));
    press("thumb");
    _COSAPI_VerifyFPResult result{};
    result.record.dataType = FP_DATA_DATA;
    ASSERT_EQ(COSAPI_OK, pollVerify(&result));
    EXPECT_EQ(dataRecordBytes(2, Bytes(32, 0x33)), Bytes(result.record.data, result.record.data + result.record.length));
    COSAPI_FreeVerifyFPResult(&result);
}

}  // namespace

namespace {

using namespace rttest;

// The fixture's object schedules no LED actions; a second object built with true over the same
// transport does, and destroying it must cancel what is still due.
TEST_F(RecordTableTest, LedActionsNeverOutliveTheirObject) {
    EXPECT_FALSE(fp->ledActions());
    // The edition with LED actions (COS type 232) over this module's transport.
    auto withLed = std::make_unique<FPAPI_WBFMOCDataFPModule>(transport, true);
    _COSAPI_EnrollFPMessage message{};
    COSAPI_InitFPRecord_Index(&message.record, 1);
    message.presses = 2;
    ASSERT_EQ(COSAPI_OK, withLed->enrollFP(handle(), nullptr, &message));
    press("thumb", 2);
    uint32_t rc = COSAPI_DEV_WAITING;
    // Polls at most ten times, stopping at the first OK.
    for (int i = 0; i < 10 && rc != COSAPI_OK; ++i) rc = withLed->getEnrollFPState(handle(), nullptr, nullptr, nullptr);
    ASSERT_EQ(COSAPI_OK, rc);
    // The LED stop after completion is still due when the object goes.
    EXPECT_GE(ActionManager::instance().running(), 1u);
    // Destroying the object cancels its pending actions, so the running count is zero straight
    // after reset.
    withLed.reset();
    EXPECT_EQ(0u, ActionManager::instance().running());
}

}  // namespace
