/*
 * Runs the device-management APIs of the mass-storage disks against emulated disks over the
 * CommMassEx and DiskBV206 wires. The QuorinEx and SKF suites are parameterised by wire. Each
 * builds a Twin from the wire, reached through -> and through its api member as a DevAPI, and a
 * rig in SetUp that holds the emulated device and its handle. Tests check each result and, through
 * exchanges(), codes() and lastBody(), what reached the device, so refused calls can be shown to
 * send nothing. Two fixed-wire tests cover the BV206 SKF disk's empty mask and the CommMassEx SKF
 * information record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_CommMassExQuorin.h"
#include "COSAPI/api/devmgmt/DevAPI_CommMassExSKF.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206Quorin.h"
#include "emulator/disk/DiskDeviceMath.h"
#include "tests/COSAPI/api/disk/MassDiskRig.h"

namespace {

using namespace massdisktest;
using QuorinDev = Twin<DevAPI_QuorinEx, DevAPI_CommMassExQuorin, DevAPI_DiskBV206Quorin>;
using SkfDev = Twin<DevAPI_MassSKF, DevAPI_CommMassExSKF, DevAPI_DiskBV206>;

// Both press-count flags, asked for together with the version flag in the SKF information test.
constexpr unsigned int kPresses = COSAPI_DEVINFO_ENROLLCOUNT | COSAPI_DEVINFO_ENROLLCOUNTEX;

// ---- the QuorinEx disks ----

class DevAPIQuorinEx : public MassDiskWireTest {
protected:
    void SetUp() override {
        MassDiskWireTest::SetUp();
        // The rig is built after the base setup, for the wire under test.
        rig = std::make_unique<QuorinRig>(GetParam());
    }
    // Handle passed to every call in the suite.
    void *h() const { return rig->handle(); }

    // Built from GetParam at construction, before SetUp creates the rig.
    QuorinDev dev{GetParam()};
    std::unique_ptr<QuorinRig> rig;
};

TEST_P(DevAPIQuorinEx, InformationComesFromTheMaskAndTheVersionQuery) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, dev->getSupportedDevInfo(&mask));
    // The mask is only checked as a whole; it is then passed back to ask for every field at once.
    EXPECT_EQ(0x129800u, mask);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev->getSupportedDevInfo(nullptr));

    _COSAPI_DevInfo info;
    // The 0xCC fill marks fields a call leaves untouched.
    std::memset(&info, 0xCC, sizeof(info));
    // Zero flags, unsupported flags and a null info are all answered without an exchange.
    EXPECT_EQ(COSAPI_OK, dev->getDeviceInfo(h(), nullptr, 0, &info));
    for (unsigned int flag : {COSAPI_DEVINFO_SERIALNUMBER, COSAPI_DEVINFO_FIRMWAREID, COSAPI_DEVINFO_VERSION |
                                                                                       COSAPI_DEVINFO_CHIPID}) {
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev->getDeviceInfo(h(), nullptr, flag, &info));
    }
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev->getDeviceInfo(h(), nullptr, 0, nullptr));
    EXPECT_EQ(0u, rig->exchanges());

    // Asking for the whole mask makes a single exchange with code 0x7F. That exchange yields the
    // version text, and the numeric fields come back as 22, 0, 8 and 8.
    ASSERT_EQ(COSAPI_OK, dev->getDeviceInfo(h(), nullptr, mask, &info));
    EXPECT_STREQ("QuorinEx-BV 2.4.1", info.szVersion);
    EXPECT_EQ(22u, info.ulCapacity);
    EXPECT_EQ(0u, info.ulFirstIndex);
    EXPECT_EQ(8u, info.ulEnrollCount);
    EXPECT_EQ(8u, info.ulEnrollCountEx);
    EXPECT_EQ((std::vector<uint8_t>{0x7F}), rig->codes());

    // Each press flag fills its own field.
    std::memset(&info, 0xCC, sizeof(info));
    // With only ENROLLCOUNT set, ulEnrollCountEx keeps its 0xCC fill.
    ASSERT_EQ(COSAPI_OK, dev->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_ENROLLCOUNT, &info));
    EXPECT_EQ(8u, info.ulEnrollCount);
    EXPECT_EQ(0xCCCCCCCCu, info.ulEnrollCountEx);
}

TEST_P(DevAPIQuorinEx, VersionTextsUpTo127Bytes) {
    struct Case {
        size_t length;
        uint8_t status;
        uint32_t expected;
    };
    // szVersion holds 128 bytes, so 127 characters plus a NUL fit and 128 do not. An empty text is
    // accepted, and a non-zero status fails the command.
    for (const Case &c : {Case{127, 0, COSAPI_OK}, Case{128, 0, COSAPI_RECEIVE_DATA_INVALID},
                          Case{0, 0, COSAPI_OK}, Case{4, 1, COSAPI_DEV_RUN_COMMAND_FAIL}}) {
        SCOPED_TRACE(c.length);
        // Scripts the reply to the version query (code 0x7F) with the case's status and text.
        rig->disk.answerWith(0x7F, c.status, Bytes(c.length, 'v'));
        _COSAPI_DevInfo info;
        std::memset(&info, 0xCC, sizeof(info));
        EXPECT_EQ(c.expected, dev->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_CAPACITY, &info));
        if (c.expected == COSAPI_OK) {
            EXPECT_EQ(std::string(c.length, 'v'), std::string(info.szVersion));
            // Capacity is filled alongside the version in the same call.
            EXPECT_EQ(22u, info.ulCapacity);
        } else if (c.expected == COSAPI_RECEIVE_DATA_INVALID) {
            // On an over-long text the whole 128-byte version field is zeroed rather than left at
            // 0xCC.
            EXPECT_EQ(std::string(128, '\0'), std::string(info.szVersion, 128));
        }
    }
}

TEST_P(DevAPIQuorinEx, InitialisationPutsTheDiskIntoPCMode) {
    ASSERT_EQ(COSAPI_OK, dev->initdevice(h(), nullptr, reinterpret_cast<const unsigned char *>("quorin"), 6));
    EXPECT_TRUE(rig->disk.pcMode());
    // initdevice sends code 0x04, which puts the disk into PC mode.
    EXPECT_EQ((std::vector<uint8_t>{0x04}), rig->codes());
    rig->disk.answerWith(0x04, 1);
    // A non-zero status on code 0x04 makes initdevice fail.
    EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL, dev->initdevice(h(), nullptr, nullptr, 0));
    auto bare = withoutTransport<DevAPI_QuorinEx, DevAPI_CommMassExQuorin, DevAPI_DiskBV206Quorin>(GetParam());
    // Without a transport, initdevice returns BASEAPI_INVALID.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->initdevice(h(), nullptr, nullptr, 0));
}

TEST_P(DevAPIQuorinEx, ChallengeIntoTheCallersBuffer) {
    const Bytes challenge = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    rig->disk.setFixedChallenge(challenge);
    unsigned char buffer[20];
    size_t length = 15;
    // The challenge is 16 bytes. Room for 15 gives BUFFER_TOO_SMALL and the length stays 15.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, dev->getChallenge(h(), nullptr, buffer, &length));
    EXPECT_EQ(15u, length);
    length = sizeof(buffer);
    ASSERT_EQ(COSAPI_OK, dev->getChallenge(h(), nullptr, buffer, &length));
    EXPECT_EQ(challenge, Bytes(buffer, buffer + length));
    const size_t before = rig->exchanges();
    // Null buffer or null length is refused before any exchange.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev->getChallenge(h(), nullptr, nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev->getChallenge(h(), nullptr, buffer, nullptr));
    EXPECT_EQ(before, rig->exchanges());
    // Status 2 on code 0x21, the command getChallenge sends, makes the call fail.
    rig->disk.answerWith(0x21, 2);
    EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL, dev->getChallenge(h(), nullptr, buffer, &length));
}

TEST_P(DevAPIQuorinEx, RawCommandsTravelAsBinaryStreams) {
    // A version query built by hand; the disk's reply block comes back as it is.
    Bytes block = hex("55 AA 00 7F 00 00 00 00");
    const unsigned crc = bvemu::disk::crc16Kermit(block.data(), block.size());
    bvemu::disk::pushBe16(block, crc);
    const Bytes expected = bvemu::disk::quorinReplyBlock(0xFF, 0, text("QuorinEx-BV 2.4.1"));

    size_t length = 0;
    // A null reply buffer with length 0 returns the size the reply block needs.
    ASSERT_EQ(COSAPI_OK, dev->sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, block.data(), block.size(),
                                            nullptr, &length));
    EXPECT_EQ(expected.size(), length);
    Bytes reply(expected.size());
    // One byte short gives BUFFER_TOO_SMALL, and the length stays at the short value.
    length = reply.size() - 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, dev->sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, block.data(),
                                                          block.size(), reply.data(), &length));
    EXPECT_EQ(expected.size() - 1, length);
    length = reply.size();
    // The variadic slot reads the same arguments.
    DevAPI &slot = *dev.api;
    ASSERT_EQ(COSAPI_OK, slot.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM,
                                            static_cast<const unsigned char *>(block.data()), block.size(),
                                            reply.data(), &length));
    EXPECT_EQ(expected, reply);

    const size_t before = rig->exchanges();
    // Every command set other than the binary stream is refused.
    for (_COSAPI_CMDSET_TYPE type : {COSAPI_CMDSET_TYPE_SMODULE, COSAPI_CMDSET_TYPE_UKEYBIN,
                                     COSAPI_CMDSET_TYPE_LOCKMODULEBIN}) {
        EXPECT_EQ(COSAPI_NOT_SUPPORTED,
                  dev->sendCommandEx(h(), nullptr, type, block.data(), block.size(), reply.data(), &length));
    }
    // A null command and a null length pointer are both BASEAPI_INVALID. None of the refused calls
    // makes an exchange.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, dev->sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, nullptr, 0,
                                                         reply.data(), &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, dev->sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, block.data(),
                                                         block.size(), reply.data(), nullptr));
    EXPECT_EQ(before, rig->exchanges());
}

// Each test runs once per wire, named by wireName.
INSTANTIATE_TEST_SUITE_P(Wires, DevAPIQuorinEx, ::testing::Values(Wire::CommMassEx, Wire::DiskBV206), wireName);

// ---- the SKF disks ----

class DevAPIMassSKF : public MassDiskWireTest {
protected:
    void SetUp() override {
        MassDiskWireTest::SetUp();
        // The SKF suites use a token rig for the wire under test.
        rig = std::make_unique<TokenRig>(GetParam());
    }
    void *h() const { return rig->handle(); }

    SkfDev dev{GetParam()};
    std::unique_ptr<TokenRig> rig;
};

TEST_P(DevAPIMassSKF, TheLoaderSwitchIsWrittenAndNotAnswered) {
    const size_t before = rig->exchanges();
    DevAPI &slot = *dev.api;
    // Versions 3, 4 and 2 are refused without any exchange.
    for (int version : {3, 4, 2}) {
        EXPECT_EQ(COSAPI_ARGUMENTBAD, slot.toLoader(h(), nullptr, uintptr_t{0}, uintptr_t{0}, version));
    }
    EXPECT_EQ(before, rig->exchanges());
    ASSERT_EQ(COSAPI_OK, slot.toLoader(h(), nullptr, uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_EQ(before + 1, rig->exchanges());
    // The loader switch is a single write with no read of a reply.
    EXPECT_EQ(DEVIO_MODE_WRITE, rig->fake().exchanges().back().mode);
    EXPECT_EQ(1u, rig->disk.loaderSwitches());
    Bytes guard(4);
    cosapi::massdisk::loaderGuard(guard.data());
    // The switch command is 80 FE 00 00 with the three-byte Lc 00 00 04, followed by the four
    // guard bytes from loaderGuard.
    Bytes apdu = hex("80 FE 00 00 00 00 04");
    apdu.insert(apdu.end(), guard.begin(), guard.end());
    EXPECT_EQ(apdu, rig->lastBody());
}

TEST_P(DevAPIMassSKF, ClearingSendsTheGuardAndMapsTheStatusWord) {
    ASSERT_EQ(COSAPI_OK, dev->clearCOS(h(), nullptr));
    EXPECT_EQ(1u, rig->disk.clears());
    Bytes guard(32);
    cosapi::massdisk::clearGuard(guard.data());
    const Bytes body = rig->lastBody();
    // The clear command is 80 ED 00 00 with Lc 00 00 20, followed by the 32-byte guard from
    // clearGuard.
    EXPECT_EQ(hex("80 ED 00 00 00 00 20"), Bytes(body.begin(), body.begin() + 7));
    EXPECT_EQ(guard, Bytes(body.begin() + 7, body.end()));
    const Bytes other(32, 0x01);
    // With a different guard the disk refuses the clear. Status 6A80 is mapped through
    // receiveData2COSRet, and the clear count stays at 1.
    ASSERT_TRUE(cosapi::massdisk::setClearGuard(other.data(), other.size()));
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A80), dev->clearCOS(h(), nullptr));
    EXPECT_EQ(1u, rig->disk.clears());
}

TEST_P(DevAPIMassSKF, RawCommandsComeBackAsTheFrameDeliversThem) {
    const Bytes apdu = hex("80 04 00 00 00 00 00");
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, dev->sendCommand(h(), nullptr, apdu.data(), apdu.size(), nullptr, &length));
    // A null reply with length 0 gets back the full size, including the status word.
    EXPECT_EQ(236u, length);  // the 234-byte record and 90 00
    Bytes reply(length);
    // 235 is one short of 236, so the length stays 235.
    length = 235;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, dev->sendCommand(h(), nullptr, apdu.data(), apdu.size(), reply.data(), &length));
    EXPECT_EQ(235u, length);
    length = 236;
    ASSERT_EQ(COSAPI_OK, dev->sendCommand(h(), nullptr, apdu.data(), apdu.size(), reply.data(), &length));
    EXPECT_EQ(hex("90 00"), Bytes(reply.end() - 2, reply.end()));

    const size_t before = rig->exchanges();
    // A null command is refused differently by wire: BASEAPI_INVALID on CommMassEx, ARGUMENTBAD on
    // DiskBV206.
    const uint32_t nullCommand = GetParam() == Wire::CommMassEx ? COSAPI_BASEAPI_INVALID : COSAPI_ARGUMENTBAD;
    EXPECT_EQ(nullCommand, dev->sendCommand(h(), nullptr, nullptr, 0, reply.data(), &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, dev->sendCommand(h(), nullptr, apdu.data(), apdu.size(), reply.data(), nullptr));
    EXPECT_EQ(before, rig->exchanges());
}

TEST_P(DevAPIMassSKF, OpeningSendsNothing) {
    EXPECT_EQ(COSAPI_OK, dev->initdevice(h(), nullptr, reinterpret_cast<const unsigned char *>("skf"), 3));
    // For SKF disks initdevice succeeds without any exchange.
    EXPECT_EQ(0u, rig->exchanges());
    auto bare = withoutTransport<DevAPI_MassSKF, DevAPI_CommMassExSKF, DevAPI_DiskBV206>(GetParam());
    // Without a transport, initdevice, clearCOS and toLoader all return BASEAPI_INVALID.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->initdevice(h(), nullptr, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->clearCOS(h(), nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->toLoader(h(), nullptr, 1));
}

INSTANTIATE_TEST_SUITE_P(Wires, DevAPIMassSKF, ::testing::Values(Wire::CommMassEx, Wire::DiskBV206), wireName);

TEST_F(MassDiskTest, TheBV206SKFDiskReportsNoInformation) {
    TokenRig rig(Wire::DiskBV206);
    BaseAPIEx_DiskBV206 transport;
    DevAPI_DiskBV206 dev(&transport);
    // Starts at 1 to show that the call writes 0.
    unsigned int mask = 1;
    ASSERT_EQ(COSAPI_OK, dev.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    _COSAPI_DevInfo info{};
    // Even zero flags are not supported, and no exchange happens.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.getDeviceInfo(rig.handle(), nullptr, 0, &info));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.getDeviceInfo(rig.handle(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info));
    EXPECT_EQ(0u, rig.exchanges());
}

class DevAPICommMassExSKF : public MassDiskTest {
protected:
    void *h() const { return rig.handle(); }

    // Fixed CommMassEx rig and transport; dev keeps the transport's address.
    TokenRig rig{Wire::CommMassEx};
    BaseAPIEx_CommMassEx transport;
    DevAPI_CommMassExSKF dev{&transport};
};

TEST_F(DevAPICommMassExSKF, TheDeviceInformationRecordIsReadEveryTime) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, dev.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x129818u, mask);
    _COSAPI_DevInfo info;
    std::memset(&info, 0xCC, sizeof(info));
    // PRODUCTID is outside the mask, so it is refused without an exchange.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_PRODUCTID, &info));
    EXPECT_EQ(0u, rig.exchanges());

    ASSERT_EQ(COSAPI_OK, dev.getDeviceInfo(h(), nullptr, 0, &info));
    // Even zero flags read the record with 80 04 00 00 00 00 00, yet capacity keeps its 0xCC fill.
    EXPECT_EQ(hex("80 04 00 00 00 00 00"), rig.lastBody());
    EXPECT_EQ(0xCCCCCCCCu, info.ulCapacity);

    // Asking only for ENROLLCOUNT fills both press counts, 10 and 8. The QuorinEx disks fill only
    // the field asked for.
    ASSERT_EQ(COSAPI_OK, dev.getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_ENROLLCOUNT, &info));
    EXPECT_EQ(10u, info.ulEnrollCount);
    EXPECT_EQ(8u, info.ulEnrollCountEx);

    const unsigned int fields = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FIRMWAREID | COSAPI_DEVINFO_CAPACITY |
                                COSAPI_DEVINFO_FIRSTINDEX;
    ASSERT_EQ(COSAPI_OK, dev.getDeviceInfo(h(), nullptr, fields, &info));
    // The serial is the record's text, zero-padded to the 32-byte field.
    Bytes serial = text("BVTOKEN0000000001");
    serial.resize(32, 0);
    EXPECT_EQ(serial, Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
    EXPECT_EQ(hex("02 03 00 00"), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    EXPECT_EQ(10u, info.ulCapacity);
    EXPECT_EQ(0u, info.ulFirstIndex);

    // The version text is the module's, which this transport cannot reach;
    // the other fields are filled first.
    std::memset(&info, 0xCC, sizeof(info));
    // The call fails with CMDSET_NOT_SUPPORT, but the press count is already written.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, dev.getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_VERSION | kPresses, &info));
    EXPECT_EQ(10u, info.ulEnrollCount);
}

TEST_F(DevAPICommMassExSKF, AShortInformationRecordFillsNothing) {
    // Truncating the record this far makes it too short. The call fails before writing any field,
    // so capacity and serial stay at 0xCC.
    rig.token.injectFault({bvemu::token::TokenFaultKind::Truncate, 0x04, 1, 0x6F00, 35});
    _COSAPI_DevInfo info;
    std::memset(&info, 0xCC, sizeof(info));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              dev.getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_CAPACITY, &info));
    EXPECT_EQ(0xCCCCCCCCu, info.ulCapacity);
    EXPECT_EQ(0xCC, info.pbSerialNumber[0]);
    // 200 bytes are enough.
    rig.token.injectFault({bvemu::token::TokenFaultKind::Truncate, 0x04, 1, 0x6F00, 34});
    EXPECT_EQ(COSAPI_OK, dev.getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_FIRMWAREID, &info));
    EXPECT_EQ(hex("02 03 00 00"), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    // A 6A81 status on the record read is mapped through receiveData2COSRet, even when zero flags
    // are asked for.
    rig.token.injectFault({bvemu::token::TokenFaultKind::Status, 0x04, 1, 0x6A81});
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A81), dev.getDeviceInfo(h(), nullptr, 0, &info));
}

}  // namespace
