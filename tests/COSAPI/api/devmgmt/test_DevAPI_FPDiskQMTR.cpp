/*
 * Tests the fingerprint-module calls of DevAPI_FPDiskQMTR against an emulated vendor disk,
 * covering sending the module to its loader, writing the serial sector and pushing a packetised
 * module image. Each test reads back the rig's recorded exchanges and the disk state to check what
 * reached the module. The fixture rebuilds the rig and API whenever a test needs a different
 * starting disk state. The last test drives the same calls through the public COSAPI facade after
 * a normal connect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"
#include "COSAPI/api/devmgmt/DiskDevSettings.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "tests/COSAPI/api/disk/VendorDiskRig.h"

namespace {

namespace vd = cosapi::disk;
using disktest::Bytes;
using disktest::bytesOf;
using disktest::hex;
using disktest::Keyed;
using disktest::VendorDiskRig;
using disktest::VendorDiskState;

// Fills a buffer of kModuleLoaderGuardLength bytes from the guard setting in force, so tests can
// compare the disk's recorded guard with whatever the setting currently holds.
Bytes guardSetting() {
    Bytes guard(cosapi::diskdev::kModuleLoaderGuardLength);
    cosapi::diskdev::moduleLoaderGuard(guard.data());
    return guard;
}

// A module packet: 55 AA 00 cmd 00 00, the body length, the body.
Bytes packet(unsigned char cmd, size_t bodyLength) {
    // Eight header bytes, with the body length big-endian in bytes 6 and 7, followed by a body
    // counting up from zero; for example, bodyLength 10 gives 00 0A and an 18-byte packet.
    Bytes p = {0x55, 0xAA, 0x00, cmd, 0x00, 0x00, static_cast<unsigned char>(bodyLength >> 8),
               static_cast<unsigned char>(bodyLength)};
    for (size_t i = 0; i < bodyLength; ++i) p.push_back(static_cast<unsigned char>(i));
    return p;
}

// Collects every percentage the update reports, in call order; record recovers the collector from
// the opaque self pointer it is handed back.
struct Progress {
    std::vector<size_t> seen;
    static void record(void *self, size_t percent) { static_cast<Progress *>(self)->seen.push_back(percent); }
};

class DevAPIFPDiskQMTR : public disktest::VendorDiskTest {
protected:
    void SetUp() override {
        VendorDiskTest::SetUp();
        build();
    }
    // Starts from the keyed disk state, lets the caller adjust it, then replaces both the API and
    // the rig so a test can restart mid-way with a different disk.
    void build(std::function<void(VendorDiskState &)> change = nullptr) {
        VendorDiskState s = disktest::diskState(Keyed::SafeDiskKey);
        if (change) change(s);
        // The old API goes before the old rig, and a new rig is built before the new API is made.
        api.reset();
        rig.reset();
        rig = std::make_unique<VendorDiskRig>(bvemu::disk::kVeskBVDeviceType, "qmtr", s);
        api = std::make_unique<DevAPI_FPDiskQMTR>(&transport);
    }
    void *h() const { return rig->handle(); }
    // An empty image is passed as a null pointer, which is how the tests reach the null-image
    // refusal; mode 1 is the only form the update accepts.
    uint32_t update(const Bytes &image, Progress *progress, int mode = 1) {
        return api->updateCOS(h(), nullptr, image.empty() ? nullptr : image.data(), image.size(),
                              progress ? &Progress::record : nullptr, static_cast<void *>(progress), mode);
    }

    BaseAPIEx_VeskBV transport;
    std::unique_ptr<VendorDiskRig> rig;
    std::unique_ptr<DevAPI_FPDiskQMTR> api;
};

// ---- the module's loader ----

TEST_F(DevAPIFPDiskQMTR, OnlyTheFirstLoaderFormIsTaken) {
    // Every mode except 1 is refused before anything reaches the disk, as the exchange count of
    // zero below confirms.
    for (int mode : {3, 4, 0}) {
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api->toLoader(h(), nullptr, uintptr_t{0}, uintptr_t{0}, mode)) << mode;
    }
    EXPECT_EQ(0u, rig->exchangeCount());
    // The mode is looked at before the object.
    DevAPI_FPDiskQMTR none(nullptr);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, none.toLoader(h(), nullptr, uintptr_t{0}, uintptr_t{0}, 3));
    // With no transport, mode 3 still gives ARGUMENTBAD and only mode 1 reaches the transport
    // check, so the mode is validated first.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.toLoader(h(), nullptr, uintptr_t{0}, uintptr_t{0}, 1));
}

TEST_F(DevAPIFPDiskQMTR, TheModuleLeavesForItsLoaderOnTheGuardBlock) {
    // The disk accepts the request to leave for the loader only when it carries exactly this
    // guard.
    build([](VendorDiskState &s) { s.expectedModuleGuard = guardSetting(); });
    ASSERT_EQ(COSAPI_OK, api->toLoader(h(), nullptr, uintptr_t{7}, uintptr_t{9}, 1));
    const VendorDiskState s = rig->disk.state();
    EXPECT_TRUE(s.moduleInLoader);
    EXPECT_EQ(guardSetting(), s.moduleGuard);
    // The whole switch is a single module command, 0x7A, sent under the channel key.
    EXPECT_EQ((std::vector<unsigned char>{0x7A}), s.quorinCommands);
    EXPECT_NE(rig->seen()[0].data, rig->plainData(0));  // under the channel key
    EXPECT_EQ(256u, clock.pausedMs);  // the module restarts

    // A module expecting another guard refuses, and nothing waits.
    Bytes other(cosapi::diskdev::kModuleLoaderGuardLength, 0x42);
    build([&](VendorDiskState &st) { st.expectedModuleGuard = other; });
    const uint64_t before = clock.pausedMs;
    // With a guard mismatch the disk refuses, the result is IN_DATA_INVALID, and no restart pause
    // follows.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, api->fpModuleToLoader(h(), nullptr));
    EXPECT_EQ(before, clock.pausedMs);
    // The guard is a setting.
    ASSERT_TRUE(cosapi::diskdev::setModuleLoaderGuard(other.data(), other.size()));
    EXPECT_EQ(COSAPI_OK, api->fpModuleToLoader(h(), nullptr));
    // A guard one byte shorter than kModuleLoaderGuardLength is refused, so only full-length
    // guards replace the setting.
    EXPECT_FALSE(cosapi::diskdev::setModuleLoaderGuard(other.data(), other.size() - 1));
}

// ---- serial number ----

TEST_F(DevAPIFPDiskQMTR, TheSerialSectorTravelsInClear) {
    const Bytes serial = disktest::text("QMTR-0000012");
    ASSERT_EQ(12u, serial.size());
    ASSERT_EQ(COSAPI_OK, api->writeSN(h(), nullptr, serial.data(), serial.size()));
    const auto seen = rig->seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(bytesOf(vd::DISK_CDB_WRITE_SERIAL), seen[0].cdb);
    // A 512-byte sector: a length byte (0x0C for these 12 bytes), the serial, zeros up to byte
    // 508, then the four trailer bytes added next.
    Bytes sector = disktest::concat({{0x0C}, serial});
    sector.resize(508, 0);
    sector.insert(sector.end(), {0xF6, 0x28, 0x55, 0xAA});
    EXPECT_EQ(sector, seen[0].data);
    EXPECT_EQ(serial, rig->disk.state().serial);

    // 31 bytes fit the disk's record; 32 would not (and the reader refuses them).
    const Bytes longest(31, 'x');
    EXPECT_EQ(COSAPI_OK, api->writeSN(h(), nullptr, longest.data(), longest.size()));
    const Bytes tooLong(32, 'x');
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->writeSN(h(), nullptr, tooLong.data(), tooLong.size()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->writeSN(h(), nullptr, nullptr, size_t{0}));
    // Only the first write and the 31-byte write reached the disk, so the refused lengths and the
    // null serial sent nothing.
    EXPECT_EQ(2u, rig->exchangeCount());
}

// ---- module firmware ----

TEST_F(DevAPIFPDiskQMTR, TwoPacketsReportZeroThirtyNineAndAHundred) {
    build([](VendorDiskState &s) { s.moduleInLoader = true; });
    // Bodies of 10 and 20 give packets of 18 and 28 bytes, 46 bytes in all.
    const Bytes first = packet(0x30, 10);
    const Bytes second = packet(0x31, 20);
    const Bytes image = disktest::concat({first, second});
    ASSERT_EQ(46u, image.size());
    Progress progress;
    ASSERT_EQ(COSAPI_OK, update(image, &progress));
    // Progress is sent bytes over total bytes, rounded down: 0 before the first packet, then
    // 18*100/46 = 39, then 100 once both are sent.
    EXPECT_EQ((std::vector<size_t>{0, 39, 100}), progress.seen);
    EXPECT_EQ((std::vector<Bytes>{first, second}), rig->disk.state().modulePackets);
    // Two exchanges (block and answer each), under the channel key.
    const auto seen = rig->seen();
    // Each packet costs one exchange, a block out and an answer back, giving four recorded
    // entries.
    ASSERT_EQ(4u, seen.size());
    EXPECT_NE(seen[0].data, rig->plainData(0));
    const Bytes plain = rig->plainData(0);
    EXPECT_EQ(hex("00 14"), Bytes(plain.begin(), plain.begin() + 2));  // length of the packet + 2
    EXPECT_EQ(first, Bytes(plain.begin() + 2, plain.begin() + 20));
    // Without a callback the update runs the same.
    EXPECT_EQ(COSAPI_OK, update(image, nullptr));
}

TEST_F(DevAPIFPDiskQMTR, ImagesThatAreNotWholePacketsAreRefusedBeforeTheFirst) {
    build([](VendorDiskState &s) { s.moduleInLoader = true; });
    const Bytes good = packet(0x30, 10);
    Bytes reachesPast = packet(0x31, 20);
    // Dropping the last byte leaves a 28-byte packet that claims 20 body bytes but holds 19.
    reachesPast.pop_back();
    struct Case {
        const char *name;
        Bytes image;
    } cases[] = {
        {"three bytes after the last packet", disktest::concat({good, hex("55 AA 00")})},
        {"a body reaching past the end", disktest::concat({good, reachesPast})},
        {"a header alone", hex("55 AA 00 30 00 00 00")},
    };
    // Malformed images fail during a parse that runs before any packet is sent, so no progress is
    // reported and nothing is exchanged.
    for (const Case &c : cases) {
        Progress progress;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, update(c.image, &progress)) << c.name;
        EXPECT_TRUE(progress.seen.empty()) << c.name;
    }
    EXPECT_EQ(0u, rig->exchangeCount());
    EXPECT_EQ(COSAPI_ARGUMENTBAD, update(good, nullptr, 0));
    // A null image with a non-zero length is a transport-level argument error, not ARGUMENTBAD.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, update(Bytes(), nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api->updateFPModuleCOS(h(), nullptr, nullptr, 10, nullptr, nullptr));
    EXPECT_EQ(0u, rig->exchangeCount());
}

TEST_F(DevAPIFPDiskQMTR, AFailingPacketEndsTheUpdateWithoutAHundred) {
    build([](VendorDiskState &s) {
        s.moduleInLoader = true;
        // The module answers packet 0x31 with status 0x0C, which the update reports as a storage
        // error.
        s.quorinStatus[0x31] = 0x0C;
    });
    const Bytes image = disktest::concat({packet(0x30, 4), packet(0x31, 4), packet(0x32, 4)});
    Progress progress;
    EXPECT_EQ(COSAPI_DEV_STORAGE_ERROR, update(image, &progress));
    // Three 12-byte packets make 36 bytes; after the first, 12*100/36 = 33. The second still
    // reaches the disk before its failing answer ends the update.
    EXPECT_EQ((std::vector<size_t>{0, 33}), progress.seen);
    EXPECT_EQ(2u, rig->disk.state().modulePackets.size());

    // A packet longer than one block holds stops the update at that packet.
    build([](VendorDiskState &s) { s.moduleInLoader = true; });
    // Packets of 12 and 505 bytes make 517 bytes; only the first is sent, so progress stops at
    // 12*100/517 = 2.
    const Bytes tooLong = disktest::concat({packet(0x30, 4), packet(0x31, 497)});
    progress.seen.clear();
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, update(tooLong, &progress));
    EXPECT_EQ(1u, rig->disk.state().modulePackets.size());
    EXPECT_EQ((std::vector<size_t>{0, 2}), progress.seen);
    // 496 body bytes (504 with the header) still fit.
    EXPECT_EQ(COSAPI_OK, update(packet(0x33, 496), nullptr));
}

// ---- through the facade ----

TEST_F(DevAPIFPDiskQMTR, TheFacadesModuleCalls) {
    // Device type 23 backs COS type 17 by name, so COSAPI_Connect picks up this rig's disk.
    VendorDiskRig disk(23, "qmtr-facade", disktest::diskState(Keyed::SafeDiskKey));
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = 17;
    std::strncpy(e.devName, "qmtr-facade", sizeof(e.devName) - 1);
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    // The V2 and V3 entry points are refused by the same mode check as toLoader, while the plain
    // form succeeds.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_FPModule_ToLoader_V2(context, nullptr, 0, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_FPModule_ToLoader_V3(context, nullptr, 0, 0));
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    const Bytes image = packet(0x40, 8);
    Progress progress;
    ASSERT_EQ(COSAPI_OK,
              COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), &Progress::record, &progress));
    // A single packet reports only 0 and 100.
    EXPECT_EQ((std::vector<size_t>{0, 100}), progress.seen);
    EXPECT_EQ((std::vector<Bytes>{image}), disk.disk.state().modulePackets);
    const Bytes serial = disktest::text("SN-42");
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_WriteSN(context, nullptr, serial.data(), serial.size()));
    EXPECT_EQ(serial, disk.disk.state().serial);
    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
}

}  // namespace
