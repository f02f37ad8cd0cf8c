// The TAVIK fingerprint disk's PIN operations against the emulated disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "COSAPI/api/pin/AuthAPI_FPDiskTAVIK.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/TavikDisk.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

// The PIN the emulated disk starts with: 16 bytes, the only length the API accepts.
const Bytes kPin = hidtest::counting(16, 0x30);
// The first packet of every verification or change, with byte 8 as its command. Verify later sends
// the PIN packet with 0xAC at byte 8, and change sends it with 0xAE.
const Bytes kChallengePacket = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB1, 0xA4, 0x02};

// A challenge answer of n bytes in all (status word 90 00 included).
Bytes challengeAnswer(size_t n, uint8_t first = 0x50) {
    // Builds n - 2 bytes counting up from first, then 90 00. challengeAnswer(25), for example, has
    // 23 data bytes, and n must be at least 2.
    Bytes b = hidtest::counting(n - 2, first);
    b.push_back(0x90);
    b.push_back(0x00);
    return b;
}

class TavikPinTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        // Requests to the device are answered by the emulated disk.
        device.setHandler(disk.handler());
    }
    // The 32-byte block of a PIN packet.
    static Bytes blockOf(const Bytes &packet) { return Bytes(packet.begin() + 9, packet.begin() + 41); }

    bvemu::TavikDisk disk{kPin};
    BaseAPIEx_HIDKey transport;
    AuthAPI_FPDiskTAVIK auth{&transport};
};

TEST_F(TavikPinTest, TheDiskTakesItsPinAndAChangedOne) {
    ASSERT_EQ(COSAPI_OK, auth.verifyPIN(handle, &context, 0, kPin.data(), kPin.size()));
    // fresh() returns the requests not yet taken, and later tests also call it to clear them.
    const std::vector<Bytes> sent = disk.fresh();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(kChallengePacket, sent[0]);
    ASSERT_EQ(43u, sent[1].size());
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xAC}), Bytes(sent[1].begin(), sent[1].begin() + 9));
    EXPECT_EQ((Bytes{0x00, 0x00}), Bytes(sent[1].end() - 2, sent[1].end()));

    const Bytes other = hidtest::counting(16, 0x70);
    EXPECT_NE(COSAPI_OK, auth.verifyPIN(handle, &context, 0, other.data(), other.size()));
    // A change with the wrong old PIN is refused.
    EXPECT_NE(COSAPI_OK, auth.changePIN(handle, &context, 0, other.data(), 16, kPin.data(), 16));
    ASSERT_EQ(COSAPI_OK, auth.changePIN(handle, &context, 0, kPin.data(), 16, other.data(), 16));
    EXPECT_EQ(other, disk.pin());
    // The successful change went out with command byte 0xAE.
    EXPECT_EQ(0xAE, disk.requests().back()[8]);
    EXPECT_EQ(COSAPI_OK, auth.verifyPIN(handle, &context, 0, other.data(), other.size()));
    EXPECT_NE(COSAPI_OK, auth.verifyPIN(handle, &context, 0, kPin.data(), kPin.size()));
    EXPECT_TRUE(device.problems().empty());
}

// Only 90 00 takes a PIN: a finished fingerprint state (6F D1, 6F E1, 6F F1)
// answered to the verification or the change is no success.
TEST_F(TavikPinTest, OnlyNinetyZeroTakesAPin) {
    const Bytes other = hidtest::counting(16, 0x70);
    const std::vector<std::pair<uint8_t, std::function<uint32_t()>>> commands = {
        {0xAC, [&] { return auth.verifyPIN(handle, &context, 0, other.data(), other.size()); }},
        {0xAE, [&] { return auth.changePIN(handle, &context, 0, kPin.data(), 16, other.data(), 16); }},
    };
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << int(k.first));
            // The PIN packet for this command is scripted to return no data and only the given
            // status, which must map to COSAPI_UNKOWN.
            disk.script({0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, k.first}, bvemu::withSw({}, status));
            EXPECT_EQ(COSAPI_UNKOWN, k.second());
            // The PIN packet really was sent, so the failure comes from the status and not from an
            // earlier step.
            EXPECT_EQ(k.first, disk.requests().back().at(8));
        }
    }
    // None of these statuses changed the disk's PIN.
    EXPECT_EQ(kPin, disk.pin());
    EXPECT_TRUE(device.problems().empty());
}

// Both PINs must be exactly 16 bytes and not null. Every case has already run before the check at
// the end, which shows that no request reached the disk. With no transport, the call gives
// BASEAPI_INVALID, and the retry count and init are not supported.
TEST_F(TavikPinTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    const Bytes pin17 = hidtest::counting(17);
    BaseAPIEx_HIDKey other;
    AuthAPI_FPDiskTAVIK none(nullptr);
    struct Case {
        const char *what;
        uint32_t rc;
    } cases[] = {
        {"15 bytes", auth.verifyPIN(handle, &context, 0, kPin.data(), 15)},
        {"17 bytes", auth.verifyPIN(handle, &context, 0, pin17.data(), 17)},
        {"no PIN", auth.verifyPIN(handle, &context, 0, nullptr, 16)},
        {"old PIN of 15", auth.changePIN(handle, &context, 0, kPin.data(), 15, kPin.data(), 16)},
        {"new PIN of 17", auth.changePIN(handle, &context, 0, kPin.data(), 16, pin17.data(), 17)},
        {"no new PIN", auth.changePIN(handle, &context, 0, kPin.data(), 16, nullptr, 16)},
    };
    for (const Case &c : cases) EXPECT_EQ(COSAPI_ARGUMENTBAD, c.rc) << c.what;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.verifyPIN(handle, &context, 0, kPin.data(), 16));
    size_t count = 0;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth.getRetryCount(handle, &context, 0, &count));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth.initPIN(handle, &context, 0, kPin.data(), 16));
    EXPECT_TRUE(disk.requests().empty());
}

