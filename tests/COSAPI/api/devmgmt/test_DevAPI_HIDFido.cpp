// Device management of the FIDO key against the emulated key.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_HIDFido.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/FidoKey.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

// Channel identifier shared by the fixture's wire and by every message() built here. It forms the
// first four bytes of each message.
const Bytes kChannelId = {0x11, 0x22, 0x33, 0x44};
// Command byte used by every message in these tests.
constexpr uint8_t kPing = 0x81;

// A FIDO message whose length field says `declared`.
Bytes message(uint8_t command, const Bytes &payload, uint16_t declared) {
    // Each message is laid out as four channel bytes, the command, the declared length (high byte
    // first), then the payload. A message is therefore 7 header bytes plus its payload; a 100-byte
    // payload gives 107 bytes.
    Bytes m = kChannelId;
    m.push_back(command);
    // The declared length goes out high byte first, so 100 becomes 00 64 and 3 becomes 00 03.
    m.push_back(static_cast<uint8_t>(declared >> 8));
    m.push_back(static_cast<uint8_t>(declared));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// The device uses the FIDO wire bound to kChannelId. The API reaches the emulated key through
// BaseAPIEx_HIDKey, and the key answers whole messages on that channel.
class FidoMessageTest : public hidtest::HidDeviceTest {
protected:
    FidoMessageTest() : hidtest::HidDeviceTest(bvemu::FidoKey::fidoWire(kChannelId)) {}
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        // The key's handler is attached after the base setup, so every report the device receives
        // is answered by the emulated key.
        device.setHandler(key.handler());
    }
    bvemu::FidoKey key;
    BaseAPIEx_HIDKey transport;
    // Declared after transport, whose address it keeps for all calls.
    DevAPI_HIDFido api{&transport};
};

// Fixture for the APDU commands. Unlike FidoMessageTest, the device keeps the base fixture's
// default wire.
class FidoApduTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        device.setHandler(key.handler());
    }
    bvemu::FidoKey key;
    BaseAPIEx_HIDKey transport;
    DevAPI_HIDFido api{&transport};
};

TEST_F(FidoMessageTest, AMessageGoesOutOnItsChannelAndComesBackWhole) {
    // Calls go through the DevAPI base reference, so the overrides reached through it are what is
    // tested.
    DevAPI &dev = api;
    // The payload length sent is the message's, whatever the caller's field says.
    const Bytes payload = hidtest::counting(100, 5);
    // 100 payload bytes with a declared length of 3, so 107 bytes are sent.
    const Bytes sent = message(kPing, payload, 3);
    Bytes answer(200);
    size_t length = answer.size();
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(handle, &context, sent.data(), sent.size(), answer.data(), &length));
    // The answer carries the same payload, but its length field reads 00 64. The length is taken
    // from the message, not from the caller's field.
    EXPECT_EQ(message(kPing, payload, 100), Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(length)));
    // Only the 100-byte payload reaches the key; the 7-byte header is not part of its request.
    EXPECT_EQ(payload, key.requests().back());
    EXPECT_EQ(kPing, device.requests().back().channel);

    // A 7-byte message has an empty payload; the first report says length 0.
    const Bytes empty = message(kPing, {}, 9);
    length = 0;
    // A null answer buffer with length 0 asks only for the size. The empty message's answer is the
    // 7-byte header alone.
    ASSERT_EQ(COSAPI_OK, dev.sendCommandEx(handle, &context, COSAPI_CMDSET_TYPE_BINSTREAM, empty.data(), empty.size(),
                                           static_cast<unsigned char *>(nullptr), &length));
    EXPECT_EQ(7u, length);
    const Bytes first = device.writtenReports().back();
    // The first report carries the channel, the command and a zero length, not the 9 the caller
    // wrote.
    EXPECT_EQ((Bytes{0x11, 0x22, 0x33, 0x44, kPing, 0x00, 0x00}), Bytes(first.begin(), first.begin() + 7));
    // Six bytes is one short of the 7-byte answer. The call reports BUFFER_TOO_SMALL and leaves
    // the length at 6 rather than raising it.
    length = 6;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              dev.sendCommand(handle, &context, empty.data(), empty.size(), answer.data(), &length));
    EXPECT_EQ(6u, length);

    // Reports of another command are passed over; the answer is the one on ours.
    Bytes other = device.firstReport({0xEE}, 0x90, 1);
    // A report for command 0x90 is queued so it shows up next to the real answer. The API must
    // pass over it.
    device.queueReport(other);
    length = answer.size();
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(handle, &context, sent.data(), sent.size(), answer.data(), &length));
    // 107 is 7 header bytes plus the 100-byte payload, so the stray report added nothing.
    EXPECT_EQ(107u, length);
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(FidoMessageTest, ShortMessagesAndOtherSetsAreRefused) {
    DevAPI &dev = api;
    // Six bytes is one less than the 7-byte header, so both entry points refuse this as a bad
    // argument.
    const Bytes six = {0x11, 0x22, 0x33, 0x44, kPing, 0x00};
    Bytes answer(16);
    size_t length = answer.size();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.sendCommand(handle, &context, six.data(), six.size(), answer.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.sendCommandEx(handle, &context, COSAPI_CMDSET_TYPE_BINSTREAM, six.data(),
                                                    six.size(), answer.data(), &length));
    // Only the binary-stream set is accepted. Sets 1, 3 and 4 are refused even with a zero length.
    for (_COSAPI_CMDSET_TYPE type : {1u, 3u, 4u})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED,
                  dev.sendCommandEx(handle, &context, type, six.data(), size_t{0}, answer.data(), &length))
            << type;
    // A null command with a non-zero length is refused as BASEAPI_INVALID, not ARGUMENTBAD.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, dev.sendCommand(handle, &context, static_cast<const unsigned char *>(nullptr),
                                                      size_t{7}, answer.data(), &length));
    // None of the refused calls reached the key.
    EXPECT_TRUE(key.requests().empty());
}

