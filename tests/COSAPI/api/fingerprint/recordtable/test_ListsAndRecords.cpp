// Finger lists, deletion, record comparison, the record table's read and
// write, images, system parameters and the checks every operation makes.
#include "tests/COSAPI/api/fingerprint/recordtable/RecordTableFixture.h"

#include <cstring>
#include <functional>
#include <set>

namespace {

using namespace rttest;

// A caller's array of records, freed on scope exit.
struct Records {
    // Filled by COSAPI_NewFPRecord with count records, and released together with n by the
    // destructor.
    _COSAPI_FPRecord *r = nullptr;
    size_t n;
    explicit Records(size_t count) : n(count) { COSAPI_NewFPRecord(count, &r); }
    ~Records() { COSAPI_DeleteFPRecord(r, n); }
};

TEST_F(RecordTableTest, TheIndexTableBecomesIndexRecordsInAscendingOrder) {
    // The index table is a bitmap: 0x05 sets bits 0 and 2, and 0x80 in the second byte sets bit 7,
    // which is index 8 + 7 = 15.
    answerWith(*module, 0x1F, {0x05, 0x80});
    size_t count = 0;
    // A null array only asks for the count, here 3.
    ASSERT_EQ(COSAPI_OK, COSAPI_GetFPList(context, nullptr, nullptr, &count));
    EXPECT_EQ(3u, count);
    // One slot more than needed; count goes in as the capacity and comes back as the number
    // filled.
    Records list(4);
    count = 4;
    ASSERT_EQ(COSAPI_OK, COSAPI_GetFPList(context, nullptr, list.r, &count));
    ASSERT_EQ(3u, count);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(FP_DATA_INDEX, list.r[k].dataType);
    EXPECT_EQ(0u, list.r[0].index);
    EXPECT_EQ(2u, list.r[1].index);
    EXPECT_EQ(15u, list.r[2].index);
    // The spare fourth slot is left as FP_DATA_NONE.
    EXPECT_EQ(FP_DATA_NONE, list.r[3].dataType);

    // An empty bitmap lists no fingers and still returns OK.
    answerWith(*module, 0x1F, {});
    count = 4;
    EXPECT_EQ(COSAPI_OK, COSAPI_GetFPList(context, nullptr, list.r, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(RecordTableTest, AShortArrayGetsTheCountNeededAndStaysUntouched) {
    for (uint32_t index : {1u, 5u, 9u}) enrolledOnModule(index, "f");
    Records list(2);
    COSAPI_InitFPRecord_Index(&list.r[0], 77);
    size_t count = 2;
    // Three fingers do not fit in two slots: the call returns TOO_SHORT, sets count to the 3
    // needed and leaves the array unchanged (index 77 kept).
    EXPECT_EQ(COSAPI_FPLIST_TOO_SHORT, COSAPI_GetFPList(context, nullptr, list.r, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(77u, list.r[0].index);
    EXPECT_EQ(FP_DATA_NONE, list.r[1].dataType);

    // The same in data form: no table read for a short array.
    Records data(2);
    // A first record of data type asks for the whole list in data form.
    data.r[0].dataType = FP_DATA_DATA;
    count = 2;
    clearLog();
    EXPECT_EQ(COSAPI_FPLIST_TOO_SHORT, COSAPI_GetFPList(context, nullptr, data.r, &count));
    EXPECT_EQ(3u, count);
    // Only the index table is read; the short array is caught before any 0xA6 table read.
    EXPECT_EQ((std::vector<int>{0x1F}), commandBytes());
}

TEST_F(RecordTableTest, TheDataFormListReadsTheTableInOneRange) {
    const Bytes one = enrol(1, "thumb");
    const Bytes four = enrol(4, "index");
    Records list(3);
    list.r[0].dataType = FP_DATA_DATA;
    size_t count = 3;
    clearLog();
    ASSERT_EQ(COSAPI_OK, COSAPI_GetFPList(context, nullptr, list.r, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(dataRecordBytes(1, one), Bytes(list.r[0].data, list.r[0].data + list.r[0].length));
    EXPECT_EQ(dataRecordBytes(4, four), Bytes(list.r[1].data, list.r[1].data + list.r[1].length));
    // One read covers indexes 1 through 4: offset 0x0040 = 64, length 0x0100 = 256 = 4 * 64.
    const std::vector<std::pair<int, Bytes>> expected = {{0x1F, {}}, {0xA6, {0x00, 0x40, 0x01, 0x00}}};
    EXPECT_EQ(expected, commands());

    // A finger the module knows but whose table record belongs to another
    // index is listed with the default identifier.
    enrolledOnModule(6, "ring");
    // Record slot 6 holds a record marked for index 2, so its identifier is not used for finger 6.
    setTableRecord(6, tableRecord(2, Bytes(32, 0x44)));
    Records again(3);
    again.r[0].dataType = FP_DATA_DATA;
    count = 3;
    ASSERT_EQ(COSAPI_OK, COSAPI_GetFPList(context, nullptr, again.r, &count));
    ASSERT_EQ(3u, count);
    // Finger 6 is listed third, after 1 and 4, with the 32-byte 0x33 default identifier.
    EXPECT_EQ(dataRecordBytes(6, Bytes(32, 0x33)), Bytes(again.r[2].data, again.r[2].data + again.r[2].length));
}

TEST_F(RecordTableTest, AFailedTableReadFailsTheDataFormList) {
    // The index table lists two fingers; reading their identifiers fails.
    enrol(1, "thumb");
    enrol(4, "index");
    // Each failure comes from tableReadFailures and is checked against the result code paired with
    // it.
    for (const TableReadFailure &c : tableReadFailures()) {
        SCOPED_TRACE(c.what);
        c.fail();
        Records list(3);
        list.r[0].dataType = FP_DATA_DATA;
        size_t count = 3;
        clearLog();
        EXPECT_EQ(c.result, COSAPI_GetFPList(context, nullptr, list.r, &count));
        // The index table is read and one table read is tried; nothing is retried after the
        // failure.
        EXPECT_EQ((std::vector<int>{0x1F, 0xA6}), commandBytes());
    }
}

TEST_F(RecordTableTest, TheBiosListAndTheCountArguments) {
    // The BIOS list comes from its own state, separate from the enrolled records.
    module->withState([](bvemu::ModuleState &s) { s.biosRecords = {3, 12}; });
    Records list(2);
    list.r[0].dataType = FP_DATA_DATA;  // the BIOS list has no data form
    size_t count = 2;
    clearLog();
    ASSERT_EQ(COSAPI_OK, COSAPI_GetFPList_BIOS(context, nullptr, list.r, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(FP_DATA_INDEX, list.r[0].dataType);
    EXPECT_EQ(3u, list.r[0].index);
    EXPECT_EQ(12u, list.r[1].index);
    EXPECT_EQ((std::vector<int>{0x1E}), commandBytes());

    // A null count is refused with BASEAPI_INVALID by both list calls.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, COSAPI_GetFPList(context, nullptr, list.r, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, COSAPI_GetFPList_BIOS(context, nullptr, list.r, nullptr));
    // The lower-level call refuses the same null count with ARGUMENTBAD instead.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->readIndexTable(handle(), nullptr, 0, list.r, nullptr));
}

TEST_F(RecordTableTest, DeletionOfListedFingersAndOfAll) {
    for (uint32_t index : {2u, 9u, 11u}) enrolledOnModule(index, "f");
    const Bytes nine = enrol(9, "nine");
    const Bytes tableBefore = tableBytes(0, 16 * 64);
    Record byData = Record::data(dataRecordBytes(9, nine));
    clearLog();
    // A data record is deleted by its index alone; its identifier is not checked against the
    // table.
    ASSERT_EQ(COSAPI_OK, COSAPI_DeleteFP(context, nullptr, &byData.r, 1));
    // The delete command carries index 9 high byte first, followed by 0x00 0x01.
    const std::vector<std::pair<int, Bytes>> expected = {{0x0C, {0x00, 0x09, 0x00, 0x01}}};
    EXPECT_EQ(expected, commands());
    // Deleting a finger leaves its table record in place.
    EXPECT_EQ(tableBefore, tableBytes(0, 16 * 64)) << "deletion changed the record table";

    // The first bad record ends the call; the deletions before it stay done.
    Records mixed(3);
    COSAPI_InitFPRecord_Index(&mixed.r[0], 2);
    clearLog();
    // Slot 0 (index 2) is deleted, slot 1 is not a usable record and ends the call, and slot 2 is
    // never reached.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_DeleteFP(context, nullptr, mixed.r, 3));
    // Only the one delete for index 2 went out before the refusal.
    EXPECT_EQ((std::vector<int>{0x0C}), commandBytes());
    // Of 2, 9 and 11, only 11 remains: 9 from the first delete and 2 from the mixed call are gone.
    EXPECT_EQ(std::set<uint32_t>({11}), module->withState([](const bvemu::ModuleState &s) {
        std::set<uint32_t> left;
        for (const auto &r : s.records) left.insert(r.first);
        return left;
    }));
    Record wide = Record::index(0x10000);
    // An index past 16 bits is refused, while a count of zero returns OK without the record being
    // checked.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_DeleteFP(context, nullptr, &wide.r, 1));
    EXPECT_EQ(COSAPI_OK, COSAPI_DeleteFP(context, nullptr, &wide.r, 0));

    clearLog();
    // A null list with count zero deletes every finger with the one 0x0D command.
    ASSERT_EQ(COSAPI_OK, COSAPI_DeleteFP(context, nullptr, nullptr, 0));
    EXPECT_EQ((std::vector<int>{0x0D}), commandBytes());
    EXPECT_TRUE(module->withState([](const bvemu::ModuleState &s) { return s.records.empty(); }));
    // The lower-level delete refuses a 0x10000 argument as well.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->deleteCharacter(handle(), nullptr, 1, 0x10000));
}

// Records are equal when index and identifier match; an index record is resolved through the
// table.
TEST_F(RecordTableTest, RecordsCompareByIndexAndIdentifier) {
    const Bytes five = enrol(5, "thumb");
    Record data = Record::data(dataRecordBytes(5, five));
    Record same = Record::data(dataRecordBytes(5, five));
    Record index = Record::index(5);
    Bytes otherId = five;
    otherId[0] ^= 0xFF;
    Record other = Record::data(dataRecordBytes(5, otherId));
    // One byte shorter identifier, the same index: still unequal.
    Record shorter = Record::data(dataRecordBytes(5, Bytes(five.begin(), five.end() - 1)));
    Record none;

    clearLog();
    EXPECT_EQ(COSAPI_OK, COSAPI_IsFPRecordsEqual(context, nullptr, &data.r, &same.r));
    // Two data records are compared in memory, with no command sent.
    EXPECT_TRUE(commands().empty()) << "two data records need no module";
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, COSAPI_IsFPRecordsEqual(context, nullptr, &data.r, &shorter.r));
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, COSAPI_IsFPRecordsEqual(context, nullptr, &data.r, &other.r));

    // The index record is looked up in the table and matches the data record built from index 5's
    // enrolled identifier.
    EXPECT_EQ(COSAPI_OK, COSAPI_IsFPRecordsEqual(context, nullptr, &index.r, &data.r));
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, COSAPI_IsFPRecordsEqual(context, nullptr, &other.r, &index.r));
    clearLog();
    EXPECT_EQ(COSAPI_OK, COSAPI_IsFPRecordsEqual(context, nullptr, &index.r, &index.r));
    // Two index records need two table reads, one for each side.
    EXPECT_EQ((std::vector<int>{0xA6, 0xA6}), commandBytes());

    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_IsFPRecordsEqual(context, nullptr, &data.r, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_IsFPRecordsEqual(context, nullptr, &none.r, &data.r));
    Record past = Record::index(1024);
    // Index 1024 is past the table and is refused before any lookup.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_IsFPRecordsEqual(context, nullptr, &past.r, &data.r));
}

TEST_F(RecordTableTest, TableRecordsAreReadAndWrittenInOneSortedRange) {
    setTableRecord(2, tableRecord(2, Bytes(32, 0x22)));
    setTableRecord(5, tableRecord(5, Bytes(20, 0x55)));
    // Slot 7 holds a record marked for index 3, so it is read back as index 7 with the default
    // identifier.
    setTableRecord(7, tableRecord(3, Bytes(32, 0x77)));  // stored for another index
    std::vector<uint64_t> indexes{7, 2, 5};
    std::vector<_UUIDRecord> records;
    clearLog();
    ASSERT_EQ(COSAPI_OK, fp->readUUIDRecords(handle(), nullptr, indexes, records));
    // The index list is sorted in place, so the records come back in ascending order.
    EXPECT_EQ((std::vector<uint64_t>{2, 5, 7}), indexes);
    // One range from the lowest to the highest index: offset 0x0080 = 128 (index 2), length 0x0180
    // = 384 = 6 * 64, spanning indexes 2..7.
    const std::vector<std::pair<int, Bytes>> read = {{0xA6, {0x00, 0x80, 0x01, 0x80}}};
    EXPECT_EQ(read, commands());
    ASSERT_EQ(3u, records.size());
    auto bytes = [](const _UUIDRecord &r) {
        const auto *p = reinterpret_cast<const uint8_t *>(&r);
        return Bytes(p, p + sizeof r);
    };
    EXPECT_EQ(tableRecord(2, Bytes(32, 0x22)), bytes(records[0]));
    // Index 5's 20-byte identifier comes back as stored, with no padding to 32.
    EXPECT_EQ(tableRecord(5, Bytes(20, 0x55)), bytes(records[1]));
    EXPECT_EQ(tableRecord(7, Bytes(32, 0x33)), bytes(records[2]));

    // Writing index 3 alone: one record's range read, then written with its 4 header bytes.
    std::vector<_UUIDRecord> one(1);
    one[0].setFingerIndex(3);
    one[0].idLength = 32;
    std::memset(one[0].identifier, 0x99, 32);
    clearLog();
    ASSERT_EQ(COSAPI_OK, fp->writeUUIDRecords(handle(), nullptr, one));
    const auto log = commands();
    ASSERT_EQ(2u, log.size());
    // The range read for index 3 alone: offset 192, length 64.
    EXPECT_EQ(std::make_pair(0xA6, Bytes({0x00, 0xC0, 0x00, 0x40})), log[0]);
    EXPECT_EQ(0xA5, log[1].first);
    // 68 bytes: the 4 address bytes and then the 64-byte record.
    EXPECT_EQ(68u, log[1].second.size());
    EXPECT_EQ(tableRecord(3, Bytes(32, 0x99)), tableBytes(3 * 64, 64));

    // Writing 6 and 4 keeps 5 between them as it was.
    std::vector<_UUIDRecord> two(2);
    two[0].setFingerIndex(6);
    two[1].setFingerIndex(4);
    // Writing indexes 6 and 4 reads and rewrites the range 4..6, so record 5 in the middle is
    // written back unchanged.
    ASSERT_EQ(COSAPI_OK, fp->writeUUIDRecords(handle(), nullptr, two));
    // The caller's vector is sorted in place as well, so its first entry is now index 4.
    EXPECT_EQ(4u, two[0].fingerIndex());
    EXPECT_EQ(tableRecord(5, Bytes(20, 0x55)), tableBytes(5 * 64, 64));
    // A record left with no identifier is written as index 6's header with an empty identifier.
    EXPECT_EQ(tableRecord(6, {}), tableBytes(6 * 64, 64));

    // An index of 1024 anywhere in the list, an empty index list and an empty write list are all
    // refused before any command.
    std::vector<uint64_t> past{1, 1024};
    std::vector<uint64_t> empty;
    std::vector<_UUIDRecord> nothing;
    clearLog();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->readUUIDRecords(handle(), nullptr, past, records));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->readUUIDRecords(handle(), nullptr, empty, records));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->writeUUIDRecords(handle(), nullptr, nothing));
    EXPECT_TRUE(commands().empty());
}

TEST_F(RecordTableTest, ATableReplyShorterThanTheRangeIsRefused) {
    module->addCommand(0xA6, [](bvemu::CommandContext &, const Bytes &) {
        bvemu::ModuleReply reply;
        // 63 bytes, one short of the 64 that a one-record range needs.
        reply.data.assign(63, 0);
        return reply;
    });
    std::vector<uint64_t> indexes{0};
    std::vector<_UUIDRecord> records;
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fp->readUUIDRecords(handle(), nullptr, indexes, records));
    // A refused read leaves the output vector empty.
    EXPECT_TRUE(records.empty());
    std::vector<_UUIDRecord> one(1);
    // The write reads its range first, so the short reply refuses it as well.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fp->writeUUIDRecords(handle(), nullptr, one));
}

TEST_F(RecordTableTest, RecordConversions) {
    _UUIDRecord table;
    Record data = Record::data(dataRecordBytes(0x0123, Bytes(32, 0xAB)));
    ASSERT_EQ(COSAPI_OK, FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&data.r, table));
    EXPECT_EQ(0x0123, table.fingerIndex());
    // fingerIndex 0x0123 is stored low byte first: 0x23 and then 0x01.
    EXPECT_EQ(0x23, table.index[0]);
    EXPECT_EQ(0x01, table.index[1]);
    EXPECT_EQ(32, table.idLength);
    // The byte after the 32 identifier bytes is zero.
    EXPECT_EQ(0, table.identifier[32]);

    // Data records of length 0, 1 and 63 are refused.
    for (size_t length : {0u, 1u, 63u}) {
        Record bad = Record::data(Bytes(length, 0x01));
        EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&bad.r, table)) << length;
    }
    Record longest = Record::data(Bytes(62, 0x01));
    EXPECT_EQ(COSAPI_OK, FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&longest.r, table));
    // 62 bytes is the longest accepted: 2 bytes for the index and 60 for the identifier.
    EXPECT_EQ(60, table.idLength);
    Record index = Record::index(3);
    // Only a data-form record converts; an index record is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&index.r, table));

    Record out = Record::data({1, 2, 3});
    const Bytes id(32, 0x5C);
    ASSERT_EQ(COSAPI_OK, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(0x0203, id.data(), id.size(), &out.r));
    // The 3 bytes already in out are replaced by index 0x0203 and the 32-byte identifier.
    EXPECT_EQ(dataRecordBytes(0x0203, id), out.bytes());
    // Refused are an index past 16 bits, an identifier longer than 60 bytes and a null identifier.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(0x10000, id.data(), 1, &out.r));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(1, id.data(), 61, &out.r));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(1, nullptr, 1, &out.r));
}

