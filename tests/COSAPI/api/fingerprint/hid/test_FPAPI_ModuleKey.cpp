// The module key's fingerprint operations against the emulated module key.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_ModuleKey.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/ModuleKey.h"
#include "tests/COSAPI/api/fingerprint/hid/HidModuleFixture.h"

namespace {

using hidmodule::Record;
using hidtest::Bytes;

// Builds a 7-byte header with no data. The last byte, `le`, is the length asked for.
Bytes ext(uint8_t ins, uint8_t p1, uint8_t le) { return {0xFE, ins, p1, 0x00, 0x00, 0x00, le}; }
// Copies a data record's bytes so they can be compared.
Bytes idOf(const _COSAPI_FPRecord &r) { return Bytes(r.data, r.data + r.length); }

// Same fixture pattern as the u2f key: the fake device's traffic goes to the emulated module key.
class ModuleKeyTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        device.setHandler(key.handler());
    }
    bvemu::ModuleKey key;
    BaseAPIEx_HIDKey transport;
    FPAPI_ModuleKey fp{&transport};
};

TEST_F(ModuleKeyTest, AnEnrolmentReportsTheNewIdentifier) {
    // Identifiers 0 and 1 exist, so the enrolment should report identifier 2.
    key.addFinger(0);
    key.addFinger(1);
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, nullptr));
    // The list (P1 0x80) is read before the enrol command.
    EXPECT_EQ((std::vector<Bytes>{ext(0x76, 0x80, 0), ext(0x71, 0, 0)}), key.fresh());
    Record record;
    EXPECT_EQ(COSAPI_DEV_WAITING, fp.getEnrollFPState(handle, &context, nullptr, &record.r));
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(handle, &context, nullptr, &record.r));
    // Unlike the u2f key, the result is a data record holding the new identifier's bytes.
    ASSERT_EQ(FP_DATA_DATA, record.r.dataType);
    EXPECT_EQ(bvemu::ModuleKey::identifier(2), idOf(record.r));
    // The state poll asks for one byte back.
    EXPECT_EQ(ext(0x75, 0, 1), key.fresh()[0]);
    // A failing list sends nothing else.
    key.script({0xFE, 0x76}, {0x6A, 0x82});
    // After a failing list only that one request was sent, so the enrol command never left.
    EXPECT_NE(COSAPI_OK, fp.enrollFP(handle, &context, nullptr));
    EXPECT_EQ(1u, key.fresh().size());
}

TEST_F(ModuleKeyTest, ListsDropTheBytesBeyondTheLastWholeIdentifier) {
    // 100 bytes make three whole 32-byte identifiers (96 bytes). The last 4 bytes are dropped.
    key.script({0xFE, 0x76}, hidtest::concat({hidtest::counting(100), {0x90, 0x00}}));
    Record list[4];
    size_t count = 4;
    ASSERT_EQ(COSAPI_OK, fp.getFPList(handle, &context, &list[0].r, &count));
    ASSERT_EQ(3u, count);
    // The third identifier starts at offset 64 of the reply.
    EXPECT_EQ(hidtest::counting(32, 64), idOf(list[2].r));
    // The spare fourth entry is left empty.
    EXPECT_EQ(FP_DATA_NONE, list[3].r.dataType);

    key.script({0xFE, 0x76}, hidtest::concat({hidtest::counting(64), {0x90, 0x00}}));
    // Exactly 64 bytes give two identifiers. The count is returned without an array.
    EXPECT_EQ(COSAPI_OK, fp.getFPList(handle, &context, nullptr, &count));
    EXPECT_EQ(2u, count);
    // Too few entries: their buffers are released and the count tells how many are needed.
    key.script({0xFE, 0x76}, hidtest::concat({hidtest::counting(96), {0x90, 0x00}}));
    count = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getFPList(handle, &context, &list[0].r, &count));
    // The needed count, 3, is written back to `count`.
    EXPECT_EQ(3u, count);
    // Entries up to the given count are emptied. list[2], beyond that count, still holds its data
    // record from the first call.
    EXPECT_EQ(FP_DATA_NONE, list[0].r.dataType);
    EXPECT_EQ(FP_DATA_DATA, list[2].r.dataType);
}

TEST_F(ModuleKeyTest, VerificationReportsTheMatchedIdentifiers) {
    key.addFinger(3);
    // Verification uses a state request (P1 0) and then a result request (P1 1).
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, nullptr));
    _COSAPI_VerifyFPResult results[2] = {};
    size_t count = 2;
    ASSERT_EQ(COSAPI_OK, fp.getVerifyFPState(handle, &context, nullptr, results, &count));
    ASSERT_EQ(1u, count);
    // The match comes back as identifier 3's bytes.
    EXPECT_EQ(bvemu::ModuleKey::identifier(3), idOf(results[0].record));
    EXPECT_EQ((std::vector<Bytes>{ext(0x72, 0, 0), ext(0x75, 0, 0), ext(0x75, 1, 0)}), key.fresh());
    // The result record holds its own data bytes, so it is freed before the array is reused.
    COSAPI_FreeFPRecord(&results[0].record);
    // An accepted state and an empty second reply: no results.
    key.script({0xFE, 0x75, 0x00}, {0xF1, 0x90, 0x00});
    key.script({0xFE, 0x75, 0x01}, {0x90, 0x00});
    count = 2;
    EXPECT_EQ(COSAPI_OK, fp.getVerifyFPState(handle, &context, nullptr, results, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getVerifyFPState(handle, &context, nullptr, results, nullptr));
    key.script({0xFE, 0x75, 0x00}, {0x90, 0x00});
    // A state reply with no state byte is invalid.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp.getVerifyFPState(handle, &context, nullptr, results, &count));
}