TEST_F(TavikPinTest, TheChallengeAnswerIsCheckedBeforeTheBlockGoes) {
    struct Case {
        const char *what;
        Bytes answer;
        // A code of 0 leaves the result unchecked; requests counts the packets sent, where 1 means
        // only the challenge request went out.
        uint32_t rc;  // 0: any result after the block was sent
        size_t requests;
    } cases[] = {
        {"24 bytes", challengeAnswer(24), COSAPI_IN_DATA_INVALID, 1},
        {"an error status", Bytes{0x6A, 0x82}, COSAPI_OK, 1},
        {"one byte", Bytes{0x90}, COSAPI_RECEIVE_DATA_INVALID, 1},
        {"nothing", Bytes{}, COSAPI_RECEIVE_DATA_INVALID, 1},
        {"25 bytes", challengeAnswer(25), COSAPI_OK, 2},
    };
    // 25 bytes is the shortest answer that lets the block go. A 24-byte answer gives
    // IN_DATA_INVALID, one byte or none gives RECEIVE_DATA_INVALID, and an error status fails
    // without the block being sent.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears requests left from the previous case.
        disk.fresh();
        disk.script(kChallengePacket, c.answer);
        const uint32_t rc = auth.verifyPIN(handle, &context, 0, kPin.data(), kPin.size());
        if (c.rc != COSAPI_OK) {
            EXPECT_EQ(c.rc, rc);
        }
        if (c.requests == 1) {
            EXPECT_NE(COSAPI_OK, rc);
        }
        EXPECT_EQ(c.requests, disk.fresh().size());
    }
    // The 25-byte answer's challenge is its bytes 9 to 24 (the status word among them).
    const Bytes answer = challengeAnswer(25);
    const Bytes block = blockOf(disk.requests().back());
    std::vector<size_t> data;
    // Every position not listed as a filler is a data position, and there must be 18 of them.
    for (size_t p = 0; p < 32; ++p) {
        const auto &fill = AuthAPI_FPDiskTAVIK::kFillerPositions;
        if (std::find(fill.begin(), fill.end(), p) == fill.end()) data.push_back(p);
    }
    ASSERT_EQ(18u, data.size());
    // Data position k carries PIN byte k XOR answer byte 9 + k, so the first one holds kPin[0] ^
    // answer[9].
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(kPin[k] ^ answer[9 + k], block[data[k]]) << k;
    // The two data positions beyond the PIN carry zero.
    EXPECT_EQ(0, block[data[16]]);
    EXPECT_EQ(0, block[data[17]]);
}

// With the same challenge and PIN, the data positions must match between two runs, while at least
// one filler position must differ.
TEST_F(TavikPinTest, TwoBlocksOnOneChallengeDifferOnlyAtTheFillers) {
    std::vector<Bytes> blocks;
    for (int i = 0; i < 2; ++i) {
        disk.script(kChallengePacket, challengeAnswer(27, 0x11));
        auth.verifyPIN(handle, &context, 0, kPin.data(), kPin.size());
        blocks.push_back(blockOf(disk.requests().back()));
    }
    const auto &fill = AuthAPI_FPDiskTAVIK::kFillerPositions;
    bool fillersDiffer = false;
    for (size_t p = 0; p < 32; ++p) {
        const bool filler = std::find(fill.begin(), fill.end(), p) != fill.end();
        if (filler) {
            fillersDiffer |= blocks[0][p] != blocks[1][p];
        } else {
            EXPECT_EQ(blocks[0][p], blocks[1][p]) << p;
        }
    }
    EXPECT_TRUE(fillersDiffer);
}

// As p walks from 0 to 31, j counts the change positions met and i the others. The j-th change
// position carries new PIN byte j XOR challenge byte j, and the i-th other position carries old
// PIN byte i XOR challenge byte i. The walk only matches table entries listed in rising order.
TEST_F(TavikPinTest, TheChangeBlockCarriesTheNewPinAtTheChangePositions) {
    const Bytes fresh = hidtest::counting(16, 0xA0);
    disk.script(kChallengePacket, challengeAnswer(27, 0x11));
    auth.changePIN(handle, &context, 0, kPin.data(), 16, fresh.data(), 16);
    const Bytes block = blockOf(disk.requests().back());
    const Bytes answer = challengeAnswer(27, 0x11);
    // The challenge is bytes 9 to 24 of the answer, as in the verify block.
    const Bytes challenge(answer.begin() + 9, answer.begin() + 25);
    const auto &table = AuthAPI_FPDiskTAVIK::kChangePositions;
    size_t j = 0, i = 0;
    for (size_t p = 0; p < 32; ++p) {
        if (j < table.size() && p == table[j]) {
            EXPECT_EQ(fresh[j] ^ challenge[j], block[p]) << p;
            ++j;
        } else {
            EXPECT_EQ(kPin[i] ^ challenge[i], block[p]) << p;
            ++i;
        }
    }
}

}  // namespace
