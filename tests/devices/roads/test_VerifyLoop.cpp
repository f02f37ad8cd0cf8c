// The verification loop on the emulated module.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <vector>

#include "ModuleFixture.h"
#include "bvbio_settings.h"
#include "devices/LedOffThread.h"
#include "emulator/module/FingerCommands.h"

namespace roadstest {
namespace {

struct Report {
    int status;
    unsigned char final;
    uint64_t firstIndex;
};

struct Recorder {
    std::mutex lock;
    std::vector<Report> reports;

    static int callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *results, size_t count,
                        void *user) {
        Recorder *self = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->reports.push_back({status, final, results && count ? results[0].record.index : UINT64_MAX});
        return 0;
    }
    std::vector<std::pair<uint32_t, int>> sequence() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::pair<uint32_t, int>> out;
        for (const Report &r : reports) out.emplace_back(static_cast<uint32_t>(r.status), r.final);
        return out;
    }
};

using Seq = std::vector<std::pair<uint32_t, int>>;

class VerifyLoop : public ModuleTest {
protected:
    void enrolled(std::map<uint32_t, std::string> records) {
        module->withState([&](bvemu::ModuleState &s) { s.records = records; });
    }
    uint32_t run(std::vector<uint64_t> indexes, Recorder &recorder) {
        std::vector<_COSAPI_FPRecord> candidates(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i) {
            candidates[i].dataType = FP_DATA_INDEX;
            candidates[i].index = indexes[i];
        }
        return device->verify(candidates.data(), candidates.size(), 3, Recorder::callback, &recorder);
    }
};

TEST_F(VerifyLoop, AMatchingFingerEndsWithTheMatchedRecord) {
    connect();
    enrolled({{2, "index"}, {3, "thumb"}});
    push({"lifted", "good:thumb"});
    Recorder recorder;
    EXPECT_EQ(COSAPI_OK, run({2, 3}, recorder));
    EXPECT_EQ((Seq{{COSAPI_DEV_WAITING, 0}, {COSAPI_OK, 1}}), recorder.sequence());
    EXPECT_EQ(3u, recorder.reports.back().firstIndex);
    EXPECT_FALSE(device->isCaptureStarted());
    EXPECT_FALSE(device->isOPVerify());
    EXPECT_EQ(1u, countLines("*********** verify success ***********"));
}

// Four bad images, each after another status, with the limit 3: three
// restarts and then no match.
TEST_F(VerifyLoop, FourBadImagesEndWithNoMatch) {
    connect();
    enrolled({{1, "thumb"}});
    push({"bad-image", "lifted", "bad-image", "lifted", "bad-image", "lifted", "bad-image", "good:thumb"});
    Recorder recorder;
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, run({1}, recorder));
    const Seq want = {{COSAPI_DEV_WAITING, 0},     {COSAPI_DEV_FP_BAD_IMAGE, 0}, {COSAPI_DEV_FP_BAD_IMAGE, 0},
                      {COSAPI_DEV_FP_BAD_IMAGE, 0}, {COSAPI_DEV_FP_BAD_IMAGE, 1}, {COSAPI_DEV_FP_COMMON_ERROR, 1}};
    EXPECT_EQ(want, recorder.sequence());
    EXPECT_EQ(1u, countLines("badImageCount is enough, treat as failure"));
    // The start and three restarts.
    EXPECT_EQ(4u, commandsSeen(kCmdVerifyList));
    EXPECT_EQ(1u, module->fingersPending());
}

TEST_F(VerifyLoop, TheSameBadImageTwiceInARowCountsOnce) {
    connect();
    enrolled({{1, "thumb"}});
    push({"bad-image", "bad-image", "lifted", "good:thumb"});
    Recorder recorder;
    EXPECT_EQ(COSAPI_OK, run({1}, recorder));
    EXPECT_EQ((Seq{{COSAPI_DEV_WAITING, 0}, {COSAPI_DEV_FP_BAD_IMAGE, 0}, {COSAPI_OK, 1}}), recorder.sequence());
}

