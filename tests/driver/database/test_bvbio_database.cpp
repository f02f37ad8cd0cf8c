// The feature database against the emulated module: the record layout, the
// candidates, listing and counting, the two resynchronisation passes and
// stored samples that are not what the driver wrote.
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_database.h"
#include "devices/deviceConfig/JsonEdit.h"
#include "driver/database/DatabaseFixture.h"
#include "driver/database/RecordRoundTrip.h"

namespace {

using dbtest::DatabaseTest;
using dbtest::kAlice;
using dbtest::kBob;

// Reads four bytes in host order through memcpy, so fields at offsets that are not 4-aligned, such
// as 41, can be read. The stored length is checked this way, unlike the index, whose bytes are
// compared most significant first.
uint32_t readU32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// ---- record layout (no module needed) ---------------------------------------

TEST(DatabaseRecord, IndexRecordLayoutAndRoundTrip) {
    _COSAPI_DevInfo info{};
    // Distinct serial bytes 0xC0..0xDF make any shifted or partial copy fail the memcmp at offset
    // 8.
    for (int i = 0; i < 32; ++i) info.pbSerialNumber[i] = static_cast<unsigned char>(0xC0 + i);
    const unsigned char firmware[4] = {0x04, 0x01, 0x00, 0x10};
    memcpy(info.pbFirmwareID, firmware, 4);
    _COSAPI_FPRecord record{};
    record.dataType = FP_DATA_INDEX;
    // Only the low 32 bits are stored: 0x100000005 is written as 00 00 00 05 and read back as 5.
    record.index = 0x100000005ull;  // truncated to 32 bits
    // Seven spare bytes preset to 0xEE show that the writer stops at the record's end and reports
    // the record's length, not the buffer's.
    std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE + 7, 0xEE);
    size_t length = storage.size();
    ASSERT_EQ(COSAPI_OK, bvbio_record_2_storage(&info, &record, storage.data(), &length));
    EXPECT_EQ(30765u, length);
    // Layout checked below: a 32-bit 1 at 0, the firmware ID at 4, the 32-byte serial at 8, the
    // type at 40 (1 for an index), the stored length at 41 (4 for an index), and the index bytes
    // from 45.
    EXPECT_EQ(1u, readU32(&storage[0]));
    EXPECT_EQ(0, memcmp(&storage[4], firmware, 4));
    EXPECT_EQ(0, memcmp(&storage[8], info.pbSerialNumber, 32));
    EXPECT_EQ(1, storage[40]);
    EXPECT_EQ(4u, readU32(&storage[41]));
    const unsigned char index[4] = {0, 0, 0, 5};
    EXPECT_EQ(0, memcmp(&storage[45], index, 4));
    // Every byte after the index up to the record's end is zero, so nothing of the caller's buffer
    // is stored.
    for (size_t i = 49; i < 30765; ++i) ASSERT_EQ(0, storage[i]) << i;
    EXPECT_EQ(0xEE, storage[30765]);  // nothing past the record

    _COSAPI_FPRecord *back = nullptr;
    ASSERT_EQ(COSAPI_OK, bvbio_storage_2_record(storage.data(), length, &back));
    EXPECT_EQ(FP_DATA_INDEX, back->dataType);
    EXPECT_EQ(5u, back->index);
    FingerDevice::freeFPRecord(back);
}

// Module indexes of 2^16 and above: each of the four stored bytes is pinned,
// and both readers (the whole decode and the comparison reader) give the
// index back. A 64-bit index keeps its low 32 bits.
TEST(DatabaseRecord, EveryByteOfALargeIndexIsWrittenAndReadBack) {
    // Each row gives the index written, the four bytes expected at offset 45, and the value that
    // both readers must return.
    const struct {
        uint64_t index;
        unsigned char bytes[4];  // at offset 45, most significant first
        uint64_t readBack;
    } rows[] = {
        {0x00010000u, {0x00, 0x01, 0x00, 0x00}, 0x00010000u},
        {0x00FF0000u, {0x00, 0xFF, 0x00, 0x00}, 0x00FF0000u},
        {0x01020304u, {0x01, 0x02, 0x03, 0x04}, 0x01020304u},
        {0xFF000000u, {0xFF, 0x00, 0x00, 0x00}, 0xFF000000u},
        {0x80000001u, {0x80, 0x00, 0x00, 0x01}, 0x80000001u},
        {0xFEDCBA98u, {0xFE, 0xDC, 0xBA, 0x98}, 0xFEDCBA98u},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
        {0x123456789ABCDEF0ull, {0x9A, 0xBC, 0xDE, 0xF0}, 0x9ABCDEF0u},
    };
    _COSAPI_DevInfo info{};
    for (const auto &r : rows) {
        // The trace shows the failing row's index in hex.
        SCOPED_TRACE(::testing::Message() << std::hex << r.index);
        _COSAPI_FPRecord record{};
        record.dataType = FP_DATA_INDEX;
        record.index = r.index;
        std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE, 0xEE);
        size_t length = storage.size();
        ASSERT_EQ(COSAPI_OK, bvbio_record_2_storage(&info, &record, storage.data(), &length));
        EXPECT_EQ(4u, readU32(&storage[41]));
        EXPECT_EQ((std::vector<unsigned char>(r.bytes, r.bytes + 4)),
                  std::vector<unsigned char>(storage.begin() + 45, storage.begin() + 49));
        // Byte 49 stays zero: the index never spills past its four bytes.
        EXPECT_EQ(0, storage[49]);

        _COSAPI_FPRecord *back = nullptr;
        ASSERT_EQ(COSAPI_OK, bvbio_storage_2_record(storage.data(), length, &back));
        EXPECT_EQ(FP_DATA_INDEX, back->dataType);
        EXPECT_EQ(r.readBack, back->index);
        FingerDevice::freeFPRecord(back);

        // The comparison reader loads the Base64 text of the same record and must build the same
        // index as the full decode above.
        const std::string text = dbtest::base64(storage);
        bvbio::SampleFields fields;
        ASSERT_EQ(COSAPI_OK, fields.load(text.c_str()));
        _COSAPI_FPRecord *compared = nullptr;
        ASSERT_EQ(COSAPI_OK, fields.toRecord(&compared));
        EXPECT_EQ(FP_DATA_INDEX, compared->dataType);
        EXPECT_EQ(r.readBack, compared->index);
        FingerDevice::freeFPRecord(compared);
    }
    bvbio::SampleFields fields;
    // A null out-pointer is refused even by a reader that was never loaded.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fields.toRecord(nullptr));
}