TEST_F(RecordTableTest, SensorImagesOfTheThreeModes) {
    const Bytes image = bvemu::fingerImage(1);
    size_t length = 0;
    clearLog();
    // A null buffer only reports the image length, after one 0x44 command.
    ASSERT_EQ(COSAPI_OK, COSAPI_GetSensorImage(context, nullptr, 1, nullptr, &length));
    EXPECT_EQ(image.size(), length);
    EXPECT_EQ((std::vector<int>{0x44}), commandBytes());

    Bytes buffer(image.size() - 1, 0xEE);
    length = buffer.size();
    // A buffer one byte short gets BUFFER_TOO_SMALL, keeps its 0xEE fill, and length still holds
    // the buffer's size.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, COSAPI_GetSensorImage(context, nullptr, 1, buffer.data(), &length));
    EXPECT_EQ(image.size() - 1, length);
    EXPECT_EQ(Bytes(image.size() - 1, 0xEE), buffer);

    for (unsigned char mode = 0; mode < 3; ++mode) {
        Bytes full(40000, 0);
        length = full.size();
        // A 40000-byte buffer fits each mode's image, and length shrinks to the image's real size.
        ASSERT_EQ(COSAPI_OK, COSAPI_GetSensorImage(context, nullptr, mode, full.data(), &length));
        full.resize(length);
        EXPECT_EQ(bvemu::fingerImage(mode), full) << int(mode);
    }
    clearLog();
    // Mode 3 and a null length are both refused before any command is sent.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetSensorImage(context, nullptr, 3, buffer.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_GetSensorImage(context, nullptr, 0, buffer.data(), nullptr));
    EXPECT_TRUE(commands().empty());
}

