// The u2f key's fingerprint operations against the emulated key.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/api/fingerprint/FPAPI_Key.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/U2fKey.h"
#include "tests/COSAPI/api/fingerprint/hid/HidModuleFixture.h"

namespace {

using hidmodule::Record;
using hidtest::Bytes;

// Built at its final size (GCC's -O2 bounds check misreads a growing insert).
Bytes textApdu(uint8_t ins, uint8_t p1, const char *text) {
    // Builds a 20-byte command: a 7-byte head, then exactly 13 bytes of text with no terminator.
    // Each text used here ("u2f enroll fp", "u2f delete fp", "u2f verify fp") is exactly 13
    // characters. The head's last three bytes, 00 00 0D, carry that length, so a longer text would
    // be cut and a shorter one over-read.
    Bytes b(7 + 13);
    const uint8_t head[] = {0xFE, ins, p1, 0x00, 0x00, 0x00, 0x0D};
    std::memcpy(b.data(), head, sizeof head);
    std::memcpy(b.data() + sizeof head, text, 13);
    return b;
}

// The list request: INS 0x76 with P1 0x80, and three zero length bytes after the 4-byte header.
const Bytes kList = {0xFE, 0x76, 0x80, 0x00, 0x00, 0x00, 0x00};
// The state request asks for one byte back (last byte 01). Dropping those trailing bytes makes the
// key answer 67 00, as the first test shows.
const Bytes kState = {0xFE, 0x75, 0x00, 0x00, 0x00, 0x00, 0x01};
// The abort is a bare 4-byte header. A P2 of 1 is refused.
const Bytes kAbort = {0xFE, 0x10, 0x00, 0x00};

// Fixture: the base SetUp runs first, then the fake HID device's traffic is routed into the
// emulated key. `transport` is declared before `fp` so it is constructed before `fp` is built on
// it.
class U2fKeyTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        device.setHandler(key.handler());
    }
    bvemu::U2fKey key;
    BaseAPIEx_HIDKey transport;
    FPAPI_Key fp{&transport};
};

