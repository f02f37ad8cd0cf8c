/*
 * Checks the vendor command helpers. CDB builders and constants are compared byte for byte with
 * golden hex, and the sector builders are checked as they pad, cut and append the trailer.
 * Sector-count arithmetic and the lock-state decoder are covered too. VendorDiskLink is then
 * tested over real transports on emulated disks: enciphered raw writes, stated read lengths,
 * Quorin status mapping with busy retries and null-transport handling. The RUV handshake block is
 * checked on a simple disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/api/disk/DiskVendorCommands.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"
#include "emulator/disk/FakeSimpleDisk.h"
#include "tests/COSAPI/api/disk/VendorDiskRig.h"

namespace {

namespace vd = cosapi::disk;
using disktest::Bytes;
using disktest::bytesOf;
using disktest::hex;
using disktest::Keyed;
using disktest::VendorDiskRig;

// ---- every block, byte for byte ----

struct Golden {
    const char *name;
    // The block as built by a constant or builder function.
    vd::Cdb cdb;
    // The expected 16 bytes, as hex.
    const char *wire;
};

// Builder arguments use distinct bytes so the wire shows where each one lands and in what order.
// For example, writeIsoCdb(0x04030201, 0x08070605) fills bytes 3 to 10 with 01 to 08.
TEST(DiskVendorBlocks, EveryBlockByteForByte) {
    const std::vector<Golden> table = {
        {"third-party switch", vd::DISK_CDB_THIRD_PARTY_SWITCH, "3B 03 05 00 00 00 00 00 00 00 00 00 00 01 4F 00"},
        {"to loader", vd::DISK_CDB_TO_LOADER, "3B 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"read serial", vd::DISK_CDB_READ_SERIAL, "3C 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"read identity", vd::DISK_CDB_READ_IDENTITY, "3C 05 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"read identity (Vesk)", vd::DISK_CDB_READ_IDENTITY_VESK, "3C 05 01 00 00 00 00 00 01 00 00 00 00 00 4F 00"},
        {"read challenge", vd::DISK_CDB_READ_CHALLENGE, "3C 06 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"read challenge (Vesk)", vd::DISK_CDB_READ_CHALLENGE_VESK, "3C 06 01 00 00 00 00 00 01 00 00 00 00 00 4F 00"},
        {"external auth key 1", vd::externalAuthCdb(1), "3B 07 01 01 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"external auth (Vesk)", vd::DISK_CDB_EXTERNAL_AUTH_VESK, "3B 07 01 00 00 00 00 00 01 00 00 00 00 00 4F 00"},
        {"activate", vd::DISK_CDB_ACTIVATE, "3B 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"write ISO", vd::writeIsoCdb(0x04030201, 0x08070605), "3B 05 00 01 02 03 04 05 06 07 08 00 00 00 00 00"},
        {"read ISO", vd::readIsoCdb(8, 2), "3C 02 00 08 00 00 00 02 00 00 00 00 00 00 00 00"},
        {"write serial", vd::DISK_CDB_WRITE_SERIAL, "3B 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"read blocks", vd::readBlocksCdb(0x80010, 2), "3C 02 05 10 00 08 00 02 00 00 00 00 00 00 00 00"},
        {"write blocks", vd::writeBlocksCdb(0xA1B2C3D4, 1), "3B 05 05 D4 C3 B2 A1 01 00 00 00 00 00 00 00 00"},
        {"read LUNs", vd::DISK_CDB_READ_LUNS, "3C 04 02 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"read LUNs (Vesk)", vd::DISK_CDB_READ_LUNS_VESK, "3C 04 02 00 00 00 00 00 01 00 00 00 00 00 4F 00"},
        {"write LUNs", vd::DISK_CDB_WRITE_LUNS, "3B 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"read lock state 3", vd::readLockStateCdb(3), "3C 04 05 00 00 00 03 00 01 00 00 00 00 00 4F 00"},
        {"write lock", vd::DISK_CDB_WRITE_LOCK, "3B 09 03 00 00 00 00 00 01 00 00 00 00 00 4F 00"},
    };
    for (const Golden &g : table) EXPECT_EQ(hex(g.wire), bytesOf(g.cdb)) << g.name;
    // The transports' own Quorin blocks carry the third-party marker as well.
    EXPECT_EQ(hex("3B 02 05 00 00 00 00 00 00 00 00 00 00 01 4F 00"),
              Bytes(BaseAPIEx_Vesk::m_thirdPartyWrite, BaseAPIEx_Vesk::m_thirdPartyWrite + 16));
    EXPECT_EQ(hex("3C 01 05 00 00 00 00 00 00 00 00 00 00 01 4F 00"),
              Bytes(BaseAPIEx_SafeDisk::m_thirdPartyRead, BaseAPIEx_SafeDisk::m_thirdPartyRead + 16));
}

// ---- data phases ----

TEST(DiskVendorSectors, OneSectorPayloadsArePaddedOrCut) {
    // 511 bytes are padded with one zero to fill the 512-byte sector.
    const Bytes payload(511, 0x5A);
    Bytes s = vd::oneSector(payload.data(), payload.size());
    ASSERT_EQ(512u, s.size());
    EXPECT_EQ(0x5A, s[510]);
    EXPECT_EQ(0x00, s[511]);
    const Bytes tooLong(600, 0x11);
    // A payload longer than a sector keeps only its first 512 bytes.
    s = vd::oneSector(tooLong.data(), tooLong.size());
    EXPECT_EQ(Bytes(512, 0x11), s);
}

TEST(DiskVendorSectors, TrailerSectorsEndWithTheFrameTrailer) {
    const unsigned char serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The sector holds a length byte (8), the serial, zero padding and then the trailer.
    const Bytes s = vd::serialSector(serial, sizeof(serial));
    EXPECT_EQ(disktest::trailerSector({0x08, 1, 2, 3, 4, 5, 6, 7, 8}), s);
    // Read as a 32-bit value at kTrailerOffset, the trailer is 0xAA5528F6.
    EXPECT_EQ(0xAA5528F6u, vd::le32(s.data() + vd::kTrailerOffset));

    // A serial number of 508 bytes or more is cut: the length byte and 507 bytes.
    const Bytes longSerial(600, 0x33);
    const Bytes cut = vd::serialSector(longSerial.data(), longSerial.size());
    // The length byte keeps only the low byte of the real length: 600 gives 0x58.
    EXPECT_EQ(static_cast<unsigned char>(600 & 0xFF), cut[0]);
    EXPECT_EQ(0x33, cut[507]);
    // Byte 507 is the last serial byte kept, and byte 508 starts the trailer.
    EXPECT_EQ(0xF6, cut[508]);

    // The second argument chooses whether the lock sector ends with the trailer.
    EXPECT_EQ(disktest::trailerSector({0xFE, 0x02}), vd::lockSector(0x02, true));
    EXPECT_EQ(disktest::sector({0xFE, 0x01}), vd::lockSector(0x01, false));
}

TEST(DiskVendorSectors, MultiSectorPayloadsAreRaisedToWholeSectors) {
    // The count rounds up: 0 bytes need no sector and 513 bytes need two.
    EXPECT_EQ(0u, vd::sectorsFor(0));
    EXPECT_EQ(1u, vd::sectorsFor(1));
    EXPECT_EQ(1u, vd::sectorsFor(512));
    EXPECT_EQ(2u, vd::sectorsFor(513));
    const Bytes data(600, 0x77);
    // 600 bytes become two sectors with 424 trailing zeros.
    const Bytes s = vd::wholeSectors(data.data(), data.size());
    ASSERT_EQ(1024u, s.size());
    EXPECT_EQ(0x77, s[599]);
    EXPECT_EQ(0x00, s[600]);
    // One transfer holds the length byte, the block and 102383 data bytes: 199 whole sectors.
    EXPECT_TRUE(vd::sectorsFitOneWrite(199));
    EXPECT_FALSE(vd::sectorsFitOneWrite(200));
    // The count of a length near SIZE_MAX, whose bytes would wrap to 0.
    EXPECT_FALSE(vd::sectorsFitOneWrite(vd::sectorsFor(SIZE_MAX)));
}

TEST(DiskVendorSectors, LockStateIsReadFromTheFirstTwoBytes) {
    // Only the first two bytes count; a third is ignored.
    EXPECT_EQ(vd::DiskLockState::Locked, vd::lockStateOf(hex("AA 55 00")));
    EXPECT_EQ(vd::DiskLockState::Unlocked, vd::lockStateOf(hex("55 AA")));
    EXPECT_EQ(vd::DiskLockState::Other, vd::lockStateOf(hex("55 55")));
    // A single byte cannot match either pattern, so it decodes as Other.
    EXPECT_EQ(vd::DiskLockState::Other, vd::lockStateOf(hex("AA")));
}

// ---- the exchanges over the transports ----

class DiskVendorLink : public disktest::VendorDiskTest {};

TEST_F(DiskVendorLink, RawWriteEnciphersTheDataPhaseButNeverTheBlock) {
    VendorDiskRig rig(bvemu::disk::kVeskBVDeviceType, "disk", disktest::diskState(Keyed::SafeDiskKey));
    BaseAPIEx_VeskBV transport;
    vd::VendorDiskLink link(&transport);
    // A link built on a transport is present and hands back that same transport.
    ASSERT_TRUE(link.present());
    EXPECT_EQ(&transport, link.transport());
    const unsigned char connect[2] = {0xAA, 0x55};
    // The data phase is enciphered with the link's transport key; the CDB is sent as built.
    ASSERT_EQ(COSAPI_OK, link.rawWrite(rig.handle(), nullptr, vd::DISK_CDB_THIRD_PARTY_SWITCH,
                                       vd::oneSector(connect, 2), link.transportKey()));
    const auto seen = rig.seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(bytesOf(vd::DISK_CDB_THIRD_PARTY_SWITCH), seen[0].cdb);
    // On the wire the data differs from the plain sector, but plainData deciphers it back.
    EXPECT_NE(disktest::sector({0xAA, 0x55}), seen[0].data);
    EXPECT_EQ(disktest::sector({0xAA, 0x55}), rig.plainData(0));
    // The emulator records the connection once it receives the switch with this payload.
    EXPECT_TRUE(rig.disk.state().connected);
}

TEST_F(DiskVendorLink, ReadsAskForTheLengthTheyState) {
    VendorDiskRig vesk(bvemu::disk::kVeskBVDeviceType, "vesk", disktest::diskState(Keyed::Plain));
    VendorDiskRig safe(bvemu::disk::kSafeDiskDeviceType, "safe", disktest::diskState(Keyed::Plain));
    BaseAPIEx_VeskBV veskTransport;
    BaseAPIEx_SafeDisk safeTransport;
    vd::VendorDiskLink veskLink(&veskTransport);
    vd::VendorDiskLink safeLink(&safeTransport);
    // One and two sectors are read on each transport type, with no key since both disks are Plain.
    for (size_t length : {512u, 1024u}) {
        Bytes answer;
        ASSERT_EQ(COSAPI_OK, veskLink.rawRead(vesk.handle(), nullptr, vd::readIsoCdb(0, length / 512), length,
                                              nullptr, answer));
        EXPECT_EQ(length, answer.size());
        ASSERT_EQ(COSAPI_OK, safeLink.rawRead(safe.handle(), nullptr, vd::readIsoCdb(0, length / 512), length,
                                              nullptr, answer));
        EXPECT_EQ(length, answer.size());
    }
    EXPECT_EQ(512u, vesk.seen()[0].asked);
    EXPECT_EQ(1024u, vesk.seen()[1].asked);
    EXPECT_EQ(512u, safe.seen()[0].asked);
    EXPECT_EQ(1024u, safe.seen()[1].asked);
}

TEST_F(DiskVendorLink, QuorinAnswersAreMappedAndTheirDataUsedOnlyOnSuccess) {
    VendorDiskRig rig(bvemu::disk::kVeskBVDeviceType, "disk", disktest::diskState(Keyed::SafeDiskKey));
    // The disk answers busy to the next two reads.
    rig.disk.withState([](disktest::VendorDiskState &s) { s.busyReads = 2; });
    BaseAPIEx_VeskBV transport;
    vd::VendorDiskLink link(&transport);
    Bytes answer;
    ASSERT_EQ(COSAPI_OK, link.quorin(rig.handle(), nullptr, link.transportKey(), vd::QUORIN_CMD_GET_SERIAL, nullptr,
                                     0, &answer));
    EXPECT_EQ(rig.disk.state().cosSerial, answer);
    // Two busy answers were read again (write, three reads).
    EXPECT_EQ(4u, rig.exchangeCount());

    rig.disk.withState([](disktest::VendorDiskState &s) {
        s.busyReads = 0;
        s.quorinStatus[vd::QUORIN_CMD_GET_SERIAL] = 13;
    });
    answer = hex("01");
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, link.quorin(rig.handle(), nullptr, link.transportKey(),
                                                      vd::QUORIN_CMD_GET_SERIAL, nullptr, 0, &answer));
    // The answer keeps its earlier value, because data is copied out only on success.
    EXPECT_EQ(hex("01"), answer);
}

TEST_F(DiskVendorLink, NoTransportAnswersBaseAPIInvalid) {
    // The cast picks the link's constructor for BaseAPIEx_SafeDisk with a null pointer.
    vd::VendorDiskLink link(static_cast<BaseAPIEx_SafeDisk *>(nullptr));
    EXPECT_FALSE(link.present());
    EXPECT_EQ(nullptr, link.transportKey());
    // With no transport, the raw calls return BASEAPI_INVALID before looking at their arguments.
    Bytes answer;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, link.rawRead(nullptr, nullptr, vd::DISK_CDB_READ_SERIAL, 512, nullptr, answer));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, link.rawWrite(nullptr, nullptr, vd::DISK_CDB_ACTIVATE, Bytes(512), nullptr));
}

TEST_F(DiskVendorLink, RuvHandshakeBlockOnTheWire) {
    bvemu::disk::FakeSimpleDisk disk;
    bvemu::disk::FakeDiskConnection connection(bvemu::disk::kSimpleDiskDeviceType, "loader", disk);
    BaseAPIEx_SimpleDisk transport;
    CmdSet_RUV handshake;
    // The command set is built from the handshake command and its parameters, with no data.
    ASSERT_EQ(COSAPI_OK, handshake.compose(vd::RUV_CMD_HANDSHAKE, vd::RUV_HANDSHAKE_PARAMS,
                                           sizeof(vd::RUV_HANDSHAKE_PARAMS), nullptr, 0));
    // The parameter gives the answer the handshake expects back from the disk.
    ProtocalParam_SimpleDisk param{vd::RUV_HANDSHAKE_ANSWER};
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(connection.handle(), nullptr, nullptr, nullptr, &param, &handshake));
    ASSERT_EQ(1u, disk.exchanges().size());
    // Exactly one 17-byte block went out, checked byte for byte.
    EXPECT_EQ(hex("10 FC C0 04 00 52 55 56 00 00 00 00 00 00 00 00 00"), disk.exchanges()[0].out);
}

}  // namespace
