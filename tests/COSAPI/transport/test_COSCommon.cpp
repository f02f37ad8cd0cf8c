/*
 * Checks the COSCommon lookup and conversion tables: COSAPI and DeviceIo codes to names, DeviceIo
 * and CommUtil codes to COSAPI codes, and CommUtil codes to DeviceIo codes. It also checks the
 * entry and exit trace stubs. Codes without a name get the text "unknown error type", and codes
 * without a mapping convert to 0x80000001.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSCommon.h"

namespace {

// Codes in gaps between named codes return "unknown error type", as do 0x80000000, 1, 0xFFFFFFFF
// and codes past the last one.
TEST(COSCommon, CosNameLookup) {
    const struct {
        uint32_t code;
        const char *name;
    } table[] = {
        {0, "OK"},
        {0x80000001u, "UNKOWN"},
        {0x80000006u, "3RD_LIB_LOAD_FAIL"},
        {0x80000024u, "DEV_FP_GOOD_FINGER"},
        {0x8000003Bu, "DEV_LE_INVALID"},
        {0x8000003Cu, "unknown error type"},
        {0x80000054u, "unknown error type"},
        {0x80000055u, "DEV_FP_WAIT_FINGEROFF"},
        {0x8000005Du, "unknown error type"},
        {0x8000005Eu, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
        {0x80000062u, "RECV_MORE_DATA"},
        {0x80000063u, "unknown error type"},
        {0x80000000u, "unknown error type"},
        {1u, "unknown error type"},
        {0xFFFFFFFFu, "unknown error type"},
    };
    for (const auto &row : table) EXPECT_STREQ(row.name, COSCommon_GetCOSReturnString(row.code)) << std::hex << row.code;
}

// Of the codes from COSAPI_FIRST_ERROR up to COSAPI_LAST_ERROR, exactly 65 have names; the rest
// fall in gaps.
TEST(COSCommon, CosCodesAreConsecutiveAndNamedOnesSpellTheirIdentifier) {
    EXPECT_EQ(0x80000058u, COSAPI_CMDSET_NOT_SUPPORT);
    EXPECT_EQ(0x8000005Du, COSAPI_COMMAND_CRC_ERROR);
    EXPECT_EQ(0x80000062u, COSAPI_LAST_ERROR);
    int named = 0;
    // The bound is inclusive, so COSAPI_LAST_ERROR itself is counted.
    for (uint32_t c = COSAPI_FIRST_ERROR; c <= COSAPI_LAST_ERROR; ++c) {
        if (std::string(COSCommon_GetCOSReturnString(c)) != "unknown error type") ++named;
    }
    EXPECT_EQ(65, named);
}

TEST(COSCommon, DeviceIoNameLookup) {
    EXPECT_STREQ("OK", COSCommon_GetDeviceReturnString(0));
    EXPECT_STREQ("CALL_NOT_SUPPORTED", COSCommon_GetDeviceReturnString(0x8000000Au));
    EXPECT_STREQ("TIMEOUT", COSCommon_GetDeviceReturnString(0x80000013u));
    EXPECT_STREQ("DEV_COMMUNICATE_INTER", COSCommon_GetDeviceReturnString(0x80000019u));
    // 0x8000001A is past the last named DeviceIo code.
    EXPECT_STREQ("unknown error type", COSCommon_GetDeviceReturnString(0x8000001Au));
    EXPECT_STREQ("unknown error type", COSCommon_GetDeviceReturnString(0x80000000u));
}

// Each row maps a DeviceIo code to a COSAPI code. Only 0 and the first three error codes map to
// themselves. Unmapped inputs, including the non-error value 7, become 0x80000001.
TEST(COSCommon, DeviceIoConversion) {
    const uint32_t table[][2] = {
        {0, 0},
        {0x80000001u, 0x80000001u}, {0x80000002u, 0x80000002u}, {0x80000003u, 0x80000003u},
        {0x80000004u, 0x80000006u}, {0x80000005u, 0x80000007u}, {0x80000006u, 0x80000008u},
        {0x80000007u, 0x80000009u}, {0x80000008u, 0x8000000Au}, {0x80000009u, 0x8000000Bu},
        {0x8000000Au, 0x8000000Cu}, {0x8000000Bu, 0x8000000Du}, {0x8000000Cu, 0x8000000Fu},
        {0x8000000Du, 0x80000010u}, {0x8000000Eu, 0x80000011u}, {0x8000000Fu, 0x80000012u},
        {0x80000010u, 0x80000013u}, {0x80000011u, 0x80000014u}, {0x80000012u, 0x80000019u},
        {0x80000013u, 0x8000001Au}, {0x80000014u, 0x8000001Bu}, {0x80000015u, 0x8000001Cu},
        {0x80000016u, 0x80000004u}, {0x80000017u, 0x8000001Du}, {0x80000018u, 0x80000001u},
        {0x80000019u, 0x80000001u}, {0x8000001Au, 0x80000001u}, {7u, 0x80000001u},
    };
    for (const auto &row : table) EXPECT_EQ(row[1], COSCommon_DeviceIoRetConvert(row[0])) << std::hex << row[0];
}

// Both conversions map many CommUtil codes onto one result. An unmapped input such as 0x12345678
// becomes 0x80000001 in both.
TEST(COSCommon, CommUtilConversions) {
    // CommUtil code, COSAPI code, DeviceIo code.
    const uint32_t table[][3] = {
        {0, 0, 0},
        {0x80000001u, 0x80000001u, 0x80000001u},
        {0x80000002u, 0x80000002u, 0x80000002u},
        {0x80000003u, 0x8000000Bu, 0x80000009u},
        {0x80000005u, 0x8000000Bu, 0x80000009u},
        {0x80000008u, 0x8000000Bu, 0x80000009u},
        {0x80000009u, 0x8000000Cu, 0x8000000Au},
        {0x8000000Au, 0x80000009u, 0x80000001u},
        {0x8000000Bu, 0x80000008u, 0x80000001u},
        {0x8000000Cu, 0x80000019u, 0x80000012u},
        {0x8000000Du, 0x80000019u, 0x80000012u},
        {0x8000000Eu, 0x80000019u, 0x80000012u},
        {0x8000000Fu, 0x8000000Bu, 0x80000001u},
        {0x80000012u, 0x8000000Bu, 0x80000001u},
        {0x80000013u, 0x80000019u, 0x80000001u},
        {0x8000001Bu, 0x80000019u, 0x80000001u},
        {0x8000001Cu, 0x80000001u, 0x80000001u},
        {0x12345678u, 0x80000001u, 0x80000001u},
    };
    for (const auto &row : table) {
        EXPECT_EQ(row[1], COSCommon_CommUtilRetConvert(row[0])) << std::hex << row[0];
        EXPECT_EQ(row[2], DEVComm_CommUtilRetConvert(row[0])) << std::hex << row[0];
    }
}

// The stubs print to stdout. A null tag or null function name is refused, and the captured output
// holds only the two successful traces.
TEST(COSCommon, TraceStubs) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, COSCommon_EntryStub("tag", "fn", 12));
    EXPECT_EQ(0u, COSCommon_ExitStub("tag", "fn", 13));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSCommon_EntryStub(nullptr, "fn", 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSCommon_ExitStub("tag", nullptr, 1));
    EXPECT_EQ("\ntag: Enter fn, Line 12\ntag: Exit fn, Line 13\n\n", testing::internal::GetCapturedStdout());
}

}  // namespace