// A poll that fails once, followed by a reconnection that works: the capture
// is restarted and nothing of it reaches the callback.
TEST_F(VerifyLoop, ACommunicationFailureWithAWorkingReconnectionGoesOnSilently) {
    connect();
    enrolled({{1, "thumb"}});
    fault("wrong-header:times=1:command=0xF1");
    Recorder recorder;
    LoopThread loop([&] { return run({1}, recorder); }, [&] { push({"good:thumb"}); });
    ASSERT_TRUE(eventually([&] { return countLines("communicate failed, reconnectCount = 0") == 1; },
                           "the failed poll to be logged"));
    ASSERT_TRUE(eventually([&] { return commandsSeen(kCmdVerifyList) == 2; }, "the verification to start again"));
    push({"good:thumb"});
    ASSERT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_OK, loop.finish());
    EXPECT_EQ((Seq{{COSAPI_DEV_WAITING, 0}, {COSAPI_OK, 1}}), recorder.sequence());
    EXPECT_EQ(0u, countLines("need reconnected"));
}

// A module that takes every reconnection but refuses every start, and one
// that stops answering altogether: either way the verification gives up
// after three reconnections in all, with one final report.
TEST_F(VerifyLoop, RestartsAfterReconnectionAreBounded) {
    const struct {
        const char *what;
        const char *fault;
        size_t starts;            // the start and the restarts
        size_t failedReconnects;
    } cases[] = {
        {"every start refused", "wrong-header:times=0:command=0x33", 4, 0},
        {"nothing answers", "wrong-header:times=0", 1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        connect();
        enrolled({{1, "thumb"}});
        fault(c.fault);
        Recorder recorder;
        const uint32_t rc = run({1}, recorder);
        module->clearFaults();
        EXPECT_NE(COSAPI_OK, rc);
        EXPECT_EQ(3u, countLines("need reconnected"));
        EXPECT_EQ(c.failedReconnects, countLines("reconnected failed"));
        EXPECT_EQ(c.starts, countLines("COSAPI_VerifyFP return"));
        ASSERT_EQ(1u, recorder.reports.size());
        EXPECT_EQ(rc, static_cast<uint32_t>(recorder.reports[0].status));
        EXPECT_EQ(1, recorder.reports[0].final);
        EXPECT_FALSE(device->isCaptureStarted());
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// A module that answers the start with a bad image: the verification still
// ends with a verdict the framework reads as final (no match).
TEST_F(VerifyLoop, ABadImageThatEndsTheVerificationIsReportedAsNoMatch) {
    connect();
    enrolled({{1, "thumb"}});
    module->addCommand(kCmdVerifyList, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.status = bvemu::fingerStatus::kBadImage;
        return reply;
    });
    Recorder recorder;
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, run({1}, recorder));
    EXPECT_EQ((Seq{{COSAPI_DEV_FP_COMMON_ERROR, 1}}), recorder.sequence());
    EXPECT_FALSE(device->isCaptureStarted());
}

TEST_F(VerifyLoop, RefusedStartsSendNoVerification) {
    connect();
    struct Case {
        const char *name;
        bool busy;
        std::vector<uint64_t> candidates;
        uint32_t want;
    } cases[] = {
        {"capture running", true, {1}, COSAPI_DEV_STATE_INVALID},
        {"no candidates", false, {}, COSAPI_ARGUMENTBAD},
    };
    for (const Case &c : cases) {
        module->clearCommandLog();
        if (c.busy) device->captureStarted();
        Recorder recorder;
        EXPECT_EQ(c.want, run(c.candidates, recorder)) << c.name;
        EXPECT_EQ((Seq{{c.want, 1}}), recorder.sequence()) << c.name;
        EXPECT_EQ(0u, commandsSeen(kCmdVerifyList)) << c.name;
        // A refused start leaves another capture's flag alone.
        EXPECT_EQ(c.busy, device->isCaptureStarted()) << c.name;
        device->captureEnded();
    }
}

// A stop ends the verification with a cancel; the LED goes off half a second
// later only when the driver controls it.
TEST_F(VerifyLoop, AStopEndsWithCancelAndTheLedOffOnlyUnderLedControl) {
    for (bool ledControl : {true, false}) {
        connect(bvemu::ModuleConfig(), 0, 10, ledControl);
        enrolled({{1, "thumb"}});
        Recorder recorder;
        LoopThread loop([&] { return run({1}, recorder); }, [&] { (void)device->stopVerify(); });
        ASSERT_TRUE(module->waitForCommand(kCmdPoll, kWaitDeadline)) << "no poll came";
        const auto stopping = Clock::now();
        EXPECT_EQ(COSAPI_OK, device->stopVerify());
        // The stop returns only once the loop has given its final report and let go.
        {
            std::lock_guard<std::mutex> guard(recorder.lock);
            ASSERT_FALSE(recorder.reports.empty());
            EXPECT_EQ(COSAPI_DEV_OP_CANCEL, static_cast<uint32_t>(recorder.reports.back().status));
        }
        EXPECT_FALSE(device->isCaptureStarted());
        ASSERT_TRUE(loop.ended());
        EXPECT_EQ(COSAPI_DEV_OP_CANCEL, loop.finish()) << ledControl;
        ASSERT_FALSE(recorder.reports.empty());
        EXPECT_EQ(COSAPI_DEV_OP_CANCEL, static_cast<uint32_t>(recorder.reports.back().status));
        EXPECT_EQ(1, recorder.reports.back().final);
        EXPECT_FALSE(device->isOPVerify());
        // The loop has decided by its end whether to arm the LED-off.
        EXPECT_EQ(ledControl ? 1u : 0u, countLines("start turn off red led thread"));
        if (ledControl) {
            ASSERT_TRUE(module->waitForCommand(kCmdLedOff, kWaitDeadline));
            for (const auto &record : module->commandLog()) {
                if (record.command == kCmdLedOff) {
                    EXPECT_GE(record.at - stopping, LedOffThread::kDefaultDelay);
                }
            }
        } else {
            EXPECT_EQ(0u, commandsSeen(kCmdLedOff));
        }
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// A list request from another thread is served between two polls and the
// verification goes on without a new prompt.
TEST_F(VerifyLoop, AListRequestDuringPollingIsServedAndPollingResumes) {
    connect();
    enrolled({{1, "thumb"}});
    Recorder recorder;
    LoopThread loop([&] { return run({1}, recorder); }, [&] { (void)device->stopVerify(); });
    ASSERT_TRUE(module->waitForCommand(kCmdPoll, kWaitDeadline)) << "no poll came";
    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count));
    EXPECT_EQ(1u, count);
    FingerDevice::freeFPList(list, count);
    push({"good:thumb"});
    ASSERT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_OK, loop.finish());
    EXPECT_EQ((Seq{{COSAPI_DEV_WAITING, 0}, {COSAPI_OK, 1}}), recorder.sequence());
    EXPECT_EQ(1u, countLines("stop wait get list"));
}


