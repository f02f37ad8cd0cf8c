// The threaded editions of the SKF keys on the USB key (COS 217: the workers
// ask with F5) and behind the UART bridge (COS 218: the token pushes its state
// reports, which the tests send one by one): what the state operations hand
// out while and after the workers run, and that the workers end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUartUKey.h"
#include "support/Wait.h"
#include "tests/COSAPI/api/fingerprint/skf/FingerRig.h"

namespace skffptest {
namespace {

using bvemu::token::FingerStep;
using bvemu::token::TokenFault;
using bvemu::token::TokenFaultKind;
using Clock = std::chrono::steady_clock;
using bvtest::kWaitDeadline;

// Calls poll until it answers something other than COSAPI_DEV_WAITING or the
// deadline passes; its last answer.
uint32_t pollUntilAnswered(const std::function<uint32_t()> &poll) {
    // Starts as COSAPI_DEV_WAITING, so a poll that never answers anything else before the deadline
    // gives that code back to the caller.
    uint32_t rc = COSAPI_DEV_WAITING;
    bvtest::waitUntil([&] {
        rc = poll();
        return rc != COSAPI_DEV_WAITING;
    });
    return rc;
}

// Each recorded command equal to apdu byte for byte adds 1, through the bool from the comparison;
// for example the commands {kAbort, other, kAbort} give 2.
size_t commandsWith(FingerRig &rig, const Bytes &apdu) {
    size_t n = 0;
    for (const Bytes &c : rig.commands()) n += c == apdu;
    return n;
}

// Matched whole against rig.commands() by commandsWith, in the garbled-report test.
const Bytes kAbort = {0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00};

// Each shorthand passes the rig's own handle and context, with nullptr as the third argument.
class Threaded : public ::testing::Test {
protected:
    // A missing handle is only recorded as a failure and the rig is still returned, because
    // gtest's ASSERT macros can only be used in functions that return void.
    std::unique_ptr<UsbFingerRig> make(_COSAPI_COSTYPE cosType) {
        auto rig = std::make_unique<UsbFingerRig>(cosType);
        EXPECT_NE(nullptr, rig->handle());
        return rig;
    }
    // Callers that want only the state code leave record null; the enrolment test passes a record
    // to receive the new finger's index.
    uint32_t enrollState(FingerRig &rig, _COSAPI_FPRecord *record = nullptr) {
        return rig.fp().getEnrollFPState(rig.handle(), rig.context(), nullptr, record);
    }
    // results may be null while count is set, which asks only for the number of matches; a null
    // count is refused with COSAPI_ARGUMENTBAD.
    uint32_t verifyState(FingerRig &rig, _COSAPI_VerifyFPResult *results, size_t *count) {
        return rig.fp().getVerifyFPState(rig.handle(), rig.context(), nullptr, results, count);
    }
    uint32_t verify(FingerRig &rig) {
        // The null message is cast so that the argument has the message pointer type rather than
        // nullptr_t.
        return rig.fp().verifyFP(rig.handle(), rig.context(), static_cast<const _COSAPI_VerifyFPMessage *>(nullptr));
    }
};

// COS 218 gives the UART edition, and the token sends nothing until the test pushes a state. The
// first non-waiting answer is the good-finger state, and the next call finds it already handed
// out. After the third push the new finger arrives once, and then the state is back to waiting.
TEST_F(Threaded, EachPushedEnrolmentStateIsHandedOutOnceThenTheNewFinger) {
    auto rig = make(218);
    ASSERT_TRUE(dynamic_cast<FPAPI_SKFAdvUartUKey *>(&rig->fp()));
    // Index 0 is taken, so the token's enrolment lands on index 1.
    rig->enrolled({0});
    rig->token().scriptFinger({FingerStep(0xE0), FingerStep(0xE4), FingerStep(0xE1)});
    ASSERT_EQ(COSAPI_OK, rig->fp().enrollFP(rig->handle(), rig->context(), nullptr));
    // Nothing has been pushed yet, so the worker has no state to report.
    EXPECT_EQ(COSAPI_DEV_WAITING, enrollState(*rig));
    rig->key().pushState();  // E0
    rig->key().pushState();  // E4
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, pollUntilAnswered([&] { return enrollState(*rig); }));
    EXPECT_EQ(COSAPI_DEV_WAITING, enrollState(*rig));
    rig->key().pushState();  // E1: the token enrols index 1
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    // Asks for the finger as an index; the checks below show the type comes back unchanged.
    record.dataType = FP_DATA_INDEX;
    EXPECT_EQ(COSAPI_OK, pollUntilAnswered([&] { return enrollState(*rig, &record); }));
    EXPECT_EQ(FP_DATA_INDEX, record.dataType);
    EXPECT_EQ(1u, record.index);
    EXPECT_EQ(COSAPI_DEV_WAITING, enrollState(*rig, &record));
}

// COS 217 gives the USB edition, whose worker asks the token by itself. The scripted step's second
// argument makes the token answer with a status word, which becomes the final state.
TEST_F(Threaded, AStatusWordInsteadOfAStateEndsTheEnrolmentWithItsCode) {
    auto rig = make(217);
    ASSERT_TRUE(dynamic_cast<FPAPI_SKFAdvUKey *>(&rig->fp()));
    rig->token().scriptFinger({FingerStep(0xE4, true)});
    ASSERT_EQ(COSAPI_OK, rig->fp().enrollFP(rig->handle(), rig->context(), nullptr));
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, pollUntilAnswered([&] { return enrollState(*rig); }));
    // The worker has ended: nothing further comes (a while for a worker that
    // went on to show itself; nothing shows one that ended).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Even after the pause the state is still waiting, so the ended worker has published nothing
    // new.
    EXPECT_EQ(COSAPI_DEV_WAITING, enrollState(*rig));
}

