/*
 * Checks how the firmware's user store is read: parse_bios_user_info over images built in memory
 * by biosInfoImage, get_bios_user_info and get_user_name_and_sn_by_bio_id over a file placed under
 * a scratch root, and get_days over single dates. Users owns the record storage and the pointer
 * array the parser fills through, so each test reads the results straight from records. The file
 * tests use a fixture whose TempRoot makes bvbio::paths::kBiosInfoFile resolve under that root.
 * Lookups are checked for their return code, for the name and serial number they hand back, and
 * for the lines they log.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "COSAPI/transport/COSReturnCode.h"
#include "devices/deviceConfig/BiosInfoImage.h"
#include "devices/deviceConfig/TempRoot.h"
#include "devices/deviceConfig/bios_info/user_info.h"
#include "support/LogCapture.h"

namespace {

using bvtest::BiosUser;
using bvtest::biosInfoImage;

// Past the third record, only a record whose flags hold this bit is taken: in the first test 0x10
// is skipped, while 0x20 and 0xFF are taken.
const uint8_t kInUse = 0x20;

// The parser writes only through ptrs, so each pointer is aimed at its own records slot before any
// parse.
struct Users {
    _USER_INFO records[kBiosUserCount];
    _USER_INFO *ptrs[kBiosUserCount];
    // Starts at a value no row expects, so a test that finds 0 knows the parser wrote the count.
    size_t count = 99;
    Users() {
        for (size_t i = 0; i < kBiosUserCount; ++i) ptrs[i] = &records[i];
    }
    int parse(const std::string &image) {
        return parse_bios_user_info(reinterpret_cast<const unsigned char *>(image.data()), image.size(), ptrs, &count);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        // Only the first count slots are read, because taken records are packed from slot 0: dave,
        // the fifth record, lands in records[3].
        for (size_t i = 0; i < count; ++i) v.emplace_back(records[i].userName);
        return v;
    }
};

// Trace: root, alice and bob are taken by position, carol (0x10) and the empty sixth record (0)
// are skipped, dave (0x20) and erin (0xFF) are taken, giving five names.
TEST(BiosUserInfo, TakesTheFirstThreeAndThenOnlyFlaggedRecords) {
    // The fourth record is not flagged, the fifth is; the third is taken unflagged.
    const std::string image = biosInfoImage({{"root", 1, 0},
                                             {"alice", 2, kInUse},
                                             {"bob", 3, 0},
                                             {"carol", 4, 0x10},
                                             {"dave", 5, kInUse},
                                             {"", 0, 0},
                                             {"erin", 7, 0xFF}});
    Users u;
    ASSERT_EQ(kBiosInfoOk, u.parse(image));
    EXPECT_EQ((std::vector<std::string>{"root", "alice", "bob", "dave", "erin"}), u.names());
    EXPECT_EQ(5, u.records[3].bioId);
}

// The 32-byte name and 128-byte block fill their fields with no terminator in the image, so the
// std::string comparisons pass only if the copies end right after those bytes.
TEST(BiosUserInfo, CarriesEveryFieldAndTerminatesFullWidthTexts) {
    const std::string name32(32, 'n');
    const std::string block128(128, 'b');
    const std::string image = biosInfoImage({{name32, 0x7F, 0xFF, block128, 2024, 2, 29, 0xA1B2C3D4u}});
    Users u;
    ASSERT_EQ(kBiosInfoOk, u.parse(image));
    const _USER_INFO &r = u.records[0];
    EXPECT_EQ(name32, std::string(r.userName));
    EXPECT_EQ(block128, std::string(r.block));
    EXPECT_EQ(2024, r.date.Year);
    EXPECT_EQ(2, r.date.Month);
    EXPECT_EQ(29, r.date.Day);
    EXPECT_EQ(0xA1B2C3D4u, r.value);
    EXPECT_EQ(0x30, r.flags);  // bits 4 and 5 only
    EXPECT_EQ(0x7F, r.bioId);
}

// Each row cuts the same image short: a record counts only when all of its bytes are inside the
// cut, and every cut still returns kBiosInfoOk.
TEST(BiosUserInfo, TakesOnlyRecordsThatWereReadInFull) {
    const std::string full = biosInfoImage({{"a", 1, 0}, {"b", 2, 0}, {"c", 3, 0}, {"d", 4, kInUse}});
    const struct {
        size_t length;
        size_t count;
    } rows[] = {
        {0, 0},
        {kBiosInfoHeaderSize, 0},
        {kBiosInfoHeaderSize + kBiosUserRecordSize - 1, 0},
        {kBiosInfoHeaderSize + kBiosUserRecordSize, 1},
        {kBiosInfoHeaderSize + 2 * kBiosUserRecordSize + 300, 2},
        {kBiosInfoHeaderSize + 4 * kBiosUserRecordSize - 1, 3},
        {kBiosInfoFileSize, 4},
    };
    for (const auto &row : rows) {
        Users u;
        EXPECT_EQ(kBiosInfoOk, u.parse(full.substr(0, row.length))) << row.length;
        EXPECT_EQ(row.count, u.count) << row.length;
    }
    Users u;
    EXPECT_EQ(kBiosInfoBadArgument, parse_bios_user_info(nullptr, 10, u.ptrs, &u.count));
    // A null in slot 9, past the four records this image holds, still makes the call fail, so the
    // whole pointer array is checked.
    u.ptrs[9] = nullptr;
    EXPECT_EQ(kBiosInfoBadArgument, u.parse(full));
}

// TempRoot makes the fixed store path resolve under a scratch folder of its own for each test.
class BiosUserFile : public ::testing::Test {
protected:
    bvtest::TempRoot root;
};

TEST_F(BiosUserFile, ReadsTheFileUnderTheRoot) {
    // Bytes past the ten records are ignored.
    root.write(bvbio::paths::kBiosInfoFile,
               biosInfoImage({{"root", 1, 0}, {"x", 2, 0}, {"y", 3, 0}, {"z", 4, kInUse}}) + std::string(100, 'X'));
    Users u;
    ASSERT_EQ(kBiosInfoOk, get_bios_user_info(u.ptrs, &u.count));
    EXPECT_EQ((std::vector<std::string>{"root", "x", "y", "z"}), u.names());
    EXPECT_EQ(kBiosInfoBadArgument, get_bios_user_info(nullptr, &u.count));
}

// Id 4 is held by two records and the first wins; id 7 is held by an unflagged fourth record,
// which is skipped, and by a flagged fifth.
TEST_F(BiosUserFile, LookupFindsTheFirstTakenRecordWithTheId) {
    root.write(bvbio::paths::kBiosInfoFile, biosInfoImage({{"root", 9, 0},
                                                           {"alice", 4, 0},
                                                           {"bob", 4, 0},
                                                           {"hidden", 7, 0},  // fourth, not in use
                                                           {"carol", 7, kInUse}}));
    // Every match in the rows below returns these same 16 bytes, so the serial number does not
    // depend on which record matched.
    const std::vector<unsigned char> kSn = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                            0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    const struct {
        uint8_t id;
        uint32_t rv;
        const char *name;
    } rows[] = {
        {4, COSAPI_OK, "alice"},
        {7, COSAPI_OK, "carol"},
        {9, COSAPI_OK, "root"},
        {0, COSAPI_DEV_DATA_NOT_FOUND, ""},
        {8, COSAPI_DEV_DATA_NOT_FOUND, ""},
    };
    // A failed lookup leaves both outputs as they came in: name stays empty and sn keeps its
    // single 0xEE byte.
    for (const auto &row : rows) {
        std::string name;
        std::vector<unsigned char> sn = {0xEE};
        EXPECT_EQ(row.rv, get_user_name_and_sn_by_bio_id(row.id, name, sn)) << int(row.id);
        EXPECT_EQ(row.name, name) << int(row.id);
        if (row.rv == COSAPI_OK) {
            EXPECT_EQ(kSn, sn);
        } else {
            EXPECT_EQ(std::vector<unsigned char>{0xEE}, sn);
        }
    }
    // The lookup logs each record it visits, so the lines show where the walk over the records
    // ends.
    bvtest::LogCapture::clear();
    std::string name;
    std::vector<unsigned char> sn;
    get_user_name_and_sn_by_bio_id(4, name, sn);
    EXPECT_TRUE(bvtest::LogCapture::contains("UserName: root, BioId: 9"));
    EXPECT_TRUE(bvtest::LogCapture::contains("UserName: alice, BioId: 4"));
    EXPECT_FALSE(bvtest::LogCapture::contains("UserName: bob"));  // the walk stops at the match
}

// The 600 bytes hold the first record whole, so id 5 is found, while id 0 is not, because the
// missing tail is not read as records; an empty file gives the same result.
TEST_F(BiosUserFile, ATruncatedFileBindsNoFingerToAnEmptyRecord) {
    // Without the check, the zero bytes past the end would read as a user
    // named "" holding finger 0.
    root.write(bvbio::paths::kBiosInfoFile, biosInfoImage({{"root", 5, 0}}).substr(0, 600));
    std::string name;
    std::vector<unsigned char> sn;
    EXPECT_EQ(COSAPI_OK, get_user_name_and_sn_by_bio_id(5, name, sn));
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, get_user_name_and_sn_by_bio_id(0, name, sn));
    root.write(bvbio::paths::kBiosInfoFile, "");
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, get_user_name_and_sn_by_bio_id(0, name, sn));
}

// A folder at the store path makes the read, not the open, fail, and the error is the last line
// logged.
TEST_F(BiosUserFile, AnUnreadableFileIsReportedAsNotFound) {
    // A folder opens but cannot be read.
    std::filesystem::create_directories(root.at(bvbio::paths::kBiosInfoFile));
    bvtest::LogCapture::clear();
    std::string name;
    std::vector<unsigned char> sn;
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, get_user_name_and_sn_by_bio_id(1, name, sn));
    const auto last = bvtest::LogCapture::last();
    EXPECT_EQ(LOG_ERR, last.priority);
    EXPECT_NE(std::string::npos, last.text.find("kylin-user-auth: cannot read " + root.at(bvbio::paths::kBiosInfoFile) + "!"));
}

// Three "try again" lines and one "out of try number" line make four attempts to open before
// COSAPI_FILE_NOT_FOUND.
TEST_F(BiosUserFile, AMissingFileIsTriedFourTimesAndReportedAsNotFound) {
    bvtest::LogCapture::clear();
    const std::string file = root.at(bvbio::paths::kBiosInfoFile);
    std::string name;
    std::vector<unsigned char> sn;
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, get_user_name_and_sn_by_bio_id(1, name, sn));
    size_t retries = 0;
    for (const auto &l : bvtest::LogCapture::lines()) {
        if (l.text.find("cannot open " + file + "!, try again") != std::string::npos) ++retries;
    }
    EXPECT_EQ(3u, retries);
    EXPECT_TRUE(bvtest::LogCapture::contains("cannot open " + file + "! out of try number"));
    const auto last = bvtest::LogCapture::last();
    EXPECT_EQ(LOG_ERR, last.priority);
    EXPECT_NE(std::string::npos, last.text.find("kylin-user-auth: cannot open " + file + "!"));
}

// Trace from the rows: the result is whole days since 1970-01-01 plus 2, so 2000-03-01, 11017 days
// on, gives 11019.
TEST(BiosUserInfo, DayNumberOfADate) {
    const char *oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    // TZ is pinned to UTC and tzset called so the conversion does not move with the machine's
    // zone; the saved value is put back at the end.
    setenv("TZ", "UTC", 1);
    tzset();
    const struct {
        uint16_t year;
        uint8_t month, day;
        int days;
    } rows[] = {
        {1970, 1, 1, 2},
        {1970, 1, 2, 3},
        {2000, 3, 1, 11019},
        {1969, 12, 31, 1},  // integer division toward zero: -86400 / 86400 = -1
    };
    for (const auto &r : rows) {
        EFI_TIME t = {};
        t.Year = r.year;
        t.Month = r.month;
        t.Day = r.day;
        // Were the hour counted, 1969-12-31 at 23:00 would be -3600 seconds, which divides to 0
        // and would give 2, not 1.
        t.Hour = 23;  // only the date counts
        EXPECT_EQ(r.days, get_days(t)) << r.year << "-" << int(r.month) << "-" << int(r.day);
    }
    // Restores TZ, or removes it when it was unset, so later tests run in the zone they started
    // in.
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
