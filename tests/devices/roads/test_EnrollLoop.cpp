// The enrolment loop on the emulated module: progress, the free index, the
// check before enrolment, refusals, stop and list requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "ModuleFixture.h"
#include "devices/FingerStorage.h"
#include "emulator/module/FingerCommands.h"

namespace roadstest {
namespace {

struct Report {
    uint32_t status;
    size_t progress;
    bool withRecord;
    uint64_t index;
};

// Records every call of the enrol callback; answers `storeResult` for the
// finished enrolment, as the framework's store would.
struct Recorder {
    std::mutex lock;
    std::vector<Report> reports;
    int storeResult = 0;

    static int callback(int status, size_t progress, const _COSAPI_FPRecord *record, void *user) {
        Recorder *self = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->reports.push_back(
            {static_cast<uint32_t>(status), progress, record != nullptr, record ? record->index : UINT64_MAX});
        return status == 0 ? self->storeResult : 0;
    }
    std::vector<std::pair<uint32_t, size_t>> sequence() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::pair<uint32_t, size_t>> out;
        for (const Report &r : reports) out.emplace_back(r.status, r.progress);
        return out;
    }
    Report last() {
        std::lock_guard<std::mutex> guard(lock);
        return reports.empty() ? Report{0xFFFFFFFF, 0, false, 0} : reports.back();
    }
};

using Seq = std::vector<std::pair<uint32_t, size_t>>;

constexpr uint32_t kWait = COSAPI_DEV_WAITING;
constexpr uint32_t kGood = COSAPI_DEV_FP_GOOD_FINGER;

// `presses` good presses of `finger`, each followed by the lifted finger.
std::vector<std::string> presses(size_t count, const std::string &finger) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back("good:" + finger);
        if (i + 1 < count) out.push_back("lifted");
    }
    return out;
}

bvemu::ModuleConfig pressesPerEnrolment(uint8_t n) {
    bvemu::ModuleConfig config;
    config.enrollPresses = n;
    return config;
}

class EnrollLoop : public ModuleTest {
protected:
    void enrolled(std::map<uint32_t, std::string> records) {
        module->withState([&](bvemu::ModuleState &s) { s.records = records; });
    }
    std::map<uint32_t, std::string> records() const {
        return module->withState([](const bvemu::ModuleState &s) { return s.records; });
    }
    void checkFirst(bool on) {
        fingerDevFeature feature = device->getDevFeature();
        feature.m_verify_before_enroll = on ? 1 : 0;
        device->setDevFeature(feature);
    }
    // Reconnects with the module's press counts read as n (all presses) and
    // m (main phase); the module takes the n the enrolment sends it.
    void pressCounts(uint32_t n, uint32_t m) {
        const _COSAPI_ENUM_ELEMENT element = device->getEnumElement();
        _COSAPI_DevInfo info = device->getDevInfo();
        device->disconnect();
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&element, nullptr, &context));
        info.ulEnrollCount = n;
        info.ulEnrollCountEx = m;
        device->adoptConnectionForTesting(context, &info);
    }
    uint32_t run(Recorder &recorder) { return device->enroll(Recorder::callback, &recorder); }
    // The module's own poll, which at its first call makes the next read of
    // the index table go unanswered.
    void silenceTheTableAtTheFirstPoll() {
        bvemu::CommandDispatcher stock;
        bvemu::installFingerCommands(stock);
        const bvemu::CommandHandler poll = stock.handler(kCmdPoll);
        bvemu::Fault silent;
        std::string error;
        ASSERT_TRUE(bvemu::Fault::parse("no-reply:command=0x1F", &silent, &error)) << error;
        auto armed = std::make_shared<bool>(false);
        bvemu::FingerModule *target = module.get();
        // Handlers run under the module's lock, which injectFault takes again.
        module->addCommand(kCmdPoll, [poll, silent, armed, target](bvemu::CommandContext &context,
                                                                    const std::vector<uint8_t> &data) {
            if (!*armed) {
                *armed = true;
                target->injectFault(silent);
            }
            return poll(context, data);
        });
    }
};