// The cancelled state is handed out on every call, not just once, until verifyFP starts again.
TEST_F(Threaded, ACancelledVerificationStaysCancelledUntilTheNextStart) {
    auto rig = make(217);
    rig->token().scriptFinger({FingerStep(0xE3)});
    ASSERT_EQ(COSAPI_OK, verify(*rig));
    size_t count = 0;
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, pollUntilAnswered([&] { return verifyState(*rig, nullptr, &count); }));
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, verifyState(*rig, nullptr, &count));
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, verifyState(*rig, nullptr, &count));
    // A null count is refused before any state is given out.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyState(*rig, nullptr, nullptr));
    // A new start: the token now answers "waiting", which the one wait publishes.
    ASSERT_EQ(COSAPI_OK, verify(*rig));
    // The first call after the restart answers at once, without polling.
    EXPECT_EQ(COSAPI_DEV_WAITING, verifyState(*rig, nullptr, &count));
}

// Two fingers match while the caller offers room for one. The call reports the count it needs,
// then a null results array with count 0 asks for the count alone, and the full call fills both
// records according to each record's own dataType.
TEST_F(Threaded, TheMatchedFingersFollowTheOutputRule) {
    auto rig = make(217);
    rig->enrolled({2, 7});
    rig->token().scriptFinger({FingerStep(0xE1, false, {2, 7})});
    ASSERT_EQ(COSAPI_OK, verify(*rig));
    // Both records are initialised and later freed; only the first asks for the data itself.
    std::vector<_COSAPI_VerifyFPResult> results(2);
    for (auto &r : results) COSAPI_InitFPRecord(&r.record);
    results[0].record.dataType = FP_DATA_DATA;
    size_t count = 1;
    // count 1 is smaller than the 2 matches, so the call refuses and writes the 2 it needs into
    // count.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, pollUntilAnswered([&] { return verifyState(*rig, results.data(), &count); }));
    EXPECT_EQ(2u, count);
    count = 0;
    EXPECT_EQ(COSAPI_OK, verifyState(*rig, nullptr, &count));
    EXPECT_EQ(2u, count);
    ASSERT_EQ(COSAPI_OK, verifyState(*rig, results.data(), &count));
    EXPECT_EQ(32u, results[0].record.length);
    // results[1] keeps the type COSAPI_InitFPRecord gave it and receives finger 7.
    EXPECT_EQ(FP_DATA_INDEX, results[1].record.dataType);
    EXPECT_EQ(7u, results[1].record.index);
    for (auto &r : results) COSAPI_FreeFPRecord(&r.record);
}

// The first worker on the UART edition waits for a pushed state. A second verifyFP must block
// until that worker ends: it gives no result within 300 ms, and returns OK soon after the push.
TEST_F(Threaded, ASecondVerificationWaitsForTheFirstWorker) {
    auto rig = make(218);
    rig->enrolled({3});
    rig->token().scriptFinger({FingerStep(0xE1, false, {3})});
    ASSERT_EQ(COSAPI_OK, verify(*rig));
    // launch::async runs the call on its own thread, so wait_for can show that it is still
    // blocked.
    auto second = std::async(std::launch::async, [&] { return verify(*rig); });
    EXPECT_EQ(std::future_status::timeout, second.wait_for(std::chrono::milliseconds(300)));
    rig->key().pushState();
    ASSERT_EQ(std::future_status::ready, second.wait_for(kWaitDeadline));
    EXPECT_EQ(COSAPI_OK, second.get());
}

// A garbled pushed report ends the enrolment as cancelled, and exactly two aborts reach the token.
TEST_F(Threaded, AGarbledPushedReportEndsTheEnrolmentWithTwoAborts) {
    auto rig = make(218);
    ASSERT_EQ(COSAPI_OK, rig->fp().enrollFP(rig->handle(), rig->context(), nullptr));
    rig->forget();
    rig->key().pushBrokenState();
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, pollUntilAnswered([&] { return enrollState(*rig); }));
    // Polled rather than checked once, so aborts that come after the cancelled state is visible
    // still count; the total must reach exactly 2.
    EXPECT_TRUE(bvtest::eventually([&] { return commandsWith(*rig, kAbort) == 2; }, "the two aborts"));
}

// The token goes silent after the enrolment starts. abortFP still returns OK because it does not
// wait for an answer, and destroying the rig must not wait on the stuck worker for longer than
// kWaitDeadline.
TEST_F(Threaded, AnAbortIsOnlyWrittenAndAWorkerOnASilentTokenEndsWithItsObject) {
    auto rig = make(217);
    TokenFault silent;
    silent.kind = TokenFaultKind::Silent;
    silent.ins = -1;
    silent.times = 0;
    ASSERT_EQ(COSAPI_OK, rig->fp().enrollFP(rig->handle(), rig->context(), nullptr));
    rig->token().injectFault(silent);
    EXPECT_EQ(COSAPI_OK, rig->fp().abortFP(rig->handle(), rig->context()));
    // No answer came back from the silent token, so no cancelled state is published.
    EXPECT_EQ(COSAPI_DEV_WAITING, enrollState(*rig));
    // The rig's destruction is timed here, so a worker that outlives its object would show up as a
    // failure.
    const auto start = Clock::now();
    rig.reset();
    EXPECT_LT(Clock::now() - start, kWaitDeadline);
}

}  // namespace
}  // namespace skffptest