// Status replies that keep failing while every reconnection works: the
// verification ends with a communication failure once the bound of failed
// polls is reached, whichever way the replies go bad.
TEST_F(VerifyLoop, StatusRepliesThatKeepFailingEndAtTheBoundOfFailedPolls) {
    bvbio::settings::setFailedPollLimitForTesting(4);
    for (const char *spec : {"corrupt-crc:times=0:command=0xF1", "truncate:times=0:command=0xF1",
                             "wrong-header:times=0:command=0xF1", "stall:times=0:command=0xF1"}) {
        SCOPED_TRACE(spec);
        connect();
        enrolled({{1, "thumb"}});
        fault(spec);
        Recorder recorder;
        LoopThread loop([&] { return run({1}, recorder); },
                        [&] {
                            module->clearFaults();
                            push({"good:thumb"});
                        });
        EXPECT_TRUE(loop.ended());
        EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, loop.finish());
        ASSERT_FALSE(recorder.reports.empty());
        EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, static_cast<uint32_t>(recorder.reports.back().status));
        EXPECT_EQ(1, recorder.reports.back().final);
        // Three failed polls are recovered, the fourth ends it.
        EXPECT_EQ(3u, countLines("communicate failed, reconnectCount = 0"));
        EXPECT_EQ(1u, countLines("4 polls failed to reach the module, the limit is 4"));
        EXPECT_FALSE(device->isCaptureStarted());
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
    bvbio::settings::setFailedPollLimitForTesting(0);
}