TEST(EnrollProgress, FollowsThePressCountsOfBothPhases) {
    struct Case {
        size_t n, m;
        std::vector<size_t> want;  // after 1, 2, ... accepted presses
    } cases[] = {
        {6, 6, {14, 28, 42, 57, 71, 85, 100}},
        {6, 4, {18, 36, 55, 73, 92, 94, 97}},
        {16, 15, {5, 11, 17, 23, 28, 34, 40, 46, 51, 57, 63, 69, 74, 80, 86, 92, 96}},
        {3, 8, {25, 50, 75, 100}},
        {1, 0, {92, 96}},
    };
    for (const Case &c : cases) {
        for (size_t presses = 1; presses <= c.want.size(); ++presses) {
            EXPECT_EQ(c.want[presses - 1], FingerDevice::enrollProgress(presses, c.n, c.m))
                << "n " << c.n << " m " << c.m << " presses " << presses;
        }
    }
}

TEST(FingerIdentical, ComparesTypeAndIndexOrBytes) {
    unsigned char one[] = {1, 2, 3, 4};
    unsigned char same[] = {1, 2, 3, 4};
    unsigned char other[] = {1, 2, 3, 5};
    auto index = [](uint64_t i) {
        _COSAPI_FPRecord r{};
        r.dataType = FP_DATA_INDEX;
        r.index = i;
        return r;
    };
    auto data = [](unsigned char *bytes, uint64_t length) {
        _COSAPI_FPRecord r{};
        r.dataType = FP_DATA_DATA;
        r.data = bytes;
        r.length = length;
        return r;
    };
    _COSAPI_FPRecord unknown{};
    unknown.dataType = static_cast<_COSAPI_FPDataType>(7);
    struct Case {
        const char *name;
        _COSAPI_FPRecord a, b;
        uint32_t want;
    } cases[] = {
        {"same index", index(5), index(5), COSAPI_OK},
        {"other index", index(5), index(6), COSAPI_IN_DATA_INVALID},
        {"index and data", index(5), data(one, 4), COSAPI_IN_DATA_INVALID},
        {"equal bytes", data(one, 4), data(same, 4), COSAPI_OK},
        {"other bytes", data(one, 4), data(other, 4), COSAPI_IN_DATA_INVALID},
        {"other length", data(one, 4), data(same, 3), COSAPI_IN_DATA_INVALID},
        {"two unknown types", unknown, unknown, COSAPI_ARGUMENTBAD},
        {"unknown and index", unknown, index(0), COSAPI_IN_DATA_INVALID},
    };
    for (const Case &c : cases) EXPECT_EQ(c.want, FingerDevice::isFingerIdentical(&c.a, &c.b)) << c.name;
    const _COSAPI_FPRecord five = index(5);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::isFingerIdentical(nullptr, &five));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::isFingerIdentical(&five, nullptr));
}

