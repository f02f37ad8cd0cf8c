// The multi-card reader's slots against the emulated two-slot reader.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "COSAPI/api/reader/ReaderAPI_HIDMultiCard.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/MultiCardReader.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

class MultiCardTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        // The emulated two-slot reader answers every request on the HID link.
        device.setHandler(reader.handler());
    }
    bvemu::MultiCardReader reader;
    BaseAPIEx_HIDKey transport;
    ReaderAPI_HIDMultiCard api{&transport};
};

TEST_F(MultiCardTest, APoweredCardAnswersItsAPDUs) {
    // With no buffer the call reports the ATR's length in length.
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api.powerOn(handle, &context, 1, nullptr, &length));
    EXPECT_EQ(reader.atr[1].size(), length);
    Bytes atr(16);
    length = atr.size();
    ASSERT_EQ(COSAPI_OK, api.powerOn(handle, &context, 1, atr.data(), &length));
    EXPECT_EQ(reader.atr[1], Bytes(atr.begin(), atr.begin() + static_cast<std::ptrdiff_t>(length)));
    // A power-on is 80 20 with the slot in the third byte and no data.
    EXPECT_EQ((Bytes{0x80, 0x20, 0x01, 0x00, 0x00}), reader.requests().back());
    length = 2;
    // Too small a buffer is refused and length is left at 2.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.powerOn(handle, &context, 1, atr.data(), &length));
    EXPECT_EQ(2u, length);

    // The assignment inside the call resets length to the buffer's size before it is passed.
    ASSERT_EQ(COSAPI_OK, api.powerOn(handle, &context, 0, atr.data(), &(length = atr.size())));
    const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
    Bytes response(16);
    length = response.size();
    ASSERT_EQ(COSAPI_OK, api.sendAPDU(handle, &context, 0, challenge.data(), challenge.size(), response.data(),
                                      &length));
    // An exchange is 80 22, the slot, 00, the APDU's length, then the APDU itself.
    EXPECT_EQ((Bytes{0x80, 0x22, 0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08}), reader.requests().back());
    // The card's response, its own status word included.
    EXPECT_EQ((Bytes{0, 1, 2, 3, 4, 5, 6, 7, 0x90, 0x00}),
              Bytes(response.begin(), response.begin() + static_cast<std::ptrdiff_t>(length)));

    ASSERT_EQ(COSAPI_OK, api.powerOff(handle, &context, 0));
    // A power-off is 80 24 with the slot and no data, and it leaves the slot unpowered.
    EXPECT_EQ((Bytes{0x80, 0x24, 0x00, 0x00, 0x00}), reader.requests().back());
    EXPECT_FALSE(reader.powered(0));
    // The reader's refusal comes back mapped.
    length = response.size();
    // The slot is now off, so the reader refuses the APDU.
    EXPECT_NE(COSAPI_OK, api.sendAPDU(handle, &context, 0, challenge.data(), challenge.size(), response.data(),
                                      &length));
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(MultiCardTest, TheReaderRefusesCommandsWithOtherHeadersOrData) {
    // Sent raw (through the HID key's pass-through on the same link), as the host never sends them.
    const std::vector<hidtest::RawAnswer> cases = {
        {"power on, byte 3", {0x80, 0x20, 0x00, 0x01, 0x00}, {0x6A, 0x86}},
        {"power on with data", {0x80, 0x20, 0x00, 0x00, 0x01, 0xAA}, {0x67, 0x00}},
        {"power off with data", {0x80, 0x24, 0x01, 0x00, 0x01, 0xAA}, {0x67, 0x00}},
        {"exchange without data", {0x80, 0x22, 0x00, 0x00, 0x00}, {0x67, 0x00}},
        {"exchange, byte 3", {0x80, 0x22, 0x00, 0x80, 0x01, 0x00}, {0x6A, 0x86}},
        {"another command", {0x80, 0x26, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
    };
    DevAPI_HIDKey raw{&transport};
    hidtest::expectRawAnswers(raw, handle, context, cases);
    // None of the refused power-ons turned slot 0 on.
    EXPECT_FALSE(reader.powered(0));
}

// Only the reader's 90 00 ends a reader command successfully; a finished
// fingerprint state (6F D1, 6F E1, 6F F1) in its place is no success.
TEST_F(MultiCardTest, OnlyNinetyZeroEndsAReaderCommand) {
    Bytes out(16);
    size_t length = 0;
    const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
    ASSERT_EQ(COSAPI_OK, api.powerOn(handle, &context, 0, out.data(), &(length = out.size())));
    const std::vector<std::pair<Bytes, std::function<uint32_t()>>> commands = {
        {{0x80, 0x20, 0x00}, [&] { return api.powerOn(handle, &context, 0, out.data(), &(length = out.size())); }},
        {{0x80, 0x22, 0x00},
         [&] {
             length = out.size();
             return api.sendAPDU(handle, &context, 0, challenge.data(), challenge.size(), out.data(), &length);
         }},
        {{0x80, 0x24, 0x00}, [&] { return api.powerOff(handle, &context, 0); }},
    };
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << int(k.first[1]));
            // The scripted answer carries 90 00 inside its data and the finished fingerprint state
            // as its own status word, so the inner 90 00 must not count.
            reader.script(k.first, bvemu::withSw(bvemu::withSw({}, 0x9000), status));
            EXPECT_EQ(COSAPI_UNKOWN, k.second());
            const Bytes last = reader.requests().back();
            // The command was still sent; only its answer is refused.
            EXPECT_EQ(k.first, Bytes(last.begin(), last.begin() + 3));
        }
    }
    // Slot 0 stays powered after the scripted power-off.
    EXPECT_TRUE(reader.powered(0));
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(MultiCardTest, WhatDoesNotFitItsByteIsRefusedBeforeSending) {
    const Bytes apdu(256, 0x00);
    Bytes out(8);
    size_t length = out.size();
    // Each call runs while the array is built, so every case is checked before the assertions
    // below.
    struct Case {
        const char *what;
        uint32_t rc;
    } cases[] = {
        {"power on slot 0x101", api.powerOn(handle, &context, 0x101, out.data(), &length)},
        {"power off slot 256", api.powerOff(handle, &context, 256)},
        {"an APDU to slot 0x101", api.sendAPDU(handle, &context, 0x101, apdu.data(), 5, out.data(), &length)},
        {"an APDU of 256 bytes", api.sendAPDU(handle, &context, 0, apdu.data(), 256, out.data(), &length)},
        {"an empty APDU", api.sendAPDU(handle, &context, 0, apdu.data(), 0, out.data(), &length)},
        {"no APDU", api.sendAPDU(handle, &context, 0, nullptr, 5, out.data(), &length)},
        {"no length", api.powerOn(handle, &context, 0, out.data(), nullptr)},
    };
    // Slots above 255, APDUs of 256 bytes, empty or null APDUs and a null length are all refused.
    for (const Case &c : cases) EXPECT_EQ(COSAPI_ARGUMENTBAD, c.rc) << c.what;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.warmReset(handle, &context, 0, out.data(), &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.coldReset(handle, &context, 0, out.data(), &length));
    ReaderAPI_HIDMultiCard none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.powerOff(handle, &context, 0));
    // No refused call reached the reader.
    EXPECT_TRUE(reader.requests().empty());
    // 255 bytes fit.
    ASSERT_EQ(COSAPI_OK, api.powerOn(handle, &context, 1, nullptr, &length));
    EXPECT_EQ(COSAPI_OK, api.sendAPDU(handle, &context, 1, apdu.data(), 255, nullptr, &length));
    // Five header bytes and 255 APDU bytes make the 260-byte request.
    EXPECT_EQ(260u, reader.requests().back().size());
}

}  // namespace
