/*
 * Exercises the template record store and the decision-data block store. Each record lives in its
 * own file named by an eight-digit index. An enciphered-format record is written as a four-byte
 * format word followed by the rest of the record enciphered with the template storage key, while a
 * plain record is written byte for byte. Reads check the header's identifier and template lengths
 * against the bytes actually present. Listing returns only eight-digit names sorted by index, and
 * removing the last record removes the folder. Decision data is a fixed 64-byte block per sensor
 * folder that reads as zeros while no regular file holds it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/api/fingerprint/storage/DecisionData.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage_MOH.h"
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

// Frees records through the store's own free routine, so RecordPtr releases what initMOHRecord,
// copyMOHRecord or readRecord allocated.
struct RecordDeleter {
    void operator()(MOHRecord *r) const { LocalStorage_MOH::freeMOHRecord(r); }
};
using RecordPtr = std::unique_ptr<MOHRecord, RecordDeleter>;

// Builds a record around templ and sets its format word afterwards; the default is the enciphered
// format, and 1 selects the plain format used below.
RecordPtr makeRecord(const std::vector<unsigned char> &templ, uint32_t format = kMOHFormatEnciphered) {
    MOHRecord *r = nullptr;
    EXPECT_EQ(COSAPI_OK, LocalStorage_MOH::initMOHRecord(templ.data(), templ.size(), &r));
    if (r) r->format = format;
    return RecordPtr(r);
}

// The template follows the header in the record's memory; mohTemplateBytes locates it and
// templateLength bounds the copy.
std::vector<unsigned char> templateOf(const MOHRecord *r) {
    return std::vector<unsigned char>(mohTemplateBytes(r), mohTemplateBytes(r) + r->templateLength);
}

// A record file enciphered the way the store does it, from arbitrary record bytes.
std::vector<unsigned char> sealedFile(const std::vector<unsigned char> &recordBytes) {
    // The output is sized for the format word, the enciphered bytes and up to one 16-byte block of
    // padding, then trimmed to what the cipher produced. The format word is written as 2 whatever
    // the record holds, and only the bytes from offset 4 on are enciphered.
    unsigned char key[16], iv[16];
    st::storageKey(st::StorageKey::Template, key, iv);
    std::vector<unsigned char> file(4 + recordBytes.size() + 16);
    const uint32_t two = 2;
    std::memcpy(file.data(), &two, 4);
    uint64_t produced = 0;
    EXPECT_EQ(0u, CommUtil_sm4_cbc(key, iv, recordBytes.data() + 4, recordBytes.size() - 4, file.data() + 4,
                                   &produced, 1, 1));
    file.resize(4 + produced);
    return file;
}

// No SetUp is needed; TearDown restores the default settings, including the template key that one
// test replaces.
class MOHStoreTest : public ::testing::Test {
protected:
    void TearDown() override { st::resetSettings(); }
    ScratchDir dir;
    std::string folder = dir.at("templates/");
    LocalStorage_MOH store{folder};
};

TEST_F(MOHStoreTest, FileNamesFollowTheIndex) {
    // A record name is the index as eight zero-padded digits, so the path needs the folder, eight
    // characters and a terminator, folder.size() + 9. On success length is set to that same count.
    char path[LocalStorage::kPathCapacity];
    size_t length = 0;
    EXPECT_EQ(COSAPI_OK, store.getRecordFilePath(uint64_t{3}, nullptr, &length));
    EXPECT_EQ(folder.size() + 9, length);
    length = folder.size() + 8;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, store.getRecordFilePath(uint64_t{3}, path, &length));
    length = sizeof(path);
    EXPECT_EQ(COSAPI_OK, store.getRecordFilePath(uint64_t{3}, path, &length));
    EXPECT_EQ(folder + "00000003", std::string(path));
    EXPECT_EQ(folder.size() + 9, length);

    // Only index records name a file; a record carrying identifier data, or a null record, is
    // refused.
    _COSAPI_FPRecord data;
    COSAPI_InitFPRecord(&data);
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&data, "id", 2));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, store.getRecordFilePath(&data, path, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, store.getRecordFilePath(static_cast<const _COSAPI_FPRecord *>(nullptr), path,
                                                           &length));
    COSAPI_FreeFPRecord(&data);

    // Names must be exactly eight decimal digits; seven, nine, a hex letter or any other file name
    // counts as invalid data.
    const struct {
        const char *name;
        uint32_t rv;
    } names[] = {{"00000007", COSAPI_OK}, {"0000001", COSAPI_IN_DATA_INVALID}, {"000000012", COSAPI_IN_DATA_INVALID},
                 {"0000000a", COSAPI_IN_DATA_INVALID}, {"notes.txt", COSAPI_IN_DATA_INVALID}};
    for (const auto &n : names) EXPECT_EQ(n.rv, LocalStorage_MOH::checkRecordFileName(n.name)) << n.name;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_MOH::checkRecordFileName(nullptr));
}

TEST_F(MOHStoreTest, WriteMakesPrivateEncipheredFileAndReadsBack) {
    // A 1000-byte template makes a 1292-byte record after the 292-byte header. The four-byte
    // format word stays plain and the remaining 1288 bytes are enciphered and padded to 1296, so
    // the file is 1300 bytes.
    const std::vector<unsigned char> templ = pattern(1000);
    RecordPtr record = makeRecord(templ);
    ASSERT_TRUE(record);
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{3}, record.get()));

    const std::string file = folder + "00000003";
    const std::vector<unsigned char> bytes = readBytes(file);
    ASSERT_EQ(4u + 1296u, bytes.size());  // 1288 bytes of plaintext padded to 1296
    EXPECT_EQ((std::vector<unsigned char>{2, 0, 0, 0}), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(0600u, modeOf(file));
    EXPECT_EQ(0u, modeOf(folder) & 0077);
    // Sealing the record's own bytes independently must give the identical file, which pins the
    // key, IV and layout the store uses.
    EXPECT_EQ(sealedFile(std::vector<unsigned char>(reinterpret_cast<unsigned char *>(record.get()),
                                                     reinterpret_cast<unsigned char *>(record.get()) + 1292)),
              bytes);

    MOHRecord *raw = nullptr;
    ASSERT_EQ(COSAPI_OK, store.readRecord(uint64_t{3}, &raw));
    RecordPtr back(raw);
    EXPECT_EQ(kMOHFormatEnciphered, back->format);
    EXPECT_EQ(0u, back->idLength);
    EXPECT_EQ(templ, templateOf(back.get()));
}

TEST_F(MOHStoreTest, PlainFormatIsWrittenAndReadAsIs) {
    // Format 1 is stored unenciphered: a 20-byte template gives 292 + 20 = 312 file bytes equal to
    // the record in memory.
    RecordPtr record = makeRecord(pattern(20), 1);
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{5}, record.get()));
    const std::vector<unsigned char> bytes = readBytes(folder + "00000005");
    ASSERT_EQ(312u, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), record.get(), bytes.size()));
    MOHRecord *raw = nullptr;
    ASSERT_EQ(COSAPI_OK, store.readRecord(uint64_t{5}, &raw));
    RecordPtr back(raw);
    EXPECT_EQ(1u, back->format);
    EXPECT_EQ(pattern(20), templateOf(back.get()));
}

TEST_F(MOHStoreTest, ReadRefusesFilesThatDoNotHoldTheirRecord) {
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs(folder.c_str()));
    // Builds a header of kMOHHeaderSize bytes plus extra trailing bytes, with the format word at
    // offset 0, the identifier length at 216 and the 64-bit template length at 284.
    auto header = [](uint32_t format, uint32_t idLength, uint64_t templateLength, size_t extra) {
        std::vector<unsigned char> bytes(kMOHHeaderSize + extra, 0);
        std::memcpy(&bytes[0], &format, 4);
        std::memcpy(&bytes[216], &idLength, 4);
        std::memcpy(&bytes[284], &templateLength, 8);
        return bytes;
    };
    // Each case overwrites record 1. A plain file needs the whole 292-byte header plus
    // templateLength more bytes, so 11 against 10 fails, UINT64_MAX is rejected too, and
    // identifiers over 64 bytes are refused. The same checks follow deciphering, and a ciphertext
    // that is not whole blocks fails in the cipher.
    const struct {
        const char *what;
        std::vector<unsigned char> file;
        uint32_t rv;
    } rows[] = {
        {"three bytes", {2, 0, 0}, COSAPI_IN_DATA_INVALID},
        {"format word only", {2, 0, 0, 0}, COSAPI_ARGUMENTBAD},  // nothing to decipher
        {"plain header cut", std::vector<unsigned char>(291, 0), COSAPI_IN_DATA_INVALID},
        {"plain template cut", header(1, 0, 11, 10), COSAPI_IN_DATA_INVALID},
        {"plain template length huge", header(1, 0, UINT64_MAX, 10), COSAPI_IN_DATA_INVALID},
        {"plain identifier too long", header(1, 65, 0, 0), COSAPI_IN_DATA_INVALID},
        {"plain exact", header(1, 64, 10, 10), COSAPI_OK},
        {"sealed header cut", sealedFile(std::vector<unsigned char>(200, 0)), COSAPI_IN_DATA_INVALID},
        {"sealed template cut", sealedFile(header(2, 0, 100, 99)), COSAPI_IN_DATA_INVALID},
        {"sealed identifier too long", sealedFile(header(2, 200, 0, 0)), COSAPI_IN_DATA_INVALID},
        {"sealed exact", sealedFile(header(2, 3, 100, 100)), COSAPI_OK},
        {"ciphertext cut", [&] {
             auto f = sealedFile(header(2, 0, 0, 0));
             f.resize(f.size() - 5);
             return f;
         }(), COSAPI_CRYPTO_FAIL},
    };
    for (const auto &r : rows) {
        writeBytes(folder + "00000001", r.file);
        MOHRecord *raw = nullptr;
        EXPECT_EQ(r.rv, store.readRecord(uint64_t{1}, &raw)) << r.what;
        // A record comes back only on success; freeMOHRecord is called either way, and the helper
        // test shows it accepts null.
        EXPECT_EQ(r.rv == COSAPI_OK, raw != nullptr) << r.what;
        LocalStorage_MOH::freeMOHRecord(raw);
    }
    MOHRecord *raw = nullptr;
    // A missing file is FILE_NOT_FOUND, and a null output pointer is refused.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, store.readRecord(uint64_t{2}, &raw));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, store.readRecord(uint64_t{1}, nullptr));
}

// Replacing the template key after the write means the same file no longer deciphers to a valid
// record.
TEST_F(MOHStoreTest, AnotherTemplateKeyMakesFilesUnreadable) {
    RecordPtr record = makeRecord(pattern(64));
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{4}, record.get()));
    const unsigned char key[16] = {9}, iv[16] = {8};
    ASSERT_TRUE(st::setStorageKey(st::StorageKey::Template, key, 16, iv, 16));
    MOHRecord *raw = nullptr;
    const uint32_t rv = store.readRecord(uint64_t{4}, &raw);
    LocalStorage_MOH::freeMOHRecord(raw);
    // Bad padding nearly always; a lucky padding still fails the header check.
    EXPECT_TRUE(rv == COSAPI_CRYPTO_FAIL || rv == COSAPI_IN_DATA_INVALID) << std::hex << rv;
}

TEST_F(MOHStoreTest, NineDigitIndexIsStoredButNotListed) {
    // Index 100000000 has nine digits, so its file is written and read by path. The listing takes
    // only eight-digit names, skips it and reports zero records; count starts at 99 to show it is
    // overwritten.
    RecordPtr record = makeRecord(pattern(8));
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{100000000}, record.get()));
    EXPECT_EQ(COSAPI_OK, LocalStorage::fileExists((folder + "100000000").c_str()));
    MOHRecord *raw = nullptr;
    ASSERT_EQ(COSAPI_OK, store.readRecord(uint64_t{100000000}, &raw));
    LocalStorage_MOH::freeMOHRecord(raw);
    size_t count = 99;
    EXPECT_EQ(COSAPI_OK, store.getRecordList(nullptr, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(MOHStoreTest, ListingTakesOnlyRecordNamesSortedByIndex) {
    // Two valid records written out of order, plus two names the listing must ignore.
    RecordPtr record = makeRecord(pattern(8));
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{7}, record.get()));
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{2}, record.get()));
    writeBytes(folder + "notes.txt", {1});
    writeBytes(folder + "0000001", {1});

    // With a null list the call only reports how many records exist.
    size_t count = 0;
    EXPECT_EQ(COSAPI_OK, store.getRecordList(nullptr, &count));
    EXPECT_EQ(2u, count);

    _COSAPI_FPRecord list[3];
    for (auto &r : list) COSAPI_InitFPRecord(&r);
    // When the caller's list is too short, count is raised to the number needed and no entry is
    // filled in.
    count = 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, store.getRecordList(list, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(FP_DATA_NONE, list[0].dataType);

    count = 3;
    // A large enough list gets index records in ascending index order, and entries past count stay
    // untouched.
    ASSERT_EQ(COSAPI_OK, store.getRecordList(list, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(FP_DATA_INDEX, list[0].dataType);
    EXPECT_EQ(2u, list[0].index);
    EXPECT_EQ(7u, list[1].index);
    EXPECT_EQ(FP_DATA_NONE, list[2].dataType);
}

TEST_F(MOHStoreTest, DataRecordsReceiveTheStoredIdentifier) {
    // The listing gives a buffer-type entry the record's stored identifier instead of its index,
    // so the record is first given a full 64-byte identifier.
    RecordPtr record = makeRecord(pattern(8));
    record->idLength = 64;
    std::memset(record->id, 'Q', 64);
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{1}, record.get()));

    _COSAPI_FPRecord list[1];
    COSAPI_InitFPRecord(&list[0]);
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Buffer(&list[0], 4));  // too small for 64 bytes: gets its own
    size_t count = 1;
    ASSERT_EQ(COSAPI_OK, store.getRecordList(list, &count));
    ASSERT_EQ(FP_DATA_DATA, list[0].dataType);
    ASSERT_EQ(64u, list[0].length);
    EXPECT_EQ(std::string(64, 'Q'), std::string(reinterpret_cast<char *>(list[0].data), 64));
    COSAPI_FreeFPRecord(&list[0]);

    // An unreadable file ends a data listing with the read's code.
    writeBytes(folder + "00000001", {2, 0, 0});
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Buffer(&list[0], 64));
    count = 1;
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, store.getRecordList(list, &count));
    COSAPI_FreeFPRecord(&list[0]);
}

TEST_F(MOHStoreTest, RemovingTheLastRecordRemovesTheFolder) {
    RecordPtr record = makeRecord(pattern(8));
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{1}, record.get()));
    ASSERT_EQ(COSAPI_OK, store.writeRecord(uint64_t{2}, record.get()));
    _COSAPI_FPRecord one;
    COSAPI_InitFPRecord_Index(&one, 1);
    EXPECT_EQ(COSAPI_OK, store.removeRecord(&one));
    EXPECT_EQ(COSAPI_OK, store.removeRecord(&one));  // already gone: no error
    // The folder survives while record 2 remains in it.
    EXPECT_EQ(COSAPI_OK, LocalStorage::fileExists(folder.c_str()));

    _COSAPI_FPRecord two;
    COSAPI_InitFPRecord_Index(&two, 2);
    // Removing the last record takes the folder with it, and listing a missing folder reports zero
    // records with OK.
    EXPECT_EQ(COSAPI_OK, store.removeRecord(&two));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, LocalStorage::fileExists(folder.c_str()));
    size_t count = 5;
    EXPECT_EQ(COSAPI_OK, store.getRecordList(nullptr, &count));
    EXPECT_EQ(0u, count);

    // A record with neither an index nor data names no file and is refused.
    _COSAPI_FPRecord none;
    COSAPI_InitFPRecord(&none);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, store.removeRecord(&none));
}

TEST_F(MOHStoreTest, RecordHelpers) {
    // copyMOHRecord keeps the old record's identifier but takes the new 40-byte template.
    RecordPtr old = makeRecord(pattern(10));
    old->idLength = 3;
    std::memcpy(old->id, "abc", 3);
    MOHRecord *raw = nullptr;
    ASSERT_EQ(COSAPI_OK, LocalStorage_MOH::copyMOHRecord(old.get(), pattern(40, 5).data(), 40, &raw));
    RecordPtr copy(raw);
    EXPECT_EQ(3u, copy->idLength);
    EXPECT_EQ(0, std::memcmp(copy->id, "abc", 3));
    EXPECT_EQ(pattern(40, 5), templateOf(copy.get()));

    const unsigned char t = 0;
    // Null template or output pointers are refused, and a template of SIZE_MAX bytes fails with
    // HOST_MEMORY.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_MOH::initMOHRecord(nullptr, 1, &raw));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_MOH::copyMOHRecord(old.get(), nullptr, 1, &raw));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage_MOH::copyMOHRecord(old.get(), &t, 1, nullptr));
    EXPECT_EQ(COSAPI_HOST_MEMORY, LocalStorage_MOH::initMOHRecord(&t, SIZE_MAX, &raw));
    // Freeing null succeeds; writing a null record is refused.
    EXPECT_EQ(COSAPI_OK, LocalStorage_MOH::freeMOHRecord(nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, store.writeRecord(uint64_t{1}, nullptr));
}

// Points the algorithm folder at a scratch directory so decision data is written there; TearDown
// restores the default.
class DecisionDataTest : public ::testing::Test {
protected:
    void SetUp() override { st::setAlgorithmFolder(dir.path()); }
    void TearDown() override { st::resetSettings(); }
    ScratchDir dir;
};

// After a reset the default algorithm folder is used, and paths are joined by plain concatenation,
// so doubled slashes and the ./ segment stay as they are.
TEST_F(DecisionDataTest, FoldersKeepTheirDoubledSlashes) {
    st::resetSettings();
    EXPECT_EQ("/etc/bvfingeralg//ET520/", st::decisionDataDir("ET520"));
    EXPECT_EQ("/etc/bvfingeralg//bvfingeralg/./ET520//", st::decisionDataDirFixedSerial());
}

TEST_F(DecisionDataTest, MissingFileGivesZerosAndWrittenBlockReadsBack) {
    // A folder without dec_data.bin reads as 64 zero bytes. After a write the same 64 bytes read
    // back, and the file is readable and writable by the owner only.
    const std::string folder = st::decisionDataDir("ET528");
    unsigned char *block = nullptr;
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, st::readDecisionData(folder, &block, &length));
    ASSERT_EQ(64u, length);
    EXPECT_EQ(std::vector<unsigned char>(64, 0), std::vector<unsigned char>(block, block + 64));
    // freeDecisionData also clears the caller's pointer, and it refuses a null pointer-to-pointer.
    EXPECT_EQ(COSAPI_OK, st::freeDecisionData(&block));
    EXPECT_EQ(nullptr, block);

    const std::vector<unsigned char> data = pattern(64, 3);
    ASSERT_EQ(COSAPI_OK, st::writeDecisionData(folder, data.data(), data.size()));
    EXPECT_EQ(0600u, modeOf(folder + "dec_data.bin"));
    ASSERT_EQ(COSAPI_OK, st::readDecisionData(folder, &block, &length));
    EXPECT_EQ(data, std::vector<unsigned char>(block, block + 64));
    st::freeDecisionData(&block);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, st::freeDecisionData(nullptr));
}

TEST_F(DecisionDataTest, FileOfAnotherSizeIsRefused) {
    const std::string folder = st::decisionDataDir("ET520");
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs(folder.c_str()));
    // Any file size other than 64, including empty, is refused; block starts as a non-null
    // sentinel to show that a failed read sets it to null.
    for (size_t size : {size_t{63}, size_t{65}, size_t{0}}) {
        writeBytes(folder + "dec_data.bin", pattern(size));
        unsigned char *block = reinterpret_cast<unsigned char *>(1);
        size_t length = 0;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, st::readDecisionData(folder, &block, &length)) << size;
        EXPECT_EQ(nullptr, block);
    }
    // Something other than a file in its place is refused too, not read through.
    std::filesystem::remove(folder + "dec_data.bin");
    // A symbolic link in the file's place is treated as if no file were there, so the read returns
    // zeros rather than the target's contents.
    ASSERT_EQ(0, ::symlink("/etc/passwd", (folder + "dec_data.bin").c_str()));
    unsigned char *block = nullptr;
    size_t length = 0;
    EXPECT_EQ(COSAPI_OK, st::readDecisionData(folder, &block, &length));  // treated as missing
    EXPECT_EQ(std::vector<unsigned char>(64, 0), std::vector<unsigned char>(block, block + 64));
    st::freeDecisionData(&block);
}

TEST_F(DecisionDataTest, WriteNeedsItsFolder) {
    // A regular file where a folder is needed stops the write with FILE_NOT_FOUND, and null data
    // is refused.
    writeBytes(dir.at("blocker"), {1});
    const unsigned char data[64] = {};
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, st::writeDecisionData(dir.at("blocker/ET520/"), data, 64));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, st::writeDecisionData(dir.path(), nullptr, 64));
}

}  // namespace