// The module's press counts drive the progress; the finished enrolment hands
// the new record to the callback and the module keeps the finger.
TEST_F(EnrollLoop, PressesReportTheProgressOfTheModulesCounts) {
    struct Case {
        uint32_t n, m;
        std::vector<std::string> script;
        Seq want;
    } cases[] = {
        {6, 6, presses(6, "thumb"),
         {{kWait, 0}, {kGood, 28}, {kGood, 42}, {kGood, 57}, {kGood, 71}, {kGood, 85}, {COSAPI_OK, 100}}},
        {6, 4, presses(6, "thumb"),
         {{kWait, 0}, {kGood, 36}, {kGood, 55}, {kGood, 73}, {kGood, 92}, {kGood, 94}, {COSAPI_OK, 100}}},
        // The same press status on two polls in a row is one press; rejected
        // presses are reported and do not advance.
        {3, 3, {"good:thumb", "good:thumb", "lifted", "bad-image", "partial", "redundant", "none", "good:thumb"},
         {{kWait, 0},
          {kGood, 50},
          {COSAPI_DEV_FP_BAD_IMAGE, 50},
          {COSAPI_DEV_FP_NOT_FULL_FINGER, 50},
          {COSAPI_DEV_FP_REDUNDANT, 50},
          {COSAPI_DEV_FP_NO_FINGER, 50},
          {COSAPI_OK, 100}}},
    };
    for (const Case &c : cases) {
        connect();
        pressCounts(c.n, c.m);
        push(c.script);
        Recorder recorder;
        EXPECT_EQ(COSAPI_OK, run(recorder)) << c.n << "/" << c.m;
        EXPECT_EQ(c.want, recorder.sequence()) << c.n << "/" << c.m;
        EXPECT_TRUE(recorder.last().withRecord);
        EXPECT_EQ(0u, recorder.last().index);
        EXPECT_EQ((std::map<uint32_t, std::string>{{0, "thumb"}}), records());
        EXPECT_EQ(100u, device->getEnrollProgress());
        EXPECT_FALSE(device->isCaptureStarted());
        EXPECT_FALSE(device->isOPEnroll());
        EXPECT_EQ(1u, commandsSeen(kCmdEnroll));
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// Only an accepted press moves the progress. Rejected presses, the prompt to
// lift the finger and polls that find no finger yet, between accepted presses
// and in both phases of the module's counts, leave it where it was: each
// poll of the module reads the progress the loop holds after the answer
// before, so the statuses never reported are held to it as well.
TEST_F(EnrollLoop, OnlyAcceptedPressesMoveTheProgress) {
    constexpr uint32_t kLift = COSAPI_DEV_FP_WAIT_FINGEROFF;
    constexpr uint32_t kBad = COSAPI_DEV_FP_BAD_IMAGE;
    constexpr uint32_t kPartial = COSAPI_DEV_FP_NOT_FULL_FINGER;
    constexpr uint32_t kNone = COSAPI_DEV_FP_NO_FINGER;
    constexpr uint32_t kRedundant = COSAPI_DEV_FP_REDUNDANT;
    struct Step {
        const char *answer;  // a finger event, or "waiting": the module sees no finger yet
        uint32_t status;     // the status the loop reads
        size_t progress;     // the progress once the loop has taken it
    };
    // n 6, m 4: four presses climb to 92, the last two share the rest.
    const std::vector<Step> steps = {
        {"waiting", kWait, 0},     {"good:thumb", kGood, 36}, {"lifted", kLift, 36},
        {"waiting", kWait, 36},    {"bad-image", kBad, 36},   {"good:thumb", kGood, 55},
        {"partial", kPartial, 55}, {"waiting", kWait, 55},    {"good:thumb", kGood, 73},
        {"lifted", kLift, 73},     {"none", kNone, 73},       {"redundant", kRedundant, 73},
        {"waiting", kWait, 73},    {"good:thumb", kGood, 92}, {"waiting", kWait, 92},
        {"bad-image", kBad, 92},   {"lifted", kLift, 92},     {"good:thumb", kGood, 94},
        {"partial", kPartial, 94}, {"waiting", kWait, 94},    {"none", kNone, 94},
        {"good:thumb", COSAPI_OK, 100},
    };
    connect();
    pressCounts(6, 4);

    // The module's own status command takes the finger events; a "waiting"
    // step is answered in its place, as a module with no finger on it does.
    bvemu::CommandDispatcher own;
    bvemu::installFingerCommands(own);
    const bvemu::CommandHandler status = own.handler(kCmdPoll);
    ASSERT_TRUE(status);
    std::mutex lock;
    std::vector<size_t> progressAtPoll;
    size_t next = 0;
    FingerDevice *const polled = device;
    module->addCommand(kCmdPoll, [&](bvemu::CommandContext &context, const std::vector<uint8_t> &data) {
        {
            std::lock_guard<std::mutex> guard(lock);
            progressAtPoll.push_back(polled->getEnrollProgress());
        }
        const bool waiting = next < steps.size() && std::strcmp(steps[next].answer, "waiting") == 0;
        ++next;
        if (!waiting) return status(context, data);
        bvemu::ModuleReply reply;
        reply.status = bvemu::fingerStatus::kWaiting;
        return reply;
    });
    for (const Step &step : steps) {
        if (std::strcmp(step.answer, "waiting") != 0) push({step.answer});
    }

    Recorder recorder;
    EXPECT_EQ(COSAPI_OK, run(recorder));

    // Every press, accepted or not, is reported with the progress it leaves;
    // the prompt to lift and the waiting are not.
    Seq want = {{kWait, 0}};
    for (const Step &step : steps) {
        if (step.status != kWait && step.status != kLift) want.emplace_back(step.status, step.progress);
    }
    EXPECT_EQ(want, recorder.sequence());
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(steps.size(), progressAtPoll.size());
        EXPECT_EQ(0u, progressAtPoll[0]);
        for (size_t i = 1; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i - 1].progress, progressAtPoll[i])
                << "after step " << i - 1 << " (" << steps[i - 1].answer << ")";
        }
    }
    EXPECT_EQ(100u, device->getEnrollProgress());
    EXPECT_TRUE(recorder.last().withRecord);
    EXPECT_EQ((std::map<uint32_t, std::string>{{0, "thumb"}}), records());
}

