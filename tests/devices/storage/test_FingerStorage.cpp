/*
 * Tests FingerStorage end to end: free-index search, file and group name checks, the byte layout
 * and comparison of stored records, and every store operation on disk under a per-test temporary
 * root. Disk tests write raw record files directly to set up odd or corrupt groups, then check
 * results with directory listings, file modes, sizes and captured log lines. Two fault tools
 * change the world under the store: FileSizeLimit makes writes fail as on a full disk, and
 * OpenatFault runs code at the exact openat() the store makes. The last fixture pairs the store
 * with a scripted module list, so getValidRecords and getValidStores can be checked deleting only
 * the files of fingers the module no longer holds.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "devices/FingerStorage.h"
#include "devices/deviceConfig/TempRoot.h"
#include "devices/storage/OpenatFault.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using bvbio::paths::kFingerStoreDir;

// Filter that lets every stored record through; a filter answers 0 to accept a record.
uint32_t acceptAll(const _bv_store_data *, void *) { return 0; }

// Accepts the stored records whose firmware identification equals *argument.
uint32_t sameFirmware(const _bv_store_data *stored, void *argument) {
    // Any nonzero answer refuses; 0x7777 is distinct from every COSAPI code used here, so a test
    // can see isSameRecord hand the filter's own answer back.
    return stored->firmwareId == *static_cast<uint32_t *>(argument) ? 0 : 0x7777;
}

// Value-initialized, so length, data and every other member are zero; only the type and the index
// are set.
_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    r.dataType = FP_DATA_INDEX;
    r.index = index;
    return r;
}

// A stored record of an index finger.
_bv_store_data storedIndex(uint32_t index, const char *name, uint32_t firmwareId = 0x10000104) {
    // Zeroed device info with the firmware id copied in host byte order and a serial of 'S' bytes.
    // The conversion result is only expected, so the record is returned even when
    // fpRecord2StoreData fails.
    _COSAPI_DevInfo info{};
    memcpy(info.pbFirmwareID, &firmwareId, 4);
    memset(info.pbSerialNumber, 'S', sizeof info.pbSerialNumber);
    _bv_store_data stored;
    const _COSAPI_FPRecord r = indexRecord(index);
    EXPECT_EQ(COSAPI_OK, FingerStorage::fpRecord2StoreData(&info, name, &r, &stored));
    return stored;
}

uint32_t storeOne(const char *group, const _bv_store_data &stored) { return FingerStorage::storeFinger(group, &stored); }

mode_t modeOf(const std::string &path) {
    struct stat st;
    // lstat reports the path itself, so a link reports its own mode, not its target's; a missing
    // path gives 0, which no tested mode equals.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec and yields an empty list instead of throwing; sorting makes
    // comparisons independent of directory order.
    for (const auto &e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- indexes and names -----------------------------------------------------------

TEST(FingerStorageIndex, FindsTheFirstFreeIndexAtOrAboveTheStart) {
    struct Case {
        uint64_t first;
        std::vector<uint64_t> taken;
        uint64_t expected;
    };
    // Example {10, {3, 10, 11, 13}, 12}: 10 and 11 are taken and 12 is free; 3 lies below the
    // start and 13 above the answer, so neither matters. The taken list need not be sorted or
    // dense, as {2, {2, 3, 5, 6}, 4} shows.
    const Case cases[] = {
        {10, {3, 10, 11, 13}, 12}, {10, {3, 4}, 10}, {10, {}, 10},        {0, {0, 1, 2}, 3},
        {0, {1, 2}, 0},            {5, {5}, 6},      {5, {0, 1, 2, 3, 4}, 5}, {2, {2, 3, 5, 6}, 4},
    };
    for (const Case &c : cases) {
        // 0xDEAD makes an index that findFreeIndex left unwritten show as a wrong answer.
        uint64_t index = 0xDEAD;
        ASSERT_EQ(COSAPI_OK, FingerStorage::findFreeIndex(c.first, c.taken.data(), c.taken.size(), &index));
        EXPECT_EQ(c.expected, index) << "first " << c.first;

        // The record form reads the index member whatever the record's type.
        std::vector<_COSAPI_FPRecord> records;
        for (uint64_t t : c.taken) {
            records.push_back(indexRecord(t));
            // Alternates index and none types, so both overloads agree only if the record form
            // ignores dataType.
            records.back().dataType = records.size() % 2 ? FP_DATA_INDEX : FP_DATA_NONE;
        }
        index = 0xDEAD;
        ASSERT_EQ(COSAPI_OK, FingerStorage::findFreeIndex(c.first, records.data(), records.size(), &index));
        EXPECT_EQ(c.expected, index) << "first " << c.first;
    }

    uint64_t index = 0;
    // A null list with a nonzero count is refused, but a null list of zero entries is an empty
    // list and yields the start itself, 7.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::findFreeIndex(1, static_cast<const uint64_t *>(nullptr), 2, &index));
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              FingerStorage::findFreeIndex(1, static_cast<const _COSAPI_FPRecord *>(nullptr), 2, &index));
    const uint64_t one = 1;
    // A null output pointer is refused even when the list is valid.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::findFreeIndex(1, &one, 1, nullptr));
    EXPECT_EQ(COSAPI_OK, FingerStorage::findFreeIndex(7, static_cast<const uint64_t *>(nullptr), 0, &index));
    EXPECT_EQ(7u, index);
}

TEST(FingerStorageNames, ChecksFileNamesAndGroupNames) {
    // Only decimal digits are allowed: a sign, a space, a dot or a letter anywhere fails, while
    // the empty string is accepted.
    EXPECT_EQ(COSAPI_OK, FingerStorage::validateRecordFileName("0"));
    EXPECT_EQ(COSAPI_OK, FingerStorage::validateRecordFileName("0123456789"));
    EXPECT_EQ(COSAPI_OK, FingerStorage::validateRecordFileName(""));
    for (const char *bad : {"1a", "-1", " 1", "1.", ".1", "x"})
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::validateRecordFileName(bad)) << bad;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::validateRecordFileName(nullptr));

    // 64 characters is the longest accepted group name and 65 fails; letters, digits, '-' and '_'
    // pass, while '.', '..', '/', a space and a non-ASCII letter are refused.
    const std::string longest(64, 'g');
    for (const std::string &good : {std::string("user-1000"), std::string("A_z-09"), std::string("x"), longest})
        EXPECT_EQ(COSAPI_OK, FingerStorage::validateGroupName(good.c_str())) << good;
    for (const std::string &bad : {std::string(""), longest + "g", std::string(".."), std::string("a/b"),
                                  std::string("../etc"), std::string("a b"), std::string("."), std::string("é")})
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::validateGroupName(bad.c_str())) << bad;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::validateGroupName(nullptr));
}

// ---- records -----------------------------------------------------------------------

TEST(FingerStorageRecord, LaysOutAnIndexRecordAndAnIdentifierRecord) {
    _COSAPI_DevInfo info{};
    const unsigned char firmwareId[4] = {0x04, 0x01, 0x00, 0x10};
    memcpy(info.pbFirmwareID, firmwareId, 4);
    for (int i = 0; i < 32; ++i) info.pbSerialNumber[i] = static_cast<unsigned char>(0xA0 + i);

    _bv_store_data stored;
    // The 0xCC fill shows which bytes fpRecord2StoreData writes: each byte checked below must have
    // been overwritten.
    memset(&stored, 0xCC, sizeof stored);
    const _COSAPI_FPRecord index = indexRecord(0x1122334455667788ull);
    ASSERT_EQ(COSAPI_OK, FingerStorage::fpRecord2StoreData(&info, "left index", &index, &stored));
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&stored);
    // Layout by offset: 4 zero bytes, the firmware id at 4, a 32-byte serial at 8, a 128-byte name
    // at 40, the type byte at 168, a 4-byte length at 169 and the data from 173.
    EXPECT_EQ(0, b[0] | b[1] | b[2] | b[3]);
    EXPECT_EQ(0, memcmp(b + 4, firmwareId, 4));
    EXPECT_EQ(0, memcmp(b + 8, info.pbSerialNumber, 32));
    EXPECT_STREQ("left index", reinterpret_cast<const char *>(b + 40));
    EXPECT_EQ(FP_DATA_INDEX, b[168]);
    uint32_t length;
    memcpy(&length, b + 169, 4);
    EXPECT_EQ(4u, length);
    // An index record keeps only the low 32 bits of the 64-bit index, most significant byte first:
    // 0x1122334455667788 is stored as 55 66 77 88.
    const unsigned char bigEndianLow32[4] = {0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(0, memcmp(b + 173, bigEndianLow32, 4));
    // After the four index bytes and after the name's terminator, every byte must be zero and not
    // the earlier 0xCC fill.
    EXPECT_TRUE(std::all_of(b + 177, b + sizeof stored, [](unsigned char c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(b + 51, b + 168, [](unsigned char c) { return c == 0; }));

    // 30720 bytes fill the data field exactly; 173 header bytes plus 30720 make the 30893-byte
    // record.
    std::vector<unsigned char> id(30720);
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(i * 7 + 1);
    _COSAPI_FPRecord data{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&data, id.data(), id.size()));
    // The same record is reused: converting the data record must overwrite the type, the length
    // and the data.
    ASSERT_EQ(COSAPI_OK, FingerStorage::fpRecord2StoreData(&info, "", &data, &stored));
    EXPECT_EQ(FP_DATA_DATA, b[168]);
    memcpy(&length, b + 169, 4);
    EXPECT_EQ(30720u, length);
    EXPECT_EQ(0, memcmp(b + 173, id.data(), id.size()));
    COSAPI_FreeFPRecord(&data);
}

// Lengths 0 and 30721 bracket the accepted data range 1..30720; a 127-character name plus its
// terminator fills the 128-byte field, while a 128-character name does not fit.
TEST(FingerStorageRecord, RefusesRecordsThatDoNotFit) {
    _COSAPI_DevInfo info{};
    _bv_store_data stored;
    const _COSAPI_FPRecord index = indexRecord(1);
    std::vector<unsigned char> bytes(30721, 1);
    _COSAPI_FPRecord data{};
    data.dataType = FP_DATA_DATA;
    data.data = bytes.data();

    data.length = 0;
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, FingerStorage::fpRecord2StoreData(&info, "a", &data, &stored));
    data.length = 30721;
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, FingerStorage::fpRecord2StoreData(&info, "a", &data, &stored));
    const std::string name127(127, 'n'), name128(128, 'n');
    EXPECT_EQ(COSAPI_OK, FingerStorage::fpRecord2StoreData(&info, name127.c_str(), &index, &stored));
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, FingerStorage::fpRecord2StoreData(&info, name128.c_str(), &index, &stored));
    // Any type other than index or data, none included, is not supported.
    for (uint32_t type : {FP_DATA_NONE, 3u}) {
        _COSAPI_FPRecord other = indexRecord(1);
        other.dataType = type;
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, FingerStorage::fpRecord2StoreData(&info, "a", &other, &stored));
    }
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::fpRecord2StoreData(nullptr, "a", &index, &stored));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::fpRecord2StoreData(&info, nullptr, &index, &stored));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::fpRecord2StoreData(&info, "a", nullptr, &stored));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::fpRecord2StoreData(&info, "a", &index, nullptr));
}

TEST(FingerStorageRecord, TellsTheSameFingerAndTrustsNoStoredLength) {
    const _bv_store_data byIndex = storedIndex(7, "a");
    const unsigned char id[5] = {1, 2, 3, 4, 5};
    _COSAPI_FPRecord data{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&data, id, sizeof id));
    _bv_store_data byData;
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, FingerStorage::fpRecord2StoreData(&info, "b", &data, &byData));

    const _COSAPI_FPRecord seven = indexRecord(7), eight = indexRecord(8);
    _COSAPI_FPRecord shorter = data, otherBytes{};
    shorter.length = 4;
    const unsigned char id2[5] = {1, 2, 3, 4, 6};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&otherBytes, id2, sizeof id2));

    // An index record must have length 4; a length of 5 makes it another record even with the same
    // index.
    _bv_store_data badIndexLength = byIndex;
    badIndexLength.dataLength = 5;
    // A corrupt file may claim more bytes than the data field holds.
    _bv_store_data overlong = byData;
    // Both sides claim the same huge length, so a comparison that trusted the stored length would
    // read past the 30720-byte field; the expected answer is a mismatch.
    overlong.dataLength = 0xFFFFFFF0u;
    _COSAPI_FPRecord hugeRecord = data;
    hugeRecord.length = 0xFFFFFFF0u;

    // A corrupt file and a record of a third type agree on the type alone.
    _bv_store_data otherType = byIndex;
    // Type 3 on both sides still mismatches: equal types are not enough unless the type is index
    // or data.
    otherType.dataType = 3;
    _COSAPI_FPRecord typeThree = indexRecord(7);
    typeThree.dataType = 3;

    struct Case {
        const char *what;
        const _bv_store_data *stored;
        const _COSAPI_FPRecord *record;
        uint32_t expected;
    };
    const Case cases[] = {
        {"same index", &byIndex, &seven, COSAPI_OK},
        {"other index", &byIndex, &eight, COSAPI_IN_DATA_INVALID},
        {"index of length 5", &badIndexLength, &seven, COSAPI_IN_DATA_INVALID},
        {"index against bytes", &byIndex, &data, COSAPI_IN_DATA_INVALID},
        {"same bytes", &byData, &data, COSAPI_OK},
        {"bytes against index", &byData, &seven, COSAPI_IN_DATA_INVALID},
        {"other length", &byData, &shorter, COSAPI_IN_DATA_INVALID},
        {"other bytes", &byData, &otherBytes, COSAPI_IN_DATA_INVALID},
        {"stored length beyond the field", &overlong, &hugeRecord, COSAPI_IN_DATA_INVALID},
        {"a type neither index nor bytes", &otherType, &typeThree, COSAPI_IN_DATA_INVALID},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, FingerStorage::isSameRecord(c.stored, c.record, acceptAll, nullptr)) << c.what;

    // When the records match, the filter decides, and its nonzero answer comes back unchanged as
    // 0x7777.
    uint32_t firmware = 0x10000104;
    EXPECT_EQ(COSAPI_OK, FingerStorage::isSameRecord(&byIndex, &seven, sameFirmware, &firmware));
    firmware = 1;
    EXPECT_EQ(0x7777u, FingerStorage::isSameRecord(&byIndex, &seven, sameFirmware, &firmware));
    // A null filter is refused even when the records would match.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::isSameRecord(&byIndex, &seven, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::isSameRecord(nullptr, &seven, acceptAll, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::isSameRecord(&byIndex, nullptr, acceptAll, nullptr));
    COSAPI_FreeFPRecord(&data);
    COSAPI_FreeFPRecord(&otherBytes);
}

// ---- the store on disk -----------------------------------------------------------

class FingerStore : public ::testing::Test {
protected:
    // store() ends with "/", so group names and file names are appended to it directly.
    std::string store() const { return root.at(kFingerStoreDir); }
    // The store folder without its closing "/".
    std::string storeFolder() const { return fs::path(store()).parent_path().string(); }
    std::string group(const char *name) const { return store() + name + "/"; }

    // Writes bytes straight to disk, bypassing the store, so a test can lay out any group,
    // including corrupt or misplaced files; parent folders are created first.
    void writeRaw(const std::string &path, const std::string &bytes) const {
        fs::create_directories(fs::path(path).parent_path());
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f) << path;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    void writeRecord(const std::string &path, const _bv_store_data &stored) const {
        writeRaw(path, std::string(reinterpret_cast<const char *>(&stored), sizeof stored));
    }
    // Reads through the store's own read_file, with a failure only expected, so the test goes on.
    _bv_store_data readRecord(const std::string &path) const {
        _bv_store_data stored;
        EXPECT_EQ(COSAPI_OK, FingerStorage::read_file(path.c_str(), &stored)) << path;
        return stored;
    }
    // Counts with a null buffer, then reads into a buffer one larger than that count; checking
    // that the written-back count equals the first count shows that the read reports the actual
    // number of records.
    std::vector<std::string> namesIn(const char *g) const {
        size_t count = 0;
        EXPECT_EQ(COSAPI_OK, FingerStorage::readFingers(g, nullptr, &count));
        std::vector<_bv_store_data> stored(count + 1);
        size_t capacity = stored.size();
        EXPECT_EQ(COSAPI_OK, FingerStorage::readFingers(g, stored.data(), &capacity));
        EXPECT_EQ(count, capacity);
        std::vector<std::string> names;
        for (size_t i = 0; i < capacity; ++i) names.push_back(stored[i].name);
        return names;
    }

    // Each test gets its own temporary root, and the store path is resolved beneath it.
    bvtest::TempRoot root;
};

TEST_F(FingerStore, StoresIntoTheLowestFreeNumberWithPrivateModes) {
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, storeOne("user-1000", storedIndex(1, "first")));
    // Folders the store makes are 0700 and record files are 0600.
    EXPECT_EQ(0700u, modeOf(store()));
    EXPECT_EQ(0700u, modeOf(group("user-1000")));
    EXPECT_EQ(0600u, modeOf(group("user-1000") + "0"));
    // 30893 bytes is one whole record: 173 header bytes and the 30720-byte data field.
    EXPECT_EQ(30893u, fs::file_size(group("user-1000") + "0"));
    EXPECT_TRUE(bvtest::LogCapture::contains("store record in file: " + group("user-1000") + "0"));
    EXPECT_TRUE(bvtest::LogCapture::contains("mkdir " + root.root() + "/etc/brintavel/k730r/storage"));

    // Files 0, 1 and 3 exist, so the next store takes 2 and the one after takes 4: the lowest free
    // number, not one past the highest.
    writeRecord(group("g") + "0", storedIndex(10, "zero"));
    writeRecord(group("g") + "1", storedIndex(11, "one"));
    writeRecord(group("g") + "3", storedIndex(13, "three"));
    ASSERT_EQ(COSAPI_OK, storeOne("g", storedIndex(12, "two")));
    EXPECT_STREQ("two", readRecord(group("g") + "2").name);
    ASSERT_EQ(COSAPI_OK, storeOne("g", storedIndex(14, "four")));
    EXPECT_STREQ("four", readRecord(group("g") + "4").name);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}), entries(group("g")));  // no temporary left
}

TEST_F(FingerStore, ReadsOnlyDigitNamedRegularFilesInNumericOrder) {
    // "10" is written before "9", and "nine" still comes first: the order is numeric, not by name
    // or by creation.
    writeRecord(group("g") + "10", storedIndex(10, "ten"));
    writeRecord(group("g") + "9", storedIndex(9, "nine"));
    // A non-digit name, a dot name, a folder named 7 and a link named 8 pointing at a valid record
    // are all skipped.
    writeRecord(group("g") + "x1", storedIndex(1, "x1"));
    writeRecord(group("g") + ".hidden", storedIndex(2, "hidden"));
    fs::create_directories(group("g") + "7");
    writeRecord(store() + "outside", storedIndex(3, "outside"));
    fs::create_symlink(store() + "outside", group("g") + "8");

    EXPECT_EQ((std::vector<std::string>{"nine", "ten"}), namesIn("g"));

    // A buffer of one for two records gives COSAPI_BUFFER_TOO_SMALL, with count set to the number
    // needed.
    size_t count = 1;
    _bv_store_data one;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, FingerStorage::readFingers("g", &one, &count));
    EXPECT_EQ(2u, count);

    // A missing group holds nothing.
    count = 5;
    // The count is overwritten to 0, not left at 5 as passed.
    EXPECT_EQ(COSAPI_OK, FingerStorage::readFingers("nobody", nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::readFingers("g", nullptr, nullptr));
}

// A file longer than a record yields only its first 30893 bytes, and a 100-byte file yields its
// 100 bytes with the rest of the record zeroed.
TEST_F(FingerStore, ReadsAtMostOneRecordFromAFile) {
    const _bv_store_data full = storedIndex(5, "five");
    std::string bytes(reinterpret_cast<const char *>(&full), sizeof full);
    writeRaw(group("g") + "0", bytes + std::string(1000, 'X'));
    writeRaw(group("g") + "1", bytes.substr(0, 100));
    std::vector<_bv_store_data> stored(2);
    size_t count = 2;
    ASSERT_EQ(COSAPI_OK, FingerStorage::readFingers("g", stored.data(), &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0, memcmp(&full, &stored[0], sizeof full));
    EXPECT_EQ(0, memcmp(&full, &stored[1], 100));
    const unsigned char *tail = reinterpret_cast<const unsigned char *>(&stored[1]) + 100;
    EXPECT_TRUE(std::all_of(tail, tail + sizeof full - 100, [](unsigned char c) { return c == 0; }));
}

TEST_F(FingerStore, GroupNamesCannotLeaveTheStore) {
    const _bv_store_data stored = storedIndex(1, "a");
    size_t count = 0;
    // Each entry point checks the group name before touching the disk; the root left empty
    // afterwards shows that not even the store folder was made.
    for (const char *bad : {"..", "../x", "a/b", "", "bad name"}) {
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::storeFinger(bad, &stored)) << bad;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::readFingers(bad, nullptr, &count)) << bad;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::deleteFingers(bad, &stored, 1)) << bad;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::renameFinger(bad, "a", "b")) << bad;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::reorderFinger(bad)) << bad;
    }
    EXPECT_TRUE(entries(root.root()).empty()) << "nothing is created for a refused group";
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::storeFinger(nullptr, &stored));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::storeFinger("g", nullptr));
}

TEST_F(FingerStore, FollowsNoLinks) {
    const std::string elsewhere = root.root() + "/elsewhere";
    fs::create_directories(elsewhere);
    writeRecord(elsewhere + "/0", storedIndex(1, "victim"));
    fs::create_directories(store());
    // The group "linked" is a link to a folder that holds a valid record file named 0.
    fs::create_directory_symlink(elsewhere, store() + "linked");
    const _bv_store_data stored = storedIndex(2, "new");

    // A group folder that is a link is not a group.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::storeFinger("linked", &stored));
    size_t count = 9;
    // Reading treats the linked group as missing: success with zero records.
    EXPECT_EQ(COSAPI_OK, FingerStorage::readFingers("linked", nullptr, &count));
    EXPECT_EQ(0u, count);
    const _bv_store_data victim = storedIndex(1, "victim");
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::deleteFingers("linked", &victim, 1));
    // The victim record in the linked folder survives the store and the delete.
    EXPECT_EQ(std::vector<std::string>{"0"}, entries(elsewhere));

    // Nor is the store itself when it is a link.
    fs::remove_all(store());
    // Now the store folder itself, named without its trailing slash, is a link to the same folder.
    fs::create_directory_symlink(elsewhere, storeFolder());
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::storeFinger("g", &stored));
    EXPECT_EQ(std::vector<std::string>{"0"}, entries(elsewhere));

    // A path-based write replaces a link at the path, not what it points to.
    fs::remove(storeFolder());
    fs::create_directories(store());
    fs::create_symlink(elsewhere + "/0", store() + "file");
    // write_file on a link path leaves a regular 0600 file in the link's place, while the target
    // keeps its old record.
    ASSERT_EQ(COSAPI_OK, FingerStorage::write_file((store() + "file").c_str(), &stored));
    EXPECT_FALSE(fs::is_symlink(store() + "file"));
    EXPECT_EQ(0600u, modeOf(store() + "file"));
    EXPECT_STREQ("victim", readRecord(elsewhere + "/0").name);
    _bv_store_data out;
    // read_file refuses both a path that runs through a linked folder and a path that is itself a
    // link.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::read_file((group("linked") + "0").c_str(), &out));
    fs::create_symlink(elsewhere + "/0", store() + "link");
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::read_file((store() + "link").c_str(), &out));
}

TEST_F(FingerStore, ReordersFilesToConsecutiveNumbers) {
    writeRecord(group("g") + "2", storedIndex(2, "two"));
    writeRecord(group("g") + "5", storedIndex(5, "five"));
    writeRecord(group("g") + "x1", storedIndex(1, "x1"));
    writeRecord(group("g") + ".hidden", storedIndex(1, "hidden"));
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, FingerStorage::reorderFinger("g"));
    // Numbered files 2 and 5 become 0 and 1 in the same order; x1 and .hidden are left untouched.
    EXPECT_EQ((std::vector<std::string>{".hidden", "0", "1", "x1"}), entries(group("g")));
    EXPECT_STREQ("two", readRecord(group("g") + "0").name);
    EXPECT_STREQ("five", readRecord(group("g") + "1").name);
    EXPECT_TRUE(bvtest::LogCapture::contains("rename file: " + group("g") + "5 to " + group("g") + "1"));

    // A missing group has nothing to renumber and succeeds.
    EXPECT_EQ(COSAPI_OK, FingerStorage::reorderFinger("nobody"));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::reorderFinger(nullptr));
}

TEST_F(FingerStore, ReorderingNeverOverwritesAFinger) {
    // "00" and "1" both count; moving "00" to 1 must not clobber file 1.
    writeRecord(group("g") + "0", storedIndex(0, "zero"));
    writeRecord(group("g") + "00", storedIndex(0, "double zero"));
    writeRecord(group("g") + "1", storedIndex(1, "one"));
    // The exact error is not pinned down: what matters is that file 1 still holds "one" and all
    // three files remain.
    EXPECT_NE(COSAPI_OK, FingerStorage::reorderFinger("g"));
    EXPECT_STREQ("one", readRecord(group("g") + "1").name);
    EXPECT_EQ(3u, entries(group("g")).size());
}

TEST_F(FingerStore, DeletesTheFilesEqualToGivenRecords) {
    const _bv_store_data a = storedIndex(1, "a"), b = storedIndex(2, "b"), c = storedIndex(3, "c");
    writeRecord(group("g") + "0", a);
    writeRecord(group("g") + "1", b);
    writeRecord(group("g") + "2", c);
    writeRecord(group("g") + "3", a);
    // a is listed twice; each file equal to any listed record is deleted, so both copies of a
    // (files 0 and 3) and c (file 2) go, leaving file 1.
    const _bv_store_data gone[] = {a, c, a};
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, FingerStorage::deleteFingers("g", gone, 3));
    EXPECT_EQ(std::vector<std::string>{"1"}, entries(group("g")));
    EXPECT_TRUE(bvtest::LogCapture::contains("deleting " + group("g") + "2"));

    // A count of 0 or a null list is refused; a missing group is COSAPI_FILE_NOT_FOUND here, while
    // readFingers answers such a group with zero records.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::deleteFingers("g", gone, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::deleteFingers("g", nullptr, 1));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::deleteFingers("nobody", gone, 1));
}

TEST_F(FingerStore, RenamesTheFirstFingerOfThatName) {
    writeRecord(group("g") + "4", storedIndex(4, "thumb"));
    writeRecord(group("g") + "6", storedIndex(6, "index"));
    bvtest::LogCapture::clear();
    // Only file 6 holds "index"; it keeps its number and its 0600 mode while its record is
    // rewritten.
    ASSERT_EQ(COSAPI_OK, FingerStorage::renameFinger("g", "index", "left index"));
    const _bv_store_data renamed = readRecord(group("g") + "6");
    EXPECT_STREQ("left index", renamed.name);
    const _bv_store_data original = storedIndex(6, "x");
    // Compares 1 + 4 + 30720 bytes from dataType (type, length, data) with a fresh record of index
    // 6: only the name changed.
    EXPECT_EQ(0, memcmp(&renamed.dataType, &original.dataType, 1 + 4 + 30720));  // data kept
    EXPECT_STREQ("thumb", readRecord(group("g") + "4").name);
    EXPECT_EQ((std::vector<std::string>{"4", "6"}), entries(group("g")));
    EXPECT_TRUE(bvtest::LogCapture::contains("rename index to left index"));
    EXPECT_EQ(0600u, modeOf(group("g") + "6"));

    // A shorter new name leaves no tail of the old one.
    ASSERT_EQ(COSAPI_OK, FingerStorage::renameFinger("g", "left index", "ix"));
    const _bv_store_data shorter = readRecord(group("g") + "6");
    EXPECT_TRUE(std::all_of(shorter.name + 2, shorter.name + 128, [](char ch) { return ch == 0; }));

    // An old name that no file holds is not an error.
    EXPECT_EQ(COSAPI_OK, FingerStorage::renameFinger("g", "no such", "y"));
    // A 128-character new name does not fit, and the record keeps its current name.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, FingerStorage::renameFinger("g", "ix", std::string(128, 'n').c_str()));
    EXPECT_STREQ("ix", readRecord(group("g") + "6").name);
    // Empty or null old and new names are refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::renameFinger("g", "", "y"));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::renameFinger("g", "ix", ""));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::renameFinger("g", nullptr, "y"));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::renameFinger("nobody", "ix", "y"));
}

TEST_F(FingerStore, NamesWithoutTerminatorAreComparedWithinTheirField) {
    _bv_store_data unterminated = storedIndex(1, "");
    // All 128 name bytes become 'n', leaving no terminator in the field.
    memset(unterminated.name, 'n', sizeof unterminated.name);
    writeRecord(group("g") + "0", unterminated);
    // The field's 128 bytes are the name: a 127-character prefix is another name.
    EXPECT_EQ(COSAPI_OK, FingerStorage::renameFinger("g", std::string(127, 'n').c_str(), "x"));
    const _bv_store_data unchanged = readRecord(group("g") + "0");
    EXPECT_EQ(0, memcmp(&unterminated, &unchanged, sizeof unterminated));
    // Only the full 128-character name matches, and the rename then writes a terminated name.
    EXPECT_EQ(COSAPI_OK, FingerStorage::renameFinger("g", std::string(128, 'n').c_str(), "x"));
    EXPECT_STREQ("x", readRecord(group("g") + "0").name);
}

TEST_F(FingerStore, RemovesFolderTreesAndTheWholeStore) {
    writeRecord(group("a") + "0", storedIndex(1, "a"));
    // A nested subtree inside a group is removed along with its files.
    writeRecord(group("a") + "sub/deeper/1", storedIndex(2, "b"));
    writeRecord(group("b") + "0", storedIndex(3, "c"));
    ASSERT_EQ(COSAPI_OK, FingerStorage::rmdir((store() + "a").c_str()));
    EXPECT_EQ(std::vector<std::string>{"b"}, entries(store()));
    // A second removal finds nothing and reports it.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::rmdir((store() + "a").c_str()));

    // Removes the store folder alone and keeps its parent; a second call finds no store.
    ASSERT_EQ(COSAPI_OK, FingerStorage::deleteAllFingers());
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_TRUE(fs::exists(root.root() + "/etc/brintavel/k730r"));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::deleteAllFingers());

    // "/" and a path that climbs out with ".." are refused as arguments.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::rmdir("/"));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::rmdir((root.root() + "/..").c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::rmdir(nullptr));
}

TEST_F(FingerStore, RemovingAFolderLeavesWhatALinkInItPointsTo) {
    const std::string elsewhere = root.root() + "/elsewhere";
    writeRecord(elsewhere + "/keep", storedIndex(1, "keep"));
    writeRecord(group("g") + "0", storedIndex(2, "g"));
    fs::create_directory_symlink(elsewhere, group("g") + "dir-link");
    fs::create_symlink(elsewhere + "/keep", group("g") + "1");
    // Links in the folder make the removal fail with COSAPI_UNKOWN: file 0 is removed, both links
    // stay, and the folder they point to is untouched.
    EXPECT_EQ(COSAPI_UNKOWN, FingerStorage::rmdir((store() + "g").c_str()));
    EXPECT_EQ(std::vector<std::string>{"keep"}, entries(elsewhere));
    EXPECT_EQ((std::vector<std::string>{"1", "dir-link"}), entries(group("g")));
}

TEST_F(FingerStore, MakesFolderPathsPrivately) {
    const std::string deep = root.root() + "/one/two/three";
    bvtest::LogCapture::clear();
    // A trailing slash is accepted, each folder made is 0700, and each made level is logged.
    ASSERT_EQ(COSAPI_OK, FingerStorage::mkdirs((deep + "/").c_str()));
    EXPECT_EQ(0700u, modeOf(root.root() + "/one"));
    EXPECT_EQ(0700u, modeOf(deep));
    EXPECT_TRUE(bvtest::LogCapture::contains("mkdir " + root.root() + "/one/two"));
    EXPECT_EQ(COSAPI_OK, FingerStorage::mkdirs(deep.c_str()));  // already there
    // An empty path has nothing to make and succeeds.
    EXPECT_EQ(COSAPI_OK, FingerStorage::mkdirs(""));

    fs::create_directory_symlink(deep, root.root() + "/link");
    // A link in the path stops the creation, so nothing is made in the folder it points to.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::mkdirs((root.root() + "/link/four").c_str()));
    EXPECT_FALSE(fs::exists(deep + "/four"));
    writeRaw(root.root() + "/file", "x");
    // A regular file in the path cannot hold a folder.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::mkdirs((root.root() + "/file/sub").c_str()));
    // A path of 4101 characters is refused as invalid before anything is made.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::mkdirs(("/" + std::string(4100, 'a')).c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::mkdirs(nullptr));
}

TEST_F(FingerStore, WritesAndReadsSingleFiles) {
    fs::create_directories(store());
    const std::string path = store() + "single";
    const _bv_store_data stored = storedIndex(9, "nine");
    ASSERT_EQ(COSAPI_OK, FingerStorage::write_file(path.c_str(), &stored));
    EXPECT_EQ(0600u, modeOf(path));
    _bv_store_data back;
    ASSERT_EQ(COSAPI_OK, FingerStorage::read_file(path.c_str(), &back));
    EXPECT_EQ(0, memcmp(&stored, &back, sizeof stored));

    // write_file makes no folders, and read_file of a missing path fails.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::write_file((store() + "missing/x").c_str(), &stored));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::read_file((store() + "missing").c_str(), &back));
    // A folder is not a readable record.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::read_file(store().c_str(), &back));  // a folder
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::write_file(nullptr, &stored));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::read_file(path.c_str(), nullptr));
}

TEST_F(FingerStore, RemovesTreesUpToTheDepthLimitAndNoDeeper) {
    // A group folder with `levels` nested sub-folders, a file at the bottom.
    const auto nest = [&](const char *name, int levels) {
        std::string path = store() + name;
        for (int i = 0; i < levels; ++i) path += "/d";
        writeRecord(path + "/0", storedIndex(1, "deep"));
    };
    // 63 folders nested below the group are removed; 64 exceed the depth limit, so rmdir fails and
    // leaves the tree.
    nest("deepest", 63);
    ASSERT_EQ(COSAPI_OK, FingerStorage::rmdir((store() + "deepest").c_str()));
    EXPECT_FALSE(fs::exists(store() + "deepest"));

    nest("too-deep", 64);
    EXPECT_EQ(COSAPI_UNKOWN, FingerStorage::rmdir((store() + "too-deep").c_str()));
    EXPECT_TRUE(fs::exists(store() + "too-deep"));
    // deleteAllFingers meets the same limit, fails, and leaves the deep tree too.
    EXPECT_EQ(COSAPI_UNKOWN, FingerStorage::deleteAllFingers());
    EXPECT_TRUE(fs::exists(store() + "too-deep"));
}

// A data record may fill the data field; a file that claims one byte more is
// another finger, whatever the module holds, and is never read past the field.
TEST_F(FingerStore, ADataRecordFillsTheDataFieldAndNoMore) {
    // 30721 bytes: full uses all 30720 bytes of the data field and overFull one more; overFull is
    // only compared, never stored.
    std::vector<unsigned char> bytes(sizeof(_bv_store_data::data) + 1);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 3);
    _COSAPI_FPRecord full{}, overFull{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&full, bytes.data(), bytes.size() - 1));
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&overFull, bytes.data(), bytes.size()));
    _COSAPI_DevInfo info{};
    std::unique_ptr<_bv_store_data> stored(new _bv_store_data);
    ASSERT_EQ(COSAPI_OK, FingerStorage::fpRecord2StoreData(&info, "full", &full, stored.get()));
    ASSERT_EQ(COSAPI_OK, storeOne("g", *stored));

    std::unique_ptr<_bv_store_data> back(new _bv_store_data);
    *back = readRecord(group("g") + "0");
    // Copied into a local first: EXPECT_EQ takes its arguments by reference, and a reference
    // cannot bind to a packed member.
    const uint32_t storedLength = back->dataLength;  // a packed field
    EXPECT_EQ(30720u, storedLength);
    EXPECT_EQ(COSAPI_OK, FingerStorage::isSameRecord(back.get(), &full, acceptAll, nullptr));

    // The file now claims 30721 bytes, and the comparison must refuse it rather than read one byte
    // past the field.
    back->dataLength = 30721;
    writeRecord(group("g") + "0", *back);
    *back = readRecord(group("g") + "0");
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::isSameRecord(back.get(), &overFull, acceptAll, nullptr));
    COSAPI_FreeFPRecord(&full);
    COSAPI_FreeFPRecord(&overFull);
}

// ---- a file system that changes under the store ---------------------------------

// Files of this process cannot grow past `bytes` while it lives: writes beyond
// fail as on a full disk.
class FileSizeLimit {
public:
    // Lowers only the soft limit and ignores SIGXFSZ, so a write past the limit fails with an
    // error instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back the saved limit and the saved handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        ::signal(SIGXFSZ, m_handler);
    }
    // Copies are deleted so the saved limit and handler are restored once.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    // Holds the limits and the SIGXFSZ handler seen at construction.
    struct rlimit m_previous {};
    sighandler_t m_handler = SIG_DFL;
};

TEST_F(FingerStore, AWriteThatFailsLeavesEveryFingerAsItWas) {
    writeRecord(group("g") + "0", storedIndex(0, "zero"));
    const std::string single = store() + "single";
    {
        // 1000 bytes is below one record's 30893, so every write of a whole record fails.
        const FileSizeLimit full(1000);
        EXPECT_EQ(COSAPI_DATA_WRITE_ERROR, storeOne("g", storedIndex(1, "one")));
        EXPECT_EQ(COSAPI_DATA_WRITE_ERROR, FingerStorage::renameFinger("g", "zero", "renamed"));
        const _bv_store_data stored = storedIndex(2, "two");
        EXPECT_EQ(COSAPI_DATA_WRITE_ERROR, FingerStorage::write_file(single.c_str(), &stored));
    }
    EXPECT_EQ(std::vector<std::string>{"0"}, entries(group("g"))) << "no half-written file is left";
    // File 0 keeps its full size and name, so the failed rewrite of renameFinger did not touch it.
    EXPECT_EQ(30893u, fs::file_size(group("g") + "0"));
    EXPECT_STREQ("zero", readRecord(group("g") + "0").name);
    EXPECT_FALSE(fs::exists(single));
}

// A file that takes the chosen number while the record is being written is
// another finger's: the store fails rather than replace it.
TEST_F(FingerStore, StoringNeverReplacesAFingerThatAppearedMeanwhile) {
    writeRecord(group("g") + "0", storedIndex(0, "zero"));
    {
        // When the store creates the temporary ".1.new" for number 1, a different record is
        // written as file 1 from inside the hook; that write's own openat goes straight through
        // because the hook is busy.
        const storagetest::OpenatFault racing([&](int, const char *name, int flags) {
            if ((flags & O_CREAT) != 0 && strcmp(name, ".1.new") == 0)
                writeRecord(group("g") + "1", storedIndex(9, "other"));
            return storagetest::OpenatFault::kPassThrough;
        });
        EXPECT_EQ(COSAPI_DATA_WRITE_ERROR, storeOne("g", storedIndex(1, "one")));
    }
    // Both files remain, and file 1 holds the racing record, not "one".
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), entries(group("g")));
    EXPECT_STREQ("other", readRecord(group("g") + "1").name);
}

// The store's parent folder goes away just as the store folder is made.
TEST_F(FingerStore, AFolderThatCannotBeMadeIsReported) {
    // parent is the folder that holds the store folder; it starts out existing and empty.
    const std::string parent = storeFolder().substr(0, storeFolder().rfind('/'));
    fs::create_directories(parent);
    {
        const storagetest::OpenatFault vanishing([&](int, const char *name, int flags) {
            // As the store opens "storage" as a folder, parent is removed, so the store folder can
            // no longer be made inside it.
            if ((flags & O_DIRECTORY) != 0 && strcmp(name, "storage") == 0) fs::remove(parent);
            return storagetest::OpenatFault::kPassThrough;
        });
        bvtest::LogCapture::clear();
        EXPECT_EQ(COSAPI_FILE_NOT_FOUND, storeOne("g", storedIndex(1, "one")));
    }
    // The failure is logged naming the store folder, and parent stays gone.
    EXPECT_TRUE(bvtest::LogCapture::contains("mkdir " + storeFolder() + " failed"));
    EXPECT_FALSE(fs::exists(parent));
}


// The ways a listed finger file can fail its read: it is gone, it is a
// folder now, or it opens but cannot be read.
struct ReadFault {
    // Names the fault in the trace.
    const char *what;
    // Runs at the open with the folder descriptor and the file name; returns kPassThrough after
    // changing the file, or a descriptor to use instead.
    int (*onOpen)(int folder, const char *name);
};

// Deletes the file just before the real open, which then fails as if the file had gone.
int vanish(int folder, const char *name) {
    ::unlinkat(folder, name, 0);
    return storagetest::OpenatFault::kPassThrough;
}
// Replaces the file with an empty folder of the same name, so the real open for reading meets a
// folder.
int becomeAFolder(int folder, const char *name) {
    ::unlinkat(folder, name, 0);
    ::mkdirat(folder, name, 0700);
    return storagetest::OpenatFault::kPassThrough;
}
// Hands back a write-only descriptor of the same file: the open succeeds but reads fail; this
// nested openat passes straight through because the hook is busy.
int openForWritingOnly(int folder, const char *name) { return ::openat(folder, name, O_WRONLY | O_CLOEXEC); }

const ReadFault kReadFaults[] = {
    {"vanishes", vanish},
    {"becomes a folder", becomeAFolder},
    {"cannot be read", openForWritingOnly},
};

// Fails the opening of the finger file `file` for reading, as `fault` says.
storagetest::OpenatFault failReading(const char *file, const ReadFault &fault) {
    // Returned by value: the copy constructor is deleted, but C++17 constructs the returned
    // prvalue in place. fault refers into kReadFaults, which outlives every hook.
    return storagetest::OpenatFault([file, &fault](int folder, const char *name, int flags) {
        // Lets folder opens, opens that are not read-only and other names through, so listing the
        // group and writing files are left alone.
        if ((flags & O_DIRECTORY) != 0 || (flags & O_ACCMODE) != O_RDONLY || strcmp(name, file) != 0)
            return storagetest::OpenatFault::kPassThrough;
        return fault.onOpen(folder, name);
    });
}

TEST_F(FingerStore, AFingerFileThatFailsItsReadAfterTheListing) {
    const _bv_store_data two = storedIndex(2, "two");
    // Each operation meets a fresh group of files 0, 1 and 2 whose file 1
    // fails as it is opened for reading.
    const auto withFailingFile = [&](const ReadFault &fault, const std::function<void()> &operation) {
        fs::remove_all(group("g"));
        writeRecord(group("g") + "0", storedIndex(0, "zero"));
        writeRecord(group("g") + "1", storedIndex(1, "one"));
        writeRecord(group("g") + "2", two);
        bvtest::LogCapture::clear();
        // Bound to a local so the hook lives while operation() runs and is gone before the next
        // round rebuilds the group.
        const auto failing = failReading("1", fault);
        operation();
    };
    for (const ReadFault &fault : kReadFaults) {
        SCOPED_TRACE(fault.what);
        // The read ends with no records rather than with a gap.
        withFailingFile(fault, [&] {
            std::vector<_bv_store_data> stored(3);
            size_t count = 3;
            EXPECT_EQ(COSAPI_OK, FingerStorage::readFingers("g", stored.data(), &count));
            // count 3 in, 0 out, and the failure is logged naming file 1.
            EXPECT_EQ(0u, count);
            EXPECT_TRUE(bvtest::LogCapture::contains("read " + group("g") + "1 failed"));
        });

        // A walk over the group stops at the file it cannot read.
        withFailingFile(fault, [&] { EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::deleteFingers("g", &two, 1)); });
        EXPECT_STREQ("two", readRecord(group("g") + "2").name);
        withFailingFile(fault, [&] {
            EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::renameFinger("g", "nobody", "x"));
        });

        // The 0xCC fill shows that a failed read_file zeroes its whole output.
        withFailingFile(fault, [&] {
            _bv_store_data single;
            memset(&single, 0xCC, sizeof single);
            EXPECT_EQ(COSAPI_FILE_NOT_FOUND, FingerStorage::read_file((group("g") + "1").c_str(), &single));
            const unsigned char *b = reinterpret_cast<const unsigned char *>(&single);
            EXPECT_TRUE(std::all_of(b, b + sizeof single, [](unsigned char c) { return c == 0; }));
        });
    }
}

// ---- reconciliation with the module -------------------------------------------------

// A module whose record list is scripted: indexes or identifier bytes.
class ListedFPAPI : public FPAPI {
public:
    using FPAPI::getFPList;
    // The scripted list; result forces a failure, and calls and capacitySeen record what the store
    // asked for.
    std::vector<uint64_t> indexes;
    uint32_t result = COSAPI_OK;
    size_t calls = 0;
    size_t capacitySeen = 0;

    // A short capacity gets COSAPI_BUFFER_TOO_SMALL with *count left at the capacity. Otherwise
    // each record is filled by the type the caller preset: data records get the bytes B0 0B plus
    // the low byte of the index, and the rest get the index.
    uint32_t getFPList(void *, void *, _COSAPI_FPRecord *records, size_t *count) override {
        ++calls;
        capacitySeen = *count;
        if (result != COSAPI_OK) return result;
        if (*count < indexes.size()) return COSAPI_BUFFER_TOO_SMALL;
        for (size_t i = 0; i < indexes.size(); ++i) {
            if (records[i].dataType == FP_DATA_DATA) {
                const unsigned char id[3] = {0xB0, 0x0B, static_cast<unsigned char>(indexes[i])};
                // The bytes depend only on the index, so a stored data record made from the same
                // bytes matches.
                COSAPI_InitFPRecord_Data(&records[i], id, sizeof id);
            } else {
                records[i].index = indexes[i];
            }
        }
        *count = indexes.size();
        return COSAPI_OK;
    }
};

class FingerReconcile : public FingerStore {
protected:
    // The instance owns the module, and module keeps a raw pointer for scripting it; only the
    // fingerprint slot is filled. The scripted getFPList ignores its handle arguments.
    void SetUp() override {
        auto api = std::make_unique<ListedFPAPI>();
        module = api.get();
        instance = std::make_unique<COSInstance>(nullptr, nullptr, nullptr, std::move(api), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        context.deviceHandle = this;
        context.instance = instance.get();
        context.cosType = 198;
    }

    // Files 0..n-1 of group "g", one per index, named after the index.
    void storeIndexes(std::initializer_list<uint32_t> indexes, uint32_t firmwareId = 0x10000104) {
        for (uint32_t i : indexes) {
            const std::string name = "f" + std::to_string(i);
            ASSERT_EQ(COSAPI_OK, storeOne("g", storedIndex(i, name.c_str(), firmwareId)));
        }
    }

    std::unique_ptr<COSInstance> instance;
    ListedFPAPI *module = nullptr;
    _COSAPIContext context{};
};

TEST_F(FingerReconcile, DropsFilesOfFingersTheModuleNoLongerHolds) {
    storeIndexes({1, 2, 3});
    // The module holds 0, 1, 3 and 9: stored 1 and 3 are valid and 2 is not; 0 and 9 have no file
    // and are ignored.
    module->indexes = {0, 1, 3, 9};
    bvtest::LogCapture::clear();

    size_t count = 0;
    // Even the counting call with a null buffer deletes the file of index 2.
    ASSERT_EQ(COSAPI_OK, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, nullptr, &count, acceptAll,
                                                        nullptr, nullptr));
    EXPECT_EQ(2u, count);
    // The store asks the module for up to 100 records.
    EXPECT_EQ(100u, module->capacitySeen);
    // File 1 is gone and the others keep their numbers: no renumbering follows a deletion.
    EXPECT_EQ((std::vector<std::string>{"0", "2"}), entries(group("g")));  // the file of index 2 is gone
    EXPECT_TRUE(bvtest::LogCapture::contains("delete records that not exists in device"));

    _COSAPI_FPRecord out[3] = {};
    // A capacity of 1 for 2 valid records gives COSAPI_BUFFER_TOO_SMALL, with count set to 2.
    count = 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, out, &count,
                                                                      acceptAll, nullptr, nullptr));
    EXPECT_EQ(2u, count);
    count = 3;
    ASSERT_EQ(COSAPI_OK, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, out, &count, acceptAll,
                                                        nullptr, nullptr));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(FP_DATA_INDEX, out[0].dataType);
    EXPECT_EQ(1u, out[0].index);
    EXPECT_EQ(3u, out[1].index);

    std::vector<_bv_store_data> stores(3);
    count = 3;
    // getValidStores returns the stored records themselves, in file order.
    ASSERT_EQ(COSAPI_OK, FingerStorage::getValidStores("g", &context, FP_DATA_INDEX, stores.data(), &count,
                                                       acceptAll, nullptr, nullptr));
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("f1", stores[0].name);
    EXPECT_STREQ("f3", stores[1].name);
}

TEST_F(FingerReconcile, TouchesOnlyTheNamedAndSelectedRecords) {
    // Firmware 0xAAAA for f1 and f2 (files 0 and 1), 0xBBBB for f3 and f4 (files 2 and 3); the
    // module holds 1 and 3.
    storeIndexes({1, 2}, 0xAAAA);
    storeIndexes({3, 4}, 0xBBBB);
    module->indexes = {1, 3};

    // Only the records named "f2" are considered: f2 goes, f4 stays.
    size_t count = 0;
    // With the name "f2", only f2 is considered: it is missing on the module and is deleted, the
    // count is 0, and f4, missing too but not named, stays.
    ASSERT_EQ(COSAPI_OK, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, nullptr, &count, acceptAll,
                                                        nullptr, "f2"));
    EXPECT_EQ(0u, count);
    EXPECT_EQ((std::vector<std::string>{"f1", "f3", "f4"}), namesIn("g"));

    // The filter selects firmware 0xBBBB: f1 (other firmware) is neither valid nor deleted.
    uint32_t firmware = 0xBBBB;
    _COSAPI_FPRecord out[4] = {};
    count = 4;
    // The filter passes only firmware 0xBBBB: f3 is valid and f4 is deleted, while f1 is neither
    // returned nor removed.
    ASSERT_EQ(COSAPI_OK, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, out, &count, sameFirmware,
                                                        &firmware, nullptr));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(3u, out[0].index);
    EXPECT_EQ((std::vector<std::string>{"f1", "f3"}), namesIn("g"));
}

TEST_F(FingerReconcile, MatchesIdentifierRecordsAndOwnsTheCopies) {
    _COSAPI_DevInfo info{};
    const unsigned char id[3] = {0xB0, 0x0B, 5};
    _COSAPI_FPRecord data{};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&data, id, sizeof id));
    _bv_store_data stored;
    ASSERT_EQ(COSAPI_OK, FingerStorage::fpRecord2StoreData(&info, "five", &data, &stored));
    ASSERT_EQ(COSAPI_OK, FingerStorage::storeFinger("g", &stored));
    // File 1, an index record of index 5, is not a data record, so it is not matched and is
    // deleted as missing.
    storeIndexes({5});  // an index record of the same index is another finger
    // Asked for data records, the module hands back B0 0B 05 for index 5, which equals the stored
    // bytes.
    module->indexes = {4, 5};

    _COSAPI_FPRecord out[2] = {};
    size_t count = 2;
    ASSERT_EQ(COSAPI_OK, FingerStorage::getValidRecords("g", &context, FP_DATA_DATA, out, &count, acceptAll, nullptr,
                                                        nullptr));
    ASSERT_EQ(1u, count);
    ASSERT_EQ(FP_DATA_DATA, out[0].dataType);
    // The returned record holds its own bytes and is freed below along with the source record.
    ASSERT_EQ(3u, out[0].length);
    EXPECT_EQ(0, memcmp(id, out[0].data, 3));
    EXPECT_EQ((std::vector<std::string>{"five"}), namesIn("g"));
    COSAPI_FreeFPRecord(&out[0]);
    COSAPI_FreeFPRecord(&data);
}

TEST_F(FingerReconcile, PassesOnFailuresAndKeepsFilesThen) {
    storeIndexes({1});
    // The module's failure is passed back, and no file is deleted on it.
    module->result = COSAPI_DEV_TIMEOUT;
    size_t count = 7;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, nullptr, &count,
                                                                 acceptAll, nullptr, nullptr));
    EXPECT_EQ((std::vector<std::string>{"0"}), entries(group("g")));

    module->result = COSAPI_OK;
    // A null filter, null output count or null context is refused, and a group name that leaves
    // the store is invalid data.
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, nullptr, &count, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::getValidStores("g", &context, FP_DATA_INDEX, nullptr, nullptr,
                                                                acceptAll, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerStorage::getValidRecords("g", nullptr, FP_DATA_INDEX, nullptr, &count,
                                                                 acceptAll, nullptr, nullptr));
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, FingerStorage::getValidRecords("../g", &context, FP_DATA_INDEX, nullptr, &count,
                                                                     acceptAll, nullptr, nullptr));

    // An empty group answers a count of 0 after asking the module.
    count = 7;
    module->calls = 0;
    // "empty" does not exist, yet the module is still asked once and the count becomes 0.
    ASSERT_EQ(COSAPI_OK, FingerStorage::getValidRecords("empty", &context, FP_DATA_INDEX, nullptr, &count, acceptAll,
                                                        nullptr, nullptr));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, module->calls);
}

// The group is counted and then read: what happens to it in between is
// what the reconciliation works on, and no reader is told to grow a buffer
// it never passed.
TEST_F(FingerReconcile, AGroupThatChangesBetweenItsCountAndItsRead) {
    module->indexes = {1, 2, 3};
    // Runs `change` as the group folder is opened for the second time: after
    // the count, before the read.
    const auto onSecondOpen = [&](std::function<void()> change) {
        auto opens = std::make_shared<int>(0);
        return storagetest::OpenatFault([opens, change](int, const char *name, int flags) {
            if ((flags & O_DIRECTORY) != 0 && strcmp(name, "g") == 0 && ++*opens == 2) change();
            return storagetest::OpenatFault::kPassThrough;
        });
    };
    // Adds file 2 with index 3, which the module holds, so it is valid.
    const auto addThird = [&] { writeRecord(group("g") + "2", storedIndex(3, "f3")); };
    // Removes file 1, the record of index 2.
    const auto dropSecond = [&] { fs::remove(group("g") + "1"); };

    struct Case {
        const char *what;
        std::function<void()> change;
        std::vector<std::string> valid;
    };
    const Case cases[] = {
        {"a finger is added", addThird, {"f1", "f2", "f3"}},
        {"a finger is removed", dropSecond, {"f1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each change is tried with a null buffer (counting only) and with a buffer of four.
        for (bool counting : {true, false}) {
            fs::remove_all(group("g"));
            storeIndexes({1, 2});
            bvtest::LogCapture::clear();
            std::vector<_bv_store_data> stores(4);
            size_t count = stores.size();
            {
                const auto changing = onSecondOpen(c.change);
                ASSERT_EQ(COSAPI_OK, FingerStorage::getValidStores("g", &context, FP_DATA_INDEX,
                                                                   counting ? nullptr : stores.data(), &count,
                                                                   acceptAll, nullptr, nullptr));
            }
            ASSERT_EQ(c.valid.size(), count);
            if (!counting) {
                for (size_t i = 0; i < count; ++i) EXPECT_EQ(c.valid[i], stores[i].name);
            }
            // No file is deleted in any round, because every file left is on the module.
            EXPECT_EQ(c.valid, namesIn("g")) << "every file is on the module: none is deleted";
            EXPECT_FALSE(bvtest::LogCapture::contains("delete records that not exists in device"));
        }
    }
}

// A group that grows at every read is given up, touching no file.
TEST_F(FingerReconcile, AGroupThatKeepsGrowingIsGivenUp) {
    module->indexes = {};  // a whole read would delete every file
    storeIndexes({1});
    auto opens = std::make_shared<int>(0);
    size_t count = 7;
    {
        // From the second open of "g" on, every open adds a file, so each read finds more than was
        // counted, and the store gives up with COSAPI_UNKOWN.
        const storagetest::OpenatFault growing([&, opens](int, const char *name, int flags) {
            if ((flags & O_DIRECTORY) != 0 && strcmp(name, "g") == 0 && ++*opens >= 2)
                writeRecord(group("g") + std::to_string(*opens), storedIndex(*opens, "more"));
            return storagetest::OpenatFault::kPassThrough;
        });
        EXPECT_EQ(COSAPI_UNKOWN, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, nullptr, &count,
                                                                acceptAll, nullptr, nullptr));
    }
    // The failure leaves the caller's count at 7.
    EXPECT_EQ(7u, count);
    // One file from the start plus one for each open from the second: N opens leave N files, none
    // deleted.
    EXPECT_EQ(static_cast<size_t>(*opens), entries(group("g")).size());
    EXPECT_FALSE(bvtest::LogCapture::contains("delete records that not exists in device"));
}

TEST_F(FingerReconcile, AGroupThatCannotBeReadIsReconciledAsEmptyAndKept) {
    module->indexes = {};  // a whole read would delete both files
    for (const ReadFault &fault : kReadFaults) {
        SCOPED_TRACE(fault.what);
        fs::remove_all(group("g"));
        storeIndexes({1, 2});
        size_t count = 7;
        {
            const auto failing = failReading("1", fault);
            // The failing read counts as an empty group: success and a count of 0, yet with an
            // empty module list nothing is deleted.
            ASSERT_EQ(COSAPI_OK, FingerStorage::getValidRecords("g", &context, FP_DATA_INDEX, nullptr, &count,
                                                                acceptAll, nullptr, nullptr));
        }
        EXPECT_EQ(0u, count);
        EXPECT_TRUE(fs::exists(group("g") + "0")) << "nothing is deleted after a failed read";
    }
}

}  // namespace
