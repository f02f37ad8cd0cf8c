/*
 * Tests the VESK disk's device-management API against an emulated vendor disk. Opening reads a
 * 32-byte random and sends a 512-byte authentication block encrypted with AES-256 ECB under that
 * random reversed. That block holds the platform and vendor identifiers from the settings. Opening
 * then switches the disk to its third-party channel, and closing switches the channel off again.
 * Other tests cover random lengths, a firmware ID parsed from the version text, the order of the
 * version and serial requests, the disk information record, formatting, and the calls the disk
 * does not offer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/api/devmgmt/DevAPI_VeskDisk.h"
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

// Builds first, first+1, and so on; each value is cast to unsigned char, so it wraps modulo 256.
Bytes counting(size_t n, unsigned char first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
    return b;
}

class DevAPIVeskDisk : public disktest::VendorDiskTest {
protected:
    void SetUp() override {
        VendorDiskTest::SetUp();
        rig = std::make_unique<VendorDiskRig>(bvemu::disk::kVeskDeviceType, "vesk",
                                              disktest::diskState(Keyed::VeskKey));
    }
    void *h() const { return rig->handle(); }
    // Runs f on the emulated disk's state, so a test can script the disk's answers before calling
    // the API.
    void change(const std::function<void(VendorDiskState &)> &f) { rig->disk.withState(f); }

    BaseAPIEx_Vesk transport;
    DevAPI_VeskDisk api{&transport};
    std::unique_ptr<VendorDiskRig> rig;
};

TEST_F(DevAPIVeskDisk, OpeningAuthenticatesUnderTheReversedRandomThenConnects) {
    // Fixing the random lets the test rebuild the authentication key below.
    change([](VendorDiskState &s) { s.nextRandom = counting(32, 0x00); });
    ASSERT_EQ(COSAPI_OK, api.initdevice(h(), nullptr, reinterpret_cast<const unsigned char *>("vesk"), 4));
    const auto state = rig->disk.state();
    EXPECT_TRUE(state.deviceAuthenticated);
    EXPECT_TRUE(state.connected);
    EXPECT_TRUE(api.connected());
    EXPECT_EQ(0u, clock.pausedMs);

    const auto seen = rig->seen();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_CHALLENGE_VESK), seen[0].cdb);
    EXPECT_EQ(bytesOf(vd::DISK_CDB_EXTERNAL_AUTH_VESK), seen[1].cdb);
    EXPECT_EQ(bytesOf(vd::DISK_CDB_THIRD_PARTY_SWITCH), seen[2].cdb);

    // The random 00..1F makes the key 1F..00.
    Bytes key = counting(32, 0x00);
    std::reverse(key.begin(), key.end());
    EXPECT_EQ(0x1F, key[0]);
    // After decryption, the block must hold the 18-byte platform ID at offset 0, 0x0B at offset
    // 32, the 10-byte vendor ID from offset 33, and zeros in every other byte.
    Bytes block = seen[1].data;
    ASSERT_TRUE(bvemu::disk::aes256Ecb(key.data(), block, false));
    Bytes expected(512, 0);
    const std::string platform = cosapi::diskdev::veskPlatformId();
    const std::string vendor = cosapi::diskdev::veskVendorId();
    std::copy(platform.begin(), platform.end(), expected.begin());
    expected[32] = 0x0B;
    std::copy(vendor.begin(), vendor.end(), expected.begin() + 33);
    EXPECT_EQ(expected, block);
    EXPECT_EQ(18u, platform.size());
    EXPECT_EQ(10u, vendor.size());

    // Closing through a second handle turns the channel off on the disk and in the API.
    EXPECT_EQ(COSAPI_OK, api.uninitdevice(rig->openAnother(), nullptr));
    EXPECT_FALSE(rig->disk.state().connected);
    EXPECT_FALSE(api.connected());
}

TEST_F(DevAPIVeskDisk, AnAuthenticationThatCannotBeWrittenIsReportedAsSuch) {
    // A refused authentication write ends opening after two exchanges with COSAPI_DEV_AUTH_FAIL,
    // before the channel switch is sent.
    change([](VendorDiskState &s) { s.refuseDeviceAuth = true; });
    EXPECT_EQ(COSAPI_DEV_AUTH_FAIL, api.initdevice(h(), nullptr, nullptr, 0));
    EXPECT_FALSE(rig->disk.state().connected);
    EXPECT_EQ(2u, rig->exchangeCount());
    // A random that cannot be read is reported as it comes.
    rig->disk.failNext(DEVIO_TIMEOUT);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.initdevice(h(), nullptr, nullptr, 0));
}

TEST_F(DevAPIVeskDisk, TextsTheDiskDoesNotExpectAreStillWritten) {
    // "ANOTHER-PLATFORM-1" has the required 18 characters, so the setting takes it. initdevice
    // still returns COSAPI_OK even though the disk records one refused authentication. The length
    // checks reject the 9-character "too short" as a platform ID and the 11-character "eleven
    // char" as a vendor ID.
    ASSERT_TRUE(cosapi::diskdev::setVeskPlatformId("ANOTHER-PLATFORM-1"));
    ASSERT_EQ(COSAPI_OK, api.initdevice(h(), nullptr, nullptr, 0));
    EXPECT_FALSE(rig->disk.state().deviceAuthenticated);
    EXPECT_EQ(1u, rig->disk.state().deviceAuthRefused);
    EXPECT_FALSE(cosapi::diskdev::setVeskPlatformId("too short"));
    EXPECT_FALSE(cosapi::diskdev::setVeskVendorId("eleven char"));
}

TEST_F(DevAPIVeskDisk, RandomLengths) {
    change([](VendorDiskState &s) { s.nextRandom = counting(32, 0x40); });
    Bytes random(32);
    size_t length = 16;
    // The disk yields 32 bytes. A 16-byte buffer is refused with length left at 16, and a null
    // buffer reports 32. Each of these calls still costs one exchange, hence the count of 2.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.genRandom(h(), nullptr, random.data(), &length));
    EXPECT_EQ(16u, length);
    length = 0;
    EXPECT_EQ(COSAPI_OK, api.genRandom(h(), nullptr, nullptr, &length));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(2u, rig->exchangeCount());
    // The random is scripted again so that the bytes of the real read are known.
    change([](VendorDiskState &s) { s.nextRandom = counting(32, 0x40); });
    length = 40;
    ASSERT_EQ(COSAPI_OK, api.genRandom(h(), nullptr, random.data(), &length));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(counting(32, 0x40), random);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.genRandom(h(), nullptr, random.data(), nullptr));
}

// The digits after "-v" give the four ID bytes one digit each: "v1.23" gives 01 00 02 03 and
// "v9.05" gives 09 00 00 05. Text after the digits is ignored. Text without "-v", or with a single
// minor digit, is rejected as COSAPI_RECEIVE_DATA_INVALID.
TEST_F(DevAPIVeskDisk, FirmwareIdComesFromTheVersionText) {
    struct Case {
        std::string version;
        uint32_t expected;
        const char *id;
    };
    for (const Case &c : {Case{"VESK-v1.23", COSAPI_OK, "01 00 02 03"}, Case{"x-v9.05 build", COSAPI_OK, "09 00 00 05"},
                          Case{"VESK 1.23", COSAPI_RECEIVE_DATA_INVALID, nullptr},
                          Case{"VESK-v1.2", COSAPI_RECEIVE_DATA_INVALID, nullptr}}) {
        change([&](VendorDiskState &s) { s.version = c.version; });
        _COSAPI_DevInfo info{};
        EXPECT_EQ(c.expected, api.getDeviceInfo(h(), nullptr, 0x10, &info)) << c.version;
        if (c.id) {
            EXPECT_EQ(hex(c.id), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4)) << c.version;
        }
    }
}

TEST_F(DevAPIVeskDisk, VersionBeforeSerialAndAFailingVersionLeavesTheSerialAlone) {
    change([](VendorDiskState &s) { s.cosSerial = {'V', '-', '7'}; });
    _COSAPI_DevInfo info{};
    // With bits 0x18, the disk sees 7F, the version command, before 7E.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(h(), nullptr, 0x18, &info));
    EXPECT_STREQ("V-7", reinterpret_cast<const char *>(info.pbSerialNumber));
    EXPECT_EQ((std::vector<unsigned char>{0x7F, 0x7E}), rig->disk.state().quorinCommands);

    change([](VendorDiskState &s) {
        s.quorinStatus[vd::QUORIN_CMD_GET_VERSION] = 14;
        s.quorinCommands.clear();
    });
    _COSAPI_DevInfo untouched;
    std::memset(&untouched, 0x6B, sizeof(untouched));
    // When the version command fails, the call returns COSAPI_COMMAND_INVALID, 7E is not sent, and
    // the 0x6B fill in the serial field stays.
    EXPECT_EQ(COSAPI_COMMAND_INVALID, api.getDeviceInfo(h(), nullptr, 0x18, &untouched));
    EXPECT_EQ(0x6B, untouched.pbSerialNumber[0]);
    EXPECT_EQ((std::vector<unsigned char>{0x7F}), rig->disk.state().quorinCommands);

    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(h(), nullptr, 0x8000, &info));
    // A 33-byte serial does not fit the 32-byte field, so the call returns
    // COSAPI_BUFFER_TOO_SMALL.
    change([](VendorDiskState &s) { s.cosSerial = Bytes(33, 'z'); });
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.getDeviceInfo(h(), nullptr, 0x8, &info));
}

TEST_F(DevAPIVeskDisk, DiskInformationRecord) {
    // The record is two little-endian 16-bit numbers (34 12 gives 0x1234, 78 56 gives 0x5678)
    // followed by texts of 8, 16 and 20 characters. Because the record was filled with 0x7E first,
    // the string checks prove each text got its own terminating NUL.
    Bytes raw = hex("34 12 78 56");
    const std::string texts = "FIRST-01SECOND-TEXT-0002THIRD-TEXT-000000003";
    raw.insert(raw.end(), texts.begin(), texts.end());
    change([&](VendorDiskState &s) { s.veskInfo = raw; });
    _Vesk_DiskInfo info;
    std::memset(&info, 0x7E, sizeof(info));
    ASSERT_EQ(COSAPI_OK, api.getDiskInfo(h(), nullptr, &info));
    EXPECT_EQ(0x1234, info.firstNumber);
    EXPECT_EQ(0x5678, info.secondNumber);
    EXPECT_STREQ("FIRST-01", info.firstText);
    EXPECT_STREQ("SECOND-TEXT-0002", info.secondText);
    EXPECT_STREQ("THIRD-TEXT-000000003", info.thirdText);
    // Read under the transport key.
    EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_IDENTITY_VESK), rig->seen()[0].cdb);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getDiskInfo(h(), nullptr, nullptr));
}

TEST_F(DevAPIVeskDisk, FormattingAndTheSlotsTheDiskDoesNotOffer) {
    // Formatting with argument 3 is counted once by the disk.
    ASSERT_EQ(COSAPI_OK, api.formatDevice(h(), nullptr, 3, nullptr, 0));
    EXPECT_EQ(1u, rig->disk.state().formats);
    size_t length = 32;
    unsigned char buffer[32];
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getChallenge(h(), nullptr, buffer, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.clearCOS(h(), nullptr));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.shuffle(h(), nullptr));
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x18u, mask);
    // Without a transport, opening, random and devAuth all fail with COSAPI_BASEAPI_INVALID, even
    // with null buffers.
    DevAPI_VeskDisk none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initdevice(h(), nullptr, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.genRandom(h(), nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.devAuth(h(), nullptr, nullptr, 0));
    // With a transport, devAuth with these 16 bytes is refused as a bad argument.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.devAuth(h(), nullptr, buffer, 16));
}

}  // namespace
