/*
 * Table and spot tests for the C helpers: hex text to bytes and back with in/out lengths and size
 * queries, in-place space trimming, byte reversal, equal-length XOR, the endianness probe, and
 * tick counts across sleeps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBinOp.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "COSAPI/DeviceIo/CommUtility/CommTime.h"

namespace {

TEST(CommString, String2Hex) {
    struct Row {
        const char *text;
        size_t capacity;
        bool nullOut;
        uint32_t rv;
        std::vector<unsigned char> bytes;
        // length is the expected in/out length after the call; for the rows shown it never differs
        // from capacity.
        size_t length;
    } rows[] = {
        {"0aFf", 2, false, COMMUTIL_OK, {0x0A, 0xFF}, 2},
        {"0g", 1, false, COMMUTIL_ARGUMENTBAD, {}, 1},
        {"abc", 4, false, COMMUTIL_ARGUMENTBAD, {}, 4},
        {"", 4, false, COMMUTIL_ARGUMENTBAD, {}, 4},
        {"zz", 0, true, COMMUTIL_OK, {}, 1},
        {"0011", 1, false, COMMUTIL_BUFFER_TOO_SMALL, {}, 1},
    };
    for (const auto &r : rows) {
        unsigned char out[8] = {};
        size_t length = r.capacity;
        EXPECT_EQ(r.rv, CommUtil_String2Hex(r.text, r.nullOut ? nullptr : out, &length)) << r.text;
        EXPECT_EQ(r.length, length) << r.text;
        // Rows with no expected bytes are not checked for output.
        if (!r.bytes.empty()) {
            EXPECT_EQ(0, std::memcmp(r.bytes.data(), out, r.bytes.size()));
        }
    }
    unsigned char out[2];
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_String2Hex("00", out, nullptr));
}

TEST(CommString, Hex2String) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    char text[8];
    size_t length = sizeof text;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, text, &length, 0));
    EXPECT_STREQ("0aff", text);
    // Two bytes give four digits plus the terminating NUL, so the length is 5.
    EXPECT_EQ(5u, length);
    length = sizeof text;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, text, &length, 1));
    EXPECT_STREQ("0AFF", text);

    // A null output buffer makes the call report the needed length, and length 4 is one byte short
    // of that.
    length = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, nullptr, &length, 0));
    EXPECT_EQ(5u, length);
    length = 4;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_Hex2String(bytes, 2, text, &length, 0));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Hex2String(bytes, 0, text, &length, 0));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Hex2String(nullptr, 2, text, &length, 0));
}

TEST(CommString, TrimRemovesEverySpaceButKeepsTabs) {
    // Only spaces are removed, including inner ones; tabs stay.
    char a[] = " a b ";
    ASSERT_EQ(COMMUTIL_OK, CommUtil_TrimString(a));
    EXPECT_STREQ("ab", a);
    char b[] = "\tx y\t";
    ASSERT_EQ(COMMUTIL_OK, CommUtil_TrimString(b));
    EXPECT_STREQ("\txy\t", b);
    char empty[] = "";
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_TrimString(empty));
}

TEST(CommBinOp, ReverseAndXor) {
    unsigned char d[] = {1, 2, 3};
    CommUtil_ReverseData(d, 3);
    EXPECT_EQ(0, std::memcmp(d, "\x03\x02\x01", 3));
    // A length of 1 and a null pointer both leave the data unchanged.
    CommUtil_ReverseData(d, 1);
    CommUtil_ReverseData(nullptr, 5);
    EXPECT_EQ(0, std::memcmp(d, "\x03\x02\x01", 3));

    unsigned char a[4] = {0xF0, 0x0F, 0xAA, 0x55};
    unsigned char b[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0};
    size_t outLength = 4;
    // The inputs must have equal lengths, and outLength must be at least that length. The output
    // may be the same buffer as an input.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_XorData(a, 4, b, 5, a, &outLength));
    outLength = 3;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_XorData(a, 4, b, 4, a, &outLength));
    outLength = 4;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_XorData(a, 4, b, 4, a, &outLength));  // in place
    EXPECT_EQ(0, std::memcmp(a, "\x0F\xF0\x55\xAA", 4));
    outLength = 9;
    // Zero-length inputs succeed and set outLength to 0.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_XorData(a, 0, b, 0, a, &outLength));
    EXPECT_EQ(0u, outLength);
}

TEST(CommBinOp, Endianness) {
    // Looks at the lowest-addressed byte: 04 means little-endian.
    const uint32_t probe = 0x01020304;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    EXPECT_EQ(first == 0x04 ? 1 : 0, CommUtil_IsLittleEndian());
}

TEST(CommTime, TickCountIsMonotonicAndSleepWaits) {
    uint64_t t0 = CommUtil_GetTickCount();
    EXPECT_EQ(0, CommUtil_Sleep(30));
    uint64_t t1 = CommUtil_GetTickCount();
    // Allows 29 rather than 30 to cover millisecond rounding.
    EXPECT_GE(t1 - t0, 29u);
    EXPECT_EQ(0, CommMutex::sleepBusy(0));
    EXPECT_EQ(0, CommMutex::sleepBusy(1000));
    // CommMutex's tick count is expected to be no earlier than the CommUtil tick read after the
    // sleep.
    EXPECT_GE(CommMutex::getTickCount(), t1);
}

}  // namespace