TEST_F(ModuleKeyTest, DeletionTakesExactlyOneIndexRecord) {
    key.addFinger(7);
    key.addFinger(8);
    key.fresh();
    Record seven = Record::index(7);
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(handle, &context, &seven.r, 1));
    // A single index record is sent with P1 1 and the index as the one data byte, 07.
    EXPECT_EQ((Bytes{0xFE, 0x73, 0x01, 0x08, 0x00, 0x00, 0x01, 0x07}), key.fresh()[0]);
    // Only finger 7 went; 8 remains.
    EXPECT_EQ(1u, key.fingers().count(8));

    std::vector<_COSAPI_FPRecord> two = hidmodule::indexList({1, 2});
    Record data = Record::data(bvemu::ModuleKey::identifier(8));
    Record big = Record::index(255);
    // Two records, a data record and index 255 are each refused. The next check shows none of them
    // reached the key.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(handle, &context, two.data(), 2));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(handle, &context, &data.r, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(handle, &context, &big.r, 1));
    EXPECT_TRUE(key.fresh().empty());
    // A null list deletes every finger, and the count of 5 does not matter.
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(handle, &context, nullptr, 5));
    EXPECT_EQ(ext(0x73, 0, 0), key.fresh()[0]);
    EXPECT_TRUE(key.fingers().empty());
}

TEST_F(ModuleKeyTest, EnrolmentDataAndTemplatesGoOutAndComeBack) {
    struct Case {
        uint8_t out, in;
        Bytes expected;
        // Member pointers let one loop run both fetch/import pairs: enrolment data and enrolment
        // template.
        uint32_t (FPAPI_ModuleKey::*get)(void *, void *, unsigned char *, size_t *);
        uint32_t (FPAPI_ModuleKey::*put)(void *, void *, const unsigned char *, size_t);
    } cases[] = {
        {0x7F, 0x7E, key.enrolData, &FPAPI_ModuleKey::getEnrollFPData, &FPAPI_ModuleKey::importFPData},
        {0x7D, 0x7C, key.enrolTemplate, &FPAPI_ModuleKey::getEnrollFPModule, &FPAPI_ModuleKey::importFPModule},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        size_t length = 0;
        // A null buffer gives the size only.
        ASSERT_EQ(COSAPI_OK, (fp.*c.get)(handle, &context, nullptr, &length));
        EXPECT_EQ(c.expected.size(), length);
        Bytes buffer(length);
        length = c.expected.size() - 1;
        // One byte too few: refused, and the caller's length stays as it was.
        EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, (fp.*c.get)(handle, &context, buffer.data(), &length));
        EXPECT_EQ(c.expected.size() - 1, length);
        length = buffer.size();
        ASSERT_EQ(COSAPI_OK, (fp.*c.get)(handle, &context, buffer.data(), &length));
        EXPECT_EQ(c.expected, buffer);
        // The fetch command asks for no fixed length.
        EXPECT_EQ(ext(c.out, 0, 0), key.requests().back());
        EXPECT_EQ(COSAPI_ARGUMENTBAD, (fp.*c.get)(handle, &context, buffer.data(), nullptr));
        key.fresh();
        // A null import buffer is refused before anything is sent.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, (fp.*c.put)(handle, &context, nullptr, 4));
        EXPECT_TRUE(key.fresh().empty());
        ASSERT_EQ(COSAPI_OK, (fp.*c.put)(handle, &context, buffer.data(), buffer.size()));
        // The emulator keeps the imported bytes under the import command's INS, so a byte-for-byte
        // round trip is checked.
        EXPECT_EQ(c.expected, key.imported(c.in));
    }
    ASSERT_EQ(COSAPI_OK, fp.enrollImage(handle, &context));
    EXPECT_EQ(1u, key.imageEnrolments());
    ASSERT_EQ(COSAPI_OK, fp.abortFP(handle, &context));
    // This key's abort is INS 0x74, not the u2f key's 0x10.
    EXPECT_EQ(ext(0x74, 0, 0), key.requests().back());
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.calibrateFP(handle, &context));
}

TEST_F(ModuleKeyTest, TheImageComesInBlocks) {
    // A 4000-byte image, fetched in several blocks.
    key.image = hidtest::counting(4000, 9);
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 1, nullptr, &length));
    EXPECT_EQ(4000u, length);
    Bytes image(4000);
    ASSERT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 1, image.data(), &length));
    EXPECT_EQ(key.image, image);
    // The last block request carries P1 1 and P2 3.
    EXPECT_EQ((Bytes{0xFE, 0x79, 0x01, 0x03, 0x00, 0x00, 0x00}), key.requests().back());
    // A short buffer learns the whole image's size.
    length = 2500;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getSensorImage(handle, &context, 1, image.data(), &length));
    // Unlike the u2f key, a short buffer gets the full size back.
    EXPECT_EQ(4000u, length);

    key.fresh();
    // Only kind 1 is supported here. Kind 3 and a null length are both refused before sending.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.getSensorImage(handle, &context, 3, image.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getSensorImage(handle, &context, 1, image.data(), nullptr));
    EXPECT_TRUE(key.fresh().empty());
    key.script({0xFE, 0x79}, {0x90, 0x00});
    // A block reply with only a status word is invalid.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp.getSensorImage(handle, &context, 1, image.data(), &length));
    key.image.clear();
    length = 7;
    // An empty image is a success with length 0, and nothing is written.
    EXPECT_EQ(COSAPI_OK, fp.getSensorImage(handle, &context, 1, image.data(), &length));
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(device.problems().empty());
}

}  // namespace
