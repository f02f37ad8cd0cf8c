// The HID match-on-chip module's fingerprint API over the emulated HID module.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/module/FingerCommands.h"
#include "tests/COSAPI/api/fingerprint/hid/HidModuleFixture.h"

namespace {

using namespace hidmodule;

_COSAPI_EnrollFPMessage enrollMessage(uint64_t index, uint64_t presses, uint8_t o1, uint8_t o2, uint8_t o3) {
    // Zero-fills the message, then sets an index record, the press count and three options.
    _COSAPI_EnrollFPMessage m;
    std::memset(&m, 0, sizeof m);
    COSAPI_InitFPRecord_Index(&m.record, index);
    m.presses = presses;
    m.option1 = o1;
    m.option2 = o2;
    m.option3 = o3;
    return m;
}

_COSAPI_VerifyFPMessage listMessage(const _COSAPI_FPRecord *list, size_t count) {
    // The message only points at `list`, so the array must outlive the verifyFP call.
    _COSAPI_VerifyFPMessage m;
    std::memset(&m, 0, sizeof m);
    m.kind = VERIFY_MSG_LIST;
    m.candidates.list = list;
    m.candidates.count = count;
    return m;
}

class HIDMOCFPModuleTest : public HidModuleTest {
protected:
    BaseAPIEx_HIDKey transport;
    FPAPI_HIDMOCFPModule fp{&transport};
};

TEST_F(HIDMOCFPModuleTest, EnrolmentStartsAndTheAcceptedIndexIsReported) {
    // 0xF1 is the module's poll command and 0x31 the enrol start; both answer status 0.
    module.addCommand(0xF1, answering(0x00));
    module.addCommand(0x31, answering(0x00));
    _COSAPI_EnrollFPMessage m = enrollMessage(0x0123, 3, 1, 0, 1);
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    // The index goes out in two bytes, high byte first (01 23), then presses 03. Options (1, 0, 1)
    // end the payload as 00 05.
    EXPECT_EQ((std::vector<Bytes>{{0x31, 0x01, 0x23, 0x03, 0x00, 0x05}}), sent());

    // A start the module refuses leaves the accepted one pending.
    module.addCommand(0x31, answering(bvemu::fingerStatus::kError));
    m = enrollMessage(9, 2, 0, 0, 0);
    EXPECT_NE(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    // The refused start keeps the earlier accepted index, 0x0123, pending.
    EXPECT_EQ(0x0123u, fp.pendingEnrollIndex());
    Record done = Record::data({1, 2, 3});
    // The poll succeeds and turns the data record into an index record holding that pending index.
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(handle, &context, nullptr, &done.r));
    EXPECT_EQ(FP_DATA_INDEX, done.r.dataType);
    EXPECT_EQ(0x0123u, done.r.index);

    // An index that does not fit its two bytes is refused, never cut.
    sent();
    // 0x10005 exceeds 0xFFFF, so it is refused rather than cut to 0x0005.
    m = enrollMessage(0x10005, 2, 0, 0, 0);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.enrollFP(handle, &context, &m));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.enrollFP(handle, &context, nullptr));
    // Neither refused call sent a command.
    EXPECT_TRUE(sent().empty());
}

TEST_F(HIDMOCFPModuleTest, AnIntermediateEnrolmentStatusLeavesTheRecordAlone) {
    module.addCommand(0xF1, answering(bvemu::fingerStatus::kGoodFinger));
    Record record = Record::data({7});
    // An intermediate status is returned as its own code, and the record is not touched.
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, fp.getEnrollFPState(handle, &context, nullptr, &record.r));
    EXPECT_EQ(FP_DATA_DATA, record.r.dataType);
}

// One verify-by-list case: whether the feature is on, the candidate indices, whether the list
// pointer is null, the expected code and the expected payload.
struct ListCase {
    const char *what;
    bool feature;
    std::vector<uint64_t> candidates;
    bool nullList;
    uint32_t rc;
    Bytes payload;  // empty: nothing sent
};