TEST(DatabaseRecord, IdentifierRecordsUpToTheDataFieldRoundTrip) {
    _COSAPI_DevInfo info{};
    std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE);
    // The sizes are 1, 32 and the full data field, the largest a data record may hold.
    for (size_t n : {size_t{1}, size_t{32}, size_t{BVBIO_DB_RECORD_DATA_SIZE}}) {
        std::vector<unsigned char> bytes(n);
        // The pattern i*7+1 differs between neighbouring bytes, so a shifted copy fails the
        // memcmp.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        _COSAPI_FPRecord *record = nullptr;
        ASSERT_EQ(COSAPI_OK, FingerDevice::newFPRecord(FP_DATA_DATA, bytes.data(), n, &record));
        size_t length = storage.size();
        ASSERT_EQ(COSAPI_OK, bvbio_record_2_storage(&info, record, storage.data(), &length)) << n;
        // A data record has type 2, and its stored length is the byte count.
        EXPECT_EQ(2, storage[40]);
        EXPECT_EQ(n, readU32(&storage[41]));
        _COSAPI_FPRecord *back = nullptr;
        ASSERT_EQ(COSAPI_OK, bvbio_storage_2_record(storage.data(), length, &back)) << n;
        EXPECT_EQ(FP_DATA_DATA, back->dataType);
        ASSERT_EQ(n, back->length);
        EXPECT_EQ(0, memcmp(back->data, bytes.data(), n));
        FingerDevice::freeFPRecord(back);
        FingerDevice::freeFPRecord(record);
    }
}

TEST(DatabaseRecord, RefusesWhatCannotBeStoredOrRead) {
    _COSAPI_DevInfo info{};
    std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE);
    size_t length = storage.size();

    // Identifier bytes longer than the data field.
    std::vector<unsigned char> big(BVBIO_DB_RECORD_DATA_SIZE + 1, 0x11);
    _COSAPI_FPRecord *record = nullptr;
    ASSERT_EQ(COSAPI_OK, FingerDevice::newFPRecord(FP_DATA_DATA, big.data(), big.size(), &record));
    // One byte over the data field is refused on writing, with invalid input.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, bvbio_record_2_storage(&info, record, storage.data(), &length));
    FingerDevice::freeFPRecord(record);

    _COSAPI_FPRecord index{};
    index.dataType = FP_DATA_INDEX;
    // A buffer one byte short of the record is refused even for an index, whose record is written
    // whole.
    length = BVBIO_DB_RECORD_SIZE - 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, bvbio_record_2_storage(&info, &index, storage.data(), &length));
    // Without device info there is no serial or firmware ID to write, and the call is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_record_2_storage(nullptr, &index, storage.data(), &length));

    // Stored records: (type, stored length, bytes kept) -> result.
    const struct {
        unsigned char type;
        uint32_t storedLength;
        size_t kept;  // bytes of the record handed over
        uint32_t rc;
    } rows[] = {
        {1, 4, BVBIO_DB_RECORD_SIZE, COSAPI_OK},
        {1, 3, BVBIO_DB_RECORD_SIZE, COSAPI_IN_DATA_INVALID},   // an index needs 4 bytes
        {1, 4, 47, COSAPI_OK},                                  // short: the rest reads as zero
        {2, BVBIO_DB_RECORD_DATA_SIZE, BVBIO_DB_RECORD_SIZE, COSAPI_OK},
        {2, BVBIO_DB_RECORD_DATA_SIZE + 1, BVBIO_DB_RECORD_SIZE, COSAPI_IN_DATA_INVALID},
        {2, 0xFFFFFFFFu, BVBIO_DB_RECORD_SIZE, COSAPI_IN_DATA_INVALID},
        {1, 0x7FFFFFFFu, 45, COSAPI_IN_DATA_INVALID},
        {2, 100, 60, COSAPI_OK},  // data past the end of a short record reads as zero
    };
    // Each row builds a full record of zeros with the type and stored length set and 0x5A from
    // offset 45 on. It then hands over only `kept` bytes, so the reader must treat every byte past
    // `kept` as zero.
    for (const auto &r : rows) {
        std::vector<unsigned char> stored(BVBIO_DB_RECORD_SIZE, 0);
        stored[40] = r.type;
        memcpy(&stored[41], &r.storedLength, 4);
        for (size_t i = 45; i < stored.size(); ++i) stored[i] = 0x5A;
        _COSAPI_FPRecord *back = nullptr;
        EXPECT_EQ(r.rc, bvbio_storage_2_record(stored.data(), r.kept, &back)) << int(r.type) << "/" << r.storedLength;
        if (r.rc == COSAPI_OK) {
            ASSERT_NE(nullptr, back);
            if (r.type == 2) {
                ASSERT_EQ(r.storedLength, back->length);
                // The data bytes present run from offset 45 up to `kept`, capped by the stored
                // length. For kept 60 and length 100, the first 15 bytes read 0x5A and the other
                // 85 read zero.
                const size_t present = r.kept > 45 ? std::min<size_t>(r.kept - 45, r.storedLength) : 0;
                for (size_t i = 0; i < back->length; ++i)
                    ASSERT_EQ(i < present ? 0x5A : 0, back->data[i]) << i;
            } else {
                // With 47 bytes kept, the index's first two bytes are 0x5A and the last two are
                // zero, so it reads 0x5A5A0000.
                EXPECT_EQ(r.kept >= 49 ? 0x5A5A5A5Au : 0x5A5A0000u, back->index);
            }
            FingerDevice::freeFPRecord(back);
        } else {
            // A refused record hands back no pointer.
            EXPECT_EQ(nullptr, back);
        }
    }
}

