// The Tarsk module's fingerprint API over the emulated Tarsk edition.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/FPAPI_TarskModule.h"
#include "COSAPI/api/fingerprint/TarskModuleSettings.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "emulator/misc/TarskFingerModule.h"
#include "emulator/misc/TarskMassStorage.h"
#include "emulator/module/FingerCommands.h"
#include "support/Wait.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Emulated module settings: 16 slots, two presses per enrolment and no record table.
bvemu::ModuleConfig tarskConfig() {
    bvemu::ModuleConfig config;
    config.name = "tarsk";
    config.capacity = 16;
    config.enrollPresses = 2;
    config.recordTable = false;
    return config;
}

// Builds a handler that ignores the command and always replies with the given status and data
// bytes.
bvemu::CommandHandler answering(uint8_t status, Bytes data = {}) {
    return [status, data](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.status = status;
        reply.data = data;
        return reply;
    };
}

// Members are built in declaration order: the emulated module, the mass storage wrapping its
// handler, the device type registration and attach, then the connection, whose teardown detaches
// the device. Tests reach the module through handle and context.
class TarskModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, registered);
        ASSERT_NE(nullptr, attached.handle());
        handle = attached.handle();
    }
    void TearDown() override { cosapi::tarsk::resetSettings(); }

    // The commands the module received since the last call.
    std::vector<Bytes> sent() {
        // Payloads returned by an earlier call are skipped by position m_seen, so each call yields
        // only commands sent since.
        const std::vector<Bytes> all = module.payloads();
        std::vector<Bytes> fresh(all.begin() + static_cast<std::ptrdiff_t>(m_seen), all.end());
        m_seen = all.size();
        return fresh;
    }
    // Counts the new commands whose first byte is command; like sent(), it consumes them.
    size_t sends(uint8_t command) {
        size_t n = 0;
        for (const Bytes &p : sent())
            if (!p.empty() && p[0] == command) ++n;
        return n;
    }

    bvemu::TarskFingerModule module{tarskConfig()};
    bvemu::TarskMassStorage storage{module.handler()};
    // Registered and attached before the connection below.
    uint32_t registered = [this] {
        // The result is kept for SetUp to check, since a member initialiser cannot fail the test
        // itself.
        const uint32_t rc = bvemu::registerTarskDeviceType();
        bvemu::attachTarsk("tarsk-fp", &storage);
        return rc;
    }();
    tarsktest::Attached attached{bvemu::kTarskDeviceType, "tarsk-fp",
                                 [] { bvemu::detachTarsk("tarsk-fp"); }};
    void *handle = nullptr;
    _cosDeviceContext context = tarsktest::contextWithMode(0);
    BaseAPIEx_TarskModule transport;
    FPAPI_TarskModule fp{&transport};

private:
    size_t m_seen = 0;
};

// With two corrupted status replies the poll goes out three times, and the third answer gives
// index 7 and detail 1. Eleven corruptions end the verify poll after eleven sends with
// COMMAND_CRC_ERROR. The enrolment poll also stops at eleven when twelve are corrupted.
TEST_F(TarskModuleTest, StatusPollsAreSentAgainOnTheCRCErrorStatus) {
    module.addCommand(0xF1, answering(0x00, {0x00, 0x07, 0x00, 0x01}));
    module.corruptStatus(2);
    size_t count = 0;
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof result);
    COSAPI_InitFPRecord(&result.record);
    ASSERT_EQ(COSAPI_OK, fp.getVerifyFPState(handle, &context, nullptr, &result, &count));
    EXPECT_EQ(3u, sends(0xF1));
    EXPECT_EQ(7u, result.record.index);
    EXPECT_EQ(1u, result.detail);
    COSAPI_FreeFPRecord(&result.record);

    module.corruptStatus(11);
    EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, fp.getVerifyFPState(handle, &context, nullptr, nullptr, &count));
    EXPECT_EQ(11u, sends(0xF1));
    module.corruptStatus(12);
    EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, fp.getEnrollFPState(handle, &context, nullptr, nullptr));
    EXPECT_EQ(11u, sends(0xF1));
}

// A start the module rejects must not replace the pending index: the enrolment started for 5 still
// finishes as 5, not 9.
TEST_F(TarskModuleTest, AFailedStartKeepsTheEarlierPendingIndex) {
    module.addCommand(0x31, answering(0x00));
    _COSAPI_EnrollFPMessage m;
    std::memset(&m, 0, sizeof m);
    COSAPI_InitFPRecord_Index(&m.record, 5);
    m.presses = 2;
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    module.addCommand(0x31, answering(bvemu::fingerStatus::kError));
    COSAPI_InitFPRecord_Index(&m.record, 9);
    EXPECT_NE(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    module.addCommand(0xF1, answering(0x00));
    _COSAPI_FPRecord done;
    COSAPI_InitFPRecord(&done);
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(handle, &context, nullptr, &done));
    EXPECT_EQ(5u, done.index);
    COSAPI_FreeFPRecord(&done);
}