TEST_F(FidoApduTest, FirmwareIdentificationLoaderAndClear) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    // The FIDO API advertises only 0x10, the flag that fills pbFirmwareID further down.
    EXPECT_EQ(0x10u, mask);
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof info);
    // Mask 0 succeeds and 0x8 is refused, both without any request to the key.
    EXPECT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0, &info));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x8, &info));
    EXPECT_TRUE(key.requests().empty());
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x10, &info));
    // The firmware ID is read with 80 1B 00 00 and Le 00.
    EXPECT_EQ((Bytes{0x80, 0x1B, 0x00, 0x00, 0x00}), key.requests().back());
    // The first four bytes of the key's firmware information land in pbFirmwareID.
    EXPECT_EQ(Bytes(key.firmwareInfo.begin(), key.firmwareInfo.begin() + 4), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    // Only three data bytes before 90 00, one short of the four copied above, so the read fails
    // with COSAPI_UNKOWN.
    key.script({0x80, 0x1B}, {0x01, 0x02, 0x03, 0x90, 0x00});
    EXPECT_EQ(COSAPI_UNKOWN, api.getDeviceInfo(handle, &context, 0x10, &info));

    DevAPI &dev = api;
    // Versions 3 and 4 are refused without switching the key.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 3));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 4));
    EXPECT_EQ(0u, key.loaderSwitches());
    // Version 1 is accepted. The address arguments 7 and 8 do not appear in the 80 1E 00 00 00
    // command that is sent.
    ASSERT_EQ(COSAPI_OK, dev.toLoader(handle, &context, uintptr_t{7}, uintptr_t{8}, 1));
    EXPECT_EQ((Bytes{0x80, 0x1E, 0x00, 0x00, 0x00}), key.requests().back());
    EXPECT_EQ(1u, key.loaderSwitches());
    // Clearing the COS is not offered by this API.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.clearCOS(handle, &context));
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(FidoApduTest, TheKeyRefusesHeadersAndFormsItsCommandsDoNotTake) {
    // Sent raw (through the HID key's pass-through on the same link), as the host never sends them.
    const std::vector<hidtest::RawAnswer> cases = {
        {"firmware id P1", {0x80, 0x1B, 0x01, 0x00, 0x00}, {0x6A, 0x86}},
        {"firmware id without Le", {0x80, 0x1B, 0x00, 0x00}, {0x67, 0x00}},
        {"to loader P2", {0x80, 0x1E, 0x00, 0x01, 0x00}, {0x6A, 0x86}},
        {"to loader with data", {0x80, 0x1E, 0x00, 0x00, 0x01, 0x01}, {0x67, 0x00}},
        {"CLA", {0x00, 0x1B, 0x00, 0x00, 0x00}, {0x6E, 0x00}},
        {"unknown INS", {0x80, 0x1C, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
    };
    // A DevAPI_HIDKey on the same transport sends each header unchanged, and each must get the
    // status word listed beside it.
    DevAPI_HIDKey raw{&transport};
    hidtest::expectRawAnswers(raw, handle, context, cases);
    // Even the malformed loader commands leave the key out of its loader.
    EXPECT_EQ(0u, key.loaderSwitches());
}

}  // namespace
