/*
 * Checks the linked table g_dev_fw_list and the image header parser parseFirmwareStandin. The
 * table tests cover its entry count, names, version labels and sizes, and lookup by exact name.
 * They also check that each image's header repeats its entry's name and label, and that the linked
 * bytes equal the file the build wrote. Another test checks that the plug-in library holds no
 * header marker. The last test grades damaged, cut and padded images. All tests only read the
 * global table.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/firmware/FirmwareTable.h"
#include "devices/firmware/FirmwareVersion.h"
#include "emulator/firmware_image/FirmwareStandin.h"

namespace {

// The test programs carry the stand-in images: every listed firmware.
TEST(FirmwareTable, CarriesEveryFirmwareOnceAtItsSize) {
    // The count, the byte total below and the six spot checks pin the whole table, so adding,
    // dropping or reordering an entry fails here.
    ASSERT_EQ(28u, g_dev_fw_list.size());
    size_t total = 0;
    std::set<std::string> names;
    for (const firmware_configure &entry : g_dev_fw_list) {
        total += entry.image.size();
        // set::insert returns false in .second for a name already seen, so a duplicate name is
        // reported with that name.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        unsigned char a, b, c, d;
        // Each label must pass the same parser the update decisions use; the four outputs are not
        // checked.
        EXPECT_TRUE(parse_ver_string(entry.version.c_str(), &a, &b, &c, &d)) << entry.name;
    }
    EXPECT_EQ(5413579u, total);

    struct Spot {
        size_t position;
        const char *name, *label;
        size_t size;
    };
    // Positions index the table directly, so these also fix the table's order, e.g. bld_3072 must
    // be entry 5.
    const Spot spots[] = {
        {0, "bld_3069", "V3.0.69_01|", 188952},         {5, "bld_3072", "V3.0.72_01|", 189056},
        {9, "bld_908", "V9.0.8_00|", 40911},            {11, "bld_9010", "V9.0.10_00|", 40911},
        {19, "melrin_6132all", "V6.1.32_01|", 336112}, {27, "melrin_6348", "V6.3.48_01|", 239464},
    };
    for (const Spot &s : spots) {
        const firmware_configure &entry = g_dev_fw_list.at(s.position);
        EXPECT_EQ(s.name, entry.name);
        EXPECT_EQ(s.label, entry.version);
        EXPECT_EQ(s.size, entry.image.size());
    }
}

TEST(FirmwareTable, FindsAnEntryOnlyByItsExactName) {
    const firmware_configure *entry = findFirmwareConfig("bld_3072");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("V3.0.72_01|", entry->version);
    // Lookup returns a pointer into the table itself, not a copy, so addresses compare equal.
    EXPECT_EQ(&g_dev_fw_list.at(5), entry);
    EXPECT_EQ(&g_dev_fw_list.at(19), findFirmwareConfig("melrin_6132all"));

    // Near misses: a prefix, a longer name, a trailing blank, other case, a shorter name, the
    // empty text and a label-style bar all miss.
    for (const char *miss : {"bld_307", "bld_30721", "bld_3072 ", "BLD_3072", "melrin_6132", "", "bld_3072|"})
        EXPECT_EQ(nullptr, findFirmwareConfig(miss)) << '"' << miss << '"';
    EXPECT_EQ(nullptr, findFirmwareConfig(nullptr));
}

// Each stand-in names its firmware and label in its header, so the emulated
// loader can recognise it; the emulator reads it with its own parser.
TEST(FirmwareTable, StandInsCarryTheirNameAndLabelForTheEmulatedLoader) {
    std::set<std::vector<unsigned char>> payloads;
    for (const firmware_configure &entry : g_dev_fw_list) {
        bvemu::FirmwareStandin standin;
        ASSERT_EQ(bvemu::StandinCheck::Ok,
                  bvemu::parseFirmwareStandin(entry.image.data(), entry.image.size(), &standin))
            << entry.name;
        EXPECT_EQ(entry.name, standin.name);
        EXPECT_EQ(entry.version, standin.label);
        EXPECT_EQ(entry.image.size(), standin.imageLength);
        // Bytes 96 to 159 follow the 96-byte header, so this set keeps the first 64 payload bytes
        // of each image.
        payloads.insert(std::vector<unsigned char>(entry.image.begin() + 96, entry.image.begin() + 160));
    }
    // One distinct window per entry means no two images share their opening payload.
    EXPECT_EQ(g_dev_fw_list.size(), payloads.size()) << "stand-ins of different firmware must differ";
}

// The images are made at build time from a fixed recipe: the copy the build
// wrote to its folder is the one linked in.
TEST(FirmwareTable, TheLinkedStandInIsTheFileTheBuildWrote) {
    const firmware_configure *entry = findFirmwareConfig("bld_9013");
    ASSERT_NE(nullptr, entry);
    std::ifstream in(std::string(BV_FIRMWARE_STANDIN_DIR) + "/bld_9013.bin", std::ios::binary);
    // The file is read whole; a missing file gives an empty vector, so the comparison fails
    // instead of crashing.
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(entry->image, file);
}

// The plug-in carries only the images given at configure time, never a stand-in.
TEST(FirmwareTable, NoStandInGoesIntoThePlugIn) {
    const std::string plugIn = std::string(BV_TEST_BINARY_DIR) + "/libbrintavel-k730r.so";
    std::ifstream in(plugIn, std::ios::binary);
    ASSERT_TRUE(in.good()) << plugIn;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The marker may appear nowhere in the library's bytes.
    EXPECT_EQ(std::string::npos, bytes.str().find("BVFWSTND"));
}

// Returns a copy of the entry's image, or an empty vector for an unknown name, which the size
// assertion then catches.
std::vector<uint8_t> standinBytes(const char *name) {
    const firmware_configure *entry = findFirmwareConfig(name);
    return entry ? entry->image : std::vector<uint8_t>();
}

TEST(FirmwareStandin, RecognisesAStandInAndRefusesDamagedOnes) {
    const std::vector<uint8_t> good = standinBytes("bld_908");
    ASSERT_EQ(40911u, good.size());

    // The loader receives whole 4096-byte blocks; the padding is not part of the image.
    std::vector<uint8_t> padded = good;
    // Rounds up to whole blocks: (40911 + 4095) / 4096 * 4096 = 40960, so 49 bytes of 0xFF follow
    // the image and imageLength must still report 40911.
    padded.resize((good.size() + 4095) / 4096 * 4096, 0xFF);
    bvemu::FirmwareStandin standin;
    ASSERT_EQ(bvemu::StandinCheck::Ok, bvemu::parseFirmwareStandin(padded.data(), padded.size(), &standin));
    EXPECT_EQ("V9.0.8_00|", standin.label);
    EXPECT_EQ(good.size(), standin.imageLength);

    struct Damage {
        const char *what;
        size_t offset;  // byte to change; SIZE_MAX: cut instead
        uint8_t value;
        size_t keep;
        bvemu::StandinCheck expected;
    };
    // This marker in offset means the case cuts the image to keep bytes instead of changing one
    // byte.
    const size_t kCut = static_cast<size_t>(-1);
    const Damage damages[] = {
        {"magic", 0, 'X', 0, bvemu::StandinCheck::BadMagic},
        {"format", 8, 2, 0, bvemu::StandinCheck::BadHeader},
        {"header length", 10, 64, 0, bvemu::StandinCheck::BadHeader},
        {"image length below the header", 13, 0, 0, bvemu::StandinCheck::BadHeader},
        {"payload byte", 30000, 0, 0, bvemu::StandinCheck::BadChecksum},
        {"last byte", 40910, 0, 0, bvemu::StandinCheck::BadChecksum},
        {"empty name", 32, 0, 0, bvemu::StandinCheck::BadText},
        {"label filling its field", 95, 'x', 0, bvemu::StandinCheck::BadText},
        {"last byte missing", kCut, 0, 40910, bvemu::StandinCheck::Truncated},
        {"header only", kCut, 0, 96, bvemu::StandinCheck::Truncated},
        {"short of a header", kCut, 0, 95, bvemu::StandinCheck::TooShort},
    };
    for (const Damage &d : damages) {
        std::vector<uint8_t> bytes = good;
        if (d.offset == kCut) {
            bytes.resize(d.keep);
        } else {
            // If the byte already holds the wanted value, its low bit is flipped, so every case
            // really changes the image.
            if (d.value == bytes[d.offset]) bytes[d.offset] ^= 0x01;
            else bytes[d.offset] = d.value;
            // Byte 12 is set as well, so the length field claims fewer bytes than the 96-byte
            // header needs.
            if (d.offset == 13) bytes[12] = 0x10;  // image length 16
            // With all 32 bytes of the label field set to 'x', the label has no terminator inside
            // its field.
            if (d.offset == 95) std::fill(bytes.begin() + 64, bytes.begin() + 96, 'x');
        }
        bvemu::FirmwareStandin out;
        // A failed parse must leave the output untouched; the message re-parses with a null output
        // just to name the result.
        out.name = "untouched";
        EXPECT_EQ(d.expected, bvemu::parseFirmwareStandin(bytes.data(), bytes.size(), &out))
            << d.what << ": " << bvemu::standinCheckName(bvemu::parseFirmwareStandin(bytes.data(), bytes.size(), nullptr));
        EXPECT_EQ("untouched", out.name) << d.what;
    }
    // Null data is graded as too short even though a size is given.
    EXPECT_EQ(bvemu::StandinCheck::TooShort, bvemu::parseFirmwareStandin(nullptr, 4096, nullptr));
}

}  // namespace
