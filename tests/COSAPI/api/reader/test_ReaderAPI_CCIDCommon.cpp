/*
 * Tests the CCID reader API against a fake reader: warm and cold resets go out as control requests
 * of kinds 6 and 7 and return the reader's ATR, with no command sent. The fixture sets that ATR in
 * SetUp. The remaining test covers a small buffer, a timeout, a missing length or transport, and
 * the operations the API does not support.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/api/reader/ReaderAPI_CCIDCommon.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "emulator/ccid/FakeCcidReader.h"
#include "tests/COSAPI/api/ReaderFixture.h"

namespace {

using readertest::Bytes;

// The device type of COS type 27.
constexpr int kReaderType = 13;

class CCIDReaderAPI : public readertest::AttachedReaderTest {
protected:
    CCIDReaderAPI() : AttachedReaderTest(kReaderType, "ccid-slots") {}
    void SetUp() override {
        AttachedReaderTest::SetUp();
        // Every reset in these tests answers with this six-byte ATR.
        reader.setAtr(atr);
    }

    const Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F};
    BaseAPIEx_CCIDKey transport;
    ReaderAPI_CCIDCommon api{&transport};
};

TEST_F(CCIDReaderAPI, ResetsAreControlKindsSixAndSeven) {
    _cosDeviceContext context = tarsktest::contextWithMode(0);
    // Any slot number, up to 0xFFFF, gives the same request kinds and the same ATR.
    for (size_t slot : {size_t{0}, size_t{3}, size_t{0xFFFF}}) {
        unsigned char answer[32];
        size_t length = sizeof(answer);
        ASSERT_EQ(COSAPI_OK, api.warmReset(handle, &context, slot, answer, &length));
        EXPECT_EQ(atr, Bytes(answer, answer + length));
        length = sizeof(answer);
        ASSERT_EQ(COSAPI_OK, api.coldReset(handle, nullptr, slot, answer, &length));
        EXPECT_EQ(atr, Bytes(answer, answer + length));
    }
    // Warm is kind 6 and cold is kind 7, in call order.
    EXPECT_EQ((std::vector<uint32_t>{6, 7, 6, 7, 6, 7}), reader.kinds());
    EXPECT_TRUE(reader.commands().empty());

    // The caller's transfer mode goes along unchanged.
    context.mode = 3;
    // With no buffer and a length of 0 the call still succeeds and reports the ATR's length, 6.
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api.warmReset(handle, &context, 0, nullptr, &length));
    EXPECT_EQ(atr.size(), length);
    EXPECT_EQ(3u, reader.modes().back());
}

TEST_F(CCIDReaderAPI, FailuresAndTheOperationsItLeavesOut) {
    unsigned char answer[4];
    size_t length = sizeof(answer);
    // A four-byte buffer cannot hold the six-byte ATR.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.coldReset(handle, nullptr, 0, answer, &length));
    reader.failNext(DEVIO_TIMEOUT);
    length = 64;
    unsigned char big[64];
    // A reader timeout maps to DEV_TIMEOUT.
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.warmReset(handle, nullptr, 0, big, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.warmReset(handle, nullptr, 0, big, nullptr));
    ReaderAPI_CCIDCommon bare(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.coldReset(handle, nullptr, 0, big, &length));

    // Called through the base interface, these operations are refused and nothing is sent.
    ReaderAPI &reader_ = api;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, reader_.powerOn(handle, nullptr, 0, big, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, reader_.powerOff(handle, nullptr, 0));
    const unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, reader_.sendAPDU(handle, nullptr, 0, apdu, sizeof(apdu), big, &length));
    EXPECT_TRUE(reader.commands().empty());
}

}  // namespace
