/*
 * Exercises the BMP dump store and its static helpers. It checks the byte layout of an 8-bit
 * greyscale BMP whose rows are padded to four bytes, and how dumps written in one clock second are
 * named, counted and given permissions. It also covers enciphered dumps, trimming old dumps,
 * dump-name validation, the result-name table, and the crop, transpose and area-averaging resample
 * transforms. The fixture pins the wall clock before each test and resets the storage settings
 * after it, so dumps written within one test share a single second in their names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/fingerprint/storage/LocalStorage_BMP.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "ScratchDir.h"

namespace {

using bvtest::entries;
using bvtest::modeOf;
using bvtest::pattern;
using bvtest::readBytes;
using bvtest::ScratchDir;
using bvtest::writeBytes;
namespace st = cosapi::storage;

// Wall clock the fixture installs, so every dump written in a BmpStoreTest is named after this one
// second.
int64_t fixedSecond() { return 1700000000; }

// Reads four bytes at offset at as a host-order uint32_t; on a little-endian host this matches the
// BMP header's little-endian fields. b must hold at least at + 4 bytes.
uint32_t le32(const std::vector<unsigned char> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Member order matters: dir is built first, folder names a subfolder inside it that is not created
// here, and store is constructed on that folder.
class BmpStoreTest : public ::testing::Test {
protected:
    // Fixing the clock makes dump names predictable; TearDown's resetSettings puts the default
    // clock and other settings back for the next test.
    void SetUp() override { st::setWallClock(fixedSecond); }
    void TearDown() override { st::resetSettings(); }
    ScratchDir dir;
    std::string folder = dir.at("verify/");
    LocalStorage_BMP store{folder};
};

// Each row gives width, height, expected file size and padding per row. A row is padded to a
// multiple of four bytes: 57 wide pads 3 to a stride of 60, so 60 * 46 + 1078 = 3838; 64 is
// already aligned, 5120 + 1078 = 6198; 1 pads to 4, giving 1082.
TEST_F(BmpStoreTest, FileLayoutPadsRowsToFourBytes) {
    const struct {
        size_t width, height, size, pad;
    } rows[] = {{57, 46, 3838, 3}, {64, 80, 6198, 0}, {1, 1, 1082, 3}};
    for (const auto &r : rows) {
        // The same path is reused for every row, so each write replaces the previous image.
        const std::string file = dir.at("img.bmp");
        const std::vector<unsigned char> image = pattern(r.width * r.height, 11);
        ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::writeBmpCore(file.c_str(), r.width, r.height, image.data()));
        const std::vector<unsigned char> b = readBytes(file);
        ASSERT_EQ(r.size, b.size()) << r.width << "x" << r.height;
        EXPECT_EQ('B', b[0]);
        EXPECT_EQ('M', b[1]);
        EXPECT_EQ(r.size, le32(b, 2));
        // Pixel data starts at 1078, which is the 14-byte file header, the 40-byte info header and
        // a 256-entry palette of 1024 bytes.
        EXPECT_EQ(1078u, le32(b, 10));
        EXPECT_EQ(40u, le32(b, 14));
        EXPECT_EQ(r.width, le32(b, 18));
        EXPECT_EQ(r.height, le32(b, 22));
        EXPECT_EQ(0x00080001u, le32(b, 26));  // one plane, eight bits
        EXPECT_EQ(0u, le32(b, 30));
        EXPECT_EQ(19685u, le32(b, 38));
        EXPECT_EQ(19685u, le32(b, 42));
        EXPECT_EQ(0x00C8C8C8u, le32(b, 54 + 4 * 200));  // grey ramp
        // Pixel rows follow the palette in the order the image buffer holds them, each stride
        // bytes long, and every padding byte must be zero.
        const size_t stride = r.width + r.pad;
        for (size_t row = 0; row < r.height; ++row) {
            const unsigned char *line = &b[1078 + row * stride];
            ASSERT_EQ(0, std::memcmp(line, &image[row * r.width], r.width)) << "row " << row;
            for (size_t p = 0; p < r.pad; ++p) ASSERT_EQ(0, line[r.width + p]) << "row " << row;
        }
        // Dumps are created readable and writable by the owner only.
        EXPECT_EQ(0600u, modeOf(file));
    }
    // A missing parent folder is reported as not found, not created, and a null pixel buffer is
    // refused.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, LocalStorage_BMP::writeBmpCore(dir.at("no/x.bmp").c_str(), 1, 1,
                                                                     pattern(1).data()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::writeBmpCore(dir.at("x.bmp").c_str(), 1, 1, nullptr));
    tagBITMAPFILEHEADER fh;
    tagBITMAPINFOHEADER ih;
    unsigned char palette[1024];
    // Header preparation refuses a width of 2^31 and a 70000 by 70000 image, whose 4.9e9 pixel
    // bytes exceed what a 32-bit size field holds.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::PrepareBmpHeader(size_t{1} << 31, 1, &fh, &ih, palette));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::PrepareBmpHeader(70000, 70000, &fh, &ih, palette));
}

// Two plain dumps in the same second take counters 00000 and 00001. The result-named dumps both
// carry counter 00000 plus the name the result table gives their code. The next path asked for is
// 00002.
TEST_F(BmpStoreTest, DumpsOfOneSecondCountUpAndCarryResultNames) {
    const std::vector<unsigned char> image = pattern(57 * 46);
    ASSERT_EQ(COSAPI_OK, store.writeBmpEx(57, 46, image.data(), 0));
    ASSERT_EQ(COSAPI_OK, store.writeBmpEx(57, 46, image.data(), 0));
    ASSERT_EQ(COSAPI_OK, store.writeBmpWithRetString(0x80000022u, 57, 46, image.data(), 0));
    ASSERT_EQ(COSAPI_OK, store.writeBmpWithRetString(0x80000024u, 57, 46, image.data(), 0));
    EXPECT_EQ((std::vector<std::string>{"1700000000_00000.bmp", "1700000000_00000_DEV_FP_BAD_IMAGE.bmp",
                                        "1700000000_00000_DEV_FP_GOOG_FINGER.bmp", "1700000000_00001.bmp"}),
              entries(folder));
    // The store folder, created by the first write, has no group or other permission bits.
    EXPECT_EQ(0u, modeOf(folder) & 0077);

    // Asked with a null buffer, getRecordFilePath reports the size needed including the
    // terminator: the folder, the 20 name characters and one more, hence folder.size() + 21.
    size_t length = 0;
    EXPECT_EQ(COSAPI_OK, store.getRecordFilePath(nullptr, &length));
    EXPECT_EQ(folder.size() + 21, length);
    std::vector<char> path(length);
    // One byte short of that size is refused with BUFFER_TOO_SMALL; the exact size succeeds.
    length = path.size() - 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, store.getRecordFilePath(path.data(), &length));
    length = path.size();
    EXPECT_EQ(COSAPI_OK, store.getRecordFilePath(path.data(), &length));
    EXPECT_EQ(folder + "1700000000_00002.bmp", std::string(path.data()));
}

// With the last argument 1 the whole 3838-byte BMP is enciphered into the file.
// LocalStorage::readEncFile turns it back into a file that starts with the BMP signature and holds
// the pixel rows at offset 1078.
TEST_F(BmpStoreTest, EncipheredDumpIsTheWholeFileEnciphered) {
    const std::vector<unsigned char> image = pattern(57 * 46);
    ASSERT_EQ(COSAPI_OK, store.writeBmpEx(57, 46, image.data(), 1));
    const std::string file = folder + "1700000000_00000.bmp";
    EXPECT_EQ(3840u, readBytes(file).size());  // 3838 bytes padded to whole blocks
    std::FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<unsigned char> plain(3838);
    size_t length = plain.size();
    // length starts as the buffer size, 3838, the plaintext size the read should fill.
    EXPECT_EQ(COSAPI_OK, LocalStorage::readEncFile(f, plain.data(), &length));
    std::fclose(f);
    EXPECT_EQ('B', plain[0]);
    EXPECT_EQ(0, std::memcmp(&plain[1078], image.data(), 57));
}

// Dumps here are empty files named by second. The store keeps only the newest thousand names of
// dump form and leaves other files alone. With 1000 old dumps, two other files and one new dump
// there are 1003 entries, and only the oldest dump goes.
TEST_F(BmpStoreTest, TrimmingKeepsTheNewestThousandDumpsAndOtherFiles) {
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs(folder.c_str()));
    // 1000 older dumps, oldest first: 1600000000_00000.bmp, then one second apart.
    for (int i = 0; i < 1000; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "%010d_00000.bmp", 1600000000 + i);
        writeBytes(folder + name, {});
    }
    writeBytes(folder + "image.bmp", {1});
    writeBytes(folder + "1500000000_notes.txt", {1});  // long enough, but not a dump
    ASSERT_EQ(COSAPI_OK, store.writeBmpEx(4, 4, pattern(16).data(), 0));

    const std::vector<std::string> left = entries(folder);
    EXPECT_EQ(1003u - 1u, left.size());
    // A zero result, the OK code, means the file is still there. The two non-dump files, the
    // second-oldest dump and the new dump survive, while the oldest dump does not.
    EXPECT_EQ(0, LocalStorage::fileExists((folder + "image.bmp").c_str()));
    EXPECT_EQ(0, LocalStorage::fileExists((folder + "1500000000_notes.txt").c_str()));
    EXPECT_NE(0u, LocalStorage::fileExists((folder + "1600000000_00000.bmp").c_str()));
    EXPECT_EQ(0, LocalStorage::fileExists((folder + "1600000001_00000.bmp").c_str()));
    EXPECT_EQ(0, LocalStorage::fileExists((folder + "1700000000_00000.bmp").c_str()));

    // Trimming a folder that does not exist reports FILE_NOT_FOUND.
    LocalStorage_BMP missing(dir.at("none/"));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, missing.removeOldFiles());
}

// A dump name is a second and a counter, an optional result name, then .bmp with nothing after it
// and no earlier dot; a null name is refused.
TEST_F(BmpStoreTest, DumpNames) {
    const struct {
        const char *name;
        uint32_t rv;
    } rows[] = {
        {"1700000000_00000.bmp", COSAPI_OK},
        {"1700000000_00000_UNKOWN.bmp", COSAPI_OK},
        {"image.bmp", COSAPI_ARGUMENTBAD},
        {"1700000000_00000.bmpx", COSAPI_ARGUMENTBAD},
        {"1700000000_00000.x.bmp", COSAPI_ARGUMENTBAD},  // text after the first dot
        {"1700000000_00000_bmp", COSAPI_ARGUMENTBAD},
    };
    for (const auto &r : rows) EXPECT_EQ(r.rv, LocalStorage_BMP::validateRecordFileName(r.name)) << r.name;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::validateRecordFileName(nullptr));
}

// Each listed code maps to its name exactly as spelled in the table, and unlisted codes, including
// neighbours of listed ones, map to UNKOWN.
TEST(BmpResultNames, TableWithItsOwnSpellings) {
    const struct {
        uint32_t code;
        const char *name;
    } rows[] = {
        {0, "OK"},
        {0x80000001u, "UNKOWN"},
        {0x80000002u, "ARGUMENTBAD"},
        {0x80000022u, "DEV_FP_BAD_IMAGE"},
        {0x80000024u, "DEV_FP_GOOG_FINGER"},
        {0x8000003Cu, "SM_OBJ_ERROR"},
        {0x80000044u, "FILE_EXISTS"},
        {0x80000055u, "DEV_FP_WAIT_FINGEROFF"},
        {0x8000005Du, "COMMAND_CRC_ERROR"},
        {0x80000060u, "DEV_FP_MULTI_FINGER"},
        {0x80000061u, "UNKOWN"},
        {0x80000062u, "UNKOWN"},
        {0x80000063u, "UNKOWN"},
        {0x12345u, "UNKOWN"},
    };
    for (const auto &r : rows) EXPECT_STREQ(r.name, LocalStorage_BMP::getRetString(r.code)) << std::hex << r.code;
}

// Source pixels are row * 3 + col so positions are told apart. Cropping 96x112 to 86x107 centres
// the window: the column offset is (96 - 86) / 2 = 5 and the row offset is (112 - 107) / 2 = 2 by
// integer division.
TEST(BmpTransforms, CentredCrop) {
    std::vector<unsigned char> src(96 * 112);
    for (size_t row = 0; row < 112; ++row) {
        for (size_t col = 0; col < 96; ++col) src[row * 96 + col] = static_cast<unsigned char>(row * 3 + col);
    }
    std::vector<unsigned char> dst(86 * 107);
    ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::crop_image(src.data(), dst.data(), 96, 112, 86, 107));
    EXPECT_EQ(src[2 * 96 + 5], dst[0]);
    EXPECT_EQ(src[(2 + 106) * 96 + 5 + 85], dst.back());
    EXPECT_EQ(src[(2 + 1) * 96 + 5], dst[86]);
    // A source smaller than the target in either dimension, or a null source, is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::crop_image(src.data(), dst.data(), 96, 106, 86, 107));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::crop_image(src.data(), dst.data(), 85, 112, 86, 107));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::crop_image(nullptr, dst.data(), 96, 112, 86, 107));
}

// A source 64 wide and 80 high becomes 80 wide and 64 high. Destination row r is source column r,
// so row 0 of dst is the first column of src and row 63 is the last column.
TEST(BmpTransforms, TranspositionMakesColumnsRows) {
    const std::vector<unsigned char> src = pattern(64 * 80, 3);
    std::vector<unsigned char> dst(80 * 64);
    ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::rotateBmp(64, 80, src.data(), dst.data()));
    for (size_t i = 0; i < 80; ++i) ASSERT_EQ(src[i * 64], dst[i]) << i;        // first row = first column
    for (size_t i = 0; i < 80; ++i) ASSERT_EQ(src[i * 64 + 63], dst[63 * 80 + i]) << i;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::rotateBmp(64, 80, src.data(), nullptr));
}

// Each output pixel covers an interval of the source measured in 1024ths of a pixel. The covered
// pixels are averaged, weighted by overlap, and half the step is added before dividing so results
// round to nearest.
TEST(BmpTransforms, ResampleAveragesAreas) {
    // A uniform image stays uniform at every size the modules use.
    const struct {
        size_t sw, sh, dw, dh;
    } sizes[] = {{80, 64, 57, 46}, {107, 86, 57, 46}, {120, 25, 120, 25}, {2, 3, 5, 7}, {4, 4, 1, 1}};
    for (const auto &s : sizes) {
        std::vector<unsigned char> src(s.sw * s.sh, 173), dst(s.dw * s.dh, 0);
        ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::resaleBmp(s.sw, s.sh, src.data(), s.dw, s.dh, dst.data()));
        EXPECT_EQ(std::vector<unsigned char>(dst.size(), 173), dst) << s.sw << "x" << s.sh;
    }
    // Three pixels to two (step 1536): (768 + 1024*0 + 512*90) / 1536 and (768 + 512*90 + 1024*180) / 1536.
    const unsigned char row[] = {0, 90, 180};
    unsigned char out[2] = {};
    ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::resaleBmp(3, 1, row, 2, 1, out));
    EXPECT_EQ(30, out[0]);
    EXPECT_EQ(150, out[1]);
    // The same along the other axis.
    ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::resaleBmp(1, 3, row, 1, 2, out));
    EXPECT_EQ(30, out[0]);
    EXPECT_EQ(150, out[1]);
}

// The step is source size * 1024 / target size, and an interval may touch at most four source
// pixels. 13 to 4 gives 3328 and touches four, while 80 to 10 gives 8192, eight pixels, and is
// refused like 5 to 1. Zero sizes and a step below one unit are refused as well.
TEST(BmpTransforms, ResampleRefusesWhatItCannotAverage) {
    std::vector<unsigned char> src(100 * 100, 1), dst(100 * 100);
    const struct {
        size_t sw, sh, dw, dh;
        uint32_t rv;
    } rows[] = {
        {4, 1, 1, 1, COSAPI_OK},           // step 4096: four whole pixels
        {13, 1, 4, 1, COSAPI_OK},          // step 3328: every interval touches four
        {5, 1, 1, 1, COSAPI_ARGUMENTBAD},  // step 5120: five pixels
        {80, 64, 10, 46, COSAPI_ARGUMENTBAD},
        {80, 64, 57, 0, COSAPI_ARGUMENTBAD},
        {0, 64, 57, 46, COSAPI_ARGUMENTBAD},
        {1, 1, 2000, 1, COSAPI_ARGUMENTBAD},  // below one unit per output pixel
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.rv, LocalStorage_BMP::resaleBmp(r.sw, r.sh, src.data(), r.dw, r.dh, dst.data()))
            << r.sw << "x" << r.sh << " to " << r.dw << "x" << r.dh;
    }
    // A null source is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_BMP::resaleBmp(2, 2, nullptr, 1, 1, dst.data()));
}

}  // namespace
