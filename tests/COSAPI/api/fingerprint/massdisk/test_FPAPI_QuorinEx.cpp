/*
 * Drives the fingerprint API of the Quorin mass-disk editions against a simulated disk, once over
 * each wire (CommMassEx and DiskBV206), and checks the commands it sends and how it maps the
 * disk's status bytes to COSAPI codes. Each parameterised test starts from a fixture that builds
 * the rig, verifies the PIN through the matching Auth twin and clears the command log, so
 * rig->commandsOf and rig->codes see only the test's own traffic. Tests steer the disk with
 * answerWith (a set reply to a command code), scriptFinger (presses taken by later polls) and
 * addFinger. The later suites cover the BV206 queue of replies that arrive out of turn, with its
 * count and time limits, and a CommMassEx abort racing two polls on real threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/FPAPI_CommMassExQuorin.h"
#include "COSAPI/api/fingerprint/FPAPI_DiskBV206Quorin.h"
#include "COSAPI/api/pin/AuthAPI_CommMassExQuorin.h"
#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/api/pin/AuthAPI_DiskBV206Quorin.h"
#include "support/Wait.h"
#include "tests/COSAPI/api/disk/MassDiskRig.h"

namespace {

using namespace massdisktest;
using Finger = Twin<FPAPI_QuorinEx, FPAPI_CommMassExQuorin, FPAPI_DiskBV206Quorin>;
using Auth = Twin<AuthAPI_QuorinEx, AuthAPI_CommMassExQuorin, AuthAPI_DiskBV206Quorin>;

// Builds an FP_DATA_INDEX record; the tests also pass values above 255 (256, 0x102, 0x104) to
// check that indexes which do not fit a byte are refused.
_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

// A record list made and freed by the record helpers.
struct Records {
    // count stays the allocated size even when an API call reports fewer entries, so the
    // destructor frees exactly what COSAPI_NewFPRecord made.
    explicit Records(size_t n) : count(n) { COSAPI_NewFPRecord(n, &list); }
    ~Records() { COSAPI_DeleteFPRecord(list, count); }
    _COSAPI_FPRecord *list = nullptr;
    size_t count;
};

// Same ownership rule for verification results; tests pass a count below count to reach the
// short-buffer path.
struct Results {
    explicit Results(size_t n) : count(n) { COSAPI_NewVerifyFPResult(n, &list); }
    ~Results() { COSAPI_DeleteVerifyFPResult(list, count); }
    _COSAPI_VerifyFPResult *list = nullptr;
    size_t count;
};

// Runs once per Wire value; fp and auth are twins of that wire's edition, built from GetParam()
// before SetUp, while rig is made in SetUp.
class FPAPIQuorinEx : public MassDiskWireTest {
protected:
    void SetUp() override {
        MassDiskWireTest::SetUp();
        rig = std::make_unique<QuorinRig>(GetParam());
        const Bytes pin(16, '7');
        // Every test starts with the PIN verified; the refusal test checks that it still is after
        // the disk turns commands away.
        ASSERT_EQ(COSAPI_OK, auth->verifyPIN(h(), nullptr, 1, pin.data(), pin.size()));
        // Drops the PIN exchange from the log, so command lists and rig->codes() in each test
        // start empty.
        rig->disk.clearCommands();
    }
    void *h() const { return rig->handle(); }
    uint32_t enrollState(_COSAPI_FPRecord *record) { return fp->getEnrollFPState(h(), nullptr, nullptr, record); }
    uint32_t verifyState(_COSAPI_VerifyFPResult *results, size_t *count) {
        return fp->getVerifyFPState(h(), nullptr, nullptr, results, count);
    }
    // Indexes of the fingers stored on the simulated disk, in the order fingers() yields them;
    // expectations compare against ascending lists such as {1, 5} and {2, 3}.
    std::vector<uint8_t> fingerIndexes() const {
        std::vector<uint8_t> out;
        for (const auto &f : rig->disk.fingers()) out.push_back(f.first);
        return out;
    }

    Finger fp{GetParam()};
    Auth auth{GetParam()};
    std::unique_ptr<QuorinRig> rig;
};

TEST_P(FPAPIQuorinEx, EnrolsVerifiesNamesAndDeletesAFinger) {
    // Without a message the enrol command 0x01 goes out with P1 and P2 both 0; a later test shows
    // a target index gives P1 1 and P2 the index.
    ASSERT_EQ(COSAPI_OK, fp->enrollFP(h(), nullptr, nullptr));
    const auto start = rig->commandsOf(0x01);
    ASSERT_EQ(1u, start.size());
    EXPECT_EQ(0, start[0].p1);
    EXPECT_EQ(0, start[0].p2);

    _COSAPI_FPRecord record{};
    // Before any press is scripted the poll answers WAITING; the three scripted presses then give
    // one result per poll: GOOD_FINGER twice with the record untouched, then OK with the new
    // index.
    EXPECT_EQ(COSAPI_DEV_WAITING, enrollState(&record));
    rig->disk.scriptFinger({QuorinFingerStep::pressOf("thumb"), QuorinFingerStep::pressOf("thumb"),
                            QuorinFingerStep::pressOf("thumb")});
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, enrollState(&record));
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, enrollState(&record));
    EXPECT_EQ(FP_DATA_NONE, record.dataType);
    ASSERT_EQ(COSAPI_OK, enrollState(&record));
    EXPECT_EQ(FP_DATA_INDEX, record.dataType);
    EXPECT_EQ(0u, record.index);

    ASSERT_EQ(COSAPI_OK, fp->writeFPName(h(), nullptr, &record, "right thumb"));
    char name[40];
    size_t length = sizeof(name);
    ASSERT_EQ(COSAPI_OK, fp->readFPName(h(), nullptr, &record, name, &length));
    EXPECT_STREQ("right thumb", name);
    // length counts the terminating zero: 11 characters of "right thumb" plus one gives 12.
    EXPECT_EQ(12u, length);

    ASSERT_EQ(COSAPI_OK, fp->verifyFP(h(), nullptr, nullptr));
    // Status 7 on the first poll maps to BAD_IMAGE and leaves count at the caller's 4; the second
    // poll matches the thumb and shrinks count to its single match.
    rig->disk.scriptFinger({QuorinFingerStep::statusOf(7), QuorinFingerStep::pressOf("thumb")});
    Results results(4);
    size_t count = results.count;
    EXPECT_EQ(COSAPI_DEV_FP_BAD_IMAGE, verifyState(results.list, &count));
    EXPECT_EQ(4u, count);
    ASSERT_EQ(COSAPI_OK, verifyState(results.list, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(FP_DATA_INDEX, results.list[0].record.dataType);
    EXPECT_EQ(0u, results.list[0].record.index);

    ASSERT_EQ(COSAPI_OK, fp->deleteFP(h(), nullptr, &record, 1));
    EXPECT_TRUE(rig->disk.fingers().empty());
    EXPECT_EQ(COSAPI_OK, fp->calibrateFP(h(), nullptr));
}

TEST_P(FPAPIQuorinEx, StartsSucceedOnStatus37) {
    struct Case {
        uint8_t status;
        uint32_t expected;
    };
    // Each pair is the status byte the disk answers to the start command and the code the API
    // returns; among these only 37 is success, and an unlisted status such as 41 falls to
    // RUN_COMMAND_FAIL.
    const std::vector<Case> enrolments = {{0, COSAPI_DEV_RUN_COMMAND_FAIL}, {37, COSAPI_OK},
                                          {12, COSAPI_FILE_EXISTS},         {8, COSAPI_DEV_STORAGE_FULL},
                                          {48, COSAPI_DEV_NEED_PIN},        {41, COSAPI_DEV_RUN_COMMAND_FAIL}};
    for (const Case &c : enrolments) {
        SCOPED_TRACE(int(c.status));
        rig->disk.answerWith(0x01, c.status);
        EXPECT_EQ(c.expected, fp->enrollFP(h(), nullptr, nullptr));
    }
    // The verify start shares the mappings for 0, 37 and 48 but maps 3 to DATA_NOT_FOUND.
    const std::vector<Case> verifications = {{0, COSAPI_DEV_RUN_COMMAND_FAIL},
                                             {37, COSAPI_OK},
                                             {3, COSAPI_DEV_DATA_NOT_FOUND},
                                             {48, COSAPI_DEV_NEED_PIN}};
    for (const Case &c : verifications) {
        SCOPED_TRACE(int(c.status));
        rig->disk.answerWith(0x02, c.status);
        EXPECT_EQ(c.expected, fp->verifyFP(h(), nullptr, nullptr));
    }
}

TEST_P(FPAPIQuorinEx, PollStatusesMapAndLeaveTheCallersRecordsAlone) {
    const struct {
        uint8_t status;
        uint32_t expected;
    } cases[] = {{37, COSAPI_DEV_WAITING},        {33, COSAPI_DEV_FP_GOOD_FINGER}, {1, COSAPI_DEV_FP_COMMON_ERROR},
                 {2, COSAPI_DEV_OP_CANCEL},       {39, COSAPI_DEV_FP_NO_FINGER},   {32, COSAPI_DEV_FP_BAD_IMAGE},
                 {15, COSAPI_DEV_TIMEOUT},        {40, COSAPI_DEV_FP_REDUNDANT},   {41, COSAPI_DEV_RUN_COMMAND_FAIL},
                 {200, COSAPI_DEV_RUN_COMMAND_FAIL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.status));
        // The reply carries bytes 01 02 even on these non-final statuses, and the checks below
        // show they are ignored: the enrol record keeps index 77, count keeps the caller's 9 and
        // the first result stays FP_DATA_NONE.
        rig->disk.answerWith(0x06, c.status, hex("01 02"));
        _COSAPI_FPRecord record = indexRecord(77);
        EXPECT_EQ(c.expected, enrollState(&record));
        EXPECT_EQ(77u, record.index);
        rig->disk.answerWith(0x06, c.status, hex("01 02"));
        Results results(2);
        size_t count = 9;
        EXPECT_EQ(c.expected, verifyState(results.list, &count));
        EXPECT_EQ(9u, count);
        EXPECT_EQ(FP_DATA_NONE, results.list[0].record.dataType);
    }
}

TEST_P(FPAPIQuorinEx, TheNewFingerIsTheOneTheCompletionListHasMore) {
    rig->disk.addFinger(1, "index");
    _COSAPI_EnrollFPMessage message{};
    message.record = indexRecord(5);
    ASSERT_EQ(COSAPI_OK, fp->enrollFP(h(), nullptr, &message));
    // The list (0x05) is read before the enrol command; with a target, the command carries P1 1
    // and P2 the index 5.
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x01}), rig->codes());
    EXPECT_EQ(1, rig->commandsOf(0x01)[0].p1);
    EXPECT_EQ(5, rig->commandsOf(0x01)[0].p2);
    rig->disk.scriptFinger(std::vector<QuorinFingerStep>(3, QuorinFingerStep::pressOf("ring")));
    _COSAPI_FPRecord record{};
    // Polls until the scripted presses stop yielding GOOD_FINGER; the third press ends the loop
    // with the completion.
    while (enrollState(&record) == COSAPI_DEV_FP_GOOD_FINGER) {
    }
    EXPECT_EQ(FP_DATA_INDEX, record.dataType);
    EXPECT_EQ(5u, record.index);
    EXPECT_EQ((std::vector<uint8_t>{1, 5}), fingerIndexes());

    // Two new fingers: the first comes back, with BUFFER_TOO_SMALL.
    ASSERT_EQ(COSAPI_OK, fp->enrollFP(h(), nullptr, nullptr));
    // Finger 9 appears between start and completion, so the list afterwards holds two indexes the
    // list before ({1, 5}) lacked; the API reports the first of them, 0, with BUFFER_TOO_SMALL.
    rig->disk.addFinger(9, "little");
    rig->disk.scriptFinger(std::vector<QuorinFingerStep>(3, QuorinFingerStep::pressOf("middle")));
    uint32_t rc = COSAPI_OK;
    while ((rc = enrollState(&record)) == COSAPI_DEV_FP_GOOD_FINGER) {
    }
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, rc);
    EXPECT_EQ(0u, record.index);

    // A completion without a new finger leaves the record as it was.
    ASSERT_EQ(COSAPI_OK, fp->enrollFP(h(), nullptr, nullptr));
    // Status 0 with no data completes with no new index in the list, so the caller's index 42 is
    // left in place.
    rig->disk.answerWith(0x06, 0);
    record = indexRecord(42);
    EXPECT_EQ(COSAPI_OK, enrollState(&record));
    EXPECT_EQ(42u, record.index);
}

TEST_P(FPAPIQuorinEx, AnEnrolmentTargetMustBeAByteIndex) {
    _COSAPI_EnrollFPMessage message{};
    const unsigned char id[4] = {1, 2, 3, 4};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&message.record, id, sizeof(id)));
    // A data record is refused as a target; it is freed before the same message is reused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->enrollFP(h(), nullptr, &message));
    COSAPI_FreeFPRecord(&message.record);
    message.record = indexRecord(256);
    // 256 does not fit a byte and is refused, though the list command has already gone out.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->enrollFP(h(), nullptr, &message));
    // The start list was read each time; no enrolment started.
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x05}), rig->codes());
}

TEST_P(FPAPIQuorinEx, MatchedIndexesBecomeIndexRecords) {
    for (uint8_t i : {2, 4, 6}) rig->disk.addFinger(i, "same");
    rig->disk.addFinger(8, "other");
    ASSERT_EQ(COSAPI_OK, fp->verifyFP(h(), nullptr, nullptr));
    rig->disk.scriptFinger({QuorinFingerStep::pressOf("same")});
    // The disk keeps the answer; repeat it for each poll.
    rig->disk.answerWith(0x06, 0, hex("02 04 06"), 3);
    Results results(3);
    // Capacity 2 against three matches: BUFFER_TOO_SMALL, count raised to the needed 3, and the
    // list left unwritten.
    size_t count = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, verifyState(results.list, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(FP_DATA_NONE, results.list[0].record.dataType);
    count = 0;
    // A null list is a size query: OK, with count set to the number of matches.
    EXPECT_EQ(COSAPI_OK, verifyState(nullptr, &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(COSAPI_OK, verifyState(results.list, &count));
    ASSERT_EQ(3u, count);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(FP_DATA_INDEX, results.list[i].record.dataType);
        // The reply bytes 02 04 06 come back in order as index records 2, 4 and 6.
        EXPECT_EQ(2u * (i + 1), results.list[i].record.index);
    }
    // The poll itself on the disk: three matches.
    count = 3;
    ASSERT_EQ(COSAPI_OK, verifyState(results.list, &count));
    EXPECT_EQ(3u, count);
    // A null count is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyState(results.list, nullptr));
}

TEST_P(FPAPIQuorinEx, ListsAndCounts) {
    // Added out of order (3, 0, 7); the list comes back with 0 first and 7 last.
    for (uint8_t i : {3, 0, 7}) rig->disk.addFinger(i, "f");
    Records records(3);
    size_t count = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp->getFPList(h(), nullptr, records.list, &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(COSAPI_OK, fp->getFPList(h(), nullptr, records.list, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0u, records.list[0].index);
    EXPECT_EQ(7u, records.list[2].index);
    count = 0;
    ASSERT_EQ(COSAPI_OK, fp->getFPList(h(), nullptr, nullptr, &count));
    EXPECT_EQ(3u, count);
    // The list command goes out with P2 0; the refusal test shows the disk rejects P2 2.
    EXPECT_EQ(0, rig->commandsOf(0x05).back().p2);
    rig->disk.answerWith(0x05, 0);
    // A status-0 list reply with no bytes is rejected as invalid data instead of being read as an
    // empty list.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp->getFPList(h(), nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->getFPList(h(), nullptr, records.list, nullptr));
}

TEST_P(FPAPIQuorinEx, DeletionStopsAtTheFirstRecordItCannotSend) {
    for (uint8_t i : {1, 2, 3}) rig->disk.addFinger(i, "f");
    Records records(3);
    records.list[0] = indexRecord(1);
    const unsigned char id[2] = {9, 9};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&records.list[1], id, sizeof(id)));
    records.list[2] = indexRecord(3);
    // Records are sent one at a time in order: index 1 is deleted, the data record at position 1
    // stops the call with ARGUMENTBAD, and index 3 is never sent.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->deleteFP(h(), nullptr, records.list, 3));
    EXPECT_EQ((std::vector<uint8_t>{2, 3}), fingerIndexes());

    // A failure stops it as well.
    const _COSAPI_FPRecord missing[2] = {indexRecord(8), indexRecord(2)};
    // Index 8 is not on the disk, so the failure ends the call before index 2 is tried.
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, fp->deleteFP(h(), nullptr, missing, 2));
    EXPECT_EQ((std::vector<uint8_t>{2, 3}), fingerIndexes());
    const _COSAPI_FPRecord wide = indexRecord(0x102);
    // 0x102 is refused rather than cut to its low byte 2, which would have deleted finger 2.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->deleteFP(h(), nullptr, &wide, 1));
    EXPECT_EQ((std::vector<uint8_t>{2, 3}), fingerIndexes());

    const size_t before = rig->disk.commands().size();
    // A count of 0 with a list is a no-op: no command reaches the disk.
    EXPECT_EQ(COSAPI_OK, fp->deleteFP(h(), nullptr, records.list, 0));
    EXPECT_EQ(before, rig->disk.commands().size());
    // A null list deletes every finger through command 0x03 with P1 0.
    ASSERT_EQ(COSAPI_OK, fp->deleteFP(h(), nullptr, nullptr, 0));
    EXPECT_TRUE(rig->disk.fingers().empty());
    EXPECT_EQ(0, rig->commandsOf(0x03).back().p1);
}

TEST_P(FPAPIQuorinEx, NamesTravelAsThirtyTwoZeroFilledBytes) {
    rig->disk.addFinger(4, "f");
    const _COSAPI_FPRecord record = indexRecord(4);
    const std::string longest(31, 'n');
    ASSERT_EQ(COSAPI_OK, fp->writeFPName(h(), nullptr, &record, longest.c_str()));
    Bytes expected(longest.begin(), longest.end());
    expected.push_back(0);
    // The name goes as its 31 bytes plus a zero, 32 in all, with the index 4 in P2.
    EXPECT_EQ(expected, rig->commandsOf(0x0B).back().data);
    EXPECT_EQ(4, rig->commandsOf(0x0B).back().p2);

    const size_t before = rig->disk.commands().size();
    const std::string tooLong(32, 'n');
    // 32 characters leave no room for the zero; like the null name, the wide index 0x104 and the
    // null length below, the call is refused with nothing sent, as the unchanged command count
    // shows.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->writeFPName(h(), nullptr, &record, tooLong.c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->writeFPName(h(), nullptr, &record, nullptr));
    const _COSAPI_FPRecord wide = indexRecord(0x104);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->writeFPName(h(), nullptr, &wide, "x"));
    size_t length = 0;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->readFPName(h(), nullptr, &wide, nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->readFPName(h(), nullptr, &record, nullptr, nullptr));
    EXPECT_EQ(before, rig->disk.commands().size());

    // Size query, short buffer, exact buffer.
    ASSERT_EQ(COSAPI_OK, fp->readFPName(h(), nullptr, &record, nullptr, &length));
    // A null buffer asks for the size: 31 stored characters plus the zero give 32.
    EXPECT_EQ(32u, length);
    char name[32];
    length = 31;
    // One byte short of the 32 needed gives BUFFER_TOO_SMALL.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp->readFPName(h(), nullptr, &record, name, &length));
    EXPECT_EQ(31u, length);
    length = 32;
    ASSERT_EQ(COSAPI_OK, fp->readFPName(h(), nullptr, &record, name, &length));
    EXPECT_EQ(longest, std::string(name));

    // An answer without its zero byte is a name of all its bytes.
    rig->disk.answerWith(0x0C, 0, text("ABC"));
    length = sizeof(name);
    ASSERT_EQ(COSAPI_OK, fp->readFPName(h(), nullptr, &record, name, &length));
    // The three bytes ABC get a zero appended, so length reports 4.
    EXPECT_EQ(4u, length);
    EXPECT_STREQ("ABC", name);
    const _COSAPI_FPRecord absent = indexRecord(5);
    // Index 5 is not on the disk, so both name calls answer FILE_NOT_FOUND.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, fp->readFPName(h(), nullptr, &absent, name, &length));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, fp->writeFPName(h(), nullptr, &absent, "x"));
}

TEST_P(FPAPIQuorinEx, TheDiskRefusesCommandsWithOtherParametersOrData) {
    // Sent through the host's transport as the API never sends them: the disk
    // checks P1, P2 and the data of every command and carries none of these out.
    rig->disk.addFinger(4, "f", "kept");
    const Bytes name(32, 'x');
    const Bytes one = {0x01};
    const struct {
        const char *what;
        uint8_t cmd, p1, p2;
        Bytes data;
    } cases[] = {
        {"name write P1", 0x0B, 0x01, 4, name},
        {"name write P1 80", 0x0B, 0x80, 4, name},
        {"name read P1", 0x0C, 0x01, 4, {}},
        {"name read with data", 0x0C, 0x00, 4, one},
        {"enrol P1 2", 0x01, 0x02, 5, {}},
        {"enrol P1 0 with a target", 0x01, 0x00, 5, {}},
        {"delete P1 2", 0x03, 0x02, 4, {}},
        {"delete all with an index", 0x03, 0x00, 4, {}},
        {"list P1", 0x05, 0x01, 1, {}},
        {"list P2 2", 0x05, 0x00, 2, {}},
        {"verify P2", 0x02, 0x00, 1, {}},
        {"state P1", 0x06, 0x01, 0, {}},
        {"state with data", 0x06, 0x00, 0, one},
        {"challenge P1", 0x21, 0x01, 0, {}},
        {"PIN block P2", 0x2C, 0x00, 1, Bytes(32, 0x00)},
        {"lock P1", 0x2D, 0x01, 0, {}},
        {"PC mode P2", 0x04, 0x00, 1, {}},
        {"version P1", 0x7F, 0x01, 0, {}},
    };
    // Builds a MassDiskLink over the twin's transport, cast to the wire's concrete transport
    // class, so each case reaches the disk with exactly the given P1, P2 and data.
    cosapi::massdisk::MassDiskLink link = GetParam() == Wire::CommMassEx
        ? cosapi::massdisk::MassDiskLink(static_cast<BaseAPIEx_CommMassEx *>(fp.transport.get()))
        : cosapi::massdisk::MassDiskLink(static_cast<BaseAPIEx_DiskBV206 *>(fp.transport.get()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_QuorinEx request;
        CmdSet_QuorinEx reply;
        // Empty data goes as a null pointer with length 0.
        const uint32_t rc = link.quorin(h(), nullptr, c.cmd, c.p1, c.p2, c.data.empty() ? nullptr : c.data.data(),
                                        c.data.size(), request, reply);
        EXPECT_NE(COSAPI_OK, rc);
        // Each refusal echoes the command code in the reply, with status 14.
        EXPECT_EQ(c.cmd, reply.m_replyCmd);
        EXPECT_EQ(14, reply.m_status);
    }
    // The refused commands changed nothing: name, finger count, lock, PC mode and PIN state are as
    // before.
    EXPECT_EQ("kept", rig->disk.fingers().at(4).name);
    EXPECT_EQ(1u, rig->disk.fingers().size());
    EXPECT_FALSE(rig->disk.locked());
    EXPECT_FALSE(rig->disk.pcMode());
    EXPECT_TRUE(rig->disk.pinVerified());
    // The same commands as the API sends them are carried out.
    const _COSAPI_FPRecord record = indexRecord(4);
    ASSERT_EQ(COSAPI_OK, fp->writeFPName(h(), nullptr, &record, "new"));
    EXPECT_EQ("new", rig->disk.fingers().at(4).name);
    // The API's own name write uses P1 0, unlike the refused P1 values 1 and 0x80.
    EXPECT_EQ(0, rig->commandsOf(0x0B).back().p1);
}

TEST_P(FPAPIQuorinEx, TheAbortsStatusIsNotMapped) {
    rig->disk.answerWith(0x04, 9);
    // Status 9 on the abort command 0x04 still gives OK, and the abort sends no other command.
    EXPECT_EQ(COSAPI_OK, fp->abortFP(h(), nullptr));
    EXPECT_EQ((std::vector<uint8_t>{0x04}), rig->codes());
}

TEST_P(FPAPIQuorinEx, WithoutATransportNothingIsSent) {
    // A twin of the same edition built without a transport; each call must fail with
    // BASEAPI_INVALID and leave the rig's exchange count unchanged.
    auto bare = withoutTransport<FPAPI_QuorinEx, FPAPI_CommMassExQuorin, FPAPI_DiskBV206Quorin>(GetParam());
    _COSAPI_FPRecord record = indexRecord(1);
    size_t count = 1;
    const size_t before = rig->exchanges();
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->enrollFP(h(), nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->getEnrollFPState(h(), nullptr, nullptr, &record));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->verifyFP(h(), nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->getVerifyFPState(h(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->abortFP(h(), nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->getFPList(h(), nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->deleteFP(h(), nullptr, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->writeFPName(h(), nullptr, &record, "x"));
    EXPECT_EQ(before, rig->exchanges());
}

// Runs every TEST_P once per wire; wireName names the instances.
INSTANTIATE_TEST_SUITE_P(Wires, FPAPIQuorinEx, ::testing::Values(Wire::CommMassEx, Wire::DiskBV206), wireName);

// ---- BV206: replies to other commands ----

class FPAPIDiskBV206Quorin : public MassDiskTest {
protected:
    void *h() const { return rig.handle(); }
    // A size-only verify poll, with null results, on command 0x06.
    uint32_t poll(size_t *count) { return fp.getVerifyFPState(h(), nullptr, nullptr, nullptr, count); }

    // Members are built in declaration order: the rig, then the transport, then fp over the
    // transport's address.
    QuorinRig rig{Wire::DiskBV206};
    BaseAPIEx_DiskBV206 transport;
    FPAPI_DiskBV206Quorin fp{&transport};
};

TEST_F(FPAPIDiskBV206Quorin, AnAbortReplyThatArrivedDuringAPollIsTakenFromTheQueue) {
    // sendBefore puts an abort reply (0x04, status 0) ahead of the poll's own answer; the poll
    // reads past it into fp's queue and still returns the one match from byte 03.
    rig.disk.sendBefore(0x04, 0);
    rig.disk.answerWith(0x06, 0, hex("03"));
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, poll(&count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(1u, fp.queuedReplies());

    const size_t before = rig.exchanges();
    // With its reply already queued, the abort takes that reply instead of reading the disk.
    EXPECT_EQ(COSAPI_OK, fp.abortFP(h(), nullptr));
    EXPECT_EQ(before + 1, rig.exchanges());  // written, nothing read
    EXPECT_EQ(DEVIO_MODE_WRITE, rig.fake().exchanges().back().mode);
    EXPECT_EQ(0u, fp.queuedReplies());

    // A queued reply is found by its command code, the others keep their order.
    rig.disk.sendBefore(0x04, 5);
    rig.disk.sendBefore(0x0C, 0);
    rig.disk.answerWith(0x06, 37);
    // Two stray replies, 0x04 with status 5 and 0x0C, are queued while the poll's status 37 gives
    // WAITING.
    EXPECT_EQ(COSAPI_DEV_WAITING, poll(&count));
    ASSERT_EQ(2u, fp.queuedReplies());
    CmdSet_QuorinEx reply;
    // Taking 0x0C first shows lookup by command code, not only from the front of the queue.
    ASSERT_EQ(COSAPI_OK, fp.get_received_response(h(), nullptr, 0x0C, reply));
    EXPECT_EQ(0x0C, reply.m_replyCmd);
    ASSERT_EQ(COSAPI_OK, fp.get_received_response(h(), nullptr, 0x04, reply));
    EXPECT_EQ(5, reply.m_status);
    EXPECT_EQ(0u, fp.queuedReplies());
}

TEST_F(FPAPIDiskBV206Quorin, TheQueueIsBoundedInCount) {
    // With room for two replies, the third stray one has nowhere to go, so the poll gives up with
    // TIMEOUT and keeps two.
    cosapi::massdisk::setReplyQueueLimit(2);
    for (int i = 0; i < 3; ++i) rig.disk.sendBefore(0x0B, 0);
    rig.disk.answerWith(0x06, 0);
    size_t count = 0;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, poll(&count));
    EXPECT_EQ(2u, fp.queuedReplies());
    // With room again the poll is answered.
    CmdSet_QuorinEx reply;
    // Freeing one slot lets the next stray reply be queued, so the poll reaches its answer 01 and
    // reports one match.
    ASSERT_EQ(COSAPI_OK, fp.get_received_response(h(), nullptr, 0x0B, reply));
    rig.disk.answerWith(0x06, 0, hex("01"));
    rig.disk.sendBefore(0x0B, 0);
    EXPECT_EQ(COSAPI_OK, poll(&count));
    EXPECT_EQ(1u, count);
}

// A clock that moves a second every time it is read.
struct RacingClock {
    uint64_t now = 0;
    // Each read adds 1000 to now, so time moves only when the code looks at the clock; pause
    // returns at once, so no real time passes.
    static uint64_t read(void *self) { return static_cast<RacingClock *>(self)->now += 1000; }
    static void pause(void *, uint32_t) {}
};

TEST_F(FPAPIDiskBV206Quorin, TheWaitIsBoundedInTime) {
    RacingClock racing;
    const cosapi::transport::Clock c = {&RacingClock::read, &RacingClock::pause, &racing};
    cosapi::transport::setClock(&c);
    // With a limit of 4500 and 1000 per read, only a few reads fit, too few to drain twelve stray
    // replies; the poll stops with TIMEOUT having queued some but not all.
    cosapi::massdisk::setReplyWaitLimitMs(4500);
    for (int i = 0; i < 12; ++i) rig.disk.sendBefore(0x0B, 0);
    rig.disk.answerWith(0x06, 0);
    size_t count = 0;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, poll(&count));
    EXPECT_LT(fp.queuedReplies(), 12u);
    EXPECT_GT(fp.queuedReplies(), 0u);
}

// ---- CommMassEx: an abort against running polls ----

TEST(FPAPICommMassExQuorin, NoPollIsSentWhileAnAbortWaitsOrRuns) {
    // Both setting groups start from defaults, since other tests here change the clock and limits;
    // transport settings are reset again at the end.
    cosapi::transport::resetSettings();
    cosapi::massdisk::resetSettings();
    // Real time: every command keeps the disk busy for a while.
    cosapi::transport::setPollPauseMs(5);
    QuorinRig rig(Wire::CommMassEx);
    // Busy statuses make each command take real time, leaving the threads a window to overlap.
    rig.commMassEx.setBusyStatuses(40);
    BaseAPIEx_CommMassEx transport;
    FPAPI_CommMassExQuorin fp(&transport);
    // Both polls get status 37, which maps to WAITING.
    rig.disk.answerWith(0x06, 37, {}, 2);

    size_t count = 0;
    std::atomic<uint32_t> first{0}, abort{0}, second{0};
    std::thread p1([&] { first = fp.getVerifyFPState(rig.handle(), nullptr, nullptr, nullptr, &count); });
    // The abort starts only after the first poll's command is logged, so it meets a running poll.
    const auto polling = bvtest::eventually([&] { return !rig.commandsOf(0x06).empty(); }, "the first poll");
    std::thread a([&] { abort = fp.abortFP(rig.handle(), nullptr); });
    // The second poll starts only once the abort reports itself in progress.
    const auto aborting = bvtest::eventually([&] { return fp.abortInProgress(); }, "the abort to begin");
    size_t count2 = 0;
    std::thread p2([&] { second = fp.getVerifyFPState(rig.handle(), nullptr, nullptr, nullptr, &count2); });
    p1.join();
    a.join();
    p2.join();
    // The waits are asserted after the joins, so a failed wait still leaves no thread running.
    ASSERT_TRUE(polling);
    ASSERT_TRUE(aborting);
    EXPECT_EQ(COSAPI_DEV_WAITING, first.load());
    EXPECT_EQ(COSAPI_OK, abort.load());
    EXPECT_EQ(COSAPI_DEV_WAITING, second.load());
    // The second poll was held until the abort finished: the disk saw poll, abort, poll with
    // nothing interleaved.
    EXPECT_EQ((std::vector<uint8_t>{0x06, 0x04, 0x06}), rig.codes());
    EXPECT_FALSE(fp.abortInProgress());
    cosapi::transport::resetSettings();
}

}  // namespace
