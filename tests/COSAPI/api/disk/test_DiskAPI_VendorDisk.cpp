/*
 * Checks each disk API edition against an emulated vendor disk. make() pairs an edition with its
 * transport and a VendorDiskRig that is seeded with lock answers and LUNs. Each test calls the
 * API, then checks the result code, the CDBs and lengths the rig saw, the deciphered data it
 * received and the pauses added to the fixture's clock. Lock rules are driven from one table. LUN
 * tables, user-area sectors, unsupported slots and missing transports follow.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/disk/DiskAPI_FPDiskBase.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskQMTR.h"
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"
#include "COSAPI/api/disk/DiskAPI_VeskDisk.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "emulator/disk/FakeSecureDisk.h"
#include "tests/COSAPI/api/disk/VendorDiskRig.h"

namespace {

namespace vd = cosapi::disk;
using disktest::Bytes;
using disktest::bytesOf;
using disktest::hex;
using disktest::Keyed;
using disktest::VendorDiskRig;
using disktest::VendorDiskState;
using disktest::VendorLun;

// The disk API editions over their transports, each on an emulated disk.
enum class Edition { Base, Type1, Type2, Type3, QMTR, SafeDisk, Safe2Disk, Vesk };

// Members are destroyed in reverse order: rig first, then api, then transport. The api holds a raw
// pointer to the transport, so that pointer stays valid for as long as the api exists.
struct EditionRig {
    std::unique_ptr<BaseAPIEx> transport;
    std::unique_ptr<DiskAPI> api;
    std::unique_ptr<VendorDiskRig> rig;
};

// Only luns and lockState are taken from the caller's state. Every other field comes from
// diskState(keyed). The key is Plain for Base, VeskKey for Vesk and SafeDiskKey for every other
// edition, Type1 to Type3 and QMTR included.
EditionRig make(Edition edition, VendorDiskState state = VendorDiskState()) {
    EditionRig r;
    const bool veskFamily = edition == Edition::Vesk;
    const bool safeFamily = edition == Edition::SafeDisk || edition == Edition::Safe2Disk;
    const Keyed keyed = edition == Edition::Base ? Keyed::Plain
                        : veskFamily             ? Keyed::VeskKey
                                                 : Keyed::SafeDiskKey;
    VendorDiskState s = disktest::diskState(keyed);
    s.luns = state.luns;
    s.lockState = state.lockState;
    // The counter is shared by every call in the process, so each rig gets a distinct name:
    // disk-1, disk-2 and so on.
    static int serial = 0;
    // Every edition is served by the same device type; only the key and the API object differ.
    r.rig = std::make_unique<VendorDiskRig>(bvemu::disk::kVeskBVDeviceType, "disk-" + std::to_string(++serial), s);
    if (veskFamily) {
        // The typed pointer is kept so the API constructor gets the derived transport, while
        // r.transport takes ownership of it.
        auto *t = new BaseAPIEx_Vesk;
        r.transport.reset(t);
        r.api = std::make_unique<DiskAPI_VeskDisk>(t);
    } else if (safeFamily) {
        auto *t = new BaseAPIEx_SafeDisk;
        r.transport.reset(t);
        if (edition == Edition::SafeDisk)
            r.api = std::make_unique<DiskAPI_SafeDisk>(t);
        else
            r.api = std::make_unique<DiskAPI_Safe2Disk>(t);
    } else {
        auto *t = new BaseAPIEx_VeskBV;
        r.transport.reset(t);
        // Only Base, Type1, Type2, Type3 and QMTR reach this branch, so default means QMTR. Base
        // passes false as the second constructor argument and Type1 to Type3 pass true.
        switch (edition) {
            case Edition::Base: r.api = std::make_unique<DiskAPI_FPDiskBase>(t, false); break;
            case Edition::Type1: r.api = std::make_unique<DiskAPI_FPDiskType1>(t, true); break;
            case Edition::Type2: r.api = std::make_unique<DiskAPI_FPDiskType2>(t, true); break;
            case Edition::Type3: r.api = std::make_unique<DiskAPI_FPDiskType3>(t, true); break;
            default: r.api = std::make_unique<DiskAPI_FPDiskQMTR>(t); break;
        }
    }
    return r;
}

// Maps lock-state selectors 1, 2 and 3 to the first bytes the disk returns when that selector is
// read.
std::map<int, Bytes> states(const Bytes &one, const Bytes &two, const Bytes &three) {
    return {{1, one}, {2, two}, {3, three}};
}

// lockStateOf, tested in the next file, reads kLocked as Locked and kUnlocked as Unlocked.
// kNeither gives Other, which the lock rules treat as any other answer.
const Bytes kLocked = hex("AA 55");
const Bytes kUnlocked = hex("55 AA");
const Bytes kNeither = hex("00 00");

// The fixture supplies clock, whose pausedMs adds up the pauses the API asks for.
class DiskAPIVendorDisk : public disktest::VendorDiskTest {};

// ---- locks: one table over every edition and rule ----

struct LockCase {
    // Label passed to SCOPED_TRACE, so a failure names its case.
    const char *name;
    Edition edition;
    // Runs the call under test with the API and the rig's handle.
    std::function<uint32_t(DiskAPI &, void *)> call;
    std::map<int, Bytes> state;
    uint32_t expected;
    // Selectors of the lock-state reads, in the order they must be seen. Empty means the call
    // sends nothing.
    std::vector<int> selectorsRead;
    const char *written;  // first bytes of the lock sector, or null when nothing is written
    // Whether the written lock sector ends with the frame trailer (trailerSector) or is zero
    // padded only (sector).
    bool trailer;
    // How far clock.pausedMs must grow during the call: 512 after each successful trailer write
    // here, 0 otherwise.
    uint64_t pauseMs;
};

// Locking takes no area, so 0 is passed.
uint32_t lock(DiskAPI &api, void *h) { return api.lockDisk(h, nullptr, 0); }
// Builds an unlock call for a fixed area, so one table can try areas 1, 2, 3 and 9.
std::function<uint32_t(DiskAPI &, void *)> unlock(size_t area) {
    return [area](DiskAPI &api, void *h) { return api.unlockDisk(h, nullptr, area); };
}

// Example: in "base lock, any other answer", selector 1 returns kNeither. The lock goes ahead and
// writes FE 02 with a trailer, which costs a 512 ms pause. In "Vesk unlock, argument not read",
// area 9 is accepted and selector 1 is still read.
TEST_F(DiskAPIVendorDisk, LockRulesOfEveryEdition) {
    const std::vector<LockCase> cases = {
        {"base lock, locked", Edition::Base, lock, states(kLocked, kUnlocked, kUnlocked), COSAPI_DISK_ALREADY_LOCKED,
         {1}, nullptr, false, 0},
        {"base lock, any other answer", Edition::Base, lock, states(kNeither, kLocked, kLocked), COSAPI_OK, {1},
         "FE 02", true, 512},
        {"base unlock area 2", Edition::Type1, unlock(2), states(kLocked, kLocked, kLocked), COSAPI_ARGUMENTBAD, {},
         nullptr, false, 0},
        {"base unlock, unlocked", Edition::Type1, unlock(1), states(kLocked, kUnlocked, kLocked),
         COSAPI_DISK_ALREADY_UNLOCKED, {2}, nullptr, false, 0},
        {"base unlock", Edition::Type2, unlock(1), states(kUnlocked, kLocked, kUnlocked), COSAPI_OK, {2}, "FE 01",
         true, 512},
        {"Type3 lock", Edition::Type3, lock, states(kUnlocked, kLocked, kLocked), COSAPI_OK, {1}, "FE 02", true, 512},
        {"Type3 unlock area 2", Edition::Type3, unlock(2), states(kLocked, kLocked, kLocked), COSAPI_OK, {3},
         "FE 01", true, 512},
        {"Type3 unlock area 1", Edition::Type3, unlock(1), states(kLocked, kLocked, kLocked), COSAPI_OK, {2},
         "FE 00", true, 512},
        {"Type3 unlock area 3", Edition::Type3, unlock(3), states(kLocked, kLocked, kLocked), COSAPI_ARGUMENTBAD, {},
         nullptr, false, 0},
        {"QMTR lock, second selector unlocked", Edition::QMTR, lock, states(kLocked, kUnlocked, kLocked), COSAPI_OK,
         {1, 2}, "FE 02", true, 512},
        {"QMTR lock, first selector unlocked", Edition::QMTR, lock, states(kUnlocked, kUnlocked, kLocked),
         COSAPI_OK, {1}, "FE 02", true, 512},
        {"QMTR lock, neither unlocked", Edition::QMTR, lock, states(kLocked, kNeither, kUnlocked),
         COSAPI_DISK_ALREADY_LOCKED, {1, 2}, nullptr, false, 0},
        {"QMTR unlock area 2", Edition::QMTR, unlock(2), states(kLocked, kLocked, kLocked), COSAPI_OK, {2}, "FE 01",
         true, 512},
        {"QMTR unlock area 1, unlocked", Edition::QMTR, unlock(1), states(kUnlocked, kLocked, kLocked),
         COSAPI_DISK_ALREADY_UNLOCKED, {1}, nullptr, false, 0},
        {"Vesk lock", Edition::Vesk, lock, states(kUnlocked, kUnlocked, kUnlocked), COSAPI_OK, {1}, "FE 02", false,
         0},
        {"Vesk lock, locked", Edition::Vesk, lock, states(kLocked, kUnlocked, kUnlocked), COSAPI_DISK_ALREADY_LOCKED,
         {1}, nullptr, false, 0},
        {"Vesk unlock, argument not read", Edition::Vesk, unlock(9), states(kLocked, kUnlocked, kUnlocked),
         COSAPI_OK, {1}, "FE 01", false, 0},
        {"Vesk unlock, unlocked", Edition::Vesk, unlock(1), states(kUnlocked, kLocked, kLocked),
         COSAPI_DISK_ALREADY_UNLOCKED, {1}, nullptr, false, 0},
    };
    // Each case gets a new rig, so seen() holds only that case's exchanges.
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.name);
        VendorDiskState s;
        s.lockState = c.state;
        EditionRig r = make(c.edition, s);
        // The clock is shared across cases, so the pause is measured as a difference.
        const uint64_t pausedBefore = clock.pausedMs;
        EXPECT_EQ(c.expected, c.call(*r.api, r.rig->handle()));
        const auto seen = r.rig->seen();
        const size_t reads = c.selectorsRead.size();
        // The write, when there is one, must be the last exchange after all the reads. An extra or
        // missing exchange stops the case here, before the indexing below.
        ASSERT_EQ(reads + (c.written ? 1u : 0u), seen.size());
        for (size_t i = 0; i < reads; ++i) {
            // Each read uses the CDB for its selector and asks for one 512-byte sector.
            EXPECT_EQ(bytesOf(vd::readLockStateCdb(static_cast<unsigned char>(c.selectorsRead[i]))), seen[i].cdb);
            EXPECT_EQ(512u, seen[i].asked);
        }
        if (c.written) {
            EXPECT_EQ(bytesOf(vd::DISK_CDB_WRITE_LOCK), seen[reads].cdb);
            const Bytes head = hex(c.written);
            // plainData(reads) is the deciphered data phase of the write exchange. It must be the
            // two head bytes padded to a sector, with a trailer when the case says so.
            Bytes expected = c.trailer ? disktest::trailerSector({head[0], head[1]}) : disktest::sector({head[0], head[1]});
            EXPECT_EQ(expected, r.rig->plainData(reads));
        }
        EXPECT_EQ(c.pauseMs, clock.pausedMs - pausedBefore);
    }
}

// The lock and unlock rules are checked against the emulator's own state instead of scripted
// answers. The status byte starts at 7 so the test can tell that the call overwrote it.
TEST_F(DiskAPIVendorDisk, LockAndUnlockChangeWhatTheDiskReports) {
    EditionRig r = make(Edition::QMTR);
    unsigned char state = 7;
    ASSERT_EQ(COSAPI_OK, r.api->getLockStatus(r.rig->handle(), nullptr, 2, &state));
    EXPECT_EQ(0, state);
    ASSERT_EQ(COSAPI_OK, r.api->lockDisk(r.rig->handle(), nullptr, 0));
    ASSERT_EQ(COSAPI_OK, r.api->getLockStatus(r.rig->handle(), nullptr, 2, &state));
    EXPECT_EQ(1, state);
    EXPECT_EQ(COSAPI_DISK_ALREADY_LOCKED, r.api->lockDisk(r.rig->handle(), nullptr, 0));
    ASSERT_EQ(COSAPI_OK, r.api->unlockDisk(r.rig->handle(), nullptr, 1));
    EXPECT_EQ(COSAPI_DISK_ALREADY_UNLOCKED, r.api->unlockDisk(r.rig->handle(), nullptr, 1));
}

TEST_F(DiskAPIVendorDisk, LockStatusReadsTheSelectorOfItsEdition) {
    // Pairs an area with the selector that edition reads for it. For example, Type1 area 1 reads
    // selector 2, while QMTR area 1 reads selector 1.
    struct Case {
        Edition edition;
        size_t area;
        int selector;
    };
    for (const Case &c : {Case{Edition::Type1, 1, 2}, Case{Edition::Type3, 1, 2}, Case{Edition::QMTR, 1, 1},
                          Case{Edition::QMTR, 2, 2}}) {
        VendorDiskState s;
        s.lockState = states(kUnlocked, kUnlocked, kUnlocked);
        // Only the expected selector answers locked, so a status of 1 shows that exactly that
        // selector was read.
        s.lockState[c.selector] = kLocked;
        EditionRig r = make(c.edition, s);
        unsigned char state = 9;
        ASSERT_EQ(COSAPI_OK, r.api->getLockStatus(r.rig->handle(), nullptr, c.area, &state));
        EXPECT_EQ(1, state) << c.selector;
        EXPECT_EQ(bytesOf(vd::readLockStateCdb(static_cast<unsigned char>(c.selector))), r.rig->seen().at(0).cdb);
    }
    EditionRig base = make(Edition::Base);
    unsigned char state = 9;
    // Base accepts no area 2, and a null output is refused. QMTR refuses area 3 and leaves state
    // untouched at 9.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, base.api->getLockStatus(base.rig->handle(), nullptr, 2, &state));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, base.api->getLockStatus(base.rig->handle(), nullptr, 1, nullptr));
    EditionRig qmtr = make(Edition::QMTR);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, qmtr.api->getLockStatus(qmtr.rig->handle(), nullptr, 3, &state));
    EXPECT_EQ(9, state);
    // Both rigs saw no exchange, so these arguments are refused before anything goes to the disk.
    EXPECT_EQ(0u, base.rig->exchangeCount() + qmtr.rig->exchangeCount());
}

TEST_F(DiskAPIVendorDisk, AFailedLockWriteIsReportedWithoutPause) {
    EditionRig r = make(Edition::Type1);
    // The disk now uses a key that differs from the library's SafeDiskKey for Type1, so each side
    // deciphers the other's data wrongly.
    r.rig->disk.withState([](VendorDiskState &s) { s.channelKey = disktest::libraryKey(Keyed::VeskKey); });
    // The state read deciphers to noise (any other answer), the write is refused.
    EXPECT_NE(COSAPI_OK, r.api->lockDisk(r.rig->handle(), nullptr, 0));
    // A refused write adds no pause, unlike the 512 ms that follows a successful one in the lock
    // table.
    EXPECT_EQ(0u, clock.pausedMs);
}

// ---- LUN tables ----

TEST_F(DiskAPIVendorDisk, TwentyFourByteEntriesBecomeLunRecords) {
    VendorDiskState s;
    // Two LUNs, checked field by field in the first record; only the second record's number is
    // checked.
    s.luns = {VendorLun{1, 2, 0x800, 0x1000, {}}, VendorLun{7, 4, 0x1800, 0x20, {}}};
    for (Edition edition : {Edition::Base, Edition::Type1, Edition::Type3, Edition::QMTR, Edition::SafeDisk,
                            Edition::Safe2Disk}) {
        EditionRig r = make(edition, s);
        size_t count = 0;
        // A null list with count 0 is a size query: count comes back as 2.
        ASSERT_EQ(COSAPI_OK, r.api->getPartitionInfo(r.rig->handle(), nullptr, nullptr, &count));
        EXPECT_EQ(2u, count);
        std::vector<_COSAPI_LunInfo> list(3);
        // The list has room for 3 but gets 2; count is reduced to the number filled.
        count = 3;
        ASSERT_EQ(COSAPI_OK, r.api->getPartitionInfo(r.rig->handle(), nullptr, list.data(), &count));
        ASSERT_EQ(2u, count);
        EXPECT_EQ(0x1Fu, list[0].fieldMask);
        EXPECT_EQ(1u, list[0].lunNumber);
        EXPECT_EQ(2u, list[0].lunType);
        EXPECT_EQ(0x800u, list[0].start);
        EXPECT_EQ(0x1000u, list[0].size);
        EXPECT_EQ(512u, list[0].sectorSize);
        EXPECT_EQ(7u, list[1].lunNumber);
        count = 1;
        // One slot for two LUNs is refused, and count reports the 2 that are needed.
        EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, r.api->getPartitionInfo(r.rig->handle(), nullptr, list.data(), &count));
        EXPECT_EQ(2u, count);
        EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_LUNS), r.rig->seen().at(0).cdb);
        // A null count is refused even though the list is valid.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->getPartitionInfo(r.rig->handle(), nullptr, list.data(), nullptr));
    }
}

TEST_F(DiskAPIVendorDisk, TheWireEntryOfTheExampleDecodes) {
    bvemu::disk::FakeSecureDisk disk;
    disk.setKey(disktest::libraryKey(Keyed::SafeDiskKey));
    // Byte 7 carries the entry count (1); the first 24-byte entry starts at byte 8.
    Bytes answer = disktest::sector({0, 0, 0, 0, 0, 0, 0, 1});
    // The entry must decode to number 1, type 2, start 0x800 and size 0x1000, the values asserted
    // below.
    const Bytes entry = hex("01 00 00 00 02 00 00 00 00 08 00 00 00 00 00 00 00 10 00 00 00 00 00 00");
    std::copy(entry.begin(), entry.end(), answer.begin() + 8);
    disk.setRawData(answer);
    // This rig bypasses VendorDiskRig and serves the scripted sector directly. The disk key
    // matches the SafeDiskKey that make() would give Type1.
    bvemu::disk::FakeDiskConnection connection(bvemu::disk::kFPDiskType1DeviceType, "scripted", disk);
    BaseAPIEx_VeskBV transport;
    DiskAPI_FPDiskType1 api(&transport, true);
    _COSAPI_LunInfo info{};
    size_t count = 1;
    ASSERT_EQ(COSAPI_OK, api.getPartitionInfo(connection.handle(), nullptr, &info, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0x1Fu, info.fieldMask);
    EXPECT_EQ(1u, info.lunNumber);
    EXPECT_EQ(2u, info.lunType);
    EXPECT_EQ(0x800u, info.start);
    EXPECT_EQ(0x1000u, info.size);
    EXPECT_EQ(512u, info.sectorSize);
}

TEST_F(DiskAPIVendorDisk, ACountBeyondTheEntriesOfOneAnswerIsRefused) {
    // One sector holds 21 entries of 24 bytes and 18 of 28 bytes.
    struct Case {
        Edition edition;
        size_t luns;
        uint32_t expected;
    };
    // 512 minus the 8 header bytes leaves 504. 504 / 24 = 21 and 504 / 28 = 18, so 22 and 19
    // exceed one answer. SafeDisk's 30 is past any limit.
    for (const Case &c : {Case{Edition::Type1, 21, COSAPI_OK}, Case{Edition::Type1, 22, COSAPI_RECEIVE_DATA_INVALID},
                          Case{Edition::SafeDisk, 30, COSAPI_RECEIVE_DATA_INVALID},
                          Case{Edition::Vesk, 18, COSAPI_OK}, Case{Edition::Vesk, 19, COSAPI_RECEIVE_DATA_INVALID}}) {
        VendorDiskState s;
        // Every LUN is the same, since only the count matters here.
        s.luns.assign(c.luns, VendorLun{1, 1, 0, 8, {}});
        EditionRig r = make(c.edition, s);
        size_t count = 0;
        EXPECT_EQ(c.expected, r.api->getPartitionInfo(r.rig->handle(), nullptr, nullptr, &count)) << c.luns;
        if (c.expected == COSAPI_OK) {
            EXPECT_EQ(c.luns, count);
        }
    }
}

TEST_F(DiskAPIVendorDisk, Type2WritesTheTableUnderTheTransportKey) {
    EditionRig r = make(Edition::Type2);
    std::vector<_COSAPI_LunInfo> list(21);
    // The 4096 sector size and the zero field mask are not part of the 24-byte entry, which holds
    // only number, type, start and size.
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = _COSAPI_LunInfo{0, static_cast<uint32_t>(i), 2, 0x100u * i, 0x100, 4096};
    // Only 20 of the 21 prepared records are written. Writing all 21 would take 8 + 21 x 24 = 512
    // bytes and overlap the trailer at 508.
    ASSERT_EQ(COSAPI_OK, r.api->setPartitionInfo(r.rig->handle(), nullptr, list.data(), 20));
    const Bytes sent = r.rig->plainData(0);
    EXPECT_EQ(bytesOf(vd::DISK_CDB_WRITE_LUNS), r.rig->seen()[0].cdb);
    // Byte 7 of the written sector is the entry count.
    EXPECT_EQ(20, sent[7]);
    // 8 + 20 x 24 = 488 bytes, then zeros and the trailer.
    EXPECT_EQ(hex("13 00 00 00 02 00 00 00 00 13 00 00 00 00 00 00 00 01 00 00 00 00 00 00"),
              Bytes(sent.begin() + 8 + 19 * 24, sent.begin() + 8 + 20 * 24));
    EXPECT_EQ(Bytes(20, 0), Bytes(sent.begin() + 488, sent.begin() + 508));
    EXPECT_EQ(hex("F6 28 55 AA"), Bytes(sent.begin() + 508, sent.end()));
    // The emulator parsed the written table, so the disk state now holds the new LUNs.
    const auto luns = r.rig->disk.state().luns;
    ASSERT_EQ(20u, luns.size());
    EXPECT_EQ(0x1300u, luns[19].start);

    EXPECT_EQ(COSAPI_IN_DATA_INVALID, r.api->setPartitionInfo(r.rig->handle(), nullptr, list.data(), 21));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->setPartitionInfo(r.rig->handle(), nullptr, list.data(), 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->setPartitionInfo(r.rig->handle(), nullptr, nullptr, 2));
    // Only the first, successful call reached the disk. The 21-record, zero-count and null-list
    // calls were refused without an exchange.
    EXPECT_EQ(1u, r.rig->exchangeCount());
}

TEST_F(DiskAPIVendorDisk, VeskTableInItsOwnRecordsAndAsLunRecords) {
    VendorDiskState s;
    Bytes extra(16);
    for (size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<unsigned char>(0xE0 + i);
    // The first LUN carries 16 extra bytes, E0 to EF, that must come back in the reserved field of
    // the Vesk record.
    s.luns = {VendorLun{0, 0x13, 0x40, 0x400, extra}, VendorLun{0, 0x24, 0x440, 0x800, {}}};
    EditionRig r = make(Edition::Vesk, s);
    // The cast reaches the overload that fills the edition's own _VeskUSBDevLunInfo records.
    auto &vesk = static_cast<DiskAPI_VeskDisk &>(*r.api);

    _VeskUSBDevLunInfo own[2] = {};
    size_t count = 2;
    ASSERT_EQ(COSAPI_OK, vesk.getPartitionInfo(r.rig->handle(), nullptr, own, &count));
    EXPECT_EQ(0x40u, own[0].start);
    EXPECT_EQ(0x400u, own[0].size);
    EXPECT_EQ(0x13u, own[0].type);
    EXPECT_EQ(extra, Bytes(own[0].reserved, own[0].reserved + 16));
    EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_LUNS_VESK), r.rig->seen()[0].cdb);

    _COSAPI_LunInfo list[2];
    // Vesk records carry no LUN number. Field mask 0x1E leaves bit 0 clear, so these preset
    // numbers must survive the call.
    list[0].lunNumber = 77;
    list[1].lunNumber = 78;
    count = 2;
    ASSERT_EQ(COSAPI_OK, r.api->getPartitionInfo(r.rig->handle(), nullptr, list, &count));
    EXPECT_EQ(0x1Eu, list[0].fieldMask);
    EXPECT_EQ(77u, list[0].lunNumber);
    EXPECT_EQ(0u, list[0].lunType);  // low four bits 3
    EXPECT_EQ(4u, list[1].lunType);  // low four bits 4
    EXPECT_EQ(0x440u, list[1].start);
    EXPECT_EQ(512u, list[1].sectorSize);
    count = 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, r.api->getPartitionInfo(r.rig->handle(), nullptr, list, &count));
    EXPECT_EQ(2u, count);
    count = 0;
    ASSERT_EQ(COSAPI_OK, r.api->getPartitionInfo(r.rig->handle(), nullptr, nullptr, &count));
    EXPECT_EQ(2u, count);

    // lunType keeps only the low four bits, and only when they are 1, 2, 4 or 8. Any other value
    // gives 0, whatever the high bits are.
    for (uint32_t t : {0u, 3u, 5u, 0x10u}) EXPECT_EQ(0u, DiskAPI_VeskDisk::lunType(t)) << t;
    for (uint32_t t : {1u, 2u, 4u, 8u}) EXPECT_EQ(t, DiskAPI_VeskDisk::lunType(0xF0 | t)) << t;
}

TEST_F(DiskAPIVendorDisk, VeskRecordsHoldFourLunsWhateverTheCallerOffers) {
    VendorDiskState s;
    // Five LUNs are more than the Vesk records hold, so even a list of 8 is refused.
    s.luns.assign(5, VendorLun{0, 1, 0, 8, {}});
    EditionRig r = make(Edition::Vesk, s);
    std::vector<_COSAPI_LunInfo> list(8);
    size_t count = 8;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, r.api->getPartitionInfo(r.rig->handle(), nullptr, list.data(), &count));
    _VeskUSBDevLunInfoAll all{};
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              static_cast<DiskAPI_VeskDisk &>(*r.api).getAllPartitionInfo(r.rig->handle(), nullptr, &all));
    // The all-records call still reports the true count of 5.
    EXPECT_EQ(5u, all.count);
}

// ---- user-area sectors of the secure disks ----

TEST_F(DiskAPIVendorDisk, SecureDiskSectorsSitAboveTheirBase) {
    EditionRig safe = make(Edition::SafeDisk);
    Bytes buffer(1024, 0xEE);
    // Sector 0x10 goes out as 0x80010, since SafeDisk user sectors sit above base 0x80000. Two
    // sectors ask for 1024 bytes. The buffer, prefilled with EE, comes back zero because the user
    // sectors hold no data yet.
    ASSERT_EQ(COSAPI_OK, safe.api->readBlockData(safe.rig->handle(), nullptr, 0x10, buffer.data(), 2));
    EXPECT_EQ(bytesOf(vd::readBlocksCdb(0x80010, 2)), safe.rig->seen()[0].cdb);
    EXPECT_EQ(1024u, safe.rig->seen()[0].asked);
    EXPECT_EQ(Bytes(1024, 0), buffer);

    // A null buffer is accepted for a read. Its CDB puts sector 0 at 0x80000 for SafeDisk, while
    // Safe2Disk adds no base.
    ASSERT_EQ(COSAPI_OK, safe.api->readBlockData(safe.rig->handle(), nullptr, 0, nullptr, 1));
    EXPECT_EQ(hex("3C 02 05 00 00 08 00 01 00 00 00 00 00 00 00 00"), safe.rig->seen()[1].cdb);
    EditionRig safe2 = make(Edition::Safe2Disk);
    ASSERT_EQ(COSAPI_OK, safe2.api->readBlockData(safe2.rig->handle(), nullptr, 0, nullptr, 1));
    EXPECT_EQ(hex("3C 02 05 00 00 00 00 01 00 00 00 00 00 00 00 00"), safe2.rig->seen()[0].cdb);
}

TEST_F(DiskAPIVendorDisk, SecureDiskSectorsTravelInClearAndComeBack) {
    EditionRig r = make(Edition::SafeDisk);
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    // Sectors 3 and 4 land at 0x80003 and 0x80004. The data phase matches the plain data, so user
    // sectors are not enciphered.
    ASSERT_EQ(COSAPI_OK, r.api->writeBlockData(r.rig->handle(), nullptr, 3, data.data(), 2));
    EXPECT_EQ(bytesOf(vd::writeBlocksCdb(0x80003, 2)), r.rig->seen()[0].cdb);
    EXPECT_EQ(data, r.rig->seen()[0].data);
    Bytes back(1024);
    ASSERT_EQ(COSAPI_OK, r.api->readBlockData(r.rig->handle(), nullptr, 3, back.data(), 2));
    EXPECT_EQ(data, back);
    // The second written sector is stored under its base-adjusted address.
    EXPECT_EQ(1u, r.rig->disk.state().userSectors.count(0x80004));
}

TEST_F(DiskAPIVendorDisk, SectorRequestsTheTransportCannotCarryAreRefused) {
    EditionRig r = make(Edition::SafeDisk);
    EditionRig r2 = make(Edition::Safe2Disk);
    // Room for 201 sectors, one more than the largest allowed read.
    Bytes buffer(201 * 512);
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    void *h = r.rig->handle();
    void *h2 = r2.rig->handle();
    const std::vector<Case> cases = {
        {"read above 32 bits", [&] { return r2.api->readBlockData(h2, nullptr, 0x100000000ull, buffer.data(), 1); },
         COSAPI_ARGUMENTBAD},
        {"read whose base pushes it above 32 bits",
         [&] { return r.api->readBlockData(h, nullptr, 0xFFFFFFFFull - 0x7FFFF, buffer.data(), 1); },
         COSAPI_ARGUMENTBAD},
        {"read of 201 sectors", [&] { return r.api->readBlockData(h, nullptr, 0, buffer.data(), 201); },
         COSAPI_ARGUMENTBAD},
        {"read of no sector", [&] { return r.api->readBlockData(h, nullptr, 0, buffer.data(), 0); },
         COSAPI_ARGUMENTBAD},
        {"write above 32 bits", [&] { return r2.api->writeBlockData(h2, nullptr, 0x100000000ull, buffer.data(), 1); },
         COSAPI_ARGUMENTBAD},
        {"write without data", [&] { return r.api->writeBlockData(h, nullptr, 0, nullptr, 1); }, COSAPI_ARGUMENTBAD},
        {"write of no sector", [&] { return r.api->writeBlockData(h, nullptr, 0, buffer.data(), 0); },
         COSAPI_ARGUMENTBAD},
        {"write of 200 sectors", [&] { return r.api->writeBlockData(h, nullptr, 0, buffer.data(), 200); },
         COSAPI_BUFFER_TOO_SMALL},
        {"write of a count above 32 bits",
         [&] { return r.api->writeBlockData(h, nullptr, 0, buffer.data(), 0x100000000ull); }, COSAPI_ARGUMENTBAD},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, c.call()) << c.name;
    // Every refusal happened before any exchange, on both rigs.
    EXPECT_EQ(0u, r.rig->exchangeCount() + r2.rig->exchangeCount());
    // The largest read still goes.
    EXPECT_EQ(COSAPI_OK, r.api->readBlockData(h, nullptr, 0, buffer.data(), 200));
    // 200 x 512 = 102400 bytes asked in one read.
    EXPECT_EQ(102400u, r.rig->seen()[0].asked);
}

// ---- what each edition offers ----

TEST_F(DiskAPIVendorDisk, SlotsAnEditionDoesNotFillAnswerNotSupported) {
    // Columns: read, write, sector size, lock, unlock, get LUNs, set LUNs, lock status, format.
    struct Row {
        Edition edition;
        // One character per column; '.' means the slot must answer NOT_SUPPORTED, any letter means
        // it must not.
        const char *offers;
    };
    const std::vector<Row> rows = {
        {Edition::Base, "..SLUG.L."},  {Edition::Type1, "..SLUG.L."}, {Edition::Type2, "..SLUGPL."},
        {Edition::Type3, "..SLUG.L."}, {Edition::QMTR, "..SLUG.L."},  {Edition::SafeDisk, "RW...G..."},
        {Edition::Safe2Disk, "RW...G..."}, {Edition::Vesk, "...LUG..."},
    };
    for (const Row &row : rows) {
        EditionRig r = make(row.edition);
        void *h = r.rig->handle();
        DiskAPI &api = *r.api;
        // Null and zero arguments are enough here: supported slots may fail on them, but never
        // with NOT_SUPPORTED.
        const std::vector<uint32_t> got = {
            api.readBlockData(h, nullptr, 0, nullptr, 0),   api.writeBlockData(h, nullptr, 0, nullptr, 0),
            api.getSectorSize(h, nullptr, nullptr),          api.lockDisk(h, nullptr, 0),
            api.unlockDisk(h, nullptr, 0),                   api.getPartitionInfo(h, nullptr, nullptr, nullptr),
            api.setPartitionInfo(h, nullptr, nullptr, 0),    api.getLockStatus(h, nullptr, 0, nullptr),
            api.formatDisk(h, nullptr, 0),
        };
        for (size_t i = 0; i < got.size(); ++i) {
            if (row.offers[i] == '.')
                EXPECT_EQ(COSAPI_NOT_SUPPORTED, got[i]) << static_cast<int>(row.edition) << " slot " << i;
            else
                EXPECT_NE(COSAPI_NOT_SUPPORTED, got[i]) << static_cast<int>(row.edition) << " slot " << i;
        }
    }
    size_t size = 0;
    EditionRig r = make(Edition::Type1);
    // The sector size comes back as 512 even with a null handle.
    EXPECT_EQ(COSAPI_OK, r.api->getSectorSize(nullptr, nullptr, &size));
    EXPECT_EQ(512u, size);
}

TEST_F(DiskAPIVendorDisk, MissingTransportComesFirst) {
    // Every API object is built without a transport.
    DiskAPI_FPDiskType3 type3(nullptr, true);
    DiskAPI_FPDiskQMTR qmtr(nullptr);
    DiskAPI_SafeDisk safe(nullptr);
    DiskAPI_VeskDisk vesk(nullptr);
    size_t count = 0;
    // Area 7, area 9 and the null outputs would be refused anyway; BASEAPI_INVALID shows the
    // transport is checked before any argument.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, type3.unlockDisk(nullptr, nullptr, 7));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, qmtr.lockDisk(nullptr, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, qmtr.getLockStatus(nullptr, nullptr, 9, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, safe.readBlockData(nullptr, nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, safe.getPartitionInfo(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, vesk.getPartitionInfo(nullptr, nullptr, static_cast<_COSAPI_LunInfo *>(nullptr), &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, vesk.getAllPartitionInfo(nullptr, nullptr, nullptr));
    // The sector size needs no transport.
    EXPECT_EQ(COSAPI_OK, qmtr.getSectorSize(nullptr, nullptr, &count));
}

}  // namespace