// The feature entry holds the Base64 text of the whole record, decoded here with the framework's
// own decoder.
TEST(DatabaseRecord, TheEntryTextIsWhatTheFrameworkDecoderReads) {
    FingerDevice empty(nullptr);
    char name[] = "brintavel-k730r";
    bio_dev dev{};
    dev.device_name = name;
    dev.bioinfo.biotype = BioT_FingerPrint;
    dev.dev_priv = &empty;
    _COSAPI_FPRecord record{};
    record.dataType = FP_DATA_INDEX;
    record.index = 9;
    feature_info *info = nullptr;
    ASSERT_EQ(COSAPI_OK, bvbio_record_2_feature_info(&dev, kAlice, 2, "thumb", &record, &info));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(kAlice, info->uid);
    EXPECT_EQ(2, info->index);
    EXPECT_STREQ("thumb", info->index_name);
    EXPECT_STREQ(name, info->driver);
    EXPECT_EQ(BioT_FingerPrint, info->biotype);
    ASSERT_NE(nullptr, info->sample);
    EXPECT_EQ(nullptr, info->sample->next);
    // The entry holds one sample, numbered 1.
    EXPECT_EQ(1, info->sample->no);
    const size_t textLength = strlen(info->sample->data);
    // Base64 of 30765 bytes: (30765+2)/3 gives 10255 groups in integer division, and times 4 that
    // is 41020 characters. 30765 divides by 3, so there is no padding.
    EXPECT_EQ((30765u + 2) / 3 * 4, textLength);
    std::vector<unsigned char> decoded(textLength);
    ASSERT_EQ(30765, bio_base64_decode(info->sample->data, decoded.data()));
    EXPECT_EQ(1, decoded[40]);
    EXPECT_EQ(9, decoded[48]);
    bio_sto_free_feature_info_list(info);

    // A null name, a null record and a device with no private session are each refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_record_2_feature_info(&dev, kAlice, 2, nullptr, &record, &info));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_record_2_feature_info(&dev, kAlice, 2, "x", nullptr, &info));
    dev.dev_priv = nullptr;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_record_2_feature_info(&dev, kAlice, 2, "x", &record, &info));
}

// The alphabet check of a stored sample at the edges of the alphabet: the
// first and last letters of both cases, the first and last digits, '+' and
// '/' pass, the characters next to them in ASCII do not, wherever they stand:
// in a whole block of 64 characters (its first and last) or in the tail.
TEST(DatabaseRecord, TheBase64CheckKeepsToTheAlphabetsEdges) {
    const struct {
        char c;
        bool accepted;
    } characters[] = {
        {'A', true}, {'Z', true}, {'a', true}, {'z', true}, {'0', true},  {'9', true},  {'+', true},
        {'/', true}, {'@', false}, {'[', false}, {'`', false}, {'{', false}, {':', false},
    };
    // Two whole blocks and a tail of eight, the last two '=' (padding).
    const std::string clean = std::string(134, 'Q') + "==";
    // Positions 64 and 127 are the first and last characters of the second 64-character block. 128
    // and 133 are the first and last characters before the padding in the eight-character tail.
    const size_t positions[] = {64, 127, 128, 133};
    for (const auto &ch : characters) {
        for (size_t at : positions) {
            // Each case changes a single character of the clean text.
            std::string text = clean;
            text[at] = ch.c;
            SCOPED_TRACE(std::string("'") + ch.c + "' at " + std::to_string(at));
            const uint32_t want = ch.accepted ? COSAPI_OK : COSAPI_IN_DATA_INVALID;
            bvbio::SampleFields fields;
            EXPECT_EQ(want, fields.load(text.c_str()));
            std::vector<unsigned char> storage(BVBIO_DB_RECORD_SIZE);
            // The comparison reader and the full decode must give the same result for every case.
            EXPECT_EQ(want, bvbio_sample_2_storage(text.c_str(), storage.data()));
        }
    }
}

