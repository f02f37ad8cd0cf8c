// The threaded-polling serial editions (FPAPI_SerialMOCAdvFPModule,
// FPAPI_SerialMOCDataAdvFPModule) against an emulated module on a serial line
// in hold-back mode: the USB editions' workers over the serial binding, the
// enrolment pause, the single start exchange, the abort whose answer no
// worker reads, and the workers' end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCAdvFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataAdvFPModule.h"
#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "emulator/module/StatusHoldBack.h"
#include "support/Wait.h"
#include "tests/COSAPI/api/fingerprint/serial/SerialFingerRig.h"

namespace {

using namespace serialfp;
using Clock = std::chrono::steady_clock;
using bvtest::eventually;
using bvtest::kWaitDeadline;
using bvtest::waitUntil;

// One threaded edition under test.
struct Edition {
    // The edition's name labels each failed check, the factory builds the edition on a given
    // transport, and the flag says whether the enrolment start waits kEnrollStartPauseMs.
    const char *name;
    std::function<std::unique_ptr<FPAPI>(BaseAPIEx_SerialFPModule *)> make;
    bool pausesBeforeEnrolling;
};

const std::vector<Edition> &editions() {
    // Built once on first use. Tests index it directly: element 0 is the plain edition and element
    // 1 is the record-table edition.
    static const std::vector<Edition> all = {
        {"plain", [](BaseAPIEx_SerialFPModule *t) { return std::unique_ptr<FPAPI>(new FPAPI_SerialMOCAdvFPModule(t)); },
         true},
        {"record table",
         [](BaseAPIEx_SerialFPModule *t) { return std::unique_ptr<FPAPI>(new FPAPI_SerialMOCDataAdvFPModule(t)); },
         false},
    };
    return all;
}

class SerialThreadedTest : public SerialFingerTest {
protected:
    void SetUp() override {
        SerialFingerTest::SetUp();
        // The hold-back is attached to the emulated module and the line, so status polls can be
        // held until a test answers them.
        holdBack.reset(new bvemu::StatusHoldBack(*module, line));
    }
    void TearDown() override {
        // The module object is destroyed first, so its workers stop while the hold-back and the
        // line still exist. The threaded settings are reset after that.
        fp.reset();
        holdBack.reset();
        cosapi::threaded::resetSettings();
        SerialFingerTest::TearDown();
    }

    void use(const Edition &edition) {
        // The old object and its workers are destroyed before the new one uses the same transport.
        fp.reset();
        fp = edition.make(&transport);
    }
    // The final enrolment status, polled until it comes.
    uint32_t enrolmentOutcome(_COSAPI_FPRecord *record = nullptr) {
        uint32_t rc = COSAPI_DEV_WAITING;
        // Polls until the status is anything other than waiting. The last code returned is the
        // outcome.
        waitUntil([&] {
            rc = fp->getEnrollFPState(handle, &context, nullptr, record);
            return rc != COSAPI_DEV_WAITING;
        });
        return rc;
    }

    BaseAPIEx_SerialFPModule transport;
    std::unique_ptr<bvemu::StatusHoldBack> holdBack;
    std::unique_ptr<FPAPI> fp;
};

TEST_F(SerialThreadedTest, ThePlainEditionSendsItsEnrolmentStartHalfASecondAfterTheCall) {
    for (const Edition &edition : editions()) {
        use(edition);
        // The arrival time is shared between the handler copy and the test. The handler stamps the
        // fake clock's time when 0x31 arrives and returns an empty reply.
        auto arrival = std::make_shared<uint64_t>(0);
        bvemu::FakeClock *fake = &clock;
        module->addCommand(0x31, [arrival, fake](bvemu::CommandContext &, const std::vector<uint8_t> &) {
            *arrival = fake->now();
            return bvemu::ModuleReply{};
        });
        const uint64_t called = clock.now();
        _COSAPI_EnrollFPMessage m = enrollMessage(2);
        ASSERT_EQ(COSAPI_OK, fp->enrollFP(handle, &context, &m)) << edition.name;
        // The plain edition's start must arrive no earlier than the pause after the call. The
        // record-table edition's start must arrive before that point.
        if (edition.pausesBeforeEnrolling)
            EXPECT_GE(*arrival, called + FPAPI_SerialMOCAdvFPModule::kEnrollStartPauseMs) << edition.name;
        else
            EXPECT_LT(*arrival, called + FPAPI_SerialMOCAdvFPModule::kEnrollStartPauseMs) << edition.name;
        // The worker's first status poll (0xF1) is held, so the commands so far are exactly the
        // start and that poll.
        ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline)) << edition.name;
        EXPECT_EQ((std::vector<int>{0x31, 0xF1}), sentCommands()) << edition.name;
        EXPECT_EQ(COSAPI_OK, fp->abortFP(handle, &context));
        // The abort ends the held enrolment as cancelled. sent() below drains the record before
        // the next edition runs.
        EXPECT_EQ(COSAPI_DEV_OP_CANCEL, enrolmentOutcome()) << edition.name;
        sent();
    }
}

