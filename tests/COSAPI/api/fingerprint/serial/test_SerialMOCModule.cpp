// The serial match-on-chip module (FPAPI_SerialMOCFPModule) over an emulated
// module on a serial line: the HID module's behaviour over the serial
// binding, its time-outs, the transport's repetitions and image mode 3.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/api/fingerprint/TarskModuleSettings.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "tests/COSAPI/api/fingerprint/serial/SerialFingerRig.h"

namespace {

using namespace serialfp;

// A handler answering the given statuses in turn, the last one for ever.
bvemu::CommandHandler answersInTurn(std::vector<uint8_t> statuses, Bytes data = {}) {
    // The counter sits behind a shared_ptr, so every copy of the handler advances the same
    // position. statuses needs at least one entry. For example, {0xFF, 0x00} answers 0xFF on the
    // first call and 0x00 on the second and every later call.
    auto next = std::make_shared<size_t>(0);
    return [statuses, data, next](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.status = statuses[std::min(*next, statuses.size() - 1)];
        ++*next;
        reply.data = data;
        return reply;
    };
}

// One transport with the match-on-chip module bound to it. TearDown resets the tarsk settings, so
// a limit set by one test, such as setImagePollLimit, does not carry into the next.
class SerialMOCModuleTest : public SerialFingerTest {
protected:
    void TearDown() override {
        cosapi::tarsk::resetSettings();
        SerialFingerTest::TearDown();
    }

    BaseAPIEx_SerialFPModule transport;
    FPAPI_SerialMOCFPModule fp{&transport};
};

// Each operation must send exactly one command and wait on exactly the listed read time-outs.
// Starts use 300 ms, polls 800, calibration 5000, abort 1000, image mode 2 60000, and the deletes
// use the caller's time-out.
TEST_F(SerialMOCModuleTest, TimeOutsOfTheCommands) {
    // With verify-by-list on, the list message below is sent as 0x33 instead of being refused.
    giveFeature(transport, true);
    struct Case {
        const char *what;
        std::function<uint32_t()> operation;
        int command;
        std::set<uint64_t> timeouts;
    };
    _COSAPI_EnrollFPMessage enrol = enrollMessage(3);
    std::vector<_COSAPI_FPRecord> candidates = indexList({1, 2});
    const _COSAPI_VerifyFPMessage verify = listMessage(candidates.data(), candidates.size());
    size_t count = 0;
    _AutoModuleSysParam parameters;
    const std::vector<Case> cases = {
        {"system parameters", [&] { return fp.readSysPara(handle, &context, &parameters); }, 0xA1, {300}},
        {"index table", [&] { return fp.readIndexTable(handle, &context, nullptr, &count); }, 0x1F, {300}},
        {"enrolment start", [&] { return fp.enrollFP(handle, &context, &enrol); }, 0x31, {300}},
        {"verification start", [&] { return fp.verifyFP(handle, &context, &verify); }, 0x33, {300}},
        {"enrolment poll", [&] { return fp.getEnrollFPState(handle, &context, nullptr, nullptr); }, 0xF1, {800}},
        {"verification poll", [&] { return fp.getVerifyFPState(handle, &context, nullptr, nullptr, &count); }, 0xF1,
         {800}},
        {"calibration", [&] { return fp.calibrateFP(handle, &context); }, 0x40, {5000}},
        {"abort", [&] { return fp.abortFP(handle, &context); }, 0xF2, {1000}},
        {"image mode 2", [&] { return fp.getSensorImage(handle, &context, 2, nullptr, &count); }, 0x45, {60000}},
        {"one finger deleted", [&] { return fp.deleteCharacter(handle, &context, 4, 1); }, 0x0C, {kCallerMs}},
        {"every finger deleted", [&] { return fp.deleteAllCharacters(handle, &context); }, 0x0D, {kCallerMs}},
    };
    for (const Case &c : cases) {
        sent();
        // Return values are ignored here: only the command byte and the time-outs are checked.
        const std::set<uint64_t> timeouts = readTimeoutsOf([&] { (void)c.operation(); });
        EXPECT_EQ((std::vector<int>{c.command}), sentCommands()) << c.what;
        EXPECT_EQ(c.timeouts, timeouts) << c.what;
    }
    // The per-command time-outs never overwrite the caller's context, which still holds kCallerMs.
    EXPECT_EQ(kCallerMs, context.timeout);
    for (_COSAPI_FPRecord &r : candidates) COSAPI_FreeFPRecord(&r);
}

// The first start answered 0xFF is sent again byte for byte and accepted on the 0x00 answer. The
// request is 0x31, the index big-endian (01 02), the presses (03), then two zero bytes. The
// accepted index becomes pending.
TEST_F(SerialMOCModuleTest, AStartAnsweredWithTheCrcErrorIsSentAgainAndAcceptedOnce) {
    module->addCommand(0x31, answersInTurn({0xFF, 0x00}));
    _COSAPI_EnrollFPMessage m = enrollMessage(0x0102, 3);
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    const Bytes start = {0x31, 0x01, 0x02, 0x03, 0x00, 0x00};
    EXPECT_EQ((std::vector<Bytes>{start, start}), sent());
    EXPECT_EQ(0x0102u, fp.pendingEnrollIndex());

    // A CRC error that persists through eleven sends is reported.
    module->addCommand(0x31, answering(0xFF));
    m = enrollMessage(7);
    EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, fp.enrollFP(handle, &context, &m));
    EXPECT_EQ(11u, sent().size());
    EXPECT_EQ(0x0102u, fp.pendingEnrollIndex());
}

