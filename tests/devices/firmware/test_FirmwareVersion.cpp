#include <gtest/gtest.h>

#include <string>

#include "devices/firmware/FirmwareVersion.h"

namespace {

struct ParseCase {
    const char *text;
    bool ok;
    int major, minor, build, suffix;
};

TEST(FirmwareVersion, ParsesTheFourComponentsOfAVersionText) {
    const ParseCase cases[] = {
        {"V3.0.69_01|", true, 3, 0, 69, 1},
        {"V6.4.43_01|", true, 6, 4, 43, 1},
        {"V9.0.10_00|", true, 9, 0, 10, 0},
        {"X3.0.69_01|trailing text", true, 3, 0, 69, 1},  // first character not looked at, tail ignored
        {"V 3.+0.69x_7z|", true, 3, 0, 69, 7},            // blanks, a sign, trailing characters
        {"V3.0.300_01|", true, 3, 0, 44, 1},               // only the low 8 bits count
        {"V-1.0.1_0|", true, 255, 0, 1, 0},                // a minus wraps like an unsigned read
        {"V123456789012345.0.1_0|", true, 0x79, 0, 1, 0},  // 15 characters still fit
        {"V1234567890123456.0.1_0|", false, 0, 0, 0, 0},   // 16 do not
        {"V3.0.69_01", false, 0, 0, 0, 0},                 // no closing "|"
        {"V3.0.69|", false, 0, 0, 0, 0},                   // no build delimiter
        {"V3..69_01|", false, 0, 0, 0, 0},                 // empty minor
        {"V3.0._01|", false, 0, 0, 0, 0},                  // empty build
        {"V3.0.69_|", false, 0, 0, 0, 0},                  // empty suffix
        {"Vx.0.69_01|", false, 0, 0, 0, 0},                // not a number
        {"V3.0.69_ab|", false, 0, 0, 0, 0},
        {"3.0.69_01|", false, 0, 0, 0, 0},  // the "3" is the skipped character; the major is then empty
        {"V", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const ParseCase &c : cases) {
        unsigned char major = 0xEE, minor = 0xEE, build = 0xEE, suffix = 0xEE;
        ASSERT_EQ(c.ok, parse_ver_string(c.text, &major, &minor, &build, &suffix)) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(c.major, major) << c.text;
        EXPECT_EQ(c.minor, minor) << c.text;
        EXPECT_EQ(c.build, build) << c.text;
        EXPECT_EQ(c.suffix, suffix) << c.text;
    }
}

TEST(FirmwareVersion, RefusesNullArgumentsAndKeepsWhatItParsedBeforeAFailure) {
    unsigned char a = 0, b = 0, c = 0, d = 0;
    EXPECT_FALSE(parse_ver_string(nullptr, &a, &b, &c, &d));
    EXPECT_FALSE(parse_ver_string("V3.0.69_01|", nullptr, &b, &c, &d));
    EXPECT_FALSE(parse_ver_string("V3.0.69_01|", &a, &b, &c, nullptr));

    a = b = c = d = 0xEE;
    EXPECT_FALSE(parse_ver_string("V7.2.x_01|", &a, &b, &c, &d));
    EXPECT_EQ(7, a);
    EXPECT_EQ(2, b);
    EXPECT_EQ(0xEE, c);
    EXPECT_EQ(0xEE, d);
}

struct DecisionCase {
    const char *table;
    const char *module;
    bool update;
    bool download;
    int protocol;  // to-loader protocol of the module; 0 when its text does not parse
};

TEST(FirmwareVersion, DecidesUpdateDownloadAndLoaderProtocol) {
    const DecisionCase cases[] = {
        {"V3.0.72_01|", "V3.0.69_01|", true, true, 2},   // newer build; 69 is above 67
        {"V3.0.69_01|", "V3.0.72_01|", true, true, 2},   // an older build replaces a newer one too
        {"V3.0.72_01|", "V3.0.72_01|", false, false, 2},  // same version
        {"V3.0.72_01|", "V3.0.72_09|", false, false, 2},  // the suffix takes part in nothing
        {"V3.1.71_01|", "V3.0.71_01|", false, true, 2},   // minors differ: no update
        {"V3.1.74_01|", "V3.1.68_01|", true, true, 2},    // minor 1, build 68
        {"V3.0.69_01|", "V3.0.67_01|", true, true, 1},    // 67 is not above 67
        {"V3.0.69_01|", "V3.2.69_01|", false, true, 1},   // minor 2 speaks protocol 1
        {"V6.3.42_01|", "V6.7.38_01|", true, true, 1},    // a 6.7 module takes a 6.3 image
        {"V6.3.48_01|", "V6.7.48_01|", true, true, 1},    // whatever the builds
        {"V6.4.42_01|", "V6.7.38_01|", false, true, 1},   // but no other minor
        {"V6.7.38_01|", "V6.3.42_01|", false, true, 1},   // and not the other way round
        {"V9.0.13_00|", "V9.0.12_00|", true, true, 3},
        {"V9.0.13_00|", "V6.3.12_00|", false, true, 1},   // majors differ
        {"V3.0.72_01|", "V3.0.69_01", false, false, 0},   // module text without "|"
        {"V3.0.72_01|", "", false, false, 0},              // the version request failed
        {"V3.0.72_01", "V3.0.69_01|", false, false, 2},   // table label does not parse
    };
    for (const DecisionCase &c : cases) {
        const std::string what = std::string(c.table) + " vs " + c.module;
        EXPECT_EQ(c.update, check_need_update(c.table, c.module)) << what;
        EXPECT_EQ(c.download, check_need_download(c.table, c.module)) << what;
        unsigned char protocol = 0xEE;
        EXPECT_EQ(c.protocol != 0, get_to_loader_version(c.module, protocol)) << what;
        EXPECT_EQ(c.protocol != 0 ? c.protocol : 0xEE, protocol) << what;
    }
}

TEST(FirmwareVersion, NullTextsDecideNothing) {
    EXPECT_FALSE(check_need_update(nullptr, "V3.0.69_01|"));
    EXPECT_FALSE(check_need_update("V3.0.72_01|", nullptr));
    EXPECT_FALSE(check_need_download(nullptr, "V3.0.69_01|"));
    EXPECT_FALSE(check_need_download("V3.0.72_01|", nullptr));
    unsigned char protocol = 0xEE;
    EXPECT_FALSE(get_to_loader_version(nullptr, protocol));
    EXPECT_EQ(0xEE, protocol);
}

}  // namespace