// The module drops the verification and answers busy (0xFA): the
// verification ends with COSAPI_DEV_STATE_INVALID and its capture flag stays,
// marked as left behind. Neither the next verification nor a stop is locked
// out by it: the next verification aborts what may run on the module first.
TEST_F(VerifyLoop, ABusyEndLocksNothingOut) {
    for (bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "a stop, then a verification" : "the next verification");
        connect();
        enrolled({{1, "thumb"}});
        Recorder busy;
        LoopThread loop([&] { return run({1}, busy); }, [&] { (void)device->stopVerify(); });
        ASSERT_TRUE(module->waitForCommand(kCmdPoll, kWaitDeadline)) << "no poll came";
        module->withState([](bvemu::ModuleState &s) { s.operation.task = bvemu::FingerTask::Idle; });
        ASSERT_TRUE(loop.ended());
        EXPECT_EQ(COSAPI_DEV_STATE_INVALID, loop.finish());
        EXPECT_EQ(COSAPI_DEV_STATE_INVALID, static_cast<uint32_t>(busy.reports.back().status));
        EXPECT_TRUE(device->isCaptureStarted());

        if (stopFirst) {
            EXPECT_EQ(COSAPI_OK, device->stopEnroll());
            EXPECT_FALSE(device->isCaptureStarted());
            EXPECT_EQ(1u, countLines("capture flag left by an ended operation, cleared"));
        }
        module->clearCommandLog();
        push({"good:thumb"});
        Recorder next;
        EXPECT_EQ(COSAPI_OK, run({1}, next));
        EXPECT_EQ((Seq{{COSAPI_DEV_WAITING, 0}, {COSAPI_OK, 1}}), next.sequence());
        EXPECT_FALSE(device->isCaptureStarted());
        EXPECT_EQ(stopFirst ? 0u : 1u, countLines("capture left by an ended operation, aborting it"));
        DeviceManager::getInstance()->disconnect();
        module.reset();
        bvtest::LogCapture::clear();
    }
}

// The module answers a match with an index it was not asked about: no match.
TEST_F(VerifyLoop, AMatchOutsideTheCandidatesIsNoMatch) {
    connect();
    enrolled({{1, "thumb"}, {7, "index"}});
    module->addCommand(kCmdPoll, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.status = 0x00;
        reply.data = {0x00, 0x07, 0x00, 0x64};  // index 7, then the score
        return reply;
    });
    Recorder recorder;
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, run({1, 2}, recorder));
    EXPECT_EQ((Seq{{COSAPI_DEV_WAITING, 0}, {COSAPI_DEV_FP_COMMON_ERROR, 1}}), recorder.sequence());
    EXPECT_EQ(1u, countLines("the module matched index 7, which it was not asked about: no match"));
    EXPECT_EQ(0u, countLines("verify success"));
    EXPECT_FALSE(device->isCaptureStarted());
}

// A stop for a verification whose loop has not taken its mutexes yet: the
// loop ends as soon as it has them, without starting the module's verification.
TEST_F(VerifyLoop, AStopBeforeTheLoopHasItsMutexesEndsIt) {
    connect();
    enrolled({{1, "thumb"}});
    // The verification has begun (its flags are up) but its loop is not running.
    ASSERT_EQ(COSAPI_OK, device->startVerify(nullptr, 0, 3, nullptr, nullptr));
    device->setOPVerify(true);
    EXPECT_EQ(COSAPI_OK, device->stopVerify());
    module->clearCommandLog();

    std::vector<_COSAPI_FPRecord> candidates(1);
    candidates[0].dataType = FP_DATA_INDEX;
    candidates[0].index = 1;
    Recorder recorder;
    LoopThread loop([&] { return device->getVerifyStatus(candidates.data(), 1, 3, Recorder::callback, &recorder); },
                    [&] { push({"good:thumb"}); });
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, loop.finish());
    device->setOPVerify(false);
    EXPECT_EQ((Seq{{COSAPI_DEV_OP_CANCEL, 1}}), recorder.sequence());
    EXPECT_EQ(0u, commandsSeen(kCmdVerifyList));
    EXPECT_FALSE(device->isCaptureStarted());
}

}  // namespace
}  // namespace roadstest