// Four silent replies and then an answer still succeed within five sends. Five silent replies use
// up all five and return COSAPI_DEV_TIMEOUT.
TEST_F(SerialMOCModuleTest, TimeOutsAreSentAgainFiveSendsInAll) {
    _AutoModuleSysParam parameters;
    module->peer().faults().silentReplies = 4;
    EXPECT_EQ(COSAPI_OK, fp.readSysPara(handle, &context, &parameters));
    EXPECT_EQ(5u, sent().size());

    module->peer().faults().silentReplies = 5;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, fp.readSysPara(handle, &context, &parameters));
    EXPECT_EQ(5u, sent().size());
    // No unread reply bytes are left on the line after the failures.
    EXPECT_EQ(0u, line.pendingBytes());
}

// A candidate list is sent as 0x33 followed by one byte per index, so {2, 7} becomes 33 02 07.
TEST_F(SerialMOCModuleTest, CandidateListsAndTheInterfaceDefaults) {
    giveFeature(transport, true);
    std::vector<_COSAPI_FPRecord> list = indexList({2, 7});
    _COSAPI_VerifyFPMessage m = listMessage(list.data(), list.size());
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, &m));
    EXPECT_EQ((std::vector<Bytes>{{0x33, 0x02, 0x07}}), sent());
    // A candidate that does not fit its byte is refused, never cut.
    std::vector<_COSAPI_FPRecord> wide = indexList({0x105});
    m = listMessage(wide.data(), wide.size());
    // Index 0x105 needs more than one byte, so the whole verify is refused without sending. A null
    // message is refused the same way.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.verifyFP(handle, &context, &m));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.verifyFP(handle, &context, nullptr));
    EXPECT_TRUE(sent().empty());

    size_t count = 0;
    // None of these defaults reaches the module. Two index records with the same index compare as
    // equal.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.getFPListBios(handle, &context, nullptr, &count));
    const Record a = Record::index(1), b = Record::index(1);
    EXPECT_EQ(COSAPI_OK, fp.isFPRecordsEqual(handle, &context, &a.r, &b.r));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.getSensorImage(handle, &context, 4, nullptr, &count));
    EXPECT_TRUE(sent().empty());
    for (_COSAPI_FPRecord &r : list) COSAPI_FreeFPRecord(&r);
    for (_COSAPI_FPRecord &r : wide) COSAPI_FreeFPRecord(&r);
}

// The emulator needs two presses per enrolment, so two good presses are queued before the start.
TEST_F(SerialMOCModuleTest, EnrolsListsVerifiesAndDeletesAFinger) {
    giveFeature(transport, true);
    pressFinger(*module, "thumb", 2);
    _COSAPI_EnrollFPMessage m = enrollMessage(4);
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    Record done = Record::data({9});
    uint32_t rc = COSAPI_DEV_WAITING;
    // Polls until the enrolment finishes, at most ten times. The record passed in as data comes
    // back as an index record holding 4.
    for (int polls = 0; polls < 10 && rc != COSAPI_OK; ++polls) rc = fp.getEnrollFPState(handle, &context, nullptr, &done.r);
    ASSERT_EQ(COSAPI_OK, rc);
    EXPECT_EQ(FP_DATA_INDEX, done.r.dataType);
    EXPECT_EQ(4u, done.r.index);

    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, fp.getFPList(handle, &context, nullptr, &count));
    EXPECT_EQ(1u, count);

    pressFinger(*module, "thumb");
    const _COSAPI_VerifyFPMessage v = rangeMessage(0, 16);
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, &v));
    Result result;
    rc = COSAPI_DEV_WAITING;
    // Polling continues only while the module is waiting, so any other status leaves the loop and
    // fails the ASSERT below.
    for (int polls = 0; polls < 10 && rc == COSAPI_DEV_WAITING; ++polls)
        rc = fp.getVerifyFPState(handle, &context, nullptr, &result.r, &count);
    ASSERT_EQ(COSAPI_OK, rc);
    EXPECT_EQ(4u, result.r.record.index);
    EXPECT_EQ(bvemu::kMatchScore, result.r.detail);

    const Record four = Record::index(4);
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(handle, &context, &four.r, 1));
    ASSERT_EQ(COSAPI_OK, fp.getFPList(handle, &context, nullptr, &count));
    EXPECT_EQ(0u, count);
    // Every request frame in the whole cycle reached the module well formed.
    EXPECT_EQ(0u, module->peer().badPackets());
}