TEST_F(SerialThreadedTest, AStartAnsweredWithTheCrcErrorIsReportedAfterOneExchange) {
    // Both starts are answered 0xFF. The handlers are installed once and serve every edition.
    module->addCommand(0x32, answering(0xFF));
    module->addCommand(0x31, answering(0xFF));
    for (const Edition &edition : editions()) {
        use(edition);
        const _COSAPI_VerifyFPMessage v = rangeMessage(0, 4);
        EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, fp->verifyFP(handle, &context, &v)) << edition.name;
        _COSAPI_EnrollFPMessage m = enrollMessage(1);
        EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, fp->enrollFP(handle, &context, &m)) << edition.name;
        // Each start is a single exchange with no retry.
        EXPECT_EQ((std::vector<int>{0x32, 0x31}), sentCommands()) << edition.name;
        // No worker started.
        EXPECT_EQ(0u, holdBack->held());
    }
}

TEST_F(SerialThreadedTest, AnAbortDuringEnrolmentEndsItCancelled) {
    for (const Edition &edition : editions()) {
        use(edition);
        _COSAPI_EnrollFPMessage m = enrollMessage(3);
        ASSERT_EQ(COSAPI_OK, fp->enrollFP(handle, &context, &m)) << edition.name;
        ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline)) << edition.name;
        // While the hold-back keeps the status poll, the caller is told the enrolment is still
        // waiting.
        EXPECT_EQ(COSAPI_DEV_WAITING, fp->getEnrollFPState(handle, &context, nullptr, nullptr));
        // The abort is written and not read: the waiting worker reads the answer.
        EXPECT_EQ(COSAPI_OK, fp->abortFP(handle, &context)) << edition.name;
        EXPECT_EQ(COSAPI_DEV_OP_CANCEL, enrolmentOutcome()) << edition.name;
        // The abort follows the held poll on the line. No further command is sent after it.
        EXPECT_EQ((std::vector<int>{0x31, 0xF1, 0xF2}), sentCommands()) << edition.name;
    }
}

TEST_F(SerialThreadedTest, EnrolmentAnswersReachOnePollEachAndAMatchIsReported) {
    // Only the record-table edition runs here.
    use(editions()[1]);
    _COSAPI_EnrollFPMessage m = enrollMessage(5);
    ASSERT_EQ(COSAPI_OK, fp->enrollFP(handle, &context, &m));
    // Each held poll is answered in turn: 0xE4 is seen as a good finger, and 0x00 completes the
    // enrolment.
    holdBack->answer(0xE4);
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, enrolmentOutcome());
    holdBack->answer(0x00);
    Record done = Record::data({0});
    ASSERT_EQ(COSAPI_OK, enrolmentOutcome(&done.r));
    ASSERT_EQ(34u, done.r.length);
    // The finished record holds index 5 in its first two bytes.
    EXPECT_EQ((Bytes{0x00, 0x05}), Bytes(done.r.data, done.r.data + 2));

    const _COSAPI_VerifyFPMessage v = rangeMessage(0, 16);
    ASSERT_EQ(COSAPI_OK, fp->verifyFP(handle, &context, &v));
    // The match answer begins with the same two index bytes as the record, 00 05.
    holdBack->answer(0x00, {0x00, 0x05, 0x00, 0x64});
    Result result;
    // The result's record is set up from the enrolled record's data with length 1 before polling.
    COSAPI_InitFPRecord_Data(&result.r.record, done.r.data, 1);
    size_t count = 0;
    uint32_t rc = COSAPI_DEV_WAITING;
    waitUntil([&] {
        rc = fp->getVerifyFPState(handle, &context, nullptr, &result.r, &count);
        return rc != COSAPI_DEV_WAITING;
    });
    ASSERT_EQ(COSAPI_OK, rc);
    EXPECT_EQ(COSAPI_OK, fp->isFPRecordsEqual(handle, &context, &done.r, &result.r.record));
}