TEST_F(U2fKeyTest, TheKeyRefusesCommandsWithOtherHeadersOrCases) {
    // Sent raw (through the HID key's pass-through on the same link), as the host never sends them.
    key.setFingers({2});
    Bytes deleteP2 = textApdu(0x73, 0x03, "u2f delete fp");
    // Sets P2 (byte 3) to 1 on an otherwise valid delete command.
    deleteP2[3] = 0x01;
    Bytes enrolWithLe = textApdu(0x71, 0x00, "u2f enroll fp");
    // Appends two bytes after the data, so the enrol command also carries a trailing length field.
    enrolWithLe.insert(enrolWithLe.end(), {0x00, 0x00});
    const std::vector<hidtest::RawAnswer> cases = {
        {"enrol P1", textApdu(0x71, 0x01, "u2f enroll fp"), {0x6A, 0x86}},
        {"enrol with Le", enrolWithLe, {0x67, 0x00}},
        {"delete P2", deleteP2, {0x6A, 0x86}},
        {"state P1", {0xFE, 0x75, 0x01, 0x00, 0x00, 0x00, 0x01}, {0x6A, 0x86}},
        {"state without Le", {0xFE, 0x75, 0x00, 0x00}, {0x67, 0x00}},
        {"list P1 00", {0xFE, 0x76, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"capture with Le", {0xFE, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x67, 0x00}},
        {"image P1 2", {0xFE, 0x78, 0x02, 0x00}, {0x6A, 0x86}},
        {"abort P2", {0xFE, 0x10, 0x00, 0x01}, {0x6A, 0x86}},
    };
    DevAPI_HIDKey raw{&transport};
    // Each raw command must get exactly its listed status word: the P1/P2 variants answer 6A 86
    // and the length variants 67 00.
    hidtest::expectRawAnswers(raw, handle, context, cases);
    // Refused commands change nothing: the finger survives and the refused abort is not counted.
    EXPECT_EQ(1u, key.fingers().size());
    EXPECT_EQ(0u, key.aborts());
}

TEST_F(U2fKeyTest, AnEnrolmentReportsTheFingerTheKeyAdded) {
    // With fingers {0, 2} stored, the emulated key adds finger 1 on enrolment.
    key.setFingers({0, 2});
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, nullptr));
    // The list is read before the enrol command is sent. That snapshot is what the finished state
    // is later compared against.
    EXPECT_EQ((std::vector<Bytes>{kList, textApdu(0x71, 0, "u2f enroll fp")}), key.fresh());
    Record record;
    // The first poll reports waiting and leaves the record with no data.
    EXPECT_EQ(COSAPI_DEV_WAITING, fp.getEnrollFPState(handle, &context, nullptr, &record.r));
    EXPECT_EQ(FP_DATA_NONE, record.r.dataType);
    // The second poll finishes. The list is read again (the third request below), and the one
    // index that is new against {0, 2} is reported: 1.
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(handle, &context, nullptr, &record.r));
    EXPECT_EQ(FP_DATA_INDEX, record.r.dataType);
    EXPECT_EQ(1u, record.r.index);
    EXPECT_EQ((std::vector<Bytes>{kState, kState, kList}), key.fresh());

    // A completed enrolment whose list equals the snapshot leaves the record as it was.
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, nullptr));
    // A finished state (F1) is scripted while the key adds no finger, so the second list equals
    // the snapshot.
    key.script({0xFE, 0x75}, {0xF1, 0x90, 0x00});
    Record kept = Record::data({7, 7});
    EXPECT_EQ(COSAPI_OK, fp.getEnrollFPState(handle, &context, nullptr, &kept.r));
    EXPECT_EQ(FP_DATA_DATA, kept.r.dataType);

    // Two new fingers: the first is written, and the record was too small for both.
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, nullptr));
    // Snapshot {0, 1, 2} was taken by the enrollFP above. The list scripted next answers {0, 1, 2,
    // 5, 6}, one byte per index, so 5 and 6 are new.
    key.script({0xFE, 0x75}, {0xF1, 0x90, 0x00});
    key.script({0xFE, 0x76}, {0x00, 0x01, 0x02, 0x05, 0x06, 0x90, 0x00});
    // Only one record is given, so the first new index, 5, is written and the call reports the
    // room as too small.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getEnrollFPState(handle, &context, nullptr, &record.r));
    EXPECT_EQ(5u, record.r.index);
    // The fake device saw no malformed traffic during the whole exchange.
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(U2fKeyTest, AFailingListStopsTheEnrolmentBeforeItStarts) {
    // A failing list reply (6A 82) must stop enrollFP.
    key.script({0xFE, 0x76}, {0x6A, 0x82});
    EXPECT_NE(COSAPI_OK, fp.enrollFP(handle, &context, nullptr));
    // Only the list went out; the enrol command was never sent.
    EXPECT_EQ((std::vector<Bytes>{kList}), key.fresh());
    // An empty state reply is invalid.
    key.script({0xFE, 0x75}, {0x90, 0x00});
    Record record;
    // A reply with a status word but no state byte is rejected rather than read as a state.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp.getEnrollFPState(handle, &context, nullptr, &record.r));
}

TEST_F(U2fKeyTest, ListsAndVerification) {
    key.setFingers({1, 3, 9});
    size_t count = 0;
    // With no array, only the count is filled: 3 for fingers {1, 3, 9}.
    EXPECT_EQ(COSAPI_OK, fp.getFPList(handle, &context, nullptr, &count));
    EXPECT_EQ(3u, count);
    Record list[3];
    count = 0;
    // A count of 0 is too small for three fingers. The call writes the needed count, 3, back into
    // `count`.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getFPList(handle, &context, &list[0].r, &count));
    EXPECT_EQ(3u, count);
    const unsigned char bytes[] = {1, 2, 3};
    // Gives one entry a data record beforehand, so the next call must overwrite it as an index
    // record.
    COSAPI_InitFPRecord_Data(&list[1].r, bytes, sizeof bytes);  // replaced, its bytes freed
    // The indices arrive in stored order: 1, 3, 9.
    ASSERT_EQ(COSAPI_OK, fp.getFPList(handle, &context, &list[0].r, &count));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(FP_DATA_INDEX, list[i].r.dataType);
    EXPECT_EQ(1u, list[0].r.index);
    EXPECT_EQ(9u, list[2].r.index);
    // A missing count is an argument error even when no array is given.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getFPList(handle, &context, nullptr, nullptr));

    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, nullptr));
    EXPECT_EQ(textApdu(0x72, 0, "u2f verify fp"), key.requests().back());
    // The count is preset to 5 to show the call overwrites it: this key reports no matched
    // records, so it becomes 0.
    count = 5;
    EXPECT_EQ(COSAPI_OK, fp.getVerifyFPState(handle, &context, nullptr, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getVerifyFPState(handle, &context, nullptr, nullptr, nullptr));
    // This key has no calibration command.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.calibrateFP(handle, &context));
}