TEST_F(HIDMOCFPModuleTest, VerificationByCandidateList) {
    // 0x33 is verify-by-list. Each candidate is one byte after the command: {2, 7} becomes 33 02
    // 07.
    module.addCommand(0x33, answering(0x00));
    const ListCase cases[] = {
        {"two candidates", true, {2, 7}, false, COSAPI_OK, {0x33, 0x02, 0x07}},
        {"no candidates", true, {}, false, COSAPI_OK, {0x33}},
        {"a candidate above one byte", true, {2, 0x105, 7}, false, COSAPI_ARGUMENTBAD, {}},
        {"no list", true, {}, true, COSAPI_ARGUMENTBAD, {}},
        {"no verify-by-list feature, before the list", false, {}, true, COSAPI_NOT_SUPPORTED, {}},
        {"no verify-by-list feature", false, {2}, false, COSAPI_NOT_SUPPORTED, {}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Turns the verify-by-list feature on or off for this case.
        giveFeature(transport, c.feature);
        // One spare record, so that an empty list still has an address.
        std::vector<_COSAPI_FPRecord> list(c.candidates.size() + 1);
        for (size_t k = 0; k < list.size(); ++k)
            COSAPI_InitFPRecord_Index(&list[k], k < c.candidates.size() ? c.candidates[k] : 0);
        // `nullList` passes a null pointer with the candidates' count.
        const _COSAPI_VerifyFPMessage m = listMessage(c.nullList ? nullptr : list.data(), c.candidates.size());
        EXPECT_EQ(c.rc, fp.verifyFP(handle, &context, &m));
        const std::vector<Bytes> out = sent();
        if (c.payload.empty())
            EXPECT_TRUE(out.empty());
        else
            EXPECT_EQ(std::vector<Bytes>{c.payload}, out);
    }
    // A data record among the candidates: nothing is sent.
    giveFeature(transport, true);
    Record data = Record::data({1});
    _COSAPI_FPRecord mixed[2];
    COSAPI_InitFPRecord_Index(&mixed[0], 2);
    mixed[1] = data.r;
    const _COSAPI_VerifyFPMessage m = listMessage(mixed, 2);
    // One index and one data record: the whole list is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.verifyFP(handle, &context, &m));
    EXPECT_TRUE(sent().empty());
}

TEST_F(HIDMOCFPModuleTest, VerificationByRange) {
    module.addCommand(0x32, answering(0x00));
    _COSAPI_VerifyFPMessage m;
    std::memset(&m, 0, sizeof m);
    m.kind = VERIFY_MSG_SINGLE;
    COSAPI_InitFPRecord_Index(&m.record, 0x0102);
    m.rangeCount = 3;
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, &m));
    // The index goes out as 01 02 and the range count as 00 03, both high byte first.
    EXPECT_EQ((std::vector<Bytes>{{0x32, 0x01, 0x02, 0x00, 0x03}}), sent());
    // 3 is neither list nor single kind, so it is refused and nothing is sent.
    m.kind = 3;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.verifyFP(handle, &context, &m));
    EXPECT_TRUE(sent().empty());
}

struct PollCase {
    const char *what;
    uint8_t status;
    Bytes data;
    uint32_t rc;
    uint64_t index;
    uint32_t detail;
};