// The module answers an abort that no worker waits for; the next command
// still reads its own reply.
TEST_F(SerialThreadedTest, AnAnswerToAWriteOnlyAbortIsNotTakenByTheNextCommand) {
    // The hold-back answers aborts even when no poll is held, so each abort in this test gets a
    // reply on the line.
    holdBack->answerIdleAborts(true);
    for (const Edition &edition : editions()) {
        use(edition);
        _COSAPI_EnrollFPMessage m = enrollMessage(1);
        ASSERT_EQ(COSAPI_OK, fp->enrollFP(handle, &context, &m)) << edition.name;
        holdBack->answer(0x00);
        // The enrolment completes, so the later abort reaches an idle module.
        ASSERT_EQ(COSAPI_OK, enrolmentOutcome()) << edition.name;

        ASSERT_EQ(COSAPI_OK, fp->abortFP(handle, &context)) << edition.name;
        // No unread bytes remain on the line, so the abort's answer has already been consumed.
        EXPECT_EQ(0u, line.pendingBytes()) << edition.name;
        module->withState([](bvemu::ModuleState &s) { s.records[9] = "index"; });
        size_t count = 0;
        // The list returns one finger, which is the record placed at index 9. The stale abort
        // answer was not taken as the reply to this list.
        ASSERT_EQ(COSAPI_OK, fp->getFPList(handle, &context, nullptr, &count)) << edition.name;
        EXPECT_EQ(1u, count) << edition.name;
        // The records are cleared, so the next edition starts with an empty list.
        module->withState([](bvemu::ModuleState &s) { s.records.clear(); });
    }
}

// The inherited image read of the plain edition ends with that abort too.
TEST_F(SerialThreadedTest, TheClosingAbortOfAnImageReadIsAnsweredAndDropped) {
    holdBack->answerIdleAborts(true);
    use(editions()[0]);
    module->addCommand(0x46, answering(0x00));
    // Command 0x47 is answered with a single zero byte, after which the reported image length is 0
    // rather than the 7 passed in.
    module->addCommand(0x47, answering(0x00, {0x00}));
    size_t length = 7;
    ASSERT_EQ(COSAPI_OK, fp->getSensorImage(handle, &context, 3, nullptr, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ((std::vector<int>{0x46, 0x47, 0xF2}), sentCommands());
    EXPECT_EQ(0u, line.pendingBytes());
    _AutoModuleSysParam parameters;
    // A later command still succeeds, which shows the dropped abort answer did not shift the
    // replies. The call goes through the plain edition's type.
    EXPECT_EQ(COSAPI_OK, static_cast<FPAPI_SerialMOCAdvFPModule &>(*fp).readSysPara(handle, &context, &parameters));
}

TEST_F(SerialThreadedTest, DestroyingAnObjectWhoseWorkerWaitsOnASilentModuleReturns) {
    // With the hold-back removed, the handlers below answer status polls and aborts with nothing
    // at all.
    holdBack.reset();
    bvemu::ModuleReply silent;
    silent.send = false;
    module->addCommand(0xF1, [silent](bvemu::CommandContext &, const std::vector<uint8_t> &) { return silent; });
    module->addCommand(0xF2, [silent](bvemu::CommandContext &, const std::vector<uint8_t> &) { return silent; });
    for (const Edition &edition : editions()) {
        for (bool verification : {false, true}) {
            use(edition);
            // The request count is taken before the start, so the wait below can look for exactly
            // two new requests.
            const size_t from = module->peer().requests().size();
            if (verification) {
                const _COSAPI_VerifyFPMessage v = rangeMessage(0, 4);
                ASSERT_EQ(COSAPI_OK, fp->verifyFP(handle, &context, &v)) << edition.name;
            } else {
                _COSAPI_EnrollFPMessage m = enrollMessage(2);
                ASSERT_EQ(COSAPI_OK, fp->enrollFP(handle, &context, &m)) << edition.name;
            }
            // The worker waits for its answer.
            ASSERT_TRUE(eventually([&] { return module->peer().requests().size() == from + 2; },
                                   "the start and the worker's status request"))
                << edition.name;
            EXPECT_EQ(0xF1, module->peer().requests().back().payload.at(0)) << edition.name;
            const auto start = Clock::now();
            // Destroying the object must return within the wait deadline even though its worker is
            // blocked. The last request is then an abort (0xF2).
            fp.reset();
            EXPECT_LT(Clock::now() - start, kWaitDeadline) << edition.name;
            EXPECT_EQ(0xF2, module->peer().requests().back().payload.at(0)) << edition.name;
        }
    }
}

// Through the facade: a disconnect with a worker waiting stops it before the
// handle closes.
TEST_F(SerialThreadedTest, ADisconnectStopsAWaitingWorker) {
    // Both COS types are run through the public connect, enrol and disconnect calls, using the
    // fixture's device name.
    for (_COSAPI_COSTYPE cos : {211u, 214u}) {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cos;
        std::snprintf(element.devName, sizeof element.devName, "%s", kName);
        _COSAPIContext *connected = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&element, nullptr, &connected)) << cos;
        _COSAPI_EnrollFPMessage m = enrollMessage(4);
        ASSERT_EQ(COSAPI_OK, COSAPI_EnrollFP(connected, &context, &m)) << cos;
        // The disconnect happens while the worker's status poll is held.
        ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline)) << cos;
        EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(connected, nullptr)) << cos;
        // After the disconnect returns, no status poll is held any more.
        EXPECT_EQ(0u, holdBack->held()) << cos;
        sent();
    }
}

}  // namespace