// With no session, every database call is refused. With an empty session, null out-pointers are
// still refused.
TEST(DatabaseArguments, MissingArgumentsAreRefused) {
    bio_dev dev{};  // no session
    _COSAPI_FPRecord record{};
    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    feature_info *list = nullptr;
    int uid = 0;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_write(&dev, 1, 0, "x", &record));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_write(nullptr, 1, 0, "x", &record));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_read_range(&dev, 1, 0, -1, &records, &count));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_read_single(&dev, 1, 0, &records, &count));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_read_infolist(&dev, 1, 0, -1, &list));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_read_infolist_from_verify_result(&dev, 1, 0, -1, nullptr, 0, &list));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_get_record_count(&dev, 1, &count));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_get_uid_of_record(&dev, &record, &uid));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_sync_invalid_db(&dev));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_sync_invalid_device_record(&dev));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_delete_range(nullptr, 1, 0, -1));

    // A session object with no module behind it gets past the session check, so the remaining
    // calls test only their pointers.
    FingerDevice empty(nullptr);
    dev.dev_priv = &empty;
    // A null records pointer alone asks for a count, but a null count is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_read_range(&dev, 1, 0, -1, &records, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_read_infolist(&dev, 1, 0, -1, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_get_record_count(&dev, 1, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_get_uid_of_record(&dev, nullptr, &uid));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_get_uid_of_record(&dev, &record, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_write(&dev, 1, 0, nullptr, &record));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_write(&dev, 1, 0, "x", nullptr));
}

// ---- candidates, listing and counting ----------------------------------------

TEST_F(DatabaseTest, WrittenFingersAreTheUsersCandidatesWhileTheModuleHoldsThem) {
    // Alice's three entries hold module indexes 3, 5 and 8; Bob's entry also holds 8.
    enrolOnModule({3, 5, 8});
    write(kAlice, 0, "thumb", 3);
    write(kAlice, 1, "index", 5);
    write(kAlice, 2, "ring", 8);
    write(kBob, 0, "bob", 8);  // another user's entry is never a candidate of Alice

    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    // A single index returns only the record stored under that index.
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_single(&dev, kAlice, 1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{5}), indexesOf(records, count));
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{3, 5, 8}), indexesOf(records, count));
    // A range includes both ends: 1..2 gives the fingers of entries 1 and 2.
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 1, 2, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{5, 8}), indexesOf(records, count));
    // A null records pointer asks for the count alone, and the preset 99 must be overwritten.
    count = 99;
    EXPECT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, nullptr, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(COSAPI_OK, bvbio_db_get_record_count(&dev, kAlice, &count));
    EXPECT_EQ(3u, count);
    EXPECT_TRUE(bvtest::LogCapture::contains("fpList 0 and tempRecord isFingerIdentical return OK"));

    // Finger 5 leaves the module: no longer a candidate, not counted, marked.
    removeFromModule(5);
    records = nullptr;
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bvbio_db_read_single(&dev, kAlice, 1, &records, &count));
    EXPECT_EQ(nullptr, records);
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{3, 8}), indexesOf(records, count));
    EXPECT_EQ(COSAPI_OK, bvbio_db_get_record_count(&dev, kAlice, &count));
    EXPECT_EQ(2u, count);

    feature_info *list = nullptr;
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_infolist(&dev, kAlice, 0, -1, &list));
    // shown holds copies of the names, so it is still valid after the list is freed.
    const auto shown = view(list);
    bio_sto_free_feature_info_list(list);  // the framework's release frees the longer name
    ASSERT_EQ(3u, shown.size());
    EXPECT_EQ("thumb", shown[0].name);
    // The entry whose finger left the module is still listed, with BVBIO_DB_INVALID_MARK appended
    // to its name.
    EXPECT_EQ(std::string("index") + BVBIO_DB_INVALID_MARK, shown[1].name);
    EXPECT_EQ("ring", shown[2].name);
    // Listing marks only what it hands out; the store keeps the name.
    EXPECT_EQ("index", entries(kAlice)[1].name);
}

TEST_F(DatabaseTest, AnEmptyDatabaseHasNoCandidates) {
    enrolOnModule({1});
    // The count is preset to 7, so reading 0 proves it was written.
    size_t count = 7;
    EXPECT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, nullptr, &count));
    EXPECT_EQ(0u, count);
    _COSAPI_FPRecord *records = nullptr;
    // Asking for records when there are none is not found, while the count-only call above
    // succeeds with 0.
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bvbio_db_read_range(&dev, kAlice, 0, -1, &records, &count));
    // A non-null start shows that the listing writes null for an empty result and still succeeds.
    feature_info *list = reinterpret_cast<feature_info *>(1);
    EXPECT_EQ(COSAPI_OK, bvbio_db_read_infolist(&dev, kAlice, 0, -1, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(COSAPI_OK, bvbio_db_get_record_count(&dev, kAlice, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(DatabaseTest, DuplicatesStayDuplicatesInDatabaseOrder) {
    enrolOnModule({4, 2});
    write(kAlice, 0, "a", 4);
    write(kAlice, 1, "b", 2);
    write(kAlice, 2, "c", 4);
    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, &records, &count));
    // Records follow the order of the database entries, and index 4 appears once for each entry
    // that holds it.
    EXPECT_EQ((std::vector<uint64_t>{4, 2, 4}), indexesOf(records, count));
}

// One index is the range from it to it: a stored index selects that index
// alone, and -1 (the store's "no upper bound") every finger of the user, so
// a verify at -1 is "any of my fingers". Counting a user's entries at one
// index (the enrolment's check) is exact, -1 included.
TEST_F(DatabaseTest, OneIndexIsTheRangeFromItToIt) {
    enrolOnModule({3, 5, 7});
    // An entry stored under index -1.
    write(kAlice, -1, "older", 5);  // as an older driver could store it
    write(kAlice, 0, "thumb", 3);
    write(kAlice, 1, "index", 7);
    write(kBob, -1, "bob", 7);

    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    // At -1, read_single returns every finger of Alice, the entry stored under -1 first, and none
    // of Bob's.
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_single(&dev, kAlice, -1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{5, 3, 7}), indexesOf(records, count));
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_single(&dev, kAlice, 0, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{3}), indexesOf(records, count));
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_single(&dev, kAlice, 1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{7}), indexesOf(records, count));
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_single(&dev, kBob, -1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{7}), indexesOf(records, count));
    // A range starting at -1 reads the same as the single read at -1.
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, -1, -1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{5, 3, 7}), indexesOf(records, count));

    const struct {
        int uid, index;
        size_t entries;
    } held[] = {{kAlice, -1, 1}, {kAlice, 0, 1}, {kAlice, 2, 0}, {kBob, -1, 1}, {kBob, 0, 0}};
    for (const auto &h : held) {
        // n is preset to 99, so zero counts show they were written.
        size_t n = 99;
        EXPECT_EQ(COSAPI_OK, bvbio_db_index_entries(&dev, h.uid, h.index, &n));
        EXPECT_EQ(h.entries, n) << h.uid << "/" << h.index;
    }
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bvbio_db_index_entries(&dev, kAlice, 0, nullptr));

    sqlite3 *db = bio_sto_connect_db();
    ASSERT_NE(nullptr, db);
    _COSAPI_FPRecord three{}, five{};
    three.dataType = five.dataType = FP_DATA_INDEX;
    three.index = 3;
    five.index = 5;
    // The validity check at -1 looks only at entries stored under -1: finger 5, held by "older",
    // passes, while finger 3, held by the entry under index 0, is not found.
    EXPECT_EQ(COSAPI_OK, bvbio_check_db_info_valid(&dev, db, kAlice, -1, &five));
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bvbio_check_db_info_valid(&dev, db, kAlice, -1, &three));
    bio_sto_disconnect_db(db);
}

