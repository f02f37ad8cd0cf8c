// The TAVIK fingerprint disk's lock command against the emulated disk.
#include <gtest/gtest.h>

#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskTAVIK.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/TavikDisk.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

// Routes the HID device's handler to the emulated TAVIK disk, so the API and the raw packets below
// share one link and the disk's logs of requests, locks and challenges.
class TavikDiskTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        device.setHandler(disk.handler());
    }
    bvemu::TavikDisk disk{Bytes(16, 0x31)};
    BaseAPIEx_HIDKey transport;
    DiskAPI_FPDiskTAVIK api{&transport};
};

TEST_F(TavikDiskTest, LockSendsTheSamePacketWhateverItsArgument) {
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xAD, 0x00, 0x00};
    // The lock argument is ignored: 0, 1 and 0xFFFF each send the same packet, and each counts as
    // a lock.
    for (size_t value : {size_t{0}, size_t{1}, size_t{0xFFFF}}) {
        EXPECT_EQ(COSAPI_OK, api.lockDisk(handle, &context, value)) << value;
        EXPECT_EQ(packet, disk.requests().back());
    }
    EXPECT_EQ(3u, disk.locks());
    // A refusal comes back mapped; a reply without a status word is invalid.
    disk.script({0xEF}, {0x6A, 0x82});
    EXPECT_NE(COSAPI_OK, api.lockDisk(handle, &context, 0));
    disk.script({0xEF}, {0x90});
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.lockDisk(handle, &context, 0));
    EXPECT_EQ(3u, disk.locks());

    size_t size = 0;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getSectorSize(handle, &context, &size));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.unlockDisk(handle, &context, 0));
    // Without a transport, the lock reports the missing transport.
    DiskAPI_FPDiskTAVIK none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.lockDisk(handle, &context, 0));
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(TavikDiskTest, TheDiskRefusesDataItsCommandsDoNotTake) {
    // Sent raw (through the HID key's pass-through on the same link), as the host never sends them.
    const struct {
        const char *what;
        Bytes packet;
    } cases[] = {
        {"lock with a byte", {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0xAD, 0x01, 0x00, 0x00}},
        {"challenge with a byte", {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0xB1, 0x00, 0xA4, 0x02}},
    };
    // A raw device API on the same transport sends packets the disk API never builds, and each
    // must get the given answer.
    DevAPI_HIDKey raw{&transport};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(hidtest::expectRawAnswer(raw, handle, context, c.packet, {0x67, 0x00}));
    }
    // Neither raw packet changed the disk: no lock was counted and no challenge was kept.
    EXPECT_EQ(0u, disk.locks());
    EXPECT_TRUE(disk.lastChallenge().empty());
}

}  // namespace