// The key's fingerprint commands are also ended by a finished fingerprint
// state (6F D1, 6F E1, 6F F1) in place of 90 00.
TEST_F(U2fKeyTest, AFinishedStateEndsAFingerprintCommand) {
    // Each entry pairs a command's CLA and INS with the API call that sends it.
    const std::vector<std::pair<Bytes, std::function<uint32_t()>>> commands = {
        {{0xFE, 0x72}, [&] { return fp.verifyFP(handle, &context, nullptr); }},
        {{0xFE, 0x73}, [&] { return fp.deleteFP(handle, &context, nullptr, 0); }},
        {{0xFE, 0x10}, [&] { return fp.abortFP(handle, &context); }},
    };
    // Three finished states times three commands make nine runs. Each must end in COSAPI_OK.
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << int(k.first[1]));
            // The scripted reply ends in the finished state instead of 90 00.
            key.script(k.first, bvemu::withSw({}, status));
            EXPECT_EQ(COSAPI_OK, k.second());
            const Bytes last = key.requests().back();
            // The last request begins with the scripted prefix, so the success came from that
            // command's own reply.
            EXPECT_EQ(k.first, Bytes(last.begin(), last.begin() + 2));
        }
    }
}

TEST_F(U2fKeyTest, DeletionSendsOneCommandPerFingerWithTheText) {
    // Deletion encodes each index as P1 = index + 1. Index 1 goes out as P1 2 and index 4 as P1 5;
    // P1 0 (below) deletes every finger.
    key.setFingers({1, 4, 6});
    std::vector<_COSAPI_FPRecord> two = hidmodule::indexList({1, 4});
    // Clears the request log so the next check sees only the deletes.
    key.fresh();
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(handle, &context, two.data(), two.size()));
    EXPECT_EQ((std::vector<Bytes>{textApdu(0x73, 2, "u2f delete fp"), textApdu(0x73, 5, "u2f delete fp")}),
              key.fresh());
    EXPECT_EQ((std::set<uint8_t>{6}), key.fingers());

    // Refused before anything is sent.
    Record data = Record::data({1});
    std::vector<_COSAPI_FPRecord> mixed = hidmodule::indexList({6});
    // Mixes a data record in after a valid index.
    mixed.push_back(data.r);
    struct Case {
        const char *what;
        std::vector<_COSAPI_FPRecord> records;
        size_t count;
        uint32_t rc;
    } cases[] = {
        {"a data record", mixed, 2, COSAPI_ARGUMENTBAD},
        {"index 255", hidmodule::indexList({6, 255}), 2, COSAPI_ARGUMENTBAD},
        {"no records", hidmodule::indexList({6}), 0, COSAPI_CMD_TYPE_INVALID},
    };
    // The list is non-null with a count of 0. That is a different error from a null list with 0,
    // which deletes all fingers below.
    for (const Case &c : cases) EXPECT_EQ(c.rc, fp.deleteFP(handle, &context, c.records.data(), c.count)) << c.what;
    // No case reached the key.
    EXPECT_TRUE(key.fresh().empty());
    // A failure stops the list.
    std::vector<_COSAPI_FPRecord> missing = hidmodule::indexList({3, 6});
    // Index 3 is not stored. The first delete fails, and 6 is never attempted.
    EXPECT_NE(COSAPI_OK, fp.deleteFP(handle, &context, missing.data(), missing.size()));
    // Only the one failing command was sent.
    EXPECT_EQ(1u, key.fresh().size());
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(handle, &context, nullptr, 0));
    EXPECT_EQ(textApdu(0x73, 0, "u2f delete fp"), key.requests().back());
    EXPECT_TRUE(key.fingers().empty());
}

