// Device management of the HID key and the legacy HID key against the emulated keys.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/HidKey.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

// Passed to initdevice without its terminating NUL, as sizeof minus 1, which is 12 bytes.
const char kDeviceName[] = "hid-key-test";

// Shared fixture for both HID keys. The wire defaults to the standard framing, and
// HIDLegacyKeyTest passes the legacy one instead. The emulated key's handler is attached after the
// base setup.
class HIDKeyTest : public hidtest::HidDeviceTest {
protected:
    explicit HIDKeyTest(bvemu::HidWire wire = bvemu::HidWire::standard()) : hidtest::HidDeviceTest(wire) {}
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        device.setHandler(key.handler());
    }
    bvemu::HidKey key;
    BaseAPIEx_HIDKey transport;
};

// Standard HID key API on the fixture's transport.
class HIDKeyDevAPITest : public HIDKeyTest {
protected:
    DevAPI_HIDKey api{&transport};
};

class HIDLegacyKeyTest : public HIDKeyTest {
protected:
    // Same key and transport on the legacy wire, driven by DevAPI_HIDLegacyKey.
    HIDLegacyKeyTest() : HIDKeyTest(bvemu::HidWire::legacy()) {}
    DevAPI_HIDLegacyKey api{&transport};
};

// An information reply of n data bytes whose bytes 9 to 16 are the serial number.
Bytes infoReply(size_t n) { return hidtest::concat({hidtest::counting(n, 0x10), {0x90, 0x00}}); }

TEST_F(HIDKeyDevAPITest, TheSerialNumberFillsACleanedField) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    // The standard key advertises only 0x8, the serial number.
    EXPECT_EQ(0x8u, mask);
    _COSAPI_DevInfo info;
    // The 0xFF fill shows which bytes a call writes.
    std::memset(&info, 0xFF, sizeof info);
    // Mask 0 succeeds, 0x10 is not supported and a null info is a bad argument. None of the three
    // sends a request.
    EXPECT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0, &info));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x10, &info));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getDeviceInfo(handle, &context, 0x8, nullptr));
    EXPECT_TRUE(key.requests().empty());

    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8, &info));
    // The information command uses the three-byte Le form 00 00 19, asking for 25 bytes. The
    // legacy key below gets the one-byte Le 19.
    EXPECT_EQ((Bytes{0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x19}), key.requests().back());
    // The 8-byte serial is followed by 24 zero bytes. The whole 32-byte field is cleared, wiping
    // the 0xFF fill, before the serial goes in.
    EXPECT_EQ(hidtest::concat({key.serial, Bytes(24, 0)}), Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));

    // 17 data bytes are enough, 16 are not (and leave the field alone).
    key.script({0x80, 0x30}, infoReply(17));
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8, &info));
    EXPECT_EQ(hidtest::counting(8, 0x19), Bytes(info.pbSerialNumber, info.pbSerialNumber + 8));
    // With 16 data bytes, byte 16 is missing. The call fails and the serial from the previous read
    // stays.
    key.script({0x80, 0x30}, infoReply(16));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.getDeviceInfo(handle, &context, 0x8, &info));
    EXPECT_EQ(hidtest::counting(8, 0x19), Bytes(info.pbSerialNumber, info.pbSerialNumber + 8));
    // An error status from the key gives a failing result, whatever its exact code.
    key.script({0x80, 0x30}, {0x6A, 0x82});
    EXPECT_NE(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8, &info));
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDKeyDevAPITest, SerialNumbersActivationAndChallenges) {
    DevAPI &dev = api;
    const Bytes serial = hidtest::counting(12, 0x41);
    ASSERT_EQ(COSAPI_OK, dev.writeSN(handle, &context, serial.data(), serial.size()));
    // The serial write is 80 38 00 00 with Lc 0C (12) followed by the serial bytes.
    EXPECT_EQ(hidtest::concat({{0x80, 0x38, 0x00, 0x00, 0x0C}, serial}), key.requests().back());
    EXPECT_EQ(serial, key.writtenSerial());
    const Bytes activation = hidtest::counting(255, 1);
    // 255 activation bytes fit a one-byte Lc, so the header is 00 FB 00 00 FF.
    ASSERT_EQ(COSAPI_OK, dev.activate(handle, &context, activation.data(), activation.size()));
    const Bytes sent = key.requests().back();
    EXPECT_EQ((Bytes{0x00, 0xFB, 0x00, 0x00, 0xFF}), Bytes(sent.begin(), sent.begin() + 5));
    EXPECT_EQ(activation, key.activation());

    // Clears the key's record. The later fresh() returns empty, which shows the refused calls
    // below sent nothing.
    key.fresh();
    // 256 bytes is one more than a one-byte Lc can state, so both writeSN and activate refuse it.
    const Bytes tooLong(256, 0x33);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.writeSN(handle, &context, static_cast<const unsigned char *>(nullptr), size_t{4}));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.activate(handle, &context, static_cast<const unsigned char *>(nullptr), size_t{4}));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.writeSN(handle, &context, tooLong.data(), tooLong.size()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.activate(handle, &context, tooLong.data(), tooLong.size()));
    unsigned char challenge[8];
    size_t length = 0;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getChallenge(handle, &context, nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getChallenge(handle, &context, challenge, nullptr));
    EXPECT_TRUE(key.fresh().empty());

    // With room for 0 bytes the challenge command 00 FA 00 00 00 is still sent. The call then
    // reports BUFFER_TOO_SMALL and keeps length at 0.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.getChallenge(handle, &context, challenge, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ((Bytes{0x00, 0xFA, 0x00, 0x00, 0x00}), key.requests().back());
    length = sizeof challenge;
    ASSERT_EQ(COSAPI_OK, api.getChallenge(handle, &context, challenge, &length));
    // The emulated key's challenge is eight bytes counting from 1.
    EXPECT_EQ(hidtest::counting(8, 1), Bytes(challenge, challenge + length));
}