// A finished enrolment whose record the framework could not store ends with
// the store's code.
TEST_F(EnrollLoop, AFailedStoreEndsTheEnrolmentWithItsCode) {
    connect(pressesPerEnrolment(1));
    push({"good:thumb"});
    Recorder recorder;
    recorder.storeResult = static_cast<int>(COSAPI_DEV_STORAGE_ERROR);
    EXPECT_EQ(COSAPI_DEV_STORAGE_ERROR, run(recorder));
    EXPECT_EQ((Seq{{kWait, 0}, {COSAPI_OK, 100}}), recorder.sequence());
    EXPECT_FALSE(device->isCaptureStarted());
}

// The new finger goes to the first index of the configured range that the
// module does not hold.
TEST_F(EnrollLoop, TheNewFingerTakesTheFirstFreeIndexOfTheRange) {
    struct Case {
        std::vector<uint32_t> taken;
        uint64_t start, total;
        uint32_t want;
    } cases[] = {
        {{}, 0, 10, 0},
        {{0, 1, 3}, 0, 10, 2},
        {{0, 1, 3}, 1, 10, 2},
        {{5}, 2, 10, 2},
        {{0, 1}, 2, 10, 2},
        {{2, 3}, 2, 3, 4},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 3, 47, 12},
        {{48}, 47, 3, 47},
        {{47, 48}, 47, 3, 49},
    };
    for (const Case &c : cases) {
        connect(pressesPerEnrolment(1), c.start, c.total);
        std::map<uint32_t, std::string> before;
        for (uint32_t index : c.taken) before[index] = "old";
        enrolled(before);
        push({"good:new"});
        Recorder recorder;
        EXPECT_EQ(COSAPI_OK, run(recorder)) << c.want;
        EXPECT_EQ(c.want, recorder.last().index);
        std::map<uint32_t, std::string> after = before;
        after[c.want] = "new";
        EXPECT_EQ(after, records()) << c.want;
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// Starts that are refused before the module's enrolment: no enrolment
// command, and the framework hears the outcome, also of a refusal for a
// capture that belongs to another loop (whose flag stays).
TEST_F(EnrollLoop, RefusedStartsSendNoEnrolment) {
    struct Case {
        const char *name;
        std::vector<uint32_t> taken;
        uint64_t start, total;
        bool busy;
        uint32_t want;
        Seq reports;
    } cases[] = {
        {"range full", {2, 3, 4}, 2, 3, false, COSAPI_DEV_STORAGE_FULL, {{COSAPI_DEV_STORAGE_FULL, 0}}},
        {"module table full", {47, 48, 49}, 47, 10, false, COSAPI_DEV_STORAGE_FULL, {{COSAPI_DEV_STORAGE_FULL, 0}}},
        {"start at the capacity", {}, 50, 10, false, COSAPI_IN_DATA_INVALID, {{COSAPI_IN_DATA_INVALID, 0}}},
        {"start above the capacity", {}, 51, 10, false, COSAPI_IN_DATA_INVALID, {{COSAPI_IN_DATA_INVALID, 0}}},
        {"capture running", {}, 0, 10, true, COSAPI_DEV_STATE_INVALID, {{COSAPI_DEV_STATE_INVALID, 0}}},
    };
    for (const Case &c : cases) {
        connect(bvemu::ModuleConfig(), c.start, c.total);
        std::map<uint32_t, std::string> before;
        for (uint32_t index : c.taken) before[index] = "old";
        enrolled(before);
        if (c.busy) device->captureStarted();
        Recorder recorder;
        EXPECT_EQ(c.want, run(recorder)) << c.name;
        EXPECT_EQ(c.reports, recorder.sequence()) << c.name;
        EXPECT_EQ(0u, commandsSeen(kCmdEnroll)) << c.name;
        EXPECT_EQ(c.busy, device->isCaptureStarted()) << c.name;
        EXPECT_FALSE(device->isOPEnroll()) << c.name;
        device->captureEnded();
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// A module that answers the start or a poll with a press status, or ends
// with a time-out: the enrolment always ends with an outcome the framework
// reads as final.
TEST_F(EnrollLoop, EveryEndReportsAFinalOutcome) {
    struct Case {
        const char *name;
        int startStatus;  // the module's answer to the start; -1 as usual
        std::vector<std::string> script;
        uint32_t want;
    } cases[] = {
        {"bad image at the start", bvemu::fingerStatus::kBadImage, {}, COSAPI_DEV_FP_COMMON_ERROR},
        {"good finger at the start", bvemu::fingerStatus::kGoodFinger, {}, COSAPI_DEV_FP_COMMON_ERROR},
        {"time-out", -1, {"good:thumb", "lifted", "timeout"}, COSAPI_DEV_TIMEOUT},
    };
    for (const Case &c : cases) {
        connect();
        if (c.startStatus >= 0) {
            const uint8_t answer = static_cast<uint8_t>(c.startStatus);
            module->addCommand(kCmdEnroll, [answer](bvemu::CommandContext &, const std::vector<uint8_t> &) {
                bvemu::ModuleReply reply;
                reply.status = answer;
                return reply;
            });
        }
        push(c.script);
        Recorder recorder;
        EXPECT_EQ(c.want, run(recorder)) << c.name;
        EXPECT_EQ(c.want, recorder.last().status) << c.name;
        EXPECT_FALSE(device->isCaptureStarted()) << c.name;
        EXPECT_TRUE(records().empty()) << c.name;
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// A stop ends the enrolment with a cancel, and returns only once the loop has
// reported it and let go; a new enrolment can start at once.
TEST_F(EnrollLoop, AStopEndsWithCancelOnceTheLoopHasLetGo) {
    connect(pressesPerEnrolment(3));
    Recorder recorder;
    LoopThread loop([&] { return run(recorder); }, [&] { (void)device->stopEnroll(); });
    ASSERT_TRUE(module->waitForCommand(kCmdPoll, kWaitDeadline)) << "no poll came";
    push({"good:thumb"});
    ASSERT_TRUE(eventually([&] { return recorder.last().status == kGood; }, "the press to be reported"));
    EXPECT_EQ(COSAPI_OK, device->stopEnroll());
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, recorder.last().status);
    EXPECT_EQ(50u, recorder.last().progress);
    EXPECT_FALSE(device->isCaptureStarted());
    ASSERT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, loop.finish());
    EXPECT_FALSE(device->isOPEnroll());
    EXPECT_TRUE(records().empty());

    push(presses(3, "index"));
    Recorder again;
    EXPECT_EQ(COSAPI_OK, run(again));
    EXPECT_EQ((std::map<uint32_t, std::string>{{0, "index"}}), records());
}

// A list request from another thread is served between two polls; the
// enrolment goes on without a new prompt.
TEST_F(EnrollLoop, AListRequestDuringPollingIsServedAndPollingResumes) {
    connect(pressesPerEnrolment(2));
    enrolled({{0, "thumb"}});
    Recorder recorder;
    LoopThread loop([&] { return run(recorder); }, [&] { (void)device->stopEnroll(); });
    ASSERT_TRUE(module->waitForCommand(kCmdPoll, kWaitDeadline)) << "no poll came";
    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count));
    EXPECT_EQ(1u, count);
    FingerDevice::freeFPList(list, count);
    push(presses(2, "index"));
    ASSERT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_OK, loop.finish());
    EXPECT_EQ((Seq{{kWait, 0}, {kGood, 66}, {COSAPI_OK, 100}}), recorder.sequence());
    EXPECT_EQ(1u, countLines("stop wait get list"));
}