TEST_F(DatabaseTest, SerialNumberBindingDecidesWhetherAnotherDevicesRecordCounts) {
    enrolOnModule({3, 6});
    write(kAlice, 0, "mine", 3);
    // Flipping the last serial byte makes the record belong to another device.
    std::vector<unsigned char> other = deviceSerial();
    other[31] ^= 0xFF;
    writeRaw(kAlice, 1, "theirs", base64(storageOf(6, other)));

    for (bool binding : {false, true}) {
        SCOPED_TRACE(binding ? "sn_binding on" : "sn_binding off");
        // The second argument turns the serial-number binding on or off.
        setFeature(true, binding);
        _COSAPI_FPRecord *records = nullptr;
        size_t count = 0;
        ASSERT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, &records, &count));
        const std::vector<uint64_t> expected = binding ? std::vector<uint64_t>{3} : std::vector<uint64_t>{3, 6};
        EXPECT_EQ(expected, indexesOf(records, count));
        EXPECT_EQ(COSAPI_OK, bvbio_db_get_record_count(&dev, kAlice, &count));
        EXPECT_EQ(binding ? 1u : 2u, count);
        feature_info *list = nullptr;
        ASSERT_EQ(COSAPI_OK, bvbio_db_read_infolist(&dev, kAlice, 0, -1, &list));
        const auto shown = view(list);
        bio_sto_free_feature_info_list(list);
        ASSERT_EQ(2u, shown.size());
        EXPECT_EQ("mine", shown[0].name);
        // Under the binding, the other device's entry stays listed but marked; without it, the
        // name is plain.
        EXPECT_EQ(binding ? std::string("theirs") + BVBIO_DB_INVALID_MARK : "theirs", shown[1].name);
    }
    // The resynchronisation drops the other device's entry under the binding.
    ASSERT_EQ(COSAPI_OK, bvbio_sync_invalid_db(&dev));
    // The sync runs with the binding still on from the loop's last pass, so only "mine" remains.
    const auto kept = entries();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ("mine", kept[0].name);
    EXPECT_TRUE(bvtest::LogCapture::contains("remove invalid info, uid=40001, index=1"));
}

TEST_F(DatabaseTest, EntriesOfAVerifyResultAreThoseHoldingAMatchedRecord) {
    enrolOnModule({3, 5, 8});
    write(kAlice, 0, "a", 3);
    write(kAlice, 1, "b", 5);
    write(kAlice, 2, "c", 8);
    write(kAlice, 3, "d", 5);
    // One result matches finger 5 and the other matches finger 9, which no entry holds.
    _COSAPI_VerifyFPResult results[2] = {};
    results[0].record.dataType = FP_DATA_INDEX;
    results[0].record.index = 5;
    results[1].record.dataType = FP_DATA_INDEX;
    results[1].record.index = 9;
    feature_info *list = nullptr;
    // Entries 1 and 3 both hold 5, so both are listed. Entry 0 holds 3, which is not a result, and
    // is left out.
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_infolist_from_verify_result(&dev, kAlice, 0, -1, results, 2, &list));
    const auto shown = view(list);
    bio_sto_free_feature_info_list(list);
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(1, shown[0].index);
    EXPECT_EQ(3, shown[1].index);

    list = reinterpret_cast<feature_info *>(1);
    // The range 0..0 covers only the entry of finger 3, which no result matched, so the call
    // succeeds with a null list.
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_infolist_from_verify_result(&dev, kAlice, 0, 0, results, 2, &list));
    EXPECT_EQ(nullptr, list);
}

TEST_F(DatabaseTest, AModuleListFailureStopsBeforeTheDatabase) {
    enrolOnModule({3});
    write(kAlice, 0, "a", 3);
    const int before = bvtest::featureStoreConnections();
    // An injected module fault makes listing the module fail.
    fault("stall:times=0");
    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    EXPECT_NE(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, &records, &count));
    EXPECT_NE(COSAPI_OK, bvbio_sync_invalid_db(&dev));
    // Equal connection counts show that neither call opened the feature store once the module
    // failed.
    EXPECT_EQ(before, bvtest::featureStoreConnections());
    module->clearFaults();
    // With the faults cleared, the entry is still there: the failed sync deleted nothing.
    EXPECT_EQ(1u, entries().size());
}

