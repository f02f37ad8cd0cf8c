/*
 * Tests the HID e-wallet transport. The first tests cover the static AES-256-CBC body cipher. It
 * enciphers a block of a two-byte length, the data and padding, and checks all three when
 * deciphering. Each result is checked against an independent emulator cipher under a fixed key and
 * IV. The later tests run whole exchanges against an emulated wallet behind the fake HID device.
 * They check plain APDUs on the transport's channel, switching channel after a rejection, and
 * enciphered commands on the crypt record's channel. They also check plain little-endian sets,
 * reply validation, byte streams, and the record's time-out and trailer handling.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/hid/Aes256Cbc.h"
#include "emulator/hid/EWalletModel.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;
using hidtest::concat;
using hidtest::counting;
using hidtest::received;

// Key and IV shared by the cipher helpers, the fixture's crypt record and the emulated wallet.
const Bytes kKey = counting(32, 0x60);
const Bytes kIv = counting(16, 0xA0);

// Enciphers with the emulator's AES-256-CBC, apart from the transport's own code; a failure marks
// the test but still returns what was produced.
Bytes encipher(const Bytes &plain) {
    Bytes cipher;
    EXPECT_TRUE(bvemu::aes256CbcEncrypt(kKey, kIv, plain, &cipher));
    return cipher;
}

// The reverse of encipher, used to look inside what the transport produced.
Bytes decipher(const Bytes &cipher) {
    Bytes plain;
    EXPECT_TRUE(bvemu::aes256CbcDecrypt(kKey, kIv, cipher, &plain));
    return plain;
}

// ---- the body cipher ---------------------------------------------------------------

TEST(HIDEWalletCipher, PlainBlocks) {
    // Each expected block is a two-byte big-endian length, the data, then p bytes of value p up to
    // the next multiple of 16, none when already aligned: 15 bytes give 2 + 15 = 17, padded with
    // fifteen 0x0F to 32, while 14 and 30 bytes fill 16 and 32 exactly.
    struct {
        size_t n;
        Bytes block;  // what the cipher must have enciphered
    } const cases[] = {
        {14, concat({{0x00, 0x0E}, counting(14)})},
        {15, concat({{0x00, 0x0F}, counting(15), Bytes(15, 0x0F)})},
        {1, concat({{0x00, 0x01}, counting(1), Bytes(13, 0x0D)})},
        {30, concat({{0x00, 0x1E}, counting(30)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        const Bytes plain = counting(c.n);
        size_t size = 0;
        // A null output asks only for the enciphered size.
        ASSERT_EQ(0u, CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), plain.data(), c.n, nullptr, &size));
        ASSERT_EQ(c.block.size(), size);
        Bytes out(size);
        ASSERT_EQ(0u, CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), plain.data(), c.n, out.data(), &size));
        // Deciphering with the independent helper shows the exact block the transport built.
        EXPECT_EQ(c.block, decipher(out));

        // And back.
        Bytes back(out.size());
        size_t backLen = back.size();
        // decryptData strips the prefix and padding, so the round trip returns the original bytes.
        ASSERT_EQ(0u, CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), out.data(), out.size(), back.data(),
                                                          &backLen));
        EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(backLen)));
    }
}

TEST(HIDEWalletCipher, EncryptArguments) {
    const Bytes plain = counting(15);
    unsigned char out[32];
    size_t len = 31;
    // Fifteen bytes need 32 enciphered bytes; with room for 31 the call fails and raises the
    // length to 32.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), plain.data(), 15, out, &len));
    EXPECT_EQ(32u, len);
    // Zero bytes are refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), plain.data(), 0, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), nullptr, 3, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), plain.data(), 3, out, nullptr));
    const Bytes huge(0x10000, 1);
    len = 0;
    // 0x10000 bytes cannot be stated in the two-byte prefix, and this is refused even for a size
    // query.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR,
              CmdProtocal_HIDEWallet::encryptData(kKey.data(), kIv.data(), huge.data(), huge.size(), nullptr, &len));
}

TEST(HIDEWalletCipher, DecryptedBlocks) {
    const Bytes threeBytes = concat({{0x00, 0x03, 0xD1, 0xD2, 0xD3}, Bytes(11, 0x0B)});
    Bytes changedPad = threeBytes;
    // Index 9 lies among the eleven padding bytes (indices 5 to 15); turning it to 0x0C must make
    // the block invalid, so every padding byte is compared.
    changedPad[9] = 0x0C;
    // A prefix of 0x0F claims 15 bytes where only 14 follow; the two-block case shows padding may
    // run past 16 bytes: 2 + 12 + 18 = 32 with eighteen 0x12.
    struct {
        const char *what;
        Bytes block;
        uint32_t rc;
        Bytes data;
    } const cases[] = {
        {"three bytes and eleven of 0x0B", threeBytes, 0, {0xD1, 0xD2, 0xD3}},
        {"one padding byte changed", changedPad, COSAPI_RECEIVE_DATA_INVALID, {}},
        {"fourteen bytes, no padding", concat({{0x00, 0x0E}, counting(14)}), 0, counting(14)},
        {"prefix beyond the block", concat({{0x00, 0x0F}, counting(14)}), COSAPI_RECEIVE_DATA_INVALID, {}},
        {"prefix far beyond", concat({{0xFF, 0xFF}, counting(14)}), COSAPI_RECEIVE_DATA_INVALID, {}},
        {"no data, fourteen bytes of 0x0E", concat({{0x00, 0x00}, Bytes(14, 0x0E)}), 0, {}},
        {"two blocks, eighteen padding bytes of 0x12", concat({{0x00, 0x0C}, counting(12), Bytes(18, 0x12)}), 0,
         counting(12)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes cipher = encipher(c.block);
        Bytes out(cipher.size());
        size_t len = out.size();
        // Each block is enciphered by the helper and handed to decryptData with an output as large
        // as the cipher text.
        ASSERT_EQ(c.rc, CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), cipher.data(), cipher.size(),
                                                            out.data(), &len));
        if (c.rc == 0) {
            EXPECT_EQ(c.data, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)));
        }
    }
}

TEST(HIDEWalletCipher, DecryptArguments) {
    const Bytes cipher = encipher(concat({{0x00, 0x01, 0x77}, Bytes(13, 0x0D)}));
    size_t len = 0;
    // The size query reports 16, the cipher length, not the single plain byte.
    EXPECT_EQ(0u, CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), cipher.data(), 16, nullptr, &len));
    EXPECT_EQ(16u, len);
    unsigned char out[16];
    len = 15;
    // The output must hold the whole cipher length, so 15 is refused and the length set to 16.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), cipher.data(), 16, out, &len));
    EXPECT_EQ(16u, len);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), cipher.data(), 0, out, &len));
    // A ragged block is refused by the cipher.
    len = sizeof(out);
    // Fifteen bytes are no whole AES block; the error comes from the cipher step, not from the
    // block check.
    const uint32_t rc = CmdProtocal_HIDEWallet::decryptData(kKey.data(), kIv.data(), cipher.data(), 15, out, &len);
    EXPECT_NE(0u, rc);
    EXPECT_NE(COSAPI_RECEIVE_DATA_INVALID, rc);
}

// ---- exchanges ---------------------------------------------------------------------

class HIDEWallet : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        // The base fixture connects the fake HID device first, then the wallet model answers for
        // it and the crypt record gets the shared key and the key channel.
        HidDeviceTest::SetUp();
        device.setHandler(model.asHandler());
        ASSERT_EQ(0u, crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, kKey.data(), 32, kIv.data(), 16));
        crypt.m_channel = kKeyChannel;
    }

    // Answers every command with its first byte and 90 00.
    bvemu::EWalletModel model{[](const Bytes &plain) {
        Bytes answer;
        if (!plain.empty()) answer.push_back(plain[0]);
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    }};
    // Channel on which keyed commands travel; it is taken from the crypt record, not from the
    // transport.
    static constexpr uint8_t kKeyChannel = 0x8A;
    CmdCryptParam crypt;
    ProtocalParam_HIDEWallet param;
};

TEST_F(HIDEWallet, PlainApduOnTheTransportsChannel) {
    BaseAPIEx_HIDEWallet transport;
    // A new transport starts on channel D0.
    EXPECT_EQ(0xD0, transport.m_channel);
    CmdSet_UKey request;
    // Le 4 gives a five-byte short APDU, sent unchanged on D0; the model answers 5A 90 00.
    ASSERT_EQ(0u, request.compose(0x5A, 0x01, 0x02, 0x03, 4));
    CmdSet_UKey reply;
    reply.resetInData();
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ((Bytes{0x5A}), received(reply));
    const auto seen = model.seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0xD0, seen[0].channel);
    EXPECT_EQ((Bytes{0x5A, 0x01, 0x02, 0x03, 0x04}), seen[0].body);
    // No report is left unread after the exchange.
    EXPECT_EQ(0u, device.pendingReports());
}

TEST_F(HIDEWallet, RejectedChannelIsSwitchedOnce) {
    model.flipChannel();  // the device listens on C0
    BaseAPIEx_HIDEWallet transport;
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x11, 0x01, 0x00, 0x00));
    CmdSet_UKey reply;
    reply.resetInData();
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    // The device rejected D0, so the same body went again on C0 and the transport keeps C0 as its
    // channel.
    EXPECT_EQ(0xC0, transport.m_channel);
    auto seen = model.seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_TRUE(seen[0].rejected);
    EXPECT_EQ(0xD0, seen[0].channel);
    EXPECT_EQ(0xC0, seen[1].channel);
    EXPECT_EQ(seen[0].body, seen[1].body);

    // The next command goes out on C0 at once.
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(3u, model.seen().size());
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDEWallet, SecondRejectionIsReturned) {
    // Every channel is rejected: one switch from D0 to C0, a second rejection, then
    // COMMAND_INVALID with the transport left on C0 after two sends.
    model.rejectAlways(true);
    BaseAPIEx_HIDEWallet transport;
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x11, 0x01, 0x00, 0x00));
    CmdSet_UKey reply;
    EXPECT_EQ(COSAPI_COMMAND_INVALID, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(0xC0, transport.m_channel);
    EXPECT_EQ(2u, model.seen().size());
    // switchPalinChannelID turns C0 back to D0, and any other value, such as 0x42, also becomes
    // D0.
    transport.switchPalinChannelID();
    EXPECT_EQ(0xD0, transport.m_channel);
    transport.m_channel = 0x42;
    transport.switchPalinChannelID();
    EXPECT_EQ(0xD0, transport.m_channel);
}

TEST_F(HIDEWallet, AnyOtherChannelIsTaken) {
    // A reply on C0 to a command sent on D0 is accepted; only a rejection makes the transport
    // switch, so its channel stays D0.
    device.setHandler([](const bvemu::FakeHidDevice::Request &) {
        bvemu::FakeHidDevice::Reply reply;
        reply.body = {0x90, 0x00};
        reply.channel = 0xC0;
        return reply;
    });
    BaseAPIEx_HIDEWallet transport;
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x11, 0x01, 0x00, 0x00));
    CmdSet_UKey reply;
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ(0xD0, transport.m_channel);
}

TEST_F(HIDEWallet, KeyedApdusTravelEnciphered) {
    // The model now deciphers what arrives on the key channel.
    model.setKey(kKey, kIv, kKeyChannel);
    BaseAPIEx_HIDEWallet transport;
    // Nine data bytes make a 14-byte APDU that with its 2-byte prefix fills one 16-byte block; ten
    // make 17 and need two blocks.
    struct {
        size_t dataLength;  // a case-3 short APDU of 5 + n bytes
        size_t blocks;
    } const cases[] = {{9, 1}, {10, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dataLength);
        const Bytes data = counting(c.dataLength, 0x30);
        CmdSet_UKey request;
        ASSERT_EQ(0u, request.compose(0x77, 0x02, 0x00, 0x00, data.data(), data.size()));
        CmdSet_UKey reply;
        reply.resetInData();
        // Passing the crypt record makes the transport encipher the APDU and send it on the
        // record's channel 0x8A.
        ASSERT_EQ(0u, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &request, &reply));
        EXPECT_EQ(0x9000, reply.m_sw);
        EXPECT_EQ((Bytes{0x77}), received(reply));
        const auto seen = model.seen().back();
        EXPECT_TRUE(seen.enciphered);
        EXPECT_EQ(kKeyChannel, seen.channel);
        EXPECT_EQ(16 * c.blocks, seen.body.size());
        EXPECT_EQ(concat({{0x77, 0x02, 0x00, 0x00, static_cast<uint8_t>(c.dataLength)}, data}), seen.plain);
    }
    // The transport's own channel stays as it was.
    EXPECT_EQ(0xD0, transport.m_channel);
}

TEST_F(HIDEWallet, LittleEndianCommandsStayPlain) {
    model.setKey(kKey, kIv, kKeyChannel);
    BaseAPIEx_HIDEWallet transport;
    const Bytes data = counting(3);
    CmdSet_UKeyEx_LittleEndian request;
    ASSERT_EQ(0u, request.compose(0x80, 0x30, 0x00, 0x00, data.data(), data.size()));
    CmdSet_UKeyEx_LittleEndian reply;
    reply.resetInData();
    // Even with a crypt record a little-endian set goes out plain: header, 00, the length 03 00
    // low byte first, then the data.
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &request, &reply));
    const auto seen = model.seen().back();
    EXPECT_FALSE(seen.enciphered);
    EXPECT_EQ((Bytes{0x80, 0x30, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02}), seen.body);
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ((Bytes{0x80}), received(reply));
}

TEST_F(HIDEWallet, KeyedRepliesAreChecked) {
    // The device's answer: its block with one padding byte changed, or plain.
    Bytes answer;
    device.setHandler([&](const bvemu::FakeHidDevice::Request &) {
        bvemu::FakeHidDevice::Reply reply;
        reply.body = answer;
        reply.channel = kKeyChannel;
        return reply;
    });
    BaseAPIEx_HIDEWallet transport;
    CmdSet_UKeyEx request;
    ASSERT_EQ(0u, request.compose(0x00, 0x84, 0x00, 0x00, 8));
    CmdSet_UKeyEx reply;
    reply.resetInData();

    // The block for 01 02 90 00 holds six bytes of prefix and data, so index 10 lies in its
    // padding.
    Bytes block = bvemu::EWalletModel::seal({0x01, 0x02, 0x90, 0x00});
    answer = encipher(block);
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &request, &reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ((Bytes{0x01, 0x02}), received(reply));

    block[10] ^= 0x01;
    answer = encipher(block);
    // With one padding byte altered the reply is refused.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &request, &reply));

    answer = {0x90, 0x00};  // plain on a keyed channel
    // A plain answer on the keyed channel is refused; only a non-zero code is required.
    EXPECT_NE(0u, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &request, &reply));
}

TEST_F(HIDEWallet, KeyedByteStreams) {
    model.setKey(kKey, kIv, kKeyChannel);
    BaseAPIEx_HIDEWallet transport;
    const Bytes bytes = {0x42, 0x43};
    CmdSet_BinStream request;
    ASSERT_EQ(0u, request.compose(bytes.data(), bytes.size()));
    CmdSet_BinStream reply;
    reply.resetInData();
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &request, &reply));
    // The stream is enciphered on the way out, and its reply keeps the status bytes as streams do.
    EXPECT_EQ((Bytes{0x42, 0x90, 0x00}), received(reply));
    EXPECT_EQ(bytes, model.seen().back().plain);

    // Without a receive buffer only the length is given: the enciphered one.
    CmdSet_BinStream bare;
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &request, &bare));
    // The 3-byte reply 42 90 00 with its prefix is 5 bytes, one block, hence 16.
    EXPECT_EQ(16u, bare.m_inLen);

    CmdSet_BinStream empty;
    ASSERT_EQ(0u, empty.compose(bytes.data(), 0));
    // An empty stream is refused, as encryptData refuses zero bytes.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &empty, &reply));

    CmdSet_UKeyEx2 foreign;
    ASSERT_EQ(0u, foreign.compose(0, 0, 0, 0));
    // CmdSet_UKeyEx2 is not carried by this transport.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, transport.sendCommand(handle, &context, &crypt, nullptr, &param, &foreign, &reply));
}

TEST_F(HIDEWallet, RecordTimeOutAndTrailerOverride) {
    model.setTrailer(false);
    // Constructed with 0, the transport clears the record's readTrailer, so no trailer read
    // follows the reply: one read call and no empty ones.
    BaseAPIEx_HIDEWallet transport(0);
    EXPECT_EQ(0xD0, transport.m_channel);
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x11, 0x01, 0x00, 0x00));
    CmdSet_UKey reply;
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(0, param.readTrailer);
    EXPECT_EQ(0u, device.emptyReads());
    EXPECT_EQ(1u, device.readCalls());

    // The record's time-out counts, not the caller's (500 ms).
    model.rejectAlways(true);
    device.setHandler([](const bvemu::FakeHidDevice::Request &) {
        bvemu::FakeHidDevice::Reply silent;
        silent.silent = true;
        return silent;
    });
    // With a silent device and a record time-out of 40, the exchange gives up within 45 on the
    // fixture's clock.
    param.timeout = 40;
    const uint64_t start = clock.now();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_LE(clock.now() - start, 45u);
    // Sending or receiving a half alone is not supported.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &request));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendInput(handle, &context, nullptr, nullptr, &param, &reply));
}

}  // namespace