// ---- the check before enrolment ---------------------------------------------

TEST_F(EnrollLoop, CheckFirstRefusesAFingerEnrolledAlready) {
    connect();
    checkFirst(true);
    enrolled({{0, "thumb"}, {1, "index"}});
    push({"good:index"});
    Recorder recorder;
    EXPECT_EQ(COSAPI_FILE_EXISTS, run(recorder));
    EXPECT_EQ((Seq{{kWait, 0}, {COSAPI_FILE_EXISTS, 100}}), recorder.sequence());
    EXPECT_EQ(1u, commandsSeen(kCmdVerifyList));
    EXPECT_EQ(0u, commandsSeen(kCmdEnroll));
    EXPECT_FALSE(device->isCaptureStarted());
    EXPECT_FALSE(device->isOPEnroll());
    EXPECT_EQ(2u, records().size());
}

// A new finger passes the check with its first press, and the enrolment
// proper continues the progress from there: against the fingers of the range
// by verification, or, with none yet, through one press of a short enrolment.
TEST_F(EnrollLoop, CheckFirstLetsANewFingerThroughAndTheProgressGoesOn) {
    struct Case {
        const char *name;
        std::map<uint32_t, std::string> before;
        size_t verifications, enrolments;
        uint32_t index;
    } cases[] = {
        {"against the range", {{0, "thumb"}}, 1, 1, 1},
        {"empty range", {}, 0, 2, 0},
    };
    for (const Case &c : cases) {
        connect();
        checkFirst(true);
        enrolled(c.before);
        push({"good:ring", "lifted"});
        push(presses(6, "ring"));
        Recorder recorder;
        EXPECT_EQ(COSAPI_OK, run(recorder)) << c.name;
        const Seq want = {{kWait, 0},   {kGood, 14},  {kWait, 14},  {kGood, 28},     {kGood, 42},
                          {kGood, 57},  {kGood, 71},  {kGood, 85},  {COSAPI_OK, 100}};
        EXPECT_EQ(want, recorder.sequence()) << c.name;
        EXPECT_EQ(c.verifications, commandsSeen(kCmdVerifyList)) << c.name;
        EXPECT_EQ(c.enrolments, commandsSeen(kCmdEnroll)) << c.name;
        std::map<uint32_t, std::string> after = c.before;
        after[c.index] = "ring";
        EXPECT_EQ(after, records()) << c.name;
        EXPECT_FALSE(device->isCaptureStarted()) << c.name;
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// A bad image during the check is reported and the capture restarted.
TEST_F(EnrollLoop, CheckFirstRestartsTheCaptureAfterABadImage) {
    connect(pressesPerEnrolment(2));
    checkFirst(true);
    enrolled({{0, "thumb"}});
    push({"bad-image", "lifted", "good:ring", "lifted"});
    push(presses(2, "ring"));
    Recorder recorder;
    EXPECT_EQ(COSAPI_OK, run(recorder));
    const Seq want = {{kWait, 0},  {COSAPI_DEV_FP_BAD_IMAGE, 0}, {kGood, 33},
                      {kWait, 33}, {kGood, 66},                   {COSAPI_OK, 100}};
    EXPECT_EQ(want, recorder.sequence());
    EXPECT_EQ(2u, commandsSeen(kCmdVerifyList));
}

// A poll of the check that fails once, with a reconnection that works: the
// check's capture starts again and the enrolment goes on.
TEST_F(EnrollLoop, CheckFirstGoesOnAfterAPollThatFailsOnce) {
    connect();
    checkFirst(true);
    enrolled({{0, "thumb"}});
    fault("wrong-header:times=1:command=0xF1");
    Recorder recorder;
    LoopThread loop([&] { return run(recorder); }, [&] { (void)device->stopEnroll(); });
    ASSERT_TRUE(eventually([&] { return countLines("communicate failed, reconnectCount = 0") == 1; },
                           "the failed poll to be logged"));
    ASSERT_TRUE(eventually([&] { return commandsSeen(kCmdVerifyList) == 2; }, "the check's capture to start again"));
    push({"good:ring", "lifted"});
    push(presses(6, "ring"));
    ASSERT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_OK, loop.finish());
    EXPECT_EQ((std::map<uint32_t, std::string>{{0, "thumb"}, {1, "ring"}}), records());
}

// Whatever ends the check early, the framework hears a final outcome and the
// enrolment proper never starts.
TEST_F(EnrollLoop, ACheckThatFailsReportsAFinalOutcome) {
    struct Case {
        const char *name;
        std::map<uint32_t, std::string> before;
        bool stop;
        std::string fault;
        std::vector<std::string> script;
        uint32_t want;
    } cases[] = {
        {"stop during the verification", {{0, "thumb"}}, true, "", {}, COSAPI_DEV_OP_CANCEL},
        {"stop during the one press", {}, true, "", {}, COSAPI_DEV_OP_CANCEL},
        {"verification refused", {{0, "thumb"}}, false, "wrong-header:times=0:command=0x33", {}, 0},
        {"time-out of the one press", {}, false, "", {"timeout"}, COSAPI_DEV_TIMEOUT},
        {"one press completes an enrolment", {}, false, "", {"good:ring"}, COSAPI_UNKOWN},
    };
    for (const Case &c : cases) {
        connect(pressesPerEnrolment(c.script.size() == 1 && c.script[0] == "good:ring" ? 1 : 6));
        checkFirst(true);
        enrolled(c.before);
        if (!c.fault.empty()) fault(c.fault);
        push(c.script);
        Recorder recorder;
        LoopThread loop([&] { return run(recorder); }, [&] { (void)device->stopEnroll(); });
        if (c.stop) {
            ASSERT_TRUE(module->waitForCommand(kCmdPoll, kWaitDeadline)) << c.name << ": no poll came";
            EXPECT_EQ(COSAPI_OK, device->stopEnroll()) << c.name;
        }
        ASSERT_TRUE(loop.ended()) << c.name;
        const uint32_t rc = loop.finish();
        module->clearFaults();
        if (c.want != 0) {
            EXPECT_EQ(c.want, rc) << c.name;
        }
        EXPECT_NE(COSAPI_OK, rc) << c.name;
        EXPECT_EQ(rc, recorder.last().status) << c.name;
        EXPECT_FALSE(recorder.last().withRecord) << c.name;
        EXPECT_FALSE(device->isCaptureStarted()) << c.name;
        EXPECT_FALSE(device->isOPEnroll()) << c.name;
        // At most the check's own short enrolment reached the module, and
        // nothing of it stays there.
        EXPECT_EQ(c.before.empty() ? 1u : 0u, commandsSeen(kCmdEnroll)) << c.name;
        EXPECT_EQ(c.before, records()) << c.name;
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

// The module goes away while the check polls: the check ends as a
// verification ends on a lost module, and the framework hears the outcome.
TEST_F(EnrollLoop, AnUnplugDuringTheCheckEndsTheEnrolment) {
    connect();
    checkFirst(true);
    enrolled({{0, "thumb"}});
    // The module drops off the bus as the check's first poll reaches it.
    fault("unplug:times=1:command=0xF1");
    Recorder recorder;
    LoopThread loop([&] { return run(recorder); }, [&] { (void)device->stopEnroll(); });
    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, loop.finish());
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, recorder.last().status);
    EXPECT_EQ(1u, countLines("communicate failed, reconnectCount = 3"));
    EXPECT_EQ(0u, commandsSeen(kCmdEnroll));
    EXPECT_FALSE(device->isCaptureStarted());
    EXPECT_FALSE(device->isOPEnroll());
}

// The module goes away as it takes the start of an enrolment: the start's
// answer is lost, so the module may hold the finger; it cannot be asked now,
// and the index is left to be checked once the module answers again.
TEST_F(EnrollLoop, AnUnplugAtTheStartLeavesTheIndexToBeCheckedLater) {
    connect();
    // The module carries out the start, then drops off the bus instead of answering.
    fault("unplug:times=1:command=0x31:status=0x00");
    Recorder recorder;
    const uint32_t rc = run(recorder);
    ASSERT_EQ(1u, commandsSeen(kCmdEnroll));
    EXPECT_NE(COSAPI_OK, rc);
    EXPECT_EQ(rc, recorder.last().status);
    EXPECT_FALSE(recorder.last().withRecord);
    EXPECT_EQ(1u, countLines("the module does not answer, index 0 of an unfinished enrolment is checked later"));
    EXPECT_FALSE(device->isCaptureStarted());
}

// The answer to the poll that completes the enrolment is lost: the module
// stored the finger but the host never saw its record (it reads the module's
// next answer, busy, as the end). The enrolment fails, and the finger goes off
// the module again: at once, or, when the module's table cannot be read then,
// at the start of the next enrolment.
TEST_F(EnrollLoop, ALostFinalAnswerLeavesNoFingerBehind) {
    for (bool tableSilent : {false, true}) {
        SCOPED_TRACE(tableSilent ? "settled at the next enrolment" : "settled at once");
        connect(pressesPerEnrolment(3));
        fault("stall:times=1:command=0xF1:status=0x00");
        push(presses(3, "lost"));
        // Once the enrolment polls, the module's index table stops answering
        // (the next read of it): the first poll sets the fault going.
        if (tableSilent) silenceTheTableAtTheFirstPoll();
        Recorder recorder;
        const uint32_t rc = run(recorder);
        EXPECT_NE(COSAPI_OK, rc);
        EXPECT_EQ(rc, recorder.last().status);
        EXPECT_FALSE(recorder.last().withRecord);
        EXPECT_EQ(tableSilent ? 1u : 0u, records().size());

        module->clearFaults();
        bvtest::LogCapture::clear();
        push(presses(3, "next"));
        Recorder next;
        EXPECT_EQ(COSAPI_OK, run(next));
        EXPECT_EQ(0u, next.last().index);
        EXPECT_EQ((std::map<uint32_t, std::string>{{0, "next"}}), records());
        EXPECT_EQ(tableSilent ? 1u : 0u, countLines("holds the finger of an unfinished enrolment"));
        DeviceManager::getInstance()->disconnect();
        module.reset();
    }
}

}  // namespace
}  // namespace roadstest