TEST_F(DatabaseTest, DeleteRangeRemovesOnlyTheUsersRange) {
    write(kAlice, 0, "a", 1);
    write(kAlice, 1, "b", 2);
    write(kAlice, 2, "c", 3);
    write(kBob, 1, "d", 4);
    // An entry of another driver at Alice's index 1.
    writeRaw(kAlice, 1, "other driver", "AAAA", "another-driver");
    EXPECT_EQ(COSAPI_OK, bvbio_db_delete_range(&dev, kAlice, 1, 2));
    const auto left = entries();
    // entries() lists only this driver's entries here, so the other driver's entry is checked
    // straight in the store below.
    ASSERT_EQ(2u, left.size());
    EXPECT_EQ("a", left[0].name);
    EXPECT_EQ("d", left[1].name);
    sqlite3 *db = bio_sto_connect_db();
    feature_info *others = bio_sto_get_feature_info(db, -1, -1, const_cast<char *>("another-driver"), 0, -1);
    EXPECT_NE(nullptr, others);
    bio_sto_free_feature_info_list(others);
    bio_sto_disconnect_db(db);
}

TEST_F(DatabaseTest, AWriteTheStoreRefusesIsReported) {
    _COSAPI_FPRecord record{};
    record.dataType = FP_DATA_INDEX;
    record.index = 3;
    // A store with no tables refuses the write, and so does a store put into refuse mode.
    bvtest::useFeatureStore(root.root() + "/broken.db", bvtest::StoreMode::NoTables);
    EXPECT_EQ(COSAPI_DATA_WRITE_ERROR, bvbio_db_write(&dev, kAlice, 0, "a", &record));
    bvtest::setFeatureStoreMode(bvtest::StoreMode::Refuse);
    EXPECT_EQ(COSAPI_DATA_WRITE_ERROR, bvbio_db_write(&dev, kAlice, 0, "a", &record));
    size_t count = 0;
    // Reading from the refusing store reports the store as not found.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, bvbio_db_read_range(&dev, kAlice, 0, -1, nullptr, &count));
}

// ---- resynchronisation -------------------------------------------------------

TEST_F(DatabaseTest, ResynchronisationDropsWhatTheOtherSideDoesNotHold) {
    enrolOnModule({3, 5, 7});
    write(kAlice, 0, "a", 3);
    write(kAlice, 1, "gone", 4);   // not on the module
    write(kBob, 0, "b", 5);
    write(kBob, 0, "b", 9);        // a second sample of a held finger: kept with it
    // 7 is on the module with no entry.

    ASSERT_EQ(COSAPI_OK, bvbio_sync_invalid_db(&dev));
    const auto kept = entries();
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ("a", kept[0].name);
    EXPECT_EQ("b", kept[1].name);
    EXPECT_EQ(2u, kept[1].samples);
    EXPECT_TRUE(bvtest::LogCapture::contains("remove invalid info, uid=40001, index=1"));

    // The second pass deletes module records that no entry holds: 7 goes, while 3 and 5 stay.
    ASSERT_EQ(COSAPI_OK, bvbio_sync_invalid_device_record(&dev));
    EXPECT_EQ((std::vector<uint32_t>{3, 5}), moduleIndexes());
    EXPECT_TRUE(bvtest::LogCapture::contains("delete invalid device record: fpList[2].data.fingerIndex = 7"));

    // uid is preset to -5, so the checks show whether the call wrote it.
    int uid = -5;
    _COSAPI_FPRecord record{};
    record.dataType = FP_DATA_INDEX;
    record.index = 5;
    // Module index 5 belongs to Bob's entry, so Bob's uid comes back.
    EXPECT_EQ(COSAPI_OK, bvbio_get_uid_of_record(&dev, &record, &uid));
    EXPECT_EQ(kBob, uid);
    record.index = 7;
    uid = -5;
    // After both passes, 7 is held by neither side, so no owner is found.
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bvbio_get_uid_of_record(&dev, &record, &uid));
}

TEST_F(DatabaseTest, WithSynchronisationOffNothingIsDropped) {
    // Both switches are off: synchronisation and serial-number binding.
    setFeature(false, false);
    enrolOnModule({3, 7});
    write(kAlice, 0, "gone", 4);
    EXPECT_EQ(COSAPI_OK, bvbio_sync_invalid_db(&dev));
    EXPECT_EQ(COSAPI_OK, bvbio_sync_invalid_device_record(&dev));
    EXPECT_EQ(1u, entries().size());
    EXPECT_EQ((std::vector<uint32_t>{3, 7}), moduleIndexes());
    int uid = -5;
    _COSAPI_FPRecord record{};
    record.dataType = FP_DATA_INDEX;
    record.index = 3;
    EXPECT_EQ(COSAPI_OK, bvbio_get_uid_of_record(&dev, &record, &uid));
    // The call succeeds, but uid keeps its preset -5.
    EXPECT_EQ(-5, uid);
}

// Nothing is enrolled, so the module is empty and every entry is dropped.
TEST_F(DatabaseTest, AnEmptyModuleLosesEveryEntryAndAnEmptyDatabaseEveryRecord) {
    write(kAlice, 0, "a", 3);
    write(kBob, 2, "b", 4);
    ASSERT_EQ(COSAPI_OK, bvbio_sync_invalid_db(&dev));
    EXPECT_TRUE(entries().empty());
    // Indexes 1 and 2 are enrolled only after the database is emptied, so no entry holds them.
    enrolOnModule({1, 2});
    ASSERT_EQ(COSAPI_OK, bvbio_sync_invalid_device_record(&dev));
    EXPECT_TRUE(moduleIndexes().empty());
}