TEST_F(HIDKeyDevAPITest, TheKeyRefusesItsCommandsWithOtherHeadersOrCases) {
    // Sent raw, as the host never sends them.
    const std::vector<hidtest::RawAnswer> cases = {
        {"information P1", {0x80, 0x30, 0x01, 0x00, 0x19}, {0x6A, 0x86}},
        {"information P2", {0x80, 0x30, 0x00, 0x01, 0x00, 0x00, 0x19}, {0x6A, 0x86}},
        {"information without Le", {0x80, 0x30, 0x00, 0x00}, {0x67, 0x00}},
        {"serial write P1", {0x80, 0x38, 0x02, 0x00, 0x01, 0xAA}, {0x6A, 0x86}},
        {"serial write without data", {0x80, 0x38, 0x00, 0x00, 0x00}, {0x67, 0x00}},
        {"serial write with Le", {0x80, 0x38, 0x00, 0x00, 0x01, 0xAA, 0x00}, {0x67, 0x00}},
        {"challenge P1", {0x00, 0xFA, 0x01, 0x00, 0x00}, {0x6A, 0x86}},
        {"challenge with data", {0x00, 0xFA, 0x00, 0x00, 0x01, 0x08}, {0x67, 0x00}},
        {"activation P2", {0x00, 0xFB, 0x00, 0x80, 0x01, 0xAA}, {0x6A, 0x86}},
        {"another class", {0x80, 0xFA, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
    };
    DevAPI &dev = api;
    // Each raw header goes through the pass-through and must get the status word listed beside it.
    hidtest::expectRawAnswers(dev, handle, context, cases);
    // None of the refused serial writes or activations was stored.
    EXPECT_TRUE(key.writtenSerial().empty());
    EXPECT_TRUE(key.activation().empty());
}

// Only 90 00 ends a key-management command successfully: a finished
// fingerprint state (6F D1, 6F E1, 6F F1) in its place is no success.
TEST_F(HIDKeyDevAPITest, OnlyNinetyZeroEndsAKeyCommand) {
    DevAPI &dev = api;
    const Bytes serial = hidtest::counting(12, 0x41);
    const Bytes activation = hidtest::counting(16, 1);
    _COSAPI_DevInfo info{};
    unsigned char challenge[8];
    size_t length = 0;
    // Each command's two-byte header is paired with a call that issues it, so one scripted status
    // can be applied to all four commands.
    const std::vector<std::pair<Bytes, std::function<uint32_t()>>> commands = {
        {{0x80, 0x30}, [&] { return api.getDeviceInfo(handle, &context, 0x8, &info); }},
        {{0x80, 0x38}, [&] { return dev.writeSN(handle, &context, serial.data(), serial.size()); }},
        {{0x00, 0xFB}, [&] { return dev.activate(handle, &context, activation.data(), activation.size()); }},
        {{0x00, 0xFA},
         [&] {
             length = sizeof challenge;
             return api.getChallenge(handle, &context, challenge, &length);
         }},
    };
    // For each of the three statuses, every command's reply is 25 data bytes plus that status.
    // Every call must return COSAPI_UNKOWN even though the data is present.
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << int(k.first[1]));
            key.script(k.first, bvemu::withSw(hidtest::counting(25, 0x10), status));
            EXPECT_EQ(COSAPI_UNKOWN, k.second());
            const Bytes last = key.requests().back();
            // Confirms that the scripted command was the one sent last.
            EXPECT_EQ(k.first, Bytes(last.begin(), last.begin() + 2));
        }
    }
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDKeyDevAPITest, RawCommandsComeBackAsTheyAre) {
    DevAPI &dev = api;
    const Bytes command = {0x01, 0x02, 0x03};
    unsigned char reply[8];
    size_t length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(handle, &context, command.data(), command.size(), reply, &length));
    // The emulated key answers a raw command with its bytes reversed. The 90 00 status stays in
    // the reply handed back.
    EXPECT_EQ((Bytes{0x03, 0x02, 0x01, 0x90, 0x00}), Bytes(reply, reply + length));
    // Two bytes is short of the 5-byte reply, so the length is left at 2.
    length = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, dev.sendCommand(handle, &context, command.data(), command.size(), reply, &length));
    EXPECT_EQ(2u, length);
    // An empty command is a frame with an empty body.
    length = sizeof reply;
    // A zero length with a non-null pointer sends an empty frame.
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(handle, &context, command.data(), size_t{0}, reply, &length));
    EXPECT_TRUE(key.requests().back().empty());
    // A null length pointer is refused as BASEAPI_INVALID.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              dev.sendCommand(handle, &context, command.data(), command.size(), reply, static_cast<size_t *>(nullptr)));

    ASSERT_EQ(COSAPI_OK, api.initdevice(handle, &context, reinterpret_cast<const unsigned char *>(kDeviceName),
                                        sizeof kDeviceName - 1));
    // After initdevice the transport's communication lock holds a handle.
    EXPECT_NE(nullptr, transport.m_commLock.handle());
    DevAPI_HIDKey none(nullptr);
    // An API built on a null transport returns BASEAPI_INVALID before looking at its other
    // arguments.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initdevice(handle, &context, nullptr, 0));
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDLegacyKeyTest, TheSerialNumberIsHexadecimalText) {
    _COSAPI_DevInfo info;
    std::memset(&info, 0xFF, sizeof info);
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8, &info));
    // The legacy information command uses the one-byte Le 19.
    EXPECT_EQ((Bytes{0x80, 0x30, 0x00, 0x00, 0x19}), key.requests().back());
    // The legacy serial is 16 hexadecimal characters followed by a NUL inside the 0xFF-filled
    // field.
    EXPECT_EQ(std::string("0123456789ABCDEF"), std::string(reinterpret_cast<const char *>(info.pbSerialNumber)));
    key.script({0x80, 0x30}, infoReply(16));
    // Here 16 data bytes fail with COSAPI_UNKOWN, where the standard key returned
    // RECEIVE_DATA_INVALID.
    EXPECT_EQ(COSAPI_UNKOWN, api.getDeviceInfo(handle, &context, 0x8, &info));
    // 0x18 includes 0x10, which the legacy key does not offer.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x18, &info));

    DevAPI &dev = api;
    unsigned char buffer[8];
    size_t length = sizeof buffer;
    // Serial writing, activation and challenges are all not supported on the legacy key.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.writeSN(handle, &context, buffer, length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.activate(handle, &context, buffer, length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.getChallenge(handle, &context, buffer, &length));
    // The pass-through in the legacy reports.
    const Bytes command = {0xAA, 0xBB};
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(handle, &context, command.data(), command.size(), buffer, &length));
    // The pass-through on the legacy reports answers the same way: reversed bytes and then 90 00.
    EXPECT_EQ((Bytes{0xBB, 0xAA, 0x90, 0x00}), Bytes(buffer, buffer + length));
    EXPECT_TRUE(device.problems().empty());
}

}  // namespace
