/*
 * Tests the APDU command sets by composing a command in each of four cases, serializing it and
 * comparing the bytes with hand-written expectations. Sets are built by name, and serialization
 * runs twice: first with a null buffer to learn the size, then into a larger buffer, with both
 * calls required to agree on the length. The rows show the classes writing Lc and Le differently:
 * as short single bytes, in extended forms with or without a leading zero, and in a little-endian
 * variant.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/transport/CmdSet_APDU.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Prints each byte as two hex digits and a trailing space so that mismatches are readable. buf
// holds two digits, the space and the terminator in its 4 bytes.
std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof(buf), "%02X ", c);
        s += buf;
    }
    return s;
}

// The output is four bytes larger than needed and prefilled with 0xEE, so the second call gets
// spare room and must still report the exact size.
Bytes serialize(const CmdSet_Apdu &set) {
    size_t size = 0;
    EXPECT_EQ(0u, set.serialize(nullptr, &size));
    Bytes out(size + 4, 0xEE);
    size_t length = out.size();
    EXPECT_EQ(0u, set.serialize(out.data(), &length));
    EXPECT_EQ(size, length);
    out.resize(length);
    return out;
}

// Any name not listed, including CMDSET_UKEYEX_LITTLEENDIAN, builds the little-endian set.
std::unique_ptr<CmdSet_Apdu> make(const std::string &name) {
    if (name == "CMDSET_UKEY") return std::make_unique<CmdSet_UKey>();
    if (name == "CMDSET_UKEYEX") return std::make_unique<CmdSet_UKeyEx>();
    if (name == "CMDSET_UARTUKEYEX") return std::make_unique<CmdSet_UartUKeyEx>();
    if (name == "CMDSET_UKEYEX2") return std::make_unique<CmdSet_UKeyEx2>();
    return std::make_unique<CmdSet_UKeyEx_LittleEndian>();
}

const unsigned char kData[] = {0xA1, 0xB2, 0xC3};

// Every class in every case; Le 0x100 and 0x10000 come out as zero bytes in
// the short and extended forms. Header is always 00 84 00 00.
TEST(CmdSetApdu, EncodingsInEveryLengthForm) {
    struct Row {
        const char *set;
        int apduCase;
        size_t lc;  // 0: no data; else kData (3 bytes) or a count of zero bytes when no data pointer
        size_t le;
        Bytes expected;
    };
    const Bytes h = {0x00, 0x84, 0x00, 0x00};
    // Prepends the fixed header to each row's expected tail.
    auto cat = [&h](Bytes tail) {
        Bytes b = h;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // For example, Le 0x100 is written by UKEYEX as 00 01 00, by UKEYEX2 as 01 00 without the
    // leading zero, and by the little-endian set as 00 00 01, low byte first.
    const Row rows[] = {
        // case 1
        {"CMDSET_UKEY", 1, 0, 0, cat({})},
        {"CMDSET_UKEYEX", 1, 0, 0, cat({})},
        {"CMDSET_UKEYEX2", 1, 0, 0, cat({})},
        {"CMDSET_UKEYEX_LITTLEENDIAN", 1, 0, 0, cat({})},
        // case 2, Le 0x100
        {"CMDSET_UKEY", 2, 0, 0x100, cat({0x00})},
        {"CMDSET_UKEYEX", 2, 0, 0x100, cat({0x00, 0x01, 0x00})},
        {"CMDSET_UARTUKEYEX", 2, 0, 0x100, cat({0x00, 0x01, 0x00})},
        {"CMDSET_UKEYEX2", 2, 0, 0x100, cat({0x01, 0x00})},
        {"CMDSET_UKEYEX_LITTLEENDIAN", 2, 0, 0x100, cat({0x00, 0x00, 0x01})},
        // case 2, Le 0x10000 and a small Le in the fixed extended form
        {"CMDSET_UKEYEX", 2, 0, 0x10000, cat({0x00, 0x00, 0x00})},
        {"CMDSET_UKEYEX2", 2, 0, 0x10000, cat({0x00, 0x00})},
        {"CMDSET_UKEYEX", 2, 0, 0x08, cat({0x00, 0x00, 0x08})},
        {"CMDSET_UKEY", 2, 0, 0x08, cat({0x08})},
        {"CMDSET_UKEYEX_LITTLEENDIAN", 2, 0, 0x1234, cat({0x00, 0x34, 0x12})},
        // case 3
        {"CMDSET_UKEY", 3, 3, 0, cat({0x03, 0xA1, 0xB2, 0xC3})},
        {"CMDSET_UKEYEX", 3, 3, 0, cat({0x00, 0x00, 0x03, 0xA1, 0xB2, 0xC3})},
        {"CMDSET_UKEYEX2", 3, 3, 0, cat({0x00, 0x03, 0xA1, 0xB2, 0xC3})},
        {"CMDSET_UKEYEX_LITTLEENDIAN", 3, 3, 0, cat({0x00, 0x03, 0x00, 0xA1, 0xB2, 0xC3})},
        {"CMDSET_UKEYEX", 3, 0, 0, cat({0x00, 0x00, 0x00})},
        // case 4, Le 0x20: no second 00 before Le in the extended forms
        {"CMDSET_UKEY", 4, 3, 0x20, cat({0x03, 0xA1, 0xB2, 0xC3, 0x20})},
        {"CMDSET_UKEYEX", 4, 3, 0x20, cat({0x00, 0x00, 0x03, 0xA1, 0xB2, 0xC3, 0x00, 0x20})},
        {"CMDSET_UARTUKEYEX", 4, 3, 0x20, cat({0x00, 0x00, 0x03, 0xA1, 0xB2, 0xC3, 0x00, 0x20})},
        {"CMDSET_UKEYEX2", 4, 3, 0x20, cat({0x00, 0x03, 0xA1, 0xB2, 0xC3, 0x00, 0x20})},
        {"CMDSET_UKEYEX_LITTLEENDIAN", 4, 3, 0x20, cat({0x00, 0x03, 0x00, 0xA1, 0xB2, 0xC3, 0x20, 0x00})},
        // case 4, Le 0x100 / 0x10000
        {"CMDSET_UKEY", 4, 3, 0x100, cat({0x03, 0xA1, 0xB2, 0xC3, 0x00})},
        {"CMDSET_UKEYEX", 4, 3, 0x10000, cat({0x00, 0x00, 0x03, 0xA1, 0xB2, 0xC3, 0x00, 0x00})},
    };
    for (const Row &row : rows) {
        auto set = make(row.set);
        // Case 1 passes the header only, case 2 adds Le, case 3 adds data, and case 4 adds both.
        // The overload chosen sets m_case, which is checked below.
        switch (row.apduCase) {
            case 1: set->compose(0x00, 0x84, 0x00, 0x00); break;
            case 2: set->compose(0x00, 0x84, 0x00, 0x00, row.le); break;
            // A nonzero row.lc passes kData. A zero lc passes null, giving the empty case-3 field
            // that UKEYEX writes as 00 00 00.
            case 3: set->compose(0x00, 0x84, 0x00, 0x00, row.lc ? kData : nullptr, row.lc); break;
            default: set->compose(0x00, 0x84, 0x00, 0x00, kData, row.lc, row.le); break;
        }
        EXPECT_EQ(static_cast<uint32_t>(row.apduCase), set->m_case);
        EXPECT_EQ(hex(row.expected), hex(serialize(*set))) << row.set << " case " << row.apduCase;
    }
}

// With 0x1FF data bytes, the extended set writes Lc as 00 01 FF after the header, 7 bytes before
// the data. The short set writes only FF, 5 bytes before the data.
TEST(CmdSetApdu, LongDataAndNullDataAreWrittenInFull) {
    // An extended Lc above 255 is written in two bytes; a short set writes its low byte only.
    Bytes data(0x1FF, 0x5A);
    CmdSet_UKeyEx ex;
    ex.compose(0x80, 0xD6, 0x00, 0x00, data.data(), data.size());
    Bytes out = serialize(ex);
    ASSERT_EQ(7u + 0x1FF, out.size());
    EXPECT_EQ(0x01, out[5]);
    EXPECT_EQ(0xFF, out[6]);
    CmdSet_UKey shortSet;
    shortSet.compose(0x80, 0xD6, 0x00, 0x00, data.data(), data.size());
    out = serialize(shortSet);
    ASSERT_EQ(5u + 0x1FF, out.size());
    EXPECT_EQ(0xFF, out[4]);

    // Without a data pointer the data field is Lc zero bytes.
    CmdSet_UKeyEx2 zeros;
    // Null data with Lc 4 serializes in the UKEYEX2 form as 00 04, then four zero bytes, then Le
    // as 00 10.
    zeros.compose(0x00, 0x01, 0x02, 0x03, nullptr, 4, 0x10);
    EXPECT_EQ("00 01 02 03 00 04 00 00 00 00 00 10 ", hex(serialize(zeros)));
}

// A failing serialize returns an error, leaves *length at its old value and writes nothing to the
// output.
TEST(CmdSetApdu, SerializeErrorsLeaveTheLengthAlone) {
    CmdSet_UKeyEx never;
    size_t length = 99;
    // A set that was never composed has no case, so serialize reports COSAPI_CMD_TYPE_INVALID.
    EXPECT_EQ(COSAPI_CMD_TYPE_INVALID, never.serialize(nullptr, &length));
    EXPECT_EQ(99u, length);

    CmdSet_UKeyEx set;
    // Case 4 in the UKEYEX form needs 4 header bytes, 3 Lc bytes, 3 data bytes and 2 Le bytes,
    // which makes 12.
    set.compose(0x00, 0x84, 0x00, 0x00, kData, 3, 0x20);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, set.serialize(nullptr, nullptr));
    unsigned char out[16];
    memset(out, 0xEE, sizeof(out));
    length = 11;  // one short of 12
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, set.serialize(out, &length));
    EXPECT_EQ(11u, length);
    EXPECT_EQ(0xEE, out[0]);
    length = 12;
    EXPECT_EQ(0u, set.serialize(out, &length));
    EXPECT_EQ(12u, length);
}

// A case-2 compose changes the case and Le but keeps the data reference from the earlier case-3
// call. Serialize leaves that data out because it writes according to m_case.
TEST(CmdSetApdu, ComposeKeepsFieldsOfOtherCases) {
    CmdSet_UKeyEx set;
    set.compose(0x00, 0xA4, 0x04, 0x00, kData, 3);
    set.compose(0x00, 0x84, 0x00, 0x00, 0x08);
    EXPECT_EQ(kData, set.m_data);
    EXPECT_EQ(3u, set.m_dataLen);
    EXPECT_EQ(2u, set.m_case);
    EXPECT_EQ("00 84 00 00 00 00 08 ", hex(serialize(set)));
}

// UKeyBin serializes exactly the bytes given to compose, taken from its own copy. Null data with a
// length is refused, and data with length 0 serializes to nothing.
TEST(CmdSetApdu, UKeyBinCarriesTheCallersBytes) {
    CmdSet_UKeyBin set;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, set.compose(nullptr, 3));
    size_t length = 7;
    EXPECT_EQ(0u, set.compose(kData, 0));
    EXPECT_EQ(0u, set.serialize(nullptr, &length));
    EXPECT_EQ(0u, length);

    Bytes apdu = {0x00, 0xB0, 0x00, 0x00, 0x10};
    ASSERT_EQ(0u, set.compose(apdu.data(), apdu.size()));
    apdu[0] = 0xFF;  // private copy
    unsigned char out[8];
    length = 4;
    // Four bytes of room for a five-byte command fails and keeps length at 4.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, set.serialize(out, &length));
    EXPECT_EQ(4u, length);
    length = sizeof(out);
    EXPECT_EQ(0u, set.serialize(out, &length));
    EXPECT_EQ(5u, length);
    EXPECT_EQ("00 B0 00 00 10 ", hex(Bytes(out, out + length)));
}

}  // namespace