TEST_F(RecordTableTest, SystemParametersAreTheFirst38Bytes) {
    _AutoModuleSysParam parameters{};
    // The reply is parsed into capacity 16 and the serial number text.
    ASSERT_EQ(COSAPI_OK, fp->readSysPara(handle(), nullptr, &parameters));
    EXPECT_EQ(16, parameters.capacity);
    EXPECT_EQ(0, std::memcmp(parameters.serialNumber, "SN-recordtable", 14));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->readSysPara(handle(), nullptr, nullptr));
    module->addCommand(0xA1, [](bvemu::CommandContext &, const Bytes &) {
        bvemu::ModuleReply reply;
        // A 37-byte reply is one short of the 38 the parameters take.
        reply.data.assign(37, 1);
        return reply;
    });
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp->readSysPara(handle(), nullptr, &parameters));
}

TEST_F(RecordTableTest, WithoutATransportEveryOperationAnswersBaseApiInvalid) {
    // An object with no transport answers every listed operation BASEAPI_INVALID, whatever its
    // other arguments.
    FPAPI_WBFMOCDataFPModule lonely(nullptr, false);
    Record record = Record::index(1);
    _COSAPI_EnrollFPMessage enroll{};
    enroll.record = record.r;
    _COSAPI_VerifyFPMessage verify{};
    verify.kind = VERIFY_MSG_SINGLE;
    verify.record = record.r;
    size_t count = 1;
    unsigned char byte = 0;
    _AutoModuleSysParam parameters;
    std::vector<uint64_t> indexes{1};
    std::vector<_UUIDRecord> records(1);
    const std::vector<std::pair<const char *, std::function<uint32_t()>>> calls = {
        {"enrollFP", [&] { return lonely.enrollFP(nullptr, nullptr, &enroll); }},
        {"getEnrollFPState", [&] { return lonely.getEnrollFPState(nullptr, nullptr, nullptr, nullptr); }},
        {"verifyFP", [&] { return lonely.verifyFP(nullptr, nullptr, &verify); }},
        {"getVerifyFPState", [&] { return lonely.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &count); }},
        {"abortFP", [&] { return lonely.abortFP(nullptr, nullptr); }},
        {"calibrateFP", [&] { return lonely.calibrateFP(nullptr, nullptr); }},
        {"getFPList", [&] { return lonely.getFPList(nullptr, nullptr, nullptr, &count); }},
        {"getFPListBios", [&] { return lonely.getFPListBios(nullptr, nullptr, nullptr, &count); }},
        {"deleteFP", [&] { return lonely.deleteFP(nullptr, nullptr, nullptr, 0); }},
        {"getSensorImage", [&] { return lonely.getSensorImage(nullptr, nullptr, 0, &byte, &count); }},
        {"isFPRecordsEqual", [&] { return lonely.isFPRecordsEqual(nullptr, nullptr, &record.r, &record.r); }},
        {"readSysPara", [&] { return lonely.readSysPara(nullptr, nullptr, &parameters); }},
        {"readUUIDRecords", [&] { return lonely.readUUIDRecords(nullptr, nullptr, indexes, records); }},
        {"writeUUIDRecords", [&] { return lonely.writeUUIDRecords(nullptr, nullptr, records); }},
        {"deleteCharacter", [&] { return lonely.deleteCharacter(nullptr, nullptr, 1, 1); }},
        {"deleteAllCharacters", [&] { return lonely.deleteAllCharacters(nullptr, nullptr); }},
    };
    for (const auto &call : calls) EXPECT_EQ(COSAPI_BASEAPI_INVALID, call.second()) << call.first;
    // Slots this module does not offer keep their defaults.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp->writeFPName(handle(), nullptr, &record.r, "name"));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp->getEnrollFPData(handle(), nullptr, &byte, &count));
}

}  // namespace