TEST_F(HIDMOCFPModuleTest, VerificationPollAnswers) {
    // A match reply's four bytes are the index (00 07 → 7) and the detail (00 01 → 1), each high
    // byte first. Three bytes are invalid.
    const PollCase cases[] = {
        {"a match", 0x00, {0x00, 0x07, 0x00, 0x01}, COSAPI_OK, 7, 1},
        {"three bytes", 0x00, {0x00, 0x07, 0x00}, COSAPI_RECEIVE_DATA_INVALID, 0, 0},
        {"waiting", bvemu::fingerStatus::kWaiting, {}, COSAPI_DEV_WAITING, 0, 0},
    };
    for (const PollCase &c : cases) {
        SCOPED_TRACE(c.what);
        module.addCommand(0xF1, answering(c.status, c.data));
        _COSAPI_VerifyFPResult result;
        std::memset(&result, 0, sizeof result);
        COSAPI_InitFPRecord(&result.record);
        size_t count = 0;
        // `count` becomes 1 only on success and is 0 otherwise.
        EXPECT_EQ(c.rc, fp.getVerifyFPState(handle, &context, nullptr, &result, &count));
        if (c.rc == COSAPI_OK) {
            EXPECT_EQ(1u, count);
            EXPECT_EQ(FP_DATA_INDEX, result.record.dataType);
            EXPECT_EQ(c.index, result.record.index);
            EXPECT_EQ(c.detail, result.detail);
        } else {
            EXPECT_EQ(0u, count);
        }
        COSAPI_FreeFPRecord(&result.record);
    }
    // Without a result only the count is set.
    module.addCommand(0xF1, answering(0x00, {0x00, 0x07, 0x00, 0x01}));
    size_t count = 0;
    // With no result struct, the count is still set to 1.
    EXPECT_EQ(COSAPI_OK, fp.getVerifyFPState(handle, &context, nullptr, nullptr, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getVerifyFPState(handle, &context, nullptr, nullptr, nullptr));
}

TEST_F(HIDMOCFPModuleTest, TheIndexTableIsThirtyTwoBytes) {
    // A bitmap with bits read low first in each byte: 0x05 in byte 0 sets indices 0 and 2, and
    // 0x80 in byte 1 sets 8 + 7 = 15.
    Bytes table(32, 0x00);
    table[0] = 0x05;
    table[1] = 0x80;
    Bytes longer = table;
    longer.push_back(0xFF);  // behind the table: not read
    // The 33rd byte must be ignored; the count stays 3.
    module.addCommand(0x1F, answering(0x00, longer));
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, fp.readIndexTable(handle, &context, nullptr, &count));
    EXPECT_EQ(3u, count);
    std::vector<_COSAPI_FPRecord> records(3);
    for (auto &r : records) COSAPI_InitFPRecord(&r);
    // getFPList yields the same three indices in ascending order.
    ASSERT_EQ(COSAPI_OK, fp.getFPList(handle, &context, records.data(), &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(0u, records[0].index);
    EXPECT_EQ(2u, records[1].index);
    EXPECT_EQ(15u, records[2].index);
    // Too small an array: the needed count, the array untouched.
    std::vector<_COSAPI_FPRecord> small(2);
    for (auto &r : small) COSAPI_InitFPRecord(&r);
    count = 2;
    // The return code here is 0xFFFFFFFF, not COSAPI_BUFFER_TOO_SMALL. The needed count is still
    // written and the array stays empty.
    EXPECT_EQ(0xFFFFFFFFu, fp.readIndexTable(handle, &context, small.data(), &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(FP_DATA_NONE, small[0].dataType);
    // A short table.
    module.addCommand(0x1F, answering(0x00, Bytes(31, 0xFF)));
    // 31 bytes are one short of the table.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp.readIndexTable(handle, &context, nullptr, &count));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.readIndexTable(handle, &context, nullptr, nullptr));
    // With a null count, getFPList answers COSAPI_BASEAPI_INVALID, while readIndexTable answers
    // COSAPI_ARGUMENTBAD.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.getFPList(handle, &context, nullptr, nullptr));
    for (auto &r : records) COSAPI_FreeFPRecord(&r);
}

TEST_F(HIDMOCFPModuleTest, DeletionImagesAndTheInterfaceDefaults) {
    module.addCommand(0x0C, answering(0x00));
    module.addCommand(0x0D, answering(0x00));
    std::vector<_COSAPI_FPRecord> list = indexList({3, 0x0104});
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(handle, &context, list.data(), list.size()));
    // Each deletion is 0x0C, the two-byte index, then 00 01: index 3 gives 00 03 and 0x0104 gives
    // 01 04.
    EXPECT_EQ((std::vector<Bytes>{{0x0C, 0x00, 0x03, 0x00, 0x01}, {0x0C, 0x01, 0x04, 0x00, 0x01}}), sent());
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(handle, &context, nullptr, 0));
    // A null list with count 0 sends the single byte 0x0D.
    EXPECT_EQ((std::vector<Bytes>{{0x0D}}), sent());

    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 1, nullptr, &length));
    // Kind 1 measures to the emulator's kind-1 image size. Kind 3 is not supported.
    EXPECT_EQ(bvemu::fingerImage(1).size(), length);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.getSensorImage(handle, &context, 3, nullptr, &length));
    sent();

    // No BIOS list and no comparison on the module.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.getFPListBios(handle, &context, nullptr, &length));
    Record a = Record::index(3), b = Record::index(4);
    // Comparing two records fails here without any command to the module.
    EXPECT_NE(COSAPI_OK, fp.isFPRecordsEqual(handle, &context, &a.r, &b.r));
    EXPECT_TRUE(sent().empty());

    // Built with no transport, every call answers COSAPI_BASEAPI_INVALID.
    FPAPI_HIDMOCFPModule none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.abortFP(handle, &context));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.readIndexTable(handle, &context, nullptr, &length));
}