// A candidate list goes out as one command byte followed by each index, with no feature record on
// the transport; calibration is refused before anything is sent.
TEST_F(TarskModuleTest, ACandidateListNeedsNoFeatureRecordAndThereIsNoCalibration) {
    module.addCommand(0x33, answering(0x00));
    _COSAPI_FPRecord list[2];
    COSAPI_InitFPRecord_Index(&list[0], 2);
    COSAPI_InitFPRecord_Index(&list[1], 7);
    _COSAPI_VerifyFPMessage m;
    std::memset(&m, 0, sizeof m);
    m.kind = VERIFY_MSG_LIST;
    m.candidates.list = list;
    m.candidates.count = 2;
    ASSERT_EQ(nullptr, transport.feature());
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, &m));
    EXPECT_EQ((std::vector<Bytes>{{0x33, 0x02, 0x07}}), sent());
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.calibrateFP(handle, &context));
    EXPECT_TRUE(sent().empty());
}

// One image-read scenario: the waiting polls before data is ready, the sizes of the chunks served,
// and the expected result and total length.
struct ChunkCase {
    const char *what;
    unsigned waiting;
    std::vector<size_t> chunkSizes;
    uint32_t rc;
    size_t length;
};

// Mode 3 sends a start command, then polls until data is ready, which takes waiting + 1 polls. It
// fetches each chunk by number and ends with an abort command in every case, even a failing one.
// The chunks are joined in order in the caller's buffer.
TEST_F(TarskModuleTest, ImageModeThreeReadsChunksAndAlwaysAborts) {
    module.addCommand(0xF2, answering(0x00));
    const ChunkCase cases[] = {
        {"two chunks after two waiting polls", 2, {3400, 100}, COSAPI_OK, 3500},
        {"no chunk", 0, {}, COSAPI_OK, 0},
        {"a chunk over 3400 bytes", 0, {3401}, COSAPI_IN_DATA_INVALID, 0},
    };
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> chunks;
        Bytes whole;
        for (size_t i = 0; i < c.chunkSizes.size(); ++i) {
            chunks.push_back(Bytes(c.chunkSizes[i], static_cast<uint8_t>(0x10 + i)));
            whole.insert(whole.end(), chunks.back().begin(), chunks.back().end());
        }
        module.setChunkedImage(c.waiting, chunks);
        std::vector<uint8_t> buffer(4000, 0xEE);
        size_t length = buffer.size();
        EXPECT_EQ(c.rc, fp.getSensorImage(handle, &context, 3, buffer.data(), &length));
        std::vector<Bytes> expected = {{0x46}};
        // Each waiting poll and the final ready poll is 0x47 0x00 0x00, and chunk i is fetched
        // with 0x47 0x01 i.
        for (unsigned i = 0; i <= c.waiting; ++i) expected.push_back({0x47, 0x00, 0x00});
        for (size_t i = 0; i < c.chunkSizes.size(); ++i) expected.push_back({0x47, 0x01, static_cast<uint8_t>(i)});
        expected.push_back({0xF2});
        EXPECT_EQ(expected, sent());
        if (c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(whole, Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    // Only the length, then too small a buffer.
    module.setChunkedImage(0, {Bytes(10, 1)});
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 3, nullptr, &length));
    EXPECT_EQ(10u, length);
    uint8_t small[9];
    length = sizeof small;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getSensorImage(handle, &context, 3, small, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.getSensorImage(handle, &context, 4, nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getSensorImage(handle, &context, 3, nullptr, nullptr));
}

// With a poll limit of 5 and an image that never becomes ready, the read gives up with DEV_TIMEOUT
// after exactly five polls.
TEST_F(TarskModuleTest, TheImagePollIsBoundedAndStopsOnAbort) {
    module.addCommand(0xF2, answering(0x00));
    module.setChunkedImage(1000000, {Bytes(4, 1)});
    cosapi::tarsk::setImagePollLimit(5);
    size_t length = 0;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, fp.getSensorImage(handle, &context, 3, nullptr, &length));
    EXPECT_EQ(5u, [&] {
        size_t polls = 0;
        for (const Bytes &p : sent())
            if (p == Bytes{0x47, 0x00, 0x00}) ++polls;
        return polls;
    }());

    // An abort from another thread ends the poll; the read's own abort goes out.
    cosapi::tarsk::setImagePollLimit(100000000);
    // earlier marks the payload count before the read, so the wait below sees the start command
    // and at least two polls.
    const size_t earlier = module.payloads().size();
    std::atomic<bool> done{false};
    uint32_t rc = 0;
    std::thread reader([&] {
        size_t n = 0;
        rc = fp.getSensorImage(handle, &context, 3, nullptr, &n);
        done = true;
    });
    // Wait until the poll runs, then abort (the abort also ends a read that never polled).
    const auto polling = bvtest::eventually([&] { return module.payloads().size() >= earlier + 3; },
                                            "the image read to poll");
    // The read then returns DEV_OP_CANCEL, and exactly one abort payload is sent, as the last
    // command.
    EXPECT_EQ(COSAPI_OK, fp.abortFP(handle, &context));
    reader.join();
    ASSERT_TRUE(polling);
    EXPECT_TRUE(done);
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, rc);
    const std::vector<Bytes> out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Bytes{0xF2}, out.back());
    size_t aborts = 0;
    for (const Bytes &p : out)
        if (p == Bytes{0xF2}) ++aborts;
    EXPECT_EQ(1u, aborts);
}

}  // namespace
