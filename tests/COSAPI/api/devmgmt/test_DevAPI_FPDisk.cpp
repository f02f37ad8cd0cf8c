/*
 * Exercises the fingerprint-disk device APIs against an emulated vendor disk reached through a
 * BaseAPIEx_VeskBV transport, covering a base edition, three keyed types and a QMTR variant.
 * build() makes a fresh disk state, plain for the base edition and keyed with the safe-disk key
 * for the others, and lets a test adjust it. It then creates the rig and the matching API object,
 * so each call starts with an unconnected disk and a zero exchange count. Tests read back the
 * rig's record of CDBs, data and asked lengths, and the disk's own state. They check device
 * information, the channel key, connect and disconnect, challenge and host authentication,
 * activation and ISO-area reads and writes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"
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

enum class Edition { Base, Type1, Type2, Type3, QMTR };

// A fingerprint-disk device API on an emulated disk keyed as the edition sends.
class DevAPIFPDisk : public disktest::VendorDiskTest {
protected:
    // The change hook runs on the state before the rig exists, so a test can set the serial,
    // version, status codes or challenge the disk will answer with. The old API object is released
    // before the old rig, then a new rig replaces it.
    void build(Edition edition, std::function<void(VendorDiskState &)> change = nullptr) {
        VendorDiskState s = disktest::diskState(edition == Edition::Base ? Keyed::Plain : Keyed::SafeDiskKey);
        if (change) change(s);
        api.reset();
        rig.reset();
        rig = std::make_unique<VendorDiskRig>(bvemu::disk::kVeskBVDeviceType, "fpdisk", s);
        switch (edition) {
            // The second constructor argument is the channel-key flag: false for the base edition
            // and true for the three types, which disk().channelKey() reports back.
            case Edition::Base: api = std::make_unique<DevAPI_FPDiskBase>(&transport, false); break;
            case Edition::Type1: api = std::make_unique<DevAPI_FPDiskType1>(&transport, true); break;
            case Edition::Type2: api = std::make_unique<DevAPI_FPDiskType2>(&transport, true); break;
            case Edition::Type3: api = std::make_unique<DevAPI_FPDiskType3>(&transport, true); break;
            case Edition::QMTR: api = std::make_unique<DevAPI_FPDiskQMTR>(&transport); break;
        }
    }
    void *h() const { return rig->handle(); }
    // Every edition is used through DevAPI_HostAuthDisk for its connect state, channel key and
    // local auth-data generation.
    DevAPI_HostAuthDisk &disk() { return static_cast<DevAPI_HostAuthDisk &>(*api); }

    BaseAPIEx_VeskBV transport;
    std::unique_ptr<VendorDiskRig> rig;
    std::unique_ptr<DevAPI> api;
};

// ---- device information ----

TEST_F(DevAPIFPDisk, FlagsOutsideTheMaskAnswerNotSupportedWithoutAnExchange) {
    // Type1's mask is 0x98018, so 0x20 is outside it and the whole request is refused.
    build(Edition::Type1);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getDeviceInfo(h(), nullptr, 0x8 | 0x20, &info));
    // Type3 lacks only 0x80000 of Type1's mask: 0x98018 - 0x18018 = 0x80000.
    build(Edition::Type3);
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api->getSupportedDevInfo(&mask));
    EXPECT_EQ(0x18018u, mask);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getDeviceInfo(h(), nullptr, 0x80000, &info));
    EXPECT_EQ(0u, rig->exchangeCount());
    // Flags 0 and a null info pointer are answered from the arguments alone; neither reaches the
    // disk.
    EXPECT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, 0, &info));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->getDeviceInfo(h(), nullptr, 0x8, nullptr));
    EXPECT_EQ(0u, rig->exchangeCount());
}

TEST_F(DevAPIFPDisk, EveryFieldComesFromItsBlock) {
    // 0x98018 asks for every field in Type1's mask; the same expectations hold for the plain base
    // edition and for QMTR.
    for (Edition edition : {Edition::Base, Edition::Type2, Edition::QMTR}) {
        build(edition, [](VendorDiskState &s) {
            s.serial = {'D', 'S', 'N', '9'};
            s.firmwareId = {0x05, 0x06, 0x07, 0x08};
            s.identityText = "AB";
            s.version = "COS 7.1";
            s.cosSerial = {0x11, 0x22, 0x33};
        });
        _COSAPI_DevInfo info;
        // Filling with 0x7E shows which bytes the call writes: terminators and zero padding must
        // replace it.
        std::memset(&info, 0x7E, sizeof(info));
        ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, 0x98018, &info));
        EXPECT_STREQ("DSN9", reinterpret_cast<const char *>(info.pbSerialNumber));
        EXPECT_EQ(hex("05 06 07 08"), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
        // 41 00 42 00 at offsets 4-7 of the identification sector give 41 42.
        EXPECT_EQ(std::string("AB") + std::string(30, '\0'), std::string(info.szDiskExtText, 32));
        EXPECT_STREQ("COS 7.1", info.szVersion);
        Bytes cosSerial(64, 0);
        cosSerial[0] = 0x11;
        cosSerial[1] = 0x22;
        cosSerial[2] = 0x33;
        EXPECT_EQ(cosSerial, Bytes(info.pbDiskExtInfo, info.pbDiskExtInfo + 64));
        // Serial, one identification read for both of its flags, version and COS serial (two exchanges each).
        const auto seen = rig->seen();
        ASSERT_EQ(6u, seen.size());
        EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_SERIAL), seen[0].cdb);
        EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_IDENTITY), seen[1].cdb);
        // The version and COS serial steps each send their own quorin command, in that order.
        EXPECT_EQ((std::vector<unsigned char>{0x7F, 0x7E}), rig->disk.state().quorinCommands);
    }
}

TEST_F(DevAPIFPDisk, SerialNumberLengths) {
    struct Case {
        Bytes serial;
        uint32_t expected;
    };
    for (const Case &c : {Case{Bytes(), COSAPI_OK}, Case{Bytes(31, 'x'), COSAPI_OK},
                          Case{Bytes(32, 'x'), COSAPI_BUFFER_TOO_SMALL}}) {
        build(Edition::Type1, [&](VendorDiskState &s) { s.serial = c.serial; });
        _COSAPI_DevInfo info;
        std::memset(&info, 0x7E, sizeof(info));
        EXPECT_EQ(c.expected, api->getDeviceInfo(h(), nullptr, 0x8, &info)) << c.serial.size();
        if (c.expected == COSAPI_OK) {
            EXPECT_EQ(c.serial.size(), std::strlen(reinterpret_cast<const char *>(info.pbSerialNumber)));
        }
    }
}

TEST_F(DevAPIFPDisk, VersionTextsOfAtMost127Characters) {
    // 127 characters are taken; one more is refused as COSAPI_RECEIVE_DATA_INVALID rather than
    // truncated.
    for (size_t length : {127u, 128u}) {
        build(Edition::QMTR, [&](VendorDiskState &s) { s.version = std::string(length, 'v'); });
        _COSAPI_DevInfo info{};
        const uint32_t rc = api->getDeviceInfo(h(), nullptr, 0x8000, &info);
        if (length == 127) {
            EXPECT_EQ(COSAPI_OK, rc);
            EXPECT_EQ(127u, std::strlen(info.szVersion));
        } else {
            EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, rc);
        }
    }
}

TEST_F(DevAPIFPDisk, TheFirstFailureEndsTheStepsAndKeepsEarlierFields) {
    build(Edition::Type1, [](VendorDiskState &s) {
        s.serial = {'O', 'K'};
        // The version step gets status 13 back, which surfaces as COSAPI_DEV_PIN_VERIFY_FAIL.
        s.quorinStatus[vd::QUORIN_CMD_GET_VERSION] = 13;
    });
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, api->getDeviceInfo(h(), nullptr, 0x18008, &info));
    // The serial read before the failure stays in info. The COS serial step after it never runs,
    // so pbDiskExtInfo keeps the zero from the value-initialised info, and only the version
    // command reached the disk.
    EXPECT_STREQ("OK", reinterpret_cast<const char *>(info.pbSerialNumber));
    EXPECT_EQ(0, info.pbDiskExtInfo[0]);
    EXPECT_EQ((std::vector<unsigned char>{0x7F}), rig->disk.state().quorinCommands);
}

// ---- channel key ----

TEST_F(DevAPIFPDisk, KeyedEditionsSendUnderTheTransportKeyAndTheBaseInClear) {
    for (Edition edition : {Edition::Base, Edition::Type1, Edition::Type3, Edition::QMTR}) {
        build(edition);
        // A format and a switch to the loader run for each edition on a freshly built disk.
        ASSERT_EQ(COSAPI_OK, api->formatDevice(h(), nullptr, 0, nullptr, 0));
        EXPECT_EQ(1u, rig->disk.state().formats);
        ASSERT_EQ(COSAPI_OK, api->clearCOS(h(), nullptr));
        EXPECT_TRUE(rig->disk.state().inLoader);
        const auto seen = rig->seen();
        const Bytes loader = seen.back().data;
        const Bytes bootrom = disktest::sector({'B', 'O', 'O', 'T', 'R', 'O', 'M'});
        // The last exchange carries the loader sector. Only the base edition sends it as the plain
        // BOOTROM sector; the keyed editions send something else.
        EXPECT_EQ(edition != Edition::Base, loader != bootrom);
        EXPECT_EQ(bytesOf(vd::DISK_CDB_TO_LOADER), seen.back().cdb);
        EXPECT_EQ(edition != Edition::Base, disk().channelKey());
    }
    // A keyed object cannot talk to a disk in clear.
    build(Edition::Base);
    // The base edition's disk is plain, so a keyed object's connect fails and the disk stays
    // unconnected.
    DevAPI_FPDiskType1 keyed(&transport, true);
    EXPECT_NE(COSAPI_OK, keyed.connectThirdParty(h(), nullptr));
    EXPECT_FALSE(rig->disk.state().connected);
}

// ---- opening and closing ----

TEST_F(DevAPIFPDisk, OpeningConnectsTheChannelAndWaitsForTheDisk) {
    struct Case {
        Edition edition;
        uint64_t pauseMs;
    };
    // Base and Type2 pause 1100 ms after connecting and QMTR pauses 512 ms, as measured on the
    // fixture's clock.
    for (const Case &c : {Case{Edition::Base, 1100}, Case{Edition::Type2, 1100}, Case{Edition::QMTR, 512}}) {
        build(c.edition);
        const uint64_t before = clock.pausedMs;
        ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, reinterpret_cast<const unsigned char *>("fpdisk"), 6));
        EXPECT_EQ(c.pauseMs, clock.pausedMs - before);
        EXPECT_TRUE(rig->disk.state().connected);
        EXPECT_TRUE(disk().connected());
        ASSERT_EQ(1u, rig->exchangeCount());
        EXPECT_EQ(bytesOf(vd::DISK_CDB_THIRD_PARTY_SWITCH), rig->seen()[0].cdb);
        // The connect is a single exchange whose plain data is a sector starting AA 55, over one
        // open connection.
        EXPECT_EQ(disktest::sector({0xAA, 0x55}), rig->plainData(0));
        EXPECT_EQ(1u, rig->disk.openConnections());
    }
}

TEST_F(DevAPIFPDisk, AFailedConnectNeitherMarksNorWaits) {
    build(Edition::Type1);
    // The first exchange fails at the device layer and comes back as COSAPI_COMMUNICATE_FAIL; the
    // object stays unconnected and no pause is taken.
    rig->disk.failNext(DEVIO_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, api->initdevice(h(), nullptr, nullptr, 0));
    EXPECT_FALSE(disk().connected());
    EXPECT_EQ(0u, clock.pausedMs);
}

TEST_F(DevAPIFPDisk, ClosingDisconnectsOnlyAChannelThisObjectOpened) {
    build(Edition::Type1);
    // A second handle onto the same disk, which this API object has not connected.
    DeviceIoHandle *opened = rig->openAnother();
    ASSERT_EQ(2u, rig->disk.openConnections());
    // Never connected: nothing is sent, only the handle closes.
    EXPECT_EQ(COSAPI_OK, api->uninitdevice(opened, nullptr));
    EXPECT_EQ(0u, rig->exchangeCount());
    EXPECT_EQ(1u, rig->disk.openConnections());

    opened = rig->openAnother();
    // Once this object has connected the handle, uninitdevice sends the closing sector 55 AA
    // before closing it.
    ASSERT_EQ(COSAPI_OK, static_cast<DevAPI_FPDiskType1 &>(*api).connectThirdParty(opened, nullptr));
    EXPECT_EQ(COSAPI_OK, api->uninitdevice(opened, nullptr));
    ASSERT_EQ(2u, rig->exchangeCount());
    EXPECT_EQ(disktest::sector({0x55, 0xAA}), rig->plainData(1));
    EXPECT_FALSE(rig->disk.state().connected);
    EXPECT_FALSE(disk().connected());
    EXPECT_EQ(1u, rig->disk.openConnections());
}

TEST_F(DevAPIFPDisk, ShuffleFormatsTheFamilyDiskButNotTheQMTRDisk) {
    build(Edition::Type1);
    EXPECT_EQ(COSAPI_OK, api->shuffle(h(), nullptr));
    EXPECT_EQ(1u, rig->disk.state().formats);
    build(Edition::QMTR);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->shuffle(h(), nullptr));
    EXPECT_EQ(0u, rig->exchangeCount());
}

// ---- challenge and host authentication ----

TEST_F(DevAPIFPDisk, ChallengeComesFromOffset32) {
    // The disk will hand out A0, A1 and so on up to BF as its next challenge.
    build(Edition::Type1, [](VendorDiskState &s) {
        s.nextChallenge.resize(32);
        for (size_t i = 0; i < 32; ++i) s.nextChallenge[i] = static_cast<unsigned char>(0xA0 + i);
    });
    Bytes challenge(32);
    size_t length = challenge.size();
    ASSERT_EQ(COSAPI_OK, api->getChallenge(h(), nullptr, challenge.data(), &length));
    EXPECT_EQ(rig->disk.state().challenge, challenge);
    EXPECT_EQ(32u, length);
    // The challenge travels in clear even on a keyed disk.
    EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_CHALLENGE), rig->seen()[0].cdb);
    length = 481;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api->getChallenge(h(), nullptr, challenge.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->getChallenge(h(), nullptr, nullptr, &length));
}

TEST_F(DevAPIFPDisk, TheDiskAcceptsTheAuthenticationUnderEitherKey) {
    // Only the low bit picks the key: 0x101 authenticates with key 1 like slot 1. Each run reads
    // the challenge first and then sends the external-auth CDB for that key, two exchanges in all.
    for (uintptr_t slot : {0u, 1u, 0x101u}) {
        build(Edition::Type3);
        ASSERT_EQ(COSAPI_OK, api->externalAuth(h(), nullptr, slot)) << slot;
        EXPECT_EQ(static_cast<int>(slot & 1), rig->disk.state().hostAuthKey) << slot;
        const auto seen = rig->seen();
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ(bytesOf(vd::externalAuthCdb(static_cast<unsigned char>(slot & 1))), seen[1].cdb);
    }
}

TEST_F(DevAPIFPDisk, KeyNumberTwoReadsTheChallengeAndWritesNothing) {
    build(Edition::Type1);
    // Key 2 is refused only after the challenge read, so one exchange happens and no external-auth
    // CDB follows.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->externalAuth(h(), nullptr, static_cast<uintptr_t>(2)));
    ASSERT_EQ(1u, rig->exchangeCount());
    EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_CHALLENGE), rig->seen()[0].cdb);
}

TEST_F(DevAPIFPDisk, AKeyTheDiskDoesNotKnowIsRefusedAtTheDiskAndNotReadBack) {
    build(Edition::Type1);
    unsigned char other[32];
    std::memset(other, 0x42, sizeof(other));
    // Replaces host key 0 through the settings, so it no longer matches the disk's key.
    ASSERT_TRUE(cosapi::diskdev::setAuthKey(0, other, sizeof(other)));
    // externalAuth still returns COSAPI_OK. The refusal shows only in the disk's state, which
    // holds no accepted key (-1) and counts one refusal.
    EXPECT_EQ(COSAPI_OK, api->externalAuth(h(), nullptr, static_cast<uintptr_t>(0)));
    EXPECT_EQ(-1, rig->disk.state().hostAuthKey);
    EXPECT_EQ(1u, rig->disk.state().hostAuthRefused);
}

TEST_F(DevAPIFPDisk, AuthenticationDataDrawAFreshRandomEachTime) {
    build(Edition::Type1);
    const Bytes challenge(32, 0x5C);
    Bytes first(64), second(64);
    size_t length = 64;
    // Auth data are 64 bytes made locally from a 32-byte challenge; the first 32 bytes differ
    // between two calls with the same challenge and key.
    ASSERT_EQ(COSAPI_OK, disk().generateAuthData(1, challenge.data(), 32, first.data(), &length));
    EXPECT_EQ(64u, length);
    ASSERT_EQ(COSAPI_OK, disk().generateAuthData(1, challenge.data(), 32, second.data(), &length));
    EXPECT_NE(Bytes(first.begin(), first.begin() + 32), Bytes(second.begin(), second.begin() + 32));
    EXPECT_NE(first, second);

    // A 63-byte buffer, a 31-byte challenge, a null challenge or length, and key 2 are each
    // refused. None of these calls, nor the two good ones, touch the disk.
    length = 63;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, disk().generateAuthData(1, challenge.data(), 32, first.data(), &length));
    length = 64;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk().generateAuthData(1, challenge.data(), 31, first.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk().generateAuthData(1, nullptr, 32, first.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk().generateAuthData(1, challenge.data(), 32, first.data(), nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk().generateAuthData(2, challenge.data(), 32, first.data(), &length));
    EXPECT_EQ(0u, rig->exchangeCount());
}

// ---- activation and the ISO area ----

TEST_F(DevAPIFPDisk, ActivationDataFillOneSectorBelow512Bytes) {
    build(Edition::Type1);
    // 511 bytes go out as one sector with a zero byte appended. 512 bytes are refused, as is a
    // null pointer, so only the first call reaches the disk.
    const Bytes data(511, 0x3C);
    ASSERT_EQ(COSAPI_OK, api->activate(h(), nullptr, data.data(), data.size()));
    Bytes expected = data;
    expected.push_back(0);
    EXPECT_EQ(expected, rig->disk.state().activation);
    EXPECT_EQ(bytesOf(vd::DISK_CDB_ACTIVATE), rig->seen()[0].cdb);
    const Bytes tooLong(512, 0x3C);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->activate(h(), nullptr, tooLong.data(), tooLong.size()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->activate(h(), nullptr, static_cast<const unsigned char *>(nullptr), size_t{1}));
    EXPECT_EQ(1u, rig->exchangeCount());
}

TEST_F(DevAPIFPDisk, IsoWritesCarryTheSectorOffsetAndCount) {
    build(Edition::Type1);
    const unsigned char one = 0x9D;
    // Offset 0x1000 is sector 0x1000 / 512 = 8, sent as 08 00 00 00 in CDB bytes 3 to 6, with the
    // sector count 1 in bytes 7 to 10. The one byte is padded to a full sector.
    ASSERT_EQ(COSAPI_OK, api->writeISO(h(), nullptr, size_t{0x1000}, &one, size_t{1}));
    auto seen = rig->seen();
    EXPECT_EQ(hex("08 00 00 00"), Bytes(seen[0].cdb.begin() + 3, seen[0].cdb.begin() + 7));
    EXPECT_EQ(hex("01 00 00 00"), Bytes(seen[0].cdb.begin() + 7, seen[0].cdb.begin() + 11));
    EXPECT_EQ(disktest::sector({0x9D}), seen[0].data);  // in clear on a keyed disk

    const Bytes data(600, 0x61);
    // 600 bytes at offset 1024 round up to two sectors starting at sector 2, so 1024 bytes are
    // sent. Reading back with length 600 returns just the data written.
    ASSERT_EQ(COSAPI_OK, api->writeISO(h(), nullptr, size_t{1024}, data.data(), data.size()));
    seen = rig->seen();
    EXPECT_EQ(bytesOf(vd::writeIsoCdb(2, 2)), seen[1].cdb);
    EXPECT_EQ(1024u, seen[1].data.size());

    Bytes back(600);
    size_t length = back.size();
    ASSERT_EQ(COSAPI_OK, api->readISO(h(), nullptr, size_t{1024}, back.data(), &length));
    EXPECT_EQ(data, back);
    EXPECT_EQ(600u, length);
}

TEST_F(DevAPIFPDisk, IsoReadsAskForWholeSectors) {
    build(Edition::Type1, [](VendorDiskState &s) { s.isoSectors[0] = Bytes(512, 0x01); });
    // 513 bytes need two sectors, so 1024 bytes are asked for and only 513 are copied. Byte 512 is
    // the first byte of sector 1, which is zero here.
    Bytes buffer(513, 0xFF);
    size_t length = 513;
    ASSERT_EQ(COSAPI_OK, api->readISO(h(), nullptr, size_t{0}, buffer.data(), &length));
    EXPECT_EQ(1024u, rig->seen()[0].asked);
    EXPECT_EQ(bytesOf(vd::readIsoCdb(0, 2)), rig->seen()[0].cdb);
    EXPECT_EQ(513u, length);
    EXPECT_EQ(0x01, buffer[511]);
    EXPECT_EQ(0x00, buffer[512]);
    // A null buffer reads and copies nothing.
    EXPECT_EQ(COSAPI_OK, api->readISO(h(), nullptr, size_t{0}, static_cast<unsigned char *>(nullptr), &length));
    EXPECT_EQ(2u, rig->exchangeCount());
    // The largest read takes 200 sectors.
    Bytes big(200 * 512);
    length = big.size();
    EXPECT_EQ(COSAPI_OK, api->readISO(h(), nullptr, size_t{0}, big.data(), &length));
    EXPECT_EQ(102400u, rig->seen()[2].asked);
}

TEST_F(DevAPIFPDisk, IsoRequestsTheDiskCannotTakeAreRefusedBeforeSending) {
    build(Edition::Type1);
    Bytes buffer(1024);
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    // tooMany is 201 sectors; zero, two and some are lengths that readISO takes by pointer.
    size_t zero = 0, two = 2, tooMany = 201 * 512, some = 16;
    // Offset 0x20000000000 is sector 0x100000000, one past the 32-bit range. A write of 200
    // sectors is refused though a read of 200 is taken. With a 64-bit size_t, SIZE_MAX - 511 is
    // 2^64 - 512, already a whole number of sectors, while SIZE_MAX - 510 would round up to 2^64
    // and wrap. All three of these lengths are refused as too small.
    const std::vector<Case> cases = {
        {"write at offset 100", [&] { return api->writeISO(h(), nullptr, size_t{100}, buffer.data(), size_t{4}); },
         COSAPI_ARGUMENTBAD},
        {"write of nothing", [&] { return api->writeISO(h(), nullptr, size_t{0}, buffer.data(), size_t{0}); },
         COSAPI_ARGUMENTBAD},
        {"write without data",
         [&] { return api->writeISO(h(), nullptr, size_t{0}, static_cast<const unsigned char *>(nullptr), size_t{4}); },
         COSAPI_ARGUMENTBAD},
        {"write beyond 32-bit sectors",
         [&] { return api->writeISO(h(), nullptr, size_t{0x20000000000ull}, buffer.data(), size_t{4}); },
         COSAPI_ARGUMENTBAD},
        {"write of 200 sectors",
         [&] { return api->writeISO(h(), nullptr, size_t{0}, buffer.data(), size_t{200 * 512}); },
         COSAPI_BUFFER_TOO_SMALL},
        // Lengths whose whole sectors no size_t holds: refused before any copy.
        {"write of the largest whole-sector length",
         [&] { return api->writeISO(h(), nullptr, size_t{0}, buffer.data(), SIZE_MAX - 511); },
         COSAPI_BUFFER_TOO_SMALL},
        {"write one byte beyond it",
         [&] { return api->writeISO(h(), nullptr, size_t{0}, buffer.data(), SIZE_MAX - 510); },
         COSAPI_BUFFER_TOO_SMALL},
        {"write of SIZE_MAX bytes",
         [&] { return api->writeISO(h(), nullptr, size_t{0}, buffer.data(), SIZE_MAX); }, COSAPI_BUFFER_TOO_SMALL},
        {"read of nothing", [&] { return api->readISO(h(), nullptr, size_t{0}, buffer.data(), &zero); },
         COSAPI_ARGUMENTBAD},
        {"read without length",
         [&] { return api->readISO(h(), nullptr, size_t{0}, buffer.data(), static_cast<size_t *>(nullptr)); },
         COSAPI_ARGUMENTBAD},
        {"read at an unaligned offset", [&] { return api->readISO(h(), nullptr, size_t{513}, buffer.data(), &two); },
         COSAPI_ARGUMENTBAD},
        {"read beyond 32-bit sectors",
         [&] { return api->readISO(h(), nullptr, size_t{0x20000000000ull}, buffer.data(), &some); },
         COSAPI_ARGUMENTBAD},
        {"read of 201 sectors", [&] { return api->readISO(h(), nullptr, size_t{0}, buffer.data(), &tooMany); },
         COSAPI_ARGUMENTBAD},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, c.call()) << c.name;
    // Every refusal happens before anything is sent.
    EXPECT_EQ(0u, rig->exchangeCount());
}

TEST_F(DevAPIFPDisk, MissingTransportComesBeforeEveryArgument) {
    DevAPI_FPDiskType1 type1(nullptr, true);
    DevAPI_FPDiskQMTR qmtr(nullptr);
    size_t length = 0;
    for (DevAPI *api : {static_cast<DevAPI *>(&type1), static_cast<DevAPI *>(&qmtr)}) {
        // A null transport is reported first, even with flags 0xFFFFFFFF, null handles and a null
        // info pointer.
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, api->getDeviceInfo(nullptr, nullptr, 0xFFFFFFFF, nullptr));
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, api->getChallenge(nullptr, nullptr, nullptr, &length));
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, api->readISO(nullptr, nullptr, size_t{1}, nullptr, &length));
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, api->initdevice(nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, api->formatDevice(nullptr, nullptr, 0, nullptr, 0));
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, api->clearCOS(nullptr, nullptr));
    }
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, type1.handshake());
    unsigned int mask = 0;
    // getSupportedDevInfo needs no transport and still reports Type1's mask.
    EXPECT_EQ(COSAPI_OK, type1.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x98018u, mask);
}

}  // namespace
