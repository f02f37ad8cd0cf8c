/*
 * Tests the safe disk's device-management API against an emulated vendor disk held in a
 * VendorDiskRig. Each test checks the command blocks a call sends, the sizes it asks for and the
 * state it leaves on the disk. Opening reads a 512-byte challenge and authenticates with key 1
 * without opening a channel. Device information is the serial number only. Activation and loader
 * entry travel under the transport key. Raw APDUs pass through framed and come back exactly as the
 * disk answered them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/api/devmgmt/DevAPI_SafeDisk.h"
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

// Each test gets a new rig whose disk state is keyed with the safe-disk key, so the exchange count
// and seen() start from zero.
class DevAPISafeDisk : public disktest::VendorDiskTest {
protected:
    void SetUp() override {
        VendorDiskTest::SetUp();
        rig = std::make_unique<VendorDiskRig>(bvemu::disk::kSafeDiskDeviceType, "safedisk",
                                              disktest::diskState(Keyed::SafeDiskKey));
    }
    void *h() const { return rig->handle(); }

    BaseAPIEx_SafeDisk transport;
    DevAPI_SafeDisk api{&transport};
    std::unique_ptr<VendorDiskRig> rig;
};

TEST_F(DevAPISafeDisk, OpeningAuthenticatesWithKeyOneAndOpensNoChannel) {
    // The length 8 is "safedisk" without its terminating NUL.
    ASSERT_EQ(COSAPI_OK, api.initdevice(h(), nullptr, reinterpret_cast<const unsigned char *>("safedisk"), 8));
    const auto state = rig->disk.state();
    EXPECT_EQ(1, state.hostAuthKey);
    EXPECT_FALSE(state.connected);
    const auto seen = rig->seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(bytesOf(vd::DISK_CDB_READ_CHALLENGE), seen[0].cdb);
    EXPECT_EQ(512u, seen[0].asked);
    EXPECT_EQ(bytesOf(vd::externalAuthCdb(1)), seen[1].cdb);
    // Opening does not wait on the fixture's clock.
    EXPECT_EQ(0u, clock.pausedMs);

    // Closing only closes the device.
    EXPECT_EQ(COSAPI_OK, api.uninitdevice(rig->openAnother(), nullptr));
    EXPECT_EQ(2u, rig->exchangeCount());
}

TEST_F(DevAPISafeDisk, OpeningFailsWhenTheChallengeCannotBeRead) {
    // The challenge read is the first exchange; its timeout maps to COSAPI_DEV_TIMEOUT and stops
    // opening before the authentication is sent.
    rig->disk.failNext(DEVIO_TIMEOUT);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.initdevice(h(), nullptr, nullptr, 0));
    EXPECT_EQ(1u, rig->exchangeCount());
}

TEST_F(DevAPISafeDisk, DeviceInformationIsTheSerialNumberAlone) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x8u, mask);
    _COSAPI_DevInfo info{};
    // An unsupported bit is rejected before any exchange reaches the disk.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(h(), nullptr, 0x10, &info));
    EXPECT_EQ(0u, rig->exchangeCount());
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(h(), nullptr, 0x8, &info));
    EXPECT_STREQ("SN-0001", reinterpret_cast<const char *>(info.pbSerialNumber));
    // The serial number is fetched with a 512-byte read.
    EXPECT_EQ(512u, rig->seen()[0].asked);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.formatDevice(h(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.shuffle(h(), nullptr));
}

TEST_F(DevAPISafeDisk, SerialNumberSectorIsWrittenInClear) {
    const unsigned char serial[8] = {'S', 'D', '-', '0', '0', '4', '2', '7'};
    ASSERT_EQ(COSAPI_OK, api.writeSN(h(), nullptr, serial, sizeof(serial)));
    const auto seen = rig->seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(bytesOf(vd::DISK_CDB_WRITE_SERIAL), seen[0].cdb);
    // The sent sector begins with 0x08, the serial's length, followed by its eight characters.
    EXPECT_EQ(disktest::trailerSector({0x08, 'S', 'D', '-', '0', '0', '4', '2', '7'}), seen[0].data);
    EXPECT_EQ(Bytes(serial, serial + 8), rig->disk.state().serial);
    // The variadic slot reads the same arguments.
    DevAPI &slot = api;
    // Writing 3 bytes replaces the stored serial with those 3 bytes, so the earlier 8-byte value
    // is not kept as padding.
    EXPECT_EQ(COSAPI_OK, slot.writeSN(h(), nullptr, serial, size_t{3}));
    EXPECT_EQ(Bytes(serial, serial + 3), rig->disk.state().serial);
    // A null serial with a nonzero length is refused as a bad argument.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.writeSN(h(), nullptr, nullptr, 4));
}

TEST_F(DevAPISafeDisk, KeyedOperationsUseTheTransportKey) {
    const unsigned char data[4] = {1, 2, 3, 4};
    // The disk stores the activation data as 1, 2, 3, 4, while the sector that went out differs
    // from it, so the data crossed the link in transformed form.
    ASSERT_EQ(COSAPI_OK, api.activate(h(), nullptr, data, sizeof(data)));
    EXPECT_EQ(disktest::sector({1, 2, 3, 4}), rig->disk.state().activation);
    EXPECT_NE(disktest::sector({1, 2, 3, 4}), rig->seen()[0].data);
    // clearCOS puts the disk into its loader, after which the API reports a channel key.
    ASSERT_EQ(COSAPI_OK, api.clearCOS(h(), nullptr));
    EXPECT_TRUE(rig->disk.state().inLoader);
    EXPECT_TRUE(api.channelKey());
}

TEST_F(DevAPISafeDisk, IsoReadsStateTheirLength) {
    Bytes buffer(700);
    size_t length = buffer.size();
    // Asking for 512 bytes of the ISO area makes the disk transfer 1024 bytes with readIsoCdb(1,
    // 2).
    ASSERT_EQ(COSAPI_OK, api.readISO(h(), nullptr, size_t{512}, buffer.data(), &length));
    EXPECT_EQ(1024u, rig->seen()[0].asked);
    EXPECT_EQ(bytesOf(vd::readIsoCdb(1, 2)), rig->seen()[0].cdb);
}

TEST_F(DevAPISafeDisk, RawApduTravelsFramedAndComesBackUnmapped) {
    // The disk answers four data bytes plus 90 00, and the caller gets all six bytes: the status
    // stays in the reply rather than being turned into a return code.
    rig->disk.withState([](VendorDiskState &s) { s.apduAnswer = hex("01 02 03 04 90 00"); });
    const Bytes apdu = hex("00 A4 04 00 02 3F 00");
    Bytes reply(16);
    size_t length = reply.size();
    DevAPI &slot = api;
    ASSERT_EQ(COSAPI_OK, slot.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu.data(), apdu.size(),
                                            reply.data(), &length));
    EXPECT_EQ(6u, length);
    EXPECT_EQ(hex("01 02 03 04 90 00"), Bytes(reply.begin(), reply.begin() + 6));
    EXPECT_EQ(apdu, rig->disk.state().lastApdu);

    // A null buffer with length 0 only reports the needed 6 bytes. A length of 4 fails with
    // COSAPI_BUFFER_TOO_SMALL and leaves length at 4.
    length = 0;
    EXPECT_EQ(COSAPI_OK, api.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu.data(), apdu.size(),
                                           nullptr, &length));
    EXPECT_EQ(6u, length);
    length = 4;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu.data(),
                                                         apdu.size(), reply.data(), &length));
    EXPECT_EQ(4u, length);

    // None of the rejected calls below reaches the disk. A BINSTREAM command set is unsupported,
    // and a null APDU or a null length pointer is reported as COSAPI_BASEAPI_INVALID.
    const size_t before = rig->exchangeCount();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, apdu.data(),
                                                      apdu.size(), reply.data(), &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              api.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, nullptr, 0, reply.data(), &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu.data(),
                                                        apdu.size(), reply.data(), nullptr));
    EXPECT_EQ(before, rig->exchangeCount());
    // Without a transport, both the pass-through and opening fail with COSAPI_BASEAPI_INVALID.
    DevAPI_SafeDisk none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu.data(),
                                                         apdu.size(), reply.data(), &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initdevice(h(), nullptr, nullptr, 0));
}

}  // namespace
