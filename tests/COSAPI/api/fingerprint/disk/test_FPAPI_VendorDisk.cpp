/*
 * Tests the fingerprint objects of the vendor SCSI disks in the Base, Type1-3, QMTR and Vesk
 * editions against an emulated disk: enrolment and its polls, verification, listing, deletion,
 * abort, calibration and name slots. Each test builds a rig with rigOf, optionally presetting
 * VendorDiskState. It then checks the return codes together with what the disk recorded (commands,
 * their data, the finger table) and the exchanges the rig saw. Records marked by untouched() show
 * which calls leave their outputs alone, and argument errors are shown to be refused before
 * anything is sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskBase.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskQMTR.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_VeskDisk.h"
#include "tests/COSAPI/api/disk/DiskEditions.h"

namespace {

using disktest::Bytes;
using disktest::Edition;
using disktest::EditionRig;
using disktest::hex;
using disktest::VendorDiskState;

// Builds the fingerprint object of an edition over the rig's transport. The Base and Type editions
// and QMTR cast it to BaseAPIEx_VeskBV, with the flag false only for Base. Vesk casts it to
// BaseAPIEx_Vesk, and Safe2 has no fingerprint object here, so it yields nullptr.
FPAPI *makeFinger(Edition edition, BaseAPIEx *transport) {
    auto bv = [transport] { return static_cast<BaseAPIEx_VeskBV *>(transport); };
    switch (edition) {
        case Edition::Base: return new FPAPI_FPDiskBase(bv(), false);
        case Edition::Type1: return new FPAPI_FPDiskType1(bv(), true);
        case Edition::Type2: return new FPAPI_FPDiskType2(bv(), true);
        case Edition::Type3: return new FPAPI_FPDiskType3(bv(), true);
        case Edition::QMTR: return new FPAPI_FPDiskQMTR(bv());
        case Edition::Vesk: return new FPAPI_VeskDisk(static_cast<BaseAPIEx_Vesk *>(transport));
        case Edition::Safe2: break;
    }
    return nullptr;
}

// The optional change presets the emulated disk's state before the test runs.
EditionRig<FPAPI> rigOf(Edition edition, const std::function<void(VendorDiskState &)> &change = nullptr) {
    return disktest::makeEdition<FPAPI>(edition, makeFinger, change);
}

_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

// A record the caller marked, to see whether an operation wrote it.
_COSAPI_FPRecord untouched() { return indexRecord(0xABCDEF); }

_COSAPI_EnrollFPMessage enrolMessage(uint64_t index) {
    _COSAPI_EnrollFPMessage m{};
    m.record = indexRecord(index);
    return m;
}

// A data record owning its bytes for the life of the object.
struct DataRecord {
    // Initialised with four data bytes that only the destructor frees; tests copy this record into
    // messages and arrays without freeing the copies.
    _COSAPI_FPRecord record{};
    DataRecord() {
        const unsigned char id[4] = {1, 2, 3, 4};
        COSAPI_InitFPRecord_Data(&record, id, sizeof(id));
    }
    ~DataRecord() { COSAPI_FreeFPRecord(&record); }
};

class FPAPIVendorDisk : public disktest::VendorDiskTest {};

// ---- enrolment, base and Vesk editions ----

TEST_F(FPAPIVendorDisk, EnrolmentFindsTheNewFingerByTheListBeforeAndAfter) {
    for (Edition edition : {Edition::Base, Edition::Type1, Edition::Type3, Edition::Vesk}) {
        SCOPED_TRACE(disktest::nameOf(edition));
        // Three fingers already enrolled, one busy read before the press statuses, then two press
        // statuses in order.
        auto r = rigOf(edition, [](VendorDiskState &s) {
            s.fingers = {0, 1, 4};
            s.fingerBusyReads = 1;
            s.pressStatuses = {0x21, 0x05};
        });
        FPAPI &fp = *r.api;
        // enrollFP first lists the fingers as a snapshot, then writes the enrol command.
        ASSERT_EQ(COSAPI_OK, fp.enrollFP(r.h(), nullptr, nullptr));
        // The list (command and answer), then the enrol command written alone.
        EXPECT_EQ((std::vector<unsigned char>{0x05, 0x01}), r.disk().quorinCommands);
        const auto seen = r.rig->seen();
        // Three exchanges: the list command, the read of its answer, and the enrol write.
        ASSERT_EQ(3u, seen.size());
        EXPECT_EQ(static_cast<uint32_t>(DEVIO_MODE_WRITE), seen[2].mode);
        EXPECT_EQ(disktest::bytesOf(FPAPI_VendorDisk::m_thirdPartyWrite), seen[2].cdb);

        _COSAPI_FPRecord record = untouched();
        // Each poll is one read: busy, then the two press statuses, then the result.
        EXPECT_EQ(COSAPI_DEV_WAITING, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
        // The first poll adds exactly one exchange, a read, and the disk answers busy.
        EXPECT_EQ(4u, r.rig->exchangeCount());
        EXPECT_EQ(disktest::bytesOf(FPAPI_VendorDisk::m_thirdPartyRead), r.rig->seen()[3].cdb);
        // The two preset press statuses come back in order as the good-finger and not-full-finger
        // codes.
        EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
        EXPECT_EQ(COSAPI_DEV_FP_NOT_FULL_FINGER, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
        // Press-status polls leave the caller's record as it was.
        EXPECT_EQ(0xABCDEFu, record.index);
        ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
        EXPECT_EQ(FP_DATA_INDEX, record.dataType);
        EXPECT_EQ(2u, record.index);  // the lowest free index the disk took
        // Every write is keyed in every edition except Base.
        EXPECT_EQ(edition != Edition::Base, r.everyWriteKeyed());
    }
}

TEST_F(FPAPIVendorDisk, NoneOrTwoNewFingersAfterAnEnrolment) {
    auto r = rigOf(Edition::Type2, [](VendorDiskState &s) { s.fingers = {5}; });
    FPAPI &fp = *r.api;
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(r.h(), nullptr, nullptr));
    r.rig->disk.withState([](VendorDiskState &s) { s.fingers = {5, 9, 7}; });
    _COSAPI_FPRecord record = untouched();
    // Two fingers new against the snapshot {5} cannot go into one record, so the poll reports
    // buffer-too-small but still fills the first new one.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
    EXPECT_EQ(9u, record.index);  // the first new one in list order

    ASSERT_EQ(COSAPI_OK, fp.enrollFP(r.h(), nullptr, nullptr));
    // The enrolment ends with the table as it was before.
    r.rig->disk.withState([](VendorDiskState &s) { s.fingers = {5, 9, 7}; });
    record = untouched();
    EXPECT_EQ(COSAPI_OK, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
    // With no new finger the poll succeeds yet leaves the record marked.
    EXPECT_EQ(0xABCDEFu, record.index);
    // Without a record the poll only looks.
    EXPECT_EQ(COSAPI_OK, fp.getEnrollFPState(r.h(), nullptr, nullptr, nullptr));
}

TEST_F(FPAPIVendorDisk, MoreThan128FingersStopTheEnrolmentBeforeItsCommand) {
    auto r = rigOf(Edition::Vesk, [](VendorDiskState &s) {
        for (int i = 0; i < 129; ++i) s.fingers.push_back(static_cast<unsigned char>(i));
    });
    // 129 entries exceed the 128 the snapshot takes, so only the list command (0x05) is sent and
    // the enrol command never is.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, r.api->enrollFP(r.h(), nullptr, nullptr));
    EXPECT_EQ((std::vector<unsigned char>{0x05}), r.disk().quorinCommands);
    // A later poll compares against an empty snapshot, never beyond the list.
    r.rig->disk.withState([](VendorDiskState &s) { s.fingers = {3}; });
    _COSAPI_FPRecord record = untouched();
    EXPECT_EQ(COSAPI_OK, r.api->getEnrollFPState(r.h(), nullptr, nullptr, &record));
    // The snapshot is empty, so the one finger now listed counts as new.
    EXPECT_EQ(3u, record.index);
}

// ---- enrolment, QMTR edition ----

TEST_F(FPAPIVendorDisk, TheQMTREditionNamesTheIndexItself) {
    auto r = rigOf(Edition::QMTR, [](VendorDiskState &s) { s.fingerBusyReads = 2; });
    FPAPI &fp = *r.api;
    const _COSAPI_EnrollFPMessage message = enrolMessage(0x2A);
    // The QMTR edition takes the index from the message and sends it as the single data byte of
    // command 0x01.
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(r.h(), nullptr, &message));
    EXPECT_EQ((std::vector<unsigned char>{0x01}), r.disk().quorinCommands);
    EXPECT_EQ((std::vector<Bytes>{hex("2A")}), r.disk().quorinData);
    _COSAPI_FPRecord record = untouched();
    // The two preset busy reads make two waiting polls before the third succeeds.
    EXPECT_EQ(COSAPI_DEV_WAITING, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
    EXPECT_EQ(COSAPI_DEV_WAITING, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(r.h(), nullptr, nullptr, &record));
    EXPECT_EQ(0x2Au, record.index);
    EXPECT_EQ((std::vector<unsigned char>{0x2A}), r.disk().fingers);
    EXPECT_TRUE(r.everyWriteKeyed());

    DataRecord data;
    _COSAPI_EnrollFPMessage byData{};
    byData.record = data.record;
    // A data record, an index of 256 and a missing message are all refused before sending; the
    // command count stays at the one enrolment.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.enrollFP(r.h(), nullptr, &byData));
    const _COSAPI_EnrollFPMessage beyond = enrolMessage(256);  // would enrol finger 0
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.enrollFP(r.h(), nullptr, &beyond));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.enrollFP(r.h(), nullptr, nullptr));
    EXPECT_EQ(1u, r.disk().quorinCommands.size());
}

// ---- verification ----

TEST_F(FPAPIVendorDisk, VerificationReportsEveryMatchedFinger) {
    // Three of the four enrolled fingers match the press, so three results are due.
    auto r = rigOf(Edition::Type1, [](VendorDiskState &s) {
        s.fingers = {1, 2, 3, 6};
        s.pressed = {6, 2, 3};
    });
    FPAPI &fp = *r.api;
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(r.h(), nullptr, nullptr));
    _COSAPI_VerifyFPResult results[3] = {};
    for (auto &result : results) result.record = untouched();
    size_t count = 2;
    // Room for two gives buffer-too-small, sets count to the three needed, and writes no result.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getVerifyFPState(r.h(), nullptr, nullptr, results, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0xABCDEFu, results[0].record.index);

    count = 3;
    // Results come in the disk's match order: 6, 2, 3.
    ASSERT_EQ(COSAPI_OK, fp.getVerifyFPState(r.h(), nullptr, nullptr, results, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(6u, results[0].record.index);
    EXPECT_EQ(2u, results[1].record.index);
    EXPECT_EQ(3u, results[2].record.index);
    count = 0;
    // A null array with count 0 only asks for the number and succeeds; a null count is refused.
    ASSERT_EQ(COSAPI_OK, fp.getVerifyFPState(r.h(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getVerifyFPState(r.h(), nullptr, nullptr, results, nullptr));

    // The verify state of a matched finger and of one that was not.
    unsigned char state = 0xEE;
    _COSAPI_FPRecord six = indexRecord(6);
    ASSERT_EQ(COSAPI_OK, fp.getFPVerifyState(r.h(), nullptr, &six, &state));
    EXPECT_EQ(1, state);
    _COSAPI_FPRecord one = indexRecord(1);
    ASSERT_EQ(COSAPI_OK, fp.getFPVerifyState(r.h(), nullptr, &one, &state));
    EXPECT_EQ(0, state);
    // The finger index goes into the high nibble of the single data byte: finger 6 is sent as 60
    // and finger 1 as 10.
    EXPECT_EQ(hex("60"), r.disk().quorinData[r.disk().quorinData.size() - 2]);
    EXPECT_EQ(hex("10"), r.disk().quorinData.back());
    // Finger 16 would be sent as 00, the state of finger 0.
    state = 0xEE;
    const size_t sent = r.disk().quorinCommands.size();
    _COSAPI_FPRecord sixteen = indexRecord(16);
    // 16 does not fit the nibble, so it is refused, state keeps 0xEE and nothing is sent.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getFPVerifyState(r.h(), nullptr, &sixteen, &state));
    EXPECT_EQ(0xEE, state);
    EXPECT_EQ(sent, r.disk().quorinCommands.size());
}

TEST_F(FPAPIVendorDisk, NoMatchIsTheDisksFailure) {
    auto r = rigOf(Edition::Vesk, [](VendorDiskState &s) {
        s.fingers = {1};
        s.pressed = {4};
    });
    ASSERT_EQ(COSAPI_OK, r.api->verifyFP(r.h(), nullptr, nullptr));
    size_t count = 7;
    // A press matching no enrolled finger gives the common fingerprint error and leaves count at
    // 7, even with no result array.
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, r.api->getVerifyFPState(r.h(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(7u, count);
}

// ---- list, delete, abort, calibrate ----

TEST_F(FPAPIVendorDisk, ListingIntoShortAndMissingArrays) {
    auto r = rigOf(Edition::Base, [](VendorDiskState &s) { s.fingers = {9, 4}; });
    FPAPI &fp = *r.api;
    _COSAPI_FPRecord records[2] = {untouched(), untouched()};
    size_t count = 1;
    // One slot for two fingers gives buffer-too-small with the needed count 2 and leaves the
    // records marked.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getFPList(r.h(), nullptr, records, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0xABCDEFu, records[0].index);
    count = 0;
    // A null array with count 0 succeeds and returns the count; the next call then fills the
    // records in the disk's order, 9 then 4.
    ASSERT_EQ(COSAPI_OK, fp.getFPList(r.h(), nullptr, nullptr, &count));
    EXPECT_EQ(2u, count);
    ASSERT_EQ(COSAPI_OK, fp.getFPList(r.h(), nullptr, records, &count));
    EXPECT_EQ(9u, records[0].index);
    EXPECT_EQ(4u, records[1].index);
    // A missing count is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getFPList(r.h(), nullptr, records, nullptr));
}

TEST_F(FPAPIVendorDisk, DeletingStopsAtTheFirstRecordThatIsNoIndex) {
    auto r = rigOf(Edition::Type2, [](VendorDiskState &s) { s.fingers = {1, 3, 5}; });
    FPAPI &fp = *r.api;
    DataRecord data;
    const _COSAPI_FPRecord mixed[2] = {indexRecord(3), data.record};
    // Index 3 is deleted with data 03; the data record that follows stops the loop with
    // argument-bad, and fingers 1 and 5 stay.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(r.h(), nullptr, mixed, 2));
    EXPECT_EQ((std::vector<unsigned char>{1, 5}), r.disk().fingers);
    EXPECT_EQ((std::vector<Bytes>{hex("03")}), r.disk().quorinData);

    // A count of zero succeeds without sending anything.
    EXPECT_EQ(COSAPI_OK, fp.deleteFP(r.h(), nullptr, mixed, 0));
    const _COSAPI_FPRecord dataFirst[1] = {data.record};
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(r.h(), nullptr, dataFirst, 1));
    const _COSAPI_FPRecord beyond[1] = {indexRecord(257)};  // would delete finger 1
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(r.h(), nullptr, beyond, 1));
    // Neither the empty call nor the two refused ones added a command.
    EXPECT_EQ(1u, r.disk().quorinData.size());

    // A finger the disk does not have ends the loop with the disk's answer.
    const _COSAPI_FPRecord two[2] = {indexRecord(4), indexRecord(5)};
    // Finger 4 is not on the disk, so its deletion fails with the disk's answer and finger 5 after
    // it is never tried.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fp.deleteFP(r.h(), nullptr, two, 2));
    EXPECT_EQ((std::vector<unsigned char>{1, 5}), r.disk().fingers);

    // No array: every finger, one command without data.
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(r.h(), nullptr, nullptr, 0));
    EXPECT_TRUE(r.disk().fingers.empty());
    // The delete-all command carries empty data.
    EXPECT_EQ(Bytes(), r.disk().quorinData.back());
}

TEST_F(FPAPIVendorDisk, AbortOnlyWritesAndCalibrationWaitsForItsAnswer) {
    // Two busy reads are preset before the calibration answer.
    auto r = rigOf(Edition::QMTR, [](VendorDiskState &s) { s.busyReads = 2; });
    ASSERT_EQ(COSAPI_OK, r.api->abortFP(r.h(), nullptr));
    // Abort is one write with no read of an answer.
    EXPECT_EQ(1u, r.rig->exchangeCount());
    EXPECT_EQ(1u, r.disk().aborts);
    ASSERT_EQ(COSAPI_OK, r.api->calibrateFP(r.h(), nullptr));
    // One exchange for the abort, then four for calibration.
    EXPECT_EQ(5u, r.rig->exchangeCount());  // command, two busy reads, answer
    EXPECT_EQ(1u, r.disk().calibrations);
    // Storing status 0x0A under key 0x07 of the disk's status table makes calibration fail with
    // the sensor-error code.
    r.rig->disk.withState([](VendorDiskState &s) { s.quorinStatus[0x07] = 0x0A; });
    EXPECT_EQ(COSAPI_DEV_SENSOR_ERROR, r.api->calibrateFP(r.h(), nullptr));
}

// ---- names ----

TEST_F(FPAPIVendorDisk, NamesLiveInSlotsOf33Bytes) {
    auto r = rigOf(Edition::Type3);
    FPAPI &fp = *r.api;
    const _COSAPI_FPRecord two = indexRecord(2);
    const _COSAPI_FPRecord eight = indexRecord(8);
    ASSERT_EQ(COSAPI_OK, fp.writeFPName(r.h(), nullptr, &two, "thumb"));
    const std::string longest(32, 'n');
    ASSERT_EQ(COSAPI_OK, fp.writeFPName(r.h(), nullptr, &eight, longest.c_str()));
    const auto data = r.disk().quorinData;
    ASSERT_EQ(2u, data.size());
    // A slot write is two offset bytes, two slot-size bytes, the name length, then the name padded
    // to 37 bytes. For finger 2 the offset is 2 × 33 = 66 = 0x42 and the size is 0x21 = 33.
    Bytes slot = disktest::concat({hex("00 42 00 21 05"), disktest::text("thumb")});
    slot.resize(37, 0);
    EXPECT_EQ(slot, data[0]);
    // Finger 8: offset 8 × 33 = 264 = 0x0108 and a name length of 0x20 = 32.
    EXPECT_EQ(hex("01 08 00 21 20"), Bytes(data[1].begin(), data[1].begin() + 5));

    char name[40];
    std::memset(name, 'x', sizeof(name));
    size_t length = 5;
    // "thumb" needs 6 bytes with its terminator, so a length of 5 is refused and stays 5.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.readFPName(r.h(), nullptr, &two, name, &length));
    EXPECT_EQ(5u, length);
    length = 6;
    ASSERT_EQ(COSAPI_OK, fp.readFPName(r.h(), nullptr, &two, name, &length));
    // On success length is the name plus its terminator.
    EXPECT_EQ(6u, length);
    EXPECT_STREQ("thumb", name);
    // A name read sends only the slot's offset and size.
    EXPECT_EQ(hex("00 42 00 21"), r.disk().quorinData.back());
    length = 32;
    // The longest 32-byte name needs a 33-byte buffer.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.readFPName(r.h(), nullptr, &eight, name, &length));
    length = 33;
    ASSERT_EQ(COSAPI_OK, fp.readFPName(r.h(), nullptr, &eight, name, &length));
    EXPECT_EQ(longest, std::string(name));
}

TEST_F(FPAPIVendorDisk, NamesAndSlotsThatDoNotFit) {
    auto r = rigOf(Edition::Vesk);
    FPAPI &fp = *r.api;
    const _COSAPI_FPRecord one = indexRecord(1);
    const std::string tooLong(33, 'n');
    // 33 characters exceed the slot's 32 name bytes.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.writeFPName(r.h(), nullptr, &one, tooLong.c_str()));
    const _COSAPI_FPRecord far = indexRecord(1986);  // offset 0x10002
    // 1986 × 33 = 65538 = 0x10002 does not fit the two offset bytes.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.writeFPName(r.h(), nullptr, &far, "x"));
    DataRecord data;
    char name[40];
    size_t length = sizeof(name);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.writeFPName(r.h(), nullptr, &data.record, "x"));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.readFPName(r.h(), nullptr, &data.record, name, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.readFPName(r.h(), nullptr, &one, nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.readFPName(r.h(), nullptr, &one, name, nullptr));
    // None of the refused calls reached the disk.
    EXPECT_EQ(0u, r.rig->exchangeCount());

    // A slot claiming 33 name bytes is no slot.
    r.rig->disk.withState([](VendorDiskState &s) {
        // Two 33-byte slots of 'a'; byte 33 is slot 1's length byte, set to 33, which leaves no
        // room for the length byte itself.
        s.fingerNames.assign(66, 'a');
        s.fingerNames[33] = 33;
    });
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp.readFPName(r.h(), nullptr, &one, name, &length));
    // A failed read leaves length as the caller gave it.
    EXPECT_EQ(sizeof(name), length);
}

TEST_F(FPAPIVendorDisk, WithoutATransportNothingIsTried) {
    // Without a transport each call fails before touching the handle, so a null handle is enough
    // here.
    FPAPI_FPDiskBase none(nullptr, false);
    size_t count = 0;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getFPList(nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.enrollFP(nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.abortFP(nullptr, nullptr));
    FPAPI_FPDiskQMTR qmtr(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, qmtr.enrollFP(nullptr, nullptr, nullptr));
    // Slots the disks do not fill keep the interface default.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, none.enrollImage(nullptr, nullptr));
}

}  // namespace