TEST_F(DatabaseTest, InBiosFingerModeModuleRecordsAreKept) {
    const std::string base = bvtest::readWhole(std::string(BV_TEST_BINARY_DIR) + "/data/brintavel-k730r.json");
    // A bios_fingers list of "[]" leaves the BIOS finger mode in force with no finger listed, and
    // the second pass then keeps module records.
    root.write(bvbio::paths::kConfigFile, bvtest::editJson(base, "bios_fingers", "[]"));
    ASSERT_EQ(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
    enrolOnModule({1, 2});
    ASSERT_EQ(COSAPI_OK, bvbio_sync_invalid_device_record(&dev));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), moduleIndexes());
}

// ---- stored samples the driver did not write --------------------------------

TEST_F(DatabaseTest, MalformedStoredSamples) {
    enrolOnModule({3});
    // A valid index record of finger 3 with this module's serial.
    const std::vector<unsigned char> good = storageOf(3, deviceSerial());
    std::vector<unsigned char> tooLong = good;
    tooLong.resize(BVBIO_DB_RECORD_SIZE + 3000, 0x77);  // decodes past the record: the record's part counts
    std::vector<unsigned char> lengthAbove = good;
    const uint32_t above = BVBIO_DB_RECORD_DATA_SIZE + 1;
    // A stored length one over the data field.
    memcpy(&lengthAbove[41], &above, 4);
    std::vector<unsigned char> shortIndex = good;
    const uint32_t three = 3;
    // An index with a stored length of 3.
    memcpy(&shortIndex[41], &three, 4);
    const std::vector<unsigned char> prefix(good.begin(), good.begin() + 49);  // the rest reads as zero

    // An undecodable sample is skipped: it is no candidate and counts for
    // nothing, but it fails no read and its entry is never deleted for it.
    const struct {
        const char *what;
        std::string text;
        uint32_t readResult;  // of bvbio_db_read_single
        bool kept;            // by the resynchronisation
    } rows[] = {
        {"too long", base64(tooLong), COSAPI_OK, true},
        {"only its first 49 bytes", base64(prefix), COSAPI_OK, true},
        {"stored length above the data field", base64(lengthAbove), COSAPI_DEV_DATA_NOT_FOUND, true},
        {"index shorter than 4 bytes", base64(shortIndex), COSAPI_DEV_DATA_NOT_FOUND, true},
        {"not Base64", std::string("!!!!") + base64(good).substr(4), COSAPI_DEV_DATA_NOT_FOUND, true},
        {"a lone character", "Q", COSAPI_DEV_DATA_NOT_FOUND, true},
        {"empty", "", COSAPI_DEV_DATA_NOT_FOUND, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row reopens the store at the same path. The checks of exactly one listed entry rely
        // on the store holding only the row's entry.
        bvtest::useFeatureStore(root.root() + "/malformed.db");
        writeRaw(kAlice, 0, "x", r.text);
        _COSAPI_FPRecord *records = nullptr;
        size_t count = 0;
        EXPECT_EQ(r.readResult, bvbio_db_read_single(&dev, kAlice, 0, &records, &count));
        if (r.readResult == COSAPI_OK) {
            EXPECT_EQ((std::vector<uint64_t>{3}), indexesOf(records, count));
        } else {
            EXPECT_EQ(nullptr, records);
        }
        // The listing shows the entry; the count of the user's fingers reads.
        feature_info *list = nullptr;
        EXPECT_EQ(COSAPI_OK, bvbio_db_read_infolist(&dev, kAlice, 0, -1, &list));
        // Counts the listed entries by walking the next pointers.
        EXPECT_EQ(1u, [&] {
            size_t n = 0;
            for (feature_info *e = list; e; e = e->next) ++n;
            return n;
        }());
        bio_sto_free_feature_info_list(list);
        size_t fingers = 99;
        EXPECT_EQ(COSAPI_OK, bvbio_db_get_record_count(&dev, kAlice, &fingers));
        // The finger count follows the read result: a skipped sample counts as 0.
        EXPECT_EQ(r.readResult == COSAPI_OK ? 1u : 0u, fingers);
        EXPECT_EQ(COSAPI_OK, bvbio_sync_invalid_db(&dev));
        // Only the empty text is deleted by the sync; the other undecodable samples keep their
        // entries.
        EXPECT_EQ(r.kept ? 1u : 0u, entries().size());
    }
}

// The resynchronisation's reader reads every stored text as the two decoding
// steps read it, decoding only the header and the data it needs.
TEST_F(DatabaseTest, TheComparisonReaderReadsWhatTheWholeDecodeReads) {
    const std::vector<unsigned char> good = storageOf(3, deviceSerial());
    std::vector<unsigned char> data(BVBIO_DB_RECORD_SIZE, 0);
    // A data record of 1000 bytes whose values vary from byte to byte.
    data[40] = FP_DATA_DATA;
    const uint32_t stored = 1000;
    memcpy(&data[41], &stored, 4);
    for (size_t i = 0; i < stored; ++i) data[45 + i] = static_cast<unsigned char>(i * 13 + 7);
    // A serial made of distinct bytes, so a misread header shows up.
    for (size_t i = 8; i < 40; ++i) data[i] = static_cast<unsigned char>(0xA0 + i);
    // The stored length claims 1000 bytes, but only 455 data bytes (500 minus 45) are present.
    const std::vector<unsigned char> dataCut(data.begin(), data.begin() + 500);  // the data runs past the text
    // 46 bytes leave one byte of data. 46 mod 3 is 1, so the Base64 text ends in two '='.
    const std::vector<unsigned char> dataOdd(data.begin(), data.begin() + 46);   // padded, one data byte
    std::vector<unsigned char> tooLong = data;
    tooLong.resize(BVBIO_DB_RECORD_SIZE + 3000, 0x77);
    std::vector<unsigned char> lengthAbove = good;
    const uint32_t above = BVBIO_DB_RECORD_DATA_SIZE + 1;
    memcpy(&lengthAbove[41], &above, 4);
    std::vector<unsigned char> shortIndex = good;
    const uint32_t three = 3;
    memcpy(&shortIndex[41], &three, 4);
    const struct {
        const char *what;
        std::string text;
    } rows[] = {
        {"index", base64(good)},
        {"data", base64(data)},
        {"data cut short", base64(dataCut)},
        {"one data byte, padded", base64(dataOdd)},
        {"too long", base64(tooLong)},
        {"only its first 49 bytes", base64(std::vector<unsigned char>(good.begin(), good.begin() + 49))},
        {"stored length above the data field", base64(lengthAbove)},
        {"index shorter than 4 bytes", base64(shortIndex)},
        {"not Base64", std::string("!!!!") + base64(good).substr(4)},
        {"bad character late", base64(data).substr(0, 4000) + "*" + base64(data).substr(4001)},
        {"a lone character", "Q"},
        {"empty", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Both readers must agree on each text, refused or not.
        EXPECT_TRUE(sampleFieldsAgree(r.text.c_str()));
    }
    bvbio::SampleFields fields;
    // A null text is refused as invalid input.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fields.load(nullptr));
}

// The resynchronisation a session runs as it opens: both passes, the store
// read once, with the effects and log lines of the two passes run alone.
TEST_F(DatabaseTest, OneResyncDoesWhatBothPassesDo) {
    enrolOnModule({3, 5, 7});
    write(kAlice, 0, "a", 3);
    write(kAlice, 1, "gone", 4);  // not on the module
    write(kBob, 0, "b", 5);
    write(kBob, 0, "b", 9);       // a second sample of a held finger
    // The raw text is not Base64; the entry survives and judges no finger.
    writeRaw(kBob, 1, "broken", "not a record");  // undecodable: kept, judges nothing
    bvtest::LogCapture::clear();

    // Both results are preset, so the checks show that each pass wrote its own.
    uint32_t database = 1, records = 1;
    bvbio_resync(&dev, &database, &records);
    EXPECT_EQ(COSAPI_OK, database);
    EXPECT_EQ(COSAPI_OK, records);
    const auto kept = entries();
    // Kept: "a", "b" with its two samples, and the undecodable "broken".
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ("a", kept[0].name);
    EXPECT_EQ("b", kept[1].name);
    EXPECT_EQ(2u, kept[1].samples);
    EXPECT_EQ("broken", kept[2].name);
    EXPECT_TRUE(bvtest::LogCapture::contains("remove invalid info, uid=40001, index=1"));
    // The deleted entry held 4, which the module never had; 7 has no entry.
    EXPECT_EQ((std::vector<uint32_t>{3, 5}), moduleIndexes());
    EXPECT_TRUE(bvtest::LogCapture::contains("delete invalid device record: fpList[2].data.fingerIndex = 7"));

    // Nothing left to drop: a second run changes nothing.
    bvbio_resync(&dev, &database, &records);
    // The second run reports success for both passes again.
    EXPECT_EQ(COSAPI_OK, database);
    EXPECT_EQ(COSAPI_OK, records);
    EXPECT_EQ(3u, entries().size());
    EXPECT_EQ((std::vector<uint32_t>{3, 5}), moduleIndexes());
}

// One undecodable sample among good ones: the others are read as ever, the
// sample is logged by its ids and never by its text.
TEST_F(DatabaseTest, AnUndecodableSampleIsSkippedAndTheOthersStillCount) {
    enrolOnModule({3, 4});
    // The junk text carries a marker word that the log must never show.
    const std::string junk = "not a record, secret-looking text";
    writeRaw(kAlice, 0, "thumb", base64(storageOf(3, deviceSerial())));
    writeRaw(kAlice, 1, "broken", junk);
    writeRaw(kAlice, 2, "index", base64(storageOf(4, deviceSerial())));
    bvtest::LogCapture::clear();

    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    // The broken entry at index 1 is skipped, and the range still returns 3 and 4.
    ASSERT_EQ(COSAPI_OK, bvbio_db_read_range(&dev, kAlice, 0, -1, &records, &count));
    EXPECT_EQ((std::vector<uint64_t>{3, 4}), indexesOf(records, count));
    size_t fingers = 0;
    ASSERT_EQ(COSAPI_OK, bvbio_db_get_record_count(&dev, kAlice, &fingers));
    EXPECT_EQ(2u, fingers);
    EXPECT_EQ(COSAPI_OK, bvbio_sync_invalid_db(&dev));
    // All three entries survive the sync, the undecodable one included.
    EXPECT_EQ(3u, entries().size());

    // The log names the undecodable sample by its uid and index.
    EXPECT_TRUE(bvtest::LogCapture::contains("of uid " + std::to_string(kAlice) + ", index 1 cannot be decoded"));
    EXPECT_FALSE(bvtest::LogCapture::contains("secret-looking"));
}

}  // namespace
