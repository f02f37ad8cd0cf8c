#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"

namespace {

using commutil::ByteReader;
using commutil::ByteWriter;

constexpr size_t kMax = SIZE_MAX;

// Five received bytes; every read by offset against them.
TEST(CommBytes, ReadsByOffsetOnlyInsideTheBytes) {
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const ByteReader reader(bytes, sizeof bytes);
    enum Kind { U8, BE16, BE32, SPAN };
    struct Row {
        Kind kind;
        size_t offset;
        size_t length;  // SPAN only
        bool ok;
        uint32_t value;  // SPAN: the first byte, when the span is not empty
    } rows[] = {
        {U8, 0, 0, true, 0x12},
        {U8, 4, 0, true, 0x9A},          // the last byte
        {U8, 5, 0, false, 0},            // one past the end
        {BE16, 3, 0, true, 0x789A},      // ends at the end
        {BE16, 4, 0, false, 0},          // would end one past it
        {BE16, kMax, 0, false, 0},       // an offset near the type's maximum
        {BE16, kMax - 1, 0, false, 0},   // offset + 2 would wrap to 0
        {BE32, 1, 0, true, 0x3456789A},
        {BE32, 2, 0, false, 0},
        {BE32, kMax - 3, 0, false, 0},   // offset + 4 would wrap to 0
        {SPAN, 0, 5, true, 0x12},        // all of it
        {SPAN, 5, 0, true, 0},           // zero length at the end
        {SPAN, 6, 0, false, 0},          // zero length past the end
        {SPAN, 1, 5, false, 0},          // one byte too long
        {SPAN, 1, kMax, false, 0},       // a length near the type's maximum
        {SPAN, 2, kMax - 1, false, 0},   // offset + length would wrap to 1
        {SPAN, kMax, kMax, false, 0},
    };
    for (const Row &r : rows) {
        uint8_t u8 = 0xEE;
        uint16_t u16 = 0xEEEE;
        uint32_t u32 = 0xEEEEEEEE;
        const unsigned char *at = nullptr;
        bool ok = false;
        uint32_t value = 0;
        switch (r.kind) {
            case U8: ok = reader.u8At(r.offset, u8); value = u8; break;
            case BE16: ok = reader.be16At(r.offset, u16); value = u16; break;
            case BE32: ok = reader.be32At(r.offset, u32); value = u32; break;
            case SPAN:
                ok = reader.spanAt(r.offset, r.length, at);
                value = ok && r.length ? *at : 0;
                if (ok) {
                    EXPECT_EQ(bytes + r.offset, at);
                }
                break;
        }
        EXPECT_EQ(r.ok, ok) << r.kind << " at " << r.offset << " length " << r.length;
        if (r.ok) {
            EXPECT_EQ(r.value, value) << r.kind << " at " << r.offset;
        } else {
            // A refused read leaves its output alone.
            EXPECT_TRUE(u8 == 0xEE && u16 == 0xEEEE && u32 == 0xEEEEEEEE && at == nullptr) << r.kind << " at " << r.offset;
        }
    }
}

TEST(CommBytes, SequentialReadsStopAtTheEndWithoutMoving) {
    const unsigned char bytes[] = {0x00, 0x07, 0x00, 0x01, 0xAB};
    ByteReader reader(bytes, sizeof bytes);
    uint16_t index = 0, detail = 0;
    ASSERT_TRUE(reader.be16(index));
    ASSERT_TRUE(reader.be16(detail));
    EXPECT_EQ(7u, index);
    EXPECT_EQ(1u, detail);
    EXPECT_EQ(1u, reader.remaining());

    uint16_t wide = 0x5555;
    EXPECT_FALSE(reader.be16(wide));  // one byte left
    EXPECT_EQ(0x5555u, wide);
    EXPECT_EQ(4u, reader.position());
    EXPECT_FALSE(reader.skip(2));
    EXPECT_FALSE(reader.skip(kMax));
    EXPECT_EQ(4u, reader.position());

    uint8_t last = 0;
    ASSERT_TRUE(reader.u8(last));
    EXPECT_EQ(0xABu, last);
    const unsigned char *rest = nullptr;
    EXPECT_TRUE(reader.span(0, rest));  // nothing left, nothing asked
    EXPECT_FALSE(reader.u8(last));
    EXPECT_EQ(0u, reader.remaining());
}

TEST(CommBytes, NothingReceivedReadsNothing) {
    const ByteReader none(nullptr, 16);  // no bytes: the stated size does not count
    uint8_t b = 0;
    const unsigned char *at = nullptr;
    EXPECT_EQ(0u, none.size());
    EXPECT_FALSE(none.u8At(0, b));
    EXPECT_TRUE(none.spanAt(0, 0, at));
    EXPECT_FALSE(none.spanAt(0, 1, at));

    const unsigned char one[] = {0x42};
    const ByteReader empty(one, 0);
    EXPECT_FALSE(empty.u8At(0, b));
}

TEST(CommBytes, WritesOnlyInsideTheCapacityAndOnlyValuesThatFit) {
    struct Row {
        int width;  // 1, 2 or 4
        size_t offset;
        uint64_t value;
        bool ok;
    } rows[] = {
        {2, 0, 0x0123, true},
        {2, 2, 0xFFFF, true},         // the field's maximum
        {2, 2, 0x10000, false},       // one above it: never cut to 0x0000
        {1, 3, 0xFF, true},           // the last byte
        {1, 3, 0x100, false},
        {1, 4, 0, false},             // one past the end
        {2, 3, 0, false},             // would end one past it
        {4, 0, 0xFFFFFFFF, true},
        {4, 0, 0x100000000ull, false},
        {4, 1, 0, false},
        {2, kMax - 1, 0, false},      // offset + 2 would wrap to 0
        {4, kMax, 0, false},
    };
    for (const Row &r : rows) {
        unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ByteWriter writer(out, sizeof out);
        const bool ok = r.width == 1   ? writer.u8At(r.offset, r.value)
                        : r.width == 2 ? writer.be16At(r.offset, r.value)
                                       : writer.be32At(r.offset, r.value);
        EXPECT_EQ(r.ok, ok) << r.width << " at " << r.offset << " value " << r.value;
        if (!ok) {
            for (unsigned char b : out) EXPECT_EQ(0xEE, b) << r.width << " at " << r.offset;
        }
    }

    unsigned char out[4] = {};
    ByteWriter writer(out, sizeof out);
    EXPECT_TRUE(writer.be16(0x0123));
    EXPECT_TRUE(writer.u8(0x45));
    EXPECT_FALSE(writer.be16(0x6789));  // one byte of room
    EXPECT_EQ(3u, writer.position());
    const unsigned char tail[] = {0x67};
    EXPECT_FALSE(writer.bytes(nullptr, 1));
    EXPECT_TRUE(writer.bytes(tail, 1));
    EXPECT_TRUE(writer.bytes(nullptr, 0));  // zero length at the end
    EXPECT_FALSE(writer.bytes(tail, 1));
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x23, 0x45, 0x67}), std::vector<unsigned char>(out, out + 4));
    EXPECT_FALSE(writer.bytesAt(1, tail, kMax));
}

TEST(CommBytes, AppendsHighByteFirst) {
    std::vector<unsigned char> out{0xAA};
    commutil::appendBe16(out, 0x1234);
    commutil::appendBe32(out, 0x56789ABC);
    EXPECT_EQ((std::vector<unsigned char>{0xAA, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), out);
}

}  // namespace