// ---- image mode 3 ---------------------------------------------------------------------

class SerialChunkedImageTest : public SerialMOCModuleTest {
protected:
    // 0x46 accepted; 0x47 [00 00] answered waiting `waiting` times, then the
    // chunk count; 0x47 [01 i] chunk i.
    void chunkedImage(unsigned waiting, std::vector<Bytes> chunks) {
        module->addCommand(0x46, answering(0x00));
        // The poll counter is shared by all copies of the handler and is fresh for each call of
        // chunkedImage.
        auto polls = std::make_shared<unsigned>(0);
        module->addCommand(0x47, [waiting, chunks, polls](bvemu::CommandContext &, const std::vector<uint8_t> &data) {
            bvemu::ModuleReply reply;
            if (data.size() == 2 && data[0] == 0x00) {
                // The post-increment makes the first `waiting` polls answer kWaiting and the next
                // one return the chunk count. For example, with waiting = 2, polls 0 and 1 wait
                // and the third returns the count.
                if ((*polls)++ < waiting) {
                    reply.status = bvemu::fingerStatus::kWaiting;
                } else {
                    reply.data = {static_cast<uint8_t>(chunks.size())};
                }
            } else if (data.size() == 2 && data[0] == 0x01 && data[1] < chunks.size()) {
                reply.data = chunks[data[1]];
            } else {
                reply.status = bvemu::fingerStatus::kError;
            }
            return reply;
        });
    }
};

// With zero chunks, one status poll returns count 0 and no chunk is requested. The length drops
// from 99 to 0, and one abort (0xF2) closes the read.
TEST_F(SerialChunkedImageTest, NoChunksGiveAnEmptyImageAndOneAbort) {
    chunkedImage(0, {});
    size_t length = 99;
    unsigned char buffer[4];
    ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 3, buffer, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ((std::vector<Bytes>{{0x46}, {0x47, 0x00, 0x00}, {0xF2}}), sent());
}

// Two waiting polls, one count poll and two chunk reads make five 0x47 requests before the abort.
// The chunks join to 3400 + 100 = 3500 bytes, with the boundary at byte 3400.
TEST_F(SerialChunkedImageTest, ChunksAreJoinedAfterTheModuleStopsWaiting) {
    chunkedImage(2, {Bytes(3400, 0x11), Bytes(100, 0x22)});
    std::vector<unsigned char> image(4000);
    size_t length = image.size();
    std::set<uint64_t> timeouts;
    timeouts = readTimeoutsOf([&] { ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 3, image.data(), &length)); });
    ASSERT_EQ(3500u, length);
    EXPECT_EQ(0x11, image[3399]);
    EXPECT_EQ(0x22, image[3400]);
    EXPECT_EQ((std::vector<int>{0x46, 0x47, 0x47, 0x47, 0x47, 0x47, 0xF2}), sentCommands());
    // The read on the caller's time-out, the closing abort on its own.
    EXPECT_EQ((std::set<uint64_t>{kCallerMs, 1000}), timeouts);
}

// A 3400-byte chunk is accepted above, but 3401 bytes gives COSAPI_IN_DATA_INVALID. The abort is
// still sent.
TEST_F(SerialChunkedImageTest, AnOverlongChunkOrAModuleThatWaitsForEverEndsTheRead) {
    chunkedImage(0, {Bytes(3401, 0x33)});
    size_t length = 0;
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fp.getSensorImage(handle, &context, 3, nullptr, &length));
    EXPECT_EQ(0xF2, sentCommands().back());

    // The poll is bounded.
    cosapi::tarsk::setImagePollLimit(5);
    chunkedImage(1000, {});
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, fp.getSensorImage(handle, &context, 3, nullptr, &length));
    EXPECT_EQ((std::vector<int>{0x46, 0x47, 0x47, 0x47, 0x47, 0x47, 0xF2}), sentCommands());
}

}  // namespace