TEST_F(U2fKeyTest, TheImageComesInBlocksAndTheCaptureIsAlwaysAborted) {
    // A 3500-byte image, more than one block long.
    key.image = hidtest::counting(3500, 3);
    size_t length = 0;
    // Kind 3 with no buffer only measures the image.
    ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 3, nullptr, &length));
    EXPECT_EQ(3500u, length);
    std::vector<unsigned char> image(4000);
    length = image.size();
    // The buffer has 4000 bytes of room, but the length comes back as the image's 3500.
    ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 3, image.data(), &length));
    ASSERT_EQ(3500u, length);
    EXPECT_EQ(key.image, Bytes(image.begin(), image.begin() + 3500));
    const std::vector<Bytes> sent = key.fresh();
    // Six requests from the end is the capture, which carries no length field.
    EXPECT_EQ((Bytes{0xFE, 0x77, 0x00, 0x00}), sent[sent.size() - 6]);
    EXPECT_EQ((Bytes{0xFE, 0x78, 0x01, 0x01}), sent[sent.size() - 2]);
    // The last block request has P1 1 and P2 1. The abort follows it.
    EXPECT_EQ(kAbort, sent.back());
    // Two image calls, two aborts: even the measuring call sent one.
    EXPECT_EQ(2u, key.aborts());

    length = 3499;
    // One byte short. This key leaves the caller's 3499 in place instead of reporting 3500.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getSensorImage(handle, &context, 3, image.data(), &length));
    EXPECT_EQ(3499u, length);

    struct Case {
        const char *what;
        unsigned char kind;
        Bytes prefix, answer;
        uint32_t rc;
    } cases[] = {
        {"kind 1", 1, {}, {}, COSAPI_NOT_SUPPORTED},
        {"a one-byte ready reply", 3, {0xFE, 0x78, 0x00}, {0xF1, 0x90, 0x00}, COSAPI_IN_DATA_INVALID},
        {"an empty state reply", 3, {0xFE, 0x78, 0x00}, {0x90, 0x00}, COSAPI_RECEIVE_DATA_INVALID},
        {"a failing state", 3, {0xFE, 0x78, 0x00}, {0xF2, 0x90, 0x00}, COSAPI_DEV_FP_COMMON_ERROR},
        {"a block of 3401 bytes", 3, {0xFE, 0x78, 0x01, 0x00}, hidtest::concat({Bytes(3401, 1), {0x90, 0x00}}),
         COSAPI_IN_DATA_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Kind 1 needs no script; the case checks it is refused.
        if (!c.prefix.empty()) key.script(c.prefix, c.answer);
        // Every case, including the refused kind 1, must send exactly one abort as its last
        // request.
        const unsigned before = key.aborts();
        length = image.size();
        EXPECT_EQ(c.rc, fp.getSensorImage(handle, &context, c.kind, image.data(), &length));
        EXPECT_EQ(before + 1, key.aborts());
        EXPECT_EQ(kAbort, key.requests().back());
    }
    // A null length is refused, and the abort still goes out.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getSensorImage(handle, &context, 3, image.data(), nullptr));
    EXPECT_EQ(kAbort, key.requests().back());
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(U2fKeyTest, TheImagePollEndsAtItsDeadline) {
    // The key will keep answering "waiting" far longer than any deadline, each wait lasting 400
    // ms.
    key.image = hidtest::counting(100);
    key.imageWaits = 1000000;
    key.waitDelayMs = 400;
    key.fresh();
    size_t length = 100;
    std::vector<unsigned char> image(length);
    const uint64_t start = clock.now();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, fp.getSensorImage(handle, &context, 3, image.data(), &length));
    // The call runs for at least kImagePollTimeoutMs before giving up.
    EXPECT_GE(clock.now() - start, FPAPI_Key::kImagePollTimeoutMs);
    // A 400 ms wait per poll: about 75 polls, not a million.
    EXPECT_LT(key.fresh().size(), 100u);
    // The timed-out capture is still aborted once.
    EXPECT_EQ(1u, key.aborts());
}

}  // namespace
