/*
 * Tests the CCID key transport in two layers. First, the framing object is tested alone: it turns
 * short APDUs, extended APDUs and byte streams into raw bytes, and splits replies into data and
 * status word. Then whole exchanges run through a fake CCID reader, which the fixture attaches by
 * name before connecting a handle and detaches after disconnecting. Each test scripts the reader,
 * either with queued answers or with a T0Card handler. It then checks the reply and the list of
 * commands the reader saw. The exchanges cover wrong-length re-asking, GET RESPONSE collection and
 * its bounds, device failures and reader reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/ccid/FakeCcidReader.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;
using hidtest::concat;
using hidtest::counting;
using hidtest::received;

// Device type number under which SetUp registers the fake reader and connects to it by name.
constexpr int kCcidType = 52;

// ---- framing ---------------------------------------------------------------------

TEST(CCIDKeyFraming, Commands) {
    CmdProtocal_CCIDKey framing;
    ProtocalParam_CCIDKey param;
    unsigned char out[64];

    CmdSet_UKey shortApdu;
    // A short APDU with Le 0 frames as its four header bytes followed by one Le byte of 00, five
    // bytes in all.
    ASSERT_EQ(0u, shortApdu.compose(0x00, 0xB0, 0x00, 0x00, 0));
    size_t len = sizeof(out);
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, &param, &shortApdu, out, &len));
    EXPECT_EQ((Bytes{0x00, 0xB0, 0x00, 0x00, 0x00}), Bytes(out, out + len));
    // APDU sets need the parameter record, and without one the framing refuses.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &shortApdu, out, &len));

    const unsigned char data[] = {0xA0, 0x00, 0x01};
    CmdSet_UKeyEx extended;
    ASSERT_EQ(0u, extended.compose(0x00, 0xA4, 0x04, 0x00, data, 3));
    len = sizeof(out);
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, &param, &extended, out, &len));
    // The extended form puts 00 and a two-byte Lc (00 03) after the header, then the three data
    // bytes, with no Le: 4 + 3 + 3 = 10 bytes.
    EXPECT_EQ((Bytes{0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x03, 0xA0, 0x00, 0x01}), Bytes(out, out + len));
    len = 0;
    // A null output buffer turns the call into a size query that stores the needed length, 10.
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, &param, &extended, nullptr, &len));
    EXPECT_EQ(10u, len);
    len = 9;
    // One byte short is refused, and the length is left at the caller's 9 rather than raised to
    // the 10 needed.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, &param, &extended, out, &len));
    EXPECT_EQ(9u, len);

    CmdSet_BinStream stream;  // needs no parameter record
    ASSERT_EQ(0u, stream.compose(data, 3));
    len = sizeof(out);
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, nullptr, &stream, out, &len));
    EXPECT_EQ(Bytes(data, data + 3), Bytes(out, out + len));
    CmdSet_BinStream hollow;
    // A declared length with no data behind it is refused rather than read.
    hollow.m_dataLen = 2;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &hollow, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, nullptr, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &stream, out, nullptr));
    CmdSet_SModule module;
    // A CmdSet_SModule is not among the sets this framing carries.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, &param, &module, out, &len));
}

TEST(CCIDKeyFraming, Replies) {
    CmdProtocal_CCIDKey framing;
    ProtocalParam_CCIDKey param;
    const Bytes in = {0x01, 0x02, 0x03, 0x90, 0x00};

    CmdSet_UKeyEx apdu;
    apdu.resetInData();
    // The last two bytes become the status word 0x9000 and the three before them the data.
    ASSERT_EQ(0u, framing.unwrapCmd(nullptr, &param, in.data(), in.size(), &apdu));
    EXPECT_EQ(0x9000, apdu.m_sw);
    EXPECT_EQ((Bytes{0x01, 0x02, 0x03}), received(apdu));
    // A single byte cannot hold a status word.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, &param, in.data(), 1, &apdu));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &apdu));

    // The status word is set even when the data does not fit.
    CmdSet_UKey small;
    small.resetInData();
    small.m_inLen = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.unwrapCmd(nullptr, &param, in.data(), in.size(), &small));
    EXPECT_EQ(0x9000, small.m_sw);

    CmdSet_BinStream stream;
    stream.resetInData();
    // A byte stream takes the reply whole, status bytes included, and needs no parameter record.
    ASSERT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &stream));
    EXPECT_EQ(in, received(stream));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, nullptr, 0, &stream));
}

// ---- exchanges ---------------------------------------------------------------------

class CCIDKey : public ::testing::Test {
protected:
    // Registers the device type, attaches the fake reader under kName and connects; a null handle
    // ends the test before any exchange.
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerCcidDeviceType(kCcidType));
        bvemu::attachCcidReader(kName, &reader);
        handle = serialtest::connectByName(kCcidType, kName);
        ASSERT_NE(nullptr, handle);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, so the handle is disconnected only if the
        // connection was made; the reader is detached in either case.
        if (handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        bvemu::detachCcidReader(kName);
    }

    uint32_t send(const CmdSet &request, CmdSet &reply) {
        // Every exchange of the fixture goes through the same handle, context and parameter
        // record, with the two other pointer arguments left null.
        return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
    }

    static constexpr const char *kName = "ccid-reader-0";
    bvemu::FakeCcidReader reader;
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context = hidtest::timedContext(1000);
    ProtocalParam_CCIDKey param;
    BaseAPIEx_CCIDKey transport;
};

TEST_F(CCIDKey, WrongLengthIsAskedAgain) {
    bvemu::T0Card card;
    // The card holds 16 bytes and expects Le 0x10, so the first read with Le 00 draws a
    // wrong-length answer and the transport repeats the same header with Le 0x10, as the two
    // recorded commands show.
    card.data = counting(16, 0x70);
    card.expectedLe = 0x10;
    reader.setHandler(card.handler());
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x00, 0xB0, 0x00, 0x00, 0));
    CmdSet_UKey reply;
    reply.resetInData();
    ASSERT_EQ(0u, send(request, reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ(card.data, received(reply));
    const std::vector<Bytes> expected = {{0x00, 0xB0, 0x00, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x10}};
    EXPECT_EQ(expected, reader.commands());
    // The caller's context decides the transfer mode.
    for (uint32_t mode : reader.modes()) EXPECT_EQ(0u, mode);
}

TEST_F(CCIDKey, SecondReplyIsTakenAsItIs) {
    // A 6C 08 answer makes the transport ask again once; the 61 05 that comes back is not followed
    // by GET RESPONSE but returned as the status word, so only two commands reach the reader.
    reader.pushAnswer({0x6C, 0x08});
    reader.pushAnswer({0x61, 0x05});
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x00, 0xB0, 0x00, 0x00, 0));
    CmdSet_UKey reply;
    ASSERT_EQ(0u, send(request, reply));
    EXPECT_EQ(0x6105, reply.m_sw);
    EXPECT_EQ(2u, reader.commands().size());
}

TEST_F(CCIDKey, WaitingBytesAreCollected) {
    bvemu::T0Card card;
    card.data = counting(40, 0x01);
    // With 40 bytes handed out 32 at a time, GET RESPONSE with Le 0x20 brings 32 bytes, then one
    // with Le 0x08 brings the last 8: three commands in all.
    card.chunk = 32;
    reader.setHandler(card.handler());
    CmdSet_UKeyEx request;
    ASSERT_EQ(0u, request.compose(0x80, 0xCA, 0x00, 0x00, 0));
    CmdSet_UKeyEx reply;
    reply.resetInData();
    ASSERT_EQ(0u, send(request, reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ(card.data, received(reply));
    const auto commands = reader.commands();
    ASSERT_EQ(3u, commands.size());
    EXPECT_EQ((Bytes{0x00, 0xC0, 0x00, 0x00, 0x20}), commands[1]);
    EXPECT_EQ((Bytes{0x00, 0xC0, 0x00, 0x00, 0x08}), commands[2]);
}

// Checks the emulator rather than the transport: a GET RESPONSE with the wrong P1 or P2 gets 6A
// 86, one asking another count than offered gets 67 00, and neither takes the waiting bytes.
TEST(T0CardEmulator, GetResponseTakesOnlyItsOwnHeaderAndTheCountOffered) {
    bvemu::T0Card card;
    card.data = counting(16, 0x01);
    card.chunk = 8;
    const struct {
        const char *what;
        Bytes getResponse;
        Bytes answer;
    } cases[] = {
        {"P1", {0x00, 0xC0, 0x01, 0x00, 0x08}, {0x6A, 0x86}},
        {"P2", {0x00, 0xC0, 0x00, 0x80, 0x08}, {0x6A, 0x86}},
        {"another count", {0x00, 0xC0, 0x00, 0x00, 0x10}, {0x67, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh handler per case, so each case starts with all 16 bytes waiting and 8 offered.
        const bvemu::FakeCcidReader::Handler handler = card.handler();
        ASSERT_EQ((Bytes{0x61, 0x08}), handler({0x80, 0xCA, 0x00, 0x00, 0x00}));
        EXPECT_EQ(c.answer, handler(c.getResponse));
        // The response still waits for a proper GET RESPONSE.
        Bytes first = counting(8, 0x01);
        first.push_back(0x61);
        first.push_back(0x08);
        // The proper GET RESPONSE brings 8 bytes and 61 08 announces the other 8 of the 16.
        EXPECT_EQ(first, handler({0x00, 0xC0, 0x00, 0x00, 0x08}));
    }
}

TEST_F(CCIDKey, ShortAndPlainReplies) {
    struct {
        const char *what;
        std::vector<Bytes> answers;
        uint32_t rc;
        uint16_t sw;
        Bytes data;
    } const cases[] = {
        {"90 00 alone", {{0x90, 0x00}}, 0, 0x9000, {}},
        {"data and 6A 82", {{0x01, 0x6A, 0x82}}, 0, 0x6A82, {0x01}},
        {"one byte", {{0x90}}, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"nothing", {{}}, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"GET RESPONSE answered with one byte", {{0x61, 0x04}, {0x90}}, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"data before 61 xx is dropped", {{0xEE, 0xEE, 0x61, 0x02}, {0x0A, 0x0B, 0x90, 0x00}}, 0, 0x9000, {0x0A, 0x0B}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Answers are queued in the order the reader will return them for this case's exchange.
        for (const Bytes &a : c.answers) reader.pushAnswer(a);
        CmdSet_UKey request;
        ASSERT_EQ(0u, request.compose(0x00, 0x84, 0x00, 0x00, 8));
        CmdSet_UKey reply;
        reply.resetInData();
        ASSERT_EQ(c.rc, send(request, reply));
        // Status and data are compared only when the exchange succeeded; the failing cases check
        // the return code alone.
        if (c.rc == 0) {
            EXPECT_EQ(c.sw, reply.m_sw);
            EXPECT_EQ(c.data, received(reply));
        }
    }
}

TEST_F(CCIDKey, ByteStreamsAreCompletedToo) {
    reader.pushAnswer({0x61, 0x03});
    reader.pushAnswer({0x07, 0x08, 0x09, 0x90, 0x00});
    const unsigned char raw[] = {0x00, 0xCA, 0x01, 0x00, 0x00};
    CmdSet_BinStream request;
    ASSERT_EQ(0u, request.compose(raw, sizeof(raw)));
    CmdSet_BinStream reply;
    reply.resetInData();
    // The parameter record is null, since byte streams need none, yet a 61 03 still triggers GET
    // RESPONSE and the stream keeps the final 90 00.
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, nullptr, &request, &reply));
    EXPECT_EQ((Bytes{0x07, 0x08, 0x09, 0x90, 0x00}), received(reply));
}

TEST_F(CCIDKey, EndlessCardsStopAtTheBounds) {
    bvemu::T0Card card;
    card.data = counting(16);
    card.chunk = 16;
    // An endless card always announces more, so the transport gives up after kMaxGetResponseRounds
    // GET RESPONSEs; the count is the first command plus those rounds.
    card.endless = true;
    reader.setHandler(card.handler());
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x00, 0xB0, 0x00, 0x00, 0));
    CmdSet_UKey reply;
    reply.resetInData();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send(request, reply));
    EXPECT_EQ(1u + BaseAPIEx_CCIDKey::kMaxGetResponseRounds, reader.commands().size());

    // Fewer rounds, but more bytes than the reply buffer holds.
    reader.setHandler({});
    const Bytes big = concat({Bytes(60000, 0x5A), {0x61, 0x00}});
    reader.pushAnswer({0x61, 0x00});
    reader.pushAnswer(big);
    reader.pushAnswer(big);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send(request, reply));
    // Only three more commands, the read and two GET RESPONSEs: after 120000 collected bytes the
    // buffer is exceeded, well before the round limit.
    EXPECT_EQ(1u + BaseAPIEx_CCIDKey::kMaxGetResponseRounds + 3, reader.commands().size());

    // Exactly the reply buffer: accepted.
    reader.pushAnswer({0x61, 0x00});
    reader.pushAnswer(concat({Bytes(60000, 0x5A), {0x61, 0x00}}));
    // 60000 bytes, then COSAPI_TRANSPORT_BUFFER_SIZE - 60002 bytes and 90 00; the 61 00 in between
    // is not kept, so the stream reply is exactly the buffer size.
    reader.pushAnswer(concat({Bytes(COSAPI_TRANSPORT_BUFFER_SIZE - 60002, 0x5B), {0x90, 0x00}}));
    CmdSet_BinStream stream;
    const unsigned char raw[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
    ASSERT_EQ(0u, stream.compose(raw, sizeof(raw)));
    CmdSet_BinStream streamReply;
    streamReply.resetInData();
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, nullptr, &stream, &streamReply));
    EXPECT_EQ(COSAPI_TRANSPORT_BUFFER_SIZE, streamReply.m_inLen);
}

TEST_F(CCIDKey, DeviceFailuresAndReset) {
    // The injected device error comes back converted by COSCommon_DeviceIoRetConvert.
    reader.failNext(DEVIO_COMMUNICATE_FAIL);
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x00, 0x84, 0x00, 0x00, 8));
    CmdSet_UKey reply;
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_COMMUNICATE_FAIL), send(request, reply));
    reader.pushAnswer({0x61, 0x02});
    // With failNext(0) the exchange runs normally: 61 02, then a GET RESPONSE answered with 01 02
    // 90 00.
    reader.failNext(0);
    reader.pushAnswer({0x01, 0x02, 0x90, 0x00});
    ASSERT_EQ(0u, send(request, reply));

    reader.setAtr({0x3B, 0x8F, 0x80, 0x01});
    unsigned char atr[32];
    size_t atrLen = sizeof(atr);
    int marker = 0;
    // The reset copies the 4-byte ATR and sets the length to it.
    ASSERT_EQ(0u, transport.resetReader(handle, &marker, atr, &atrLen));
    EXPECT_EQ((Bytes{0x3B, 0x8F, 0x80, 0x01}), Bytes(atr, atr + atrLen));
    // With null ATR buffer and length the reader is still reset, counted as the second reset.
    ASSERT_EQ(0u, transport.resetReader(handle, &marker, nullptr, nullptr));
    EXPECT_EQ(2u, reader.resets());
    EXPECT_EQ(&marker, reader.resetContexts().back());  // handed on as it was given
    atrLen = 2;
    // A 2-byte buffer for a 4-byte ATR fails with the device's too-small code, converted.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_BUFFER_TOO_SMALL), transport.resetReader(handle, nullptr, atr, &atrLen));

    // Only whole exchanges are offered; sending or receiving a half alone is not supported.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &request));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendInput(handle, &context, nullptr, nullptr, &param, &reply));
}

}  // namespace