// The report parameter's time-outs count while the caller's context gives none.
TEST_F(HIDMOCFPModuleTest, TimeOutsOfTheCommands) {
    // A context with no valid time-out, so each command's own read time-out is used.
    _cosDeviceContext untimed = hidtest::timedContext(0);
    untimed.timeoutValid = 0;
    module.addCommand(0xF1, answering(bvemu::fingerStatus::kWaiting));
    module.addCommand(0xF2, answering(0x00));
    struct {
        const char *what;
        std::function<uint32_t()> call;
        uint64_t timeout;
    } cases[] = {
        {"verification poll", [&] { size_t n = 0; return fp.getVerifyFPState(handle, &untimed, nullptr, nullptr, &n); },
         900},
        {"abort", [&] { return fp.abortFP(handle, &untimed); }, 1000},
        {"enrolment poll: the transport's read deadline",
         [&] { return fp.getEnrollFPState(handle, &untimed, nullptr, nullptr); },
         cosapi::transport::hidReadTimeoutMs()},
        {"image", [&] { size_t n = 0; return fp.getSensorImage(handle, &untimed, 0, nullptr, &n); }, 60000},
    };
    // For each call, the first read time-out recorded after it is checked: 900 ms for the
    // verification poll, 1000 ms for abort, the transport's read time-out for the enrolment poll
    // and 60000 ms for the image.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = device.readTimeouts().size();
        c.call();
        const std::vector<uint64_t> timeouts = device.readTimeouts();
        ASSERT_LT(before, timeouts.size());
        EXPECT_EQ(c.timeout, timeouts[before]);
    }
    // The calls left the caller's context unchanged.
    EXPECT_EQ(0u, untimed.timeoutValid);
}

TEST_F(HIDMOCFPModuleTest, ASilentModuleEndsTheEnrolmentPollAtTheTransportDeadline) {
    // The poll command gets no reply at all.
    module.addCommand(0xF1, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.send = false;
        return reply;
    });
    _cosDeviceContext untimed = hidtest::timedContext(0);
    untimed.timeoutValid = 0;
    // With no reply and no context time-out, the enrolment poll ends at the transport's read
    // deadline as COSAPI_DEV_TIMEOUT.
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, fp.getEnrollFPState(handle, &untimed, nullptr, nullptr));
}

// Enrolment and verification against the module's finger script.
TEST_F(HIDMOCFPModuleTest, EnrolsAndVerifiesAFinger) {
    giveFeature(transport, true);
    module.withState([](bvemu::ModuleState &s) {
        // Two good presses, matching the enrolment's press count of 2.
        for (int i = 0; i < 2; ++i) s.fingers.push_back({bvemu::FingerEventKind::GoodPress, "thumb"});
    });
    _COSAPI_EnrollFPMessage m = enrollMessage(4, 2, 0, 0, 0);
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    Record done;
    uint32_t rc = COSAPI_DEV_WAITING;
    // Polls up to ten times until the scripted presses complete the enrolment.
    for (int polls = 0; polls < 10 && rc != COSAPI_OK; ++polls) rc = fp.getEnrollFPState(handle, &context, nullptr, &done.r);
    ASSERT_EQ(COSAPI_OK, rc);
    EXPECT_EQ(4u, done.r.index);

    // One more press, used by the verification.
    module.withState([](bvemu::ModuleState &s) { s.fingers.push_back({bvemu::FingerEventKind::GoodPress, "thumb"}); });
    std::vector<_COSAPI_FPRecord> list = indexList({4});
    const _COSAPI_VerifyFPMessage v = listMessage(list.data(), list.size());
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, &v));
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof result);
    COSAPI_InitFPRecord(&result.record);
    size_t count = 0;
    rc = COSAPI_DEV_WAITING;
    for (int polls = 0; polls < 10 && rc != COSAPI_OK; ++polls)
        rc = fp.getVerifyFPState(handle, &context, nullptr, &result, &count);
    ASSERT_EQ(COSAPI_OK, rc);
    EXPECT_EQ(4u, result.record.index);
    // The detail of a match is the emulator's match score.
    EXPECT_EQ(bvemu::kMatchScore, result.detail);
    COSAPI_FreeFPRecord(&result.record);
    EXPECT_TRUE(device.problems().empty());
}

}  // namespace
