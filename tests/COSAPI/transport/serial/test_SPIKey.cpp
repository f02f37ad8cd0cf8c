/*
 * Tests the SPI token framing and the SPI transport. The framing tests check that wrapCmd writes
 * kTag, a two-byte big-endian length and the body, and that unwrapCmd parses a frame into a
 * CmdSet_UKeyEx (data plus status word) or a CmdSet_BinStream (the whole body). It also checks the
 * argument and command-set errors. The transport tests run BaseAPIEx_SPIKey against the fake SPI
 * bridge under the fixture's fake clock, so poll intervals, time-outs and delays are counted in
 * fake milliseconds. Each of these tests sets `next`, the reply the bridge gives to every request,
 * before it calls exchange().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/SerialIo.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace {

using serialtest::Bytes;

// Every frame in these tests starts with this header. A frame whose fourth letter differs is
// refused (the "other header" case), and the stray bytes ahead of it on the bus are skipped.
const Bytes kTag = {'B', 'R', 'V', 'L', 0xC0};

// Builds a frame as the tests expect it: tag, then the declared length high byte first, then the
// body. The declared length may differ from the body, so frame({0x90, 0x00}, 3) gives the tag, 00
// 03, 90 00: a length that runs past the end.
Bytes frame(const Bytes &body, size_t declared) {
    Bytes f = kTag;
    f.push_back(static_cast<uint8_t>(declared >> 8));
    f.push_back(static_cast<uint8_t>(declared));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// A well-formed frame, whose declared length is the body's size.
Bytes frame(const Bytes &body) { return frame(body, body.size()); }

// The m_inLen bytes that unwrapCmd left in the set's receive buffer.
Bytes received(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

// ---- framing ---------------------------------------------------------------------------

TEST(SPIKeyFraming, Requests) {
    CmdProtocal_SPIKey framing;
    ProtocalParam_SPIKey param;
    unsigned char out[64];

    const unsigned char aid[] = {0xA0, 0x00};
    CmdSet_UKeyEx apdu;
    // The extended APDU is framed with a three-byte Lc (00 00 02) ahead of its two data bytes.
    // That makes a 9-byte body, so the frame declares 00 09.
    ASSERT_EQ(0u, apdu.compose(0x00, 0xA4, 0x04, 0x00, aid, sizeof(aid)));
    size_t len = sizeof(out);
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, &param, &apdu, out, &len));
    EXPECT_EQ(frame({0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x02, 0xA0, 0x00}), Bytes(out, out + len));

    const unsigned char raw[] = {0x01, 0x02, 0x03};
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(raw, sizeof(raw)));
    len = sizeof(out);
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, &param, &stream, out, &len));
    // Spelled out: 42 52 56 4C is "BRVL", then C0, the length 00 03 and the three stream bytes.
    EXPECT_EQ((Bytes{0x42, 0x52, 0x56, 0x4C, 0xC0, 0x00, 0x03, 0x01, 0x02, 0x03}), Bytes(out, out + len));

    // With no output buffer, wrapCmd only reports the size it needs: 5 tag bytes + 2 length bytes
    // + 3 body bytes = 10.
    len = 0;
    EXPECT_EQ(0u, framing.wrapCmd(nullptr, &param, &stream, nullptr, &len));
    EXPECT_EQ(10u, len);
    // One byte short: the call fails and leaves len at the caller's 9, not at the 10 it needs.
    len = 9;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, &param, &stream, out, &len));
    EXPECT_EQ(9u, len);

    // A missing parameter record, an empty send header and a stream with nothing composed are all
    // argument errors.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &stream, out, &len));
    ProtocalParam_SPIKey noHeader;
    noHeader.m_sendHeader.clear();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &noHeader, &stream, out, &len));
    CmdSet_BinStream empty;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &empty, out, &len));
    // A never-composed extended APDU gives a different code from the short-form CmdSet_UKey, which
    // this framing does not take at all.
    CmdSet_UKeyEx never;
    EXPECT_EQ(COSAPI_CMD_TYPE_INVALID, framing.wrapCmd(nullptr, &param, &never, out, &len));
    CmdSet_UKey shortApdu;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, &param, &shortApdu, out, &len));
}

// One unwrapCmd case. `apdu` chooses the set the frame is parsed into, and `sw` is checked only
// for APDU cases.
struct SpiReplyCase {
    const char *what;
    Bytes in;
    bool apdu;
    uint32_t rc;
    Bytes data;
    uint16_t sw;
};

TEST(SPIKeyFraming, Replies) {
    // An APDU reply needs L >= 2: its last two body bytes become m_sw and the rest is data. A
    // stream reply takes its body as it stands, even an empty one, but still needs the length
    // field, and that length must fit the bytes given.
    const SpiReplyCase cases[] = {
        {"data and status word", frame({0xAA, 0xBB, 0x90, 0x00}), true, 0, {0xAA, 0xBB}, 0x9000},
        {"status word alone (L = 2)", frame({0x6A, 0x82}), true, 0, {}, 0x6A82},
        {"L = 1", frame({0x90}), true, COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"L = 0", frame({}), true, COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"L past the end", frame({0x90, 0x00}, 3), true, COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"other header", Bytes{'B', 'R', 'V', 'X', 0xC0, 0x00, 0x02, 0x90, 0x00}, true, COSAPI_RECEIVE_DATA_INVALID,
         {}, 0},
        {"one byte", Bytes{'B'}, true, COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"stream body", frame({0x01, 0x02, 0x03}), false, 0, {0x01, 0x02, 0x03}, 0},
        {"empty stream body", frame({}), false, 0, {}, 0},
        {"stream without length", kTag, false, COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"stream L past the end", frame({0x01}, 2), false, COSAPI_RECEIVE_DATA_INVALID, {}, 0},
    };
    CmdProtocal_SPIKey framing;
    ProtocalParam_SPIKey param;
    for (const SpiReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_UKeyEx apdu;
        CmdSet_BinStream stream;
        // Both kinds go through one CmdSet reference. The UKeyEx object is still named directly
        // afterwards to read its m_sw.
        CmdSet &reply = c.apdu ? static_cast<CmdSet &>(apdu) : stream;
        // Gives the reply a receive buffer before unwrapCmd fills it.
        ASSERT_EQ(0u, reply.resetInData());
        EXPECT_EQ(c.rc, framing.unwrapCmd(nullptr, &param, c.in.data(), c.in.size(), &reply));
        // Failing cases are checked on their return code alone.
        if (c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.data, received(reply));
        if (c.apdu) {
            EXPECT_EQ(c.sw, apdu.m_sw);
        }
    }
    const Bytes good = frame({0x90, 0x00});
    CmdSet_UKeyEx reply;
    // A null parameter record, null input or null reply is an argument error. A module command set
    // is not a kind this framing supports.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &reply));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, nullptr, 0, &reply));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, good.data(), good.size(), nullptr));
    CmdSet_SModule module;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, &param, good.data(), good.size(), &module));
}

// ---- the transport on the fake bridge ----------------------------------------------------

class SPIKeyBus : public serialtest::SpiBridgeTest {
protected:
    // Connects the fixture's bridge under the name "spidev-fake".
    SPIKeyBus() : serialtest::SpiBridgeTest("spidev-fake") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(serialtest::SpiBridgeTest::SetUp());
        // The handler returns the current `next` for every request, so a test changes the reply by
        // assigning to `next` before it calls exchange().
        bridge.setHandler([this](const Bytes &) { return next; });
        // The bridge records this request as the seven bytes checked in the slow-reply test.
        ASSERT_EQ(0u, request.compose(0x80, 0xCA, 0x00, 0x00, 0x00));
        ASSERT_EQ(0u, reply.resetInData());
    }
    // Writes `request` and reads into `reply` with the fixture's context (1000 ms time-out), and
    // returns the transport's code.
    uint32_t exchange() { return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply); }

    BaseAPIEx_SPIKey transport{200};  // the delay the token core gives it
    ProtocalParam_SPIKey param;
    CmdSet_UKeyEx request, reply;
    bvemu::SpiBridge::Reply next;
};

TEST_F(SPIKeyBus, SlowReplyIsPolledAtTheIntervalThenRead) {
    next.body = {0x01, 0x02, 0x90, 0x00};
    // The bridge stays unready for 3000 fake ms. At one poll every 100 ms that is about 30 idle
    // reads, and the 28–31 window allows for where polling starts and ends.
    next.readyAfterMs = 3000;
    const uint64_t start = clock.now();
    EXPECT_EQ(0u, exchange());
    EXPECT_EQ((Bytes{0x01, 0x02}), received(reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    // One idle single-byte read per 100 ms poll until the reply is ready.
    EXPECT_GE(bridge.idleReads(), 28u);
    EXPECT_LE(bridge.idleReads(), 31u);
    // Ready after 3 s, then the 200 ms delay after the read.
    EXPECT_GE(clock.now() - start, 3200u);
    EXPECT_LE(clock.now() - start, 3300u);
    ASSERT_EQ(1u, bridge.requests().size());
    EXPECT_EQ((Bytes{0x80, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00}), bridge.requests()[0]);
}

TEST_F(SPIKeyBus, StrayBytesAheadOfTheHeaderArePassedOver) {
    // A lone 'B', a partial tag, a partial tag wrapped in zeros, and the tag letters followed by
    // 'B' instead of C0. The reader must pass over each and find the real header behind it.
    const Bytes strays[] = {{'B'}, {'B', 'R'}, {0x00, 'B', 'R', 'V', 'L', 0x00}, {'B', 'R', 'V', 'L', 'B'}};
    for (const Bytes &stray : strays) {
        next.body = {0x90, 0x00};
        next.stray = stray;
        EXPECT_EQ(0u, exchange());
        EXPECT_EQ(0x9000, reply.m_sw);
        EXPECT_EQ(0u, reply.m_inLen);
        // Empties the receive buffer so the next stray case starts from m_inLen 0.
        ASSERT_EQ(0u, reply.resetInData());
    }
}

TEST_F(SPIKeyBus, NoReplyTimesOutAfterTheReadTimeOut) {
    // The bridge never becomes ready. The wait is bounded by the parameter record's read time-out,
    // which the test expects to be 10000 ms, not by the context's 1000 ms. It may overshoot by at
    // most one poll interval.
    next.silent = true;
    const uint64_t start = clock.now();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, exchange());
    const uint64_t waited = clock.now() - start;
    EXPECT_GT(waited, 10000u);
    EXPECT_LE(waited, 10000u + param.m_pollInterval);

    // A time-out of 0 waits as long as it takes.
    next = bvemu::SpiBridge::Reply();
    next.body = {0x90, 0x00};
    // 60 s is far past the default read time-out, yet it succeeds once m_readTimeout is 0.
    next.readyAfterMs = 60000;
    param.m_readTimeout = 0;
    EXPECT_EQ(0u, exchange());
    EXPECT_EQ(0x9000, reply.m_sw);
}

TEST_F(SPIKeyBus, BadLengths) {
    struct Case {
        const char *what;
        Bytes body;
        std::optional<uint16_t> declared;
        uint32_t rc;
    };
    const Case cases[] = {
        {"L = 0", {}, std::nullopt, COSAPI_RECEIVE_DATA_INVALID},
        {"L = 1", {0x90}, std::nullopt, COSAPI_RECEIVE_DATA_INVALID},
        {"L beyond the bytes sent", {0x01, 0x90, 0x00}, 10, COSAPI_RECEIVE_DATA_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        next = bvemu::SpiBridge::Reply();
        next.body = c.body;
        // When set, declaredLength replaces the length the bridge would otherwise write for the
        // body.
        next.declaredLength = c.declared;
        EXPECT_EQ(c.rc, exchange());
    }
}

TEST_F(SPIKeyBus, UnusableParameters) {
    // Refused: a null parameter record, a length field of 9 bytes, and sendOutput with no request.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(handle, &context, nullptr, nullptr, nullptr, &reply));
    ProtocalParam_SPIKey wide;
    wide.m_lengthFieldSize = 9;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(handle, &context, nullptr, nullptr, &wide, &reply));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(handle, &context, nullptr, nullptr, &param, nullptr));
}

// A request may carry a key in clear: a work buffer kept between requests (the
// SPI token keeps one) must not keep the frame once it is written.
TEST_F(SPIKeyBus, WorkBufferHoldsNoFrameAfterTheWrite) {
    // The key travels in clear: it is the last 16 bytes of the request the bridge records.
    const unsigned char key[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
    CmdSet_UKeyEx import;
    ASSERT_EQ(0u, import.compose(0x80, 0xC0, 0x00, 0x00, key, sizeof(key)));
    // The work buffer is filled with A5 so any frame byte left behind shows as non-zero.
    std::vector<unsigned char> work(COSAPI_TRANSPORT_BUFFER_SIZE, 0xA5);
    SerialIo::WriteOptions options;
    options.workBuffer = work.data();
    ASSERT_EQ(0u, SerialIo::writeRequest(transport.getProtocal(), handle, &context, nullptr, &param, &import, options));
    const std::vector<Bytes> written = bridge.requests();
    ASSERT_EQ(1u, written.size());
    ASSERT_GE(written[0].size(), sizeof(key));
    EXPECT_EQ(Bytes(key, key + sizeof(key)), Bytes(written[0].end() - sizeof(key), written[0].end()));
    // The frame is the tag, the two length bytes and the recorded request. Every byte of that span
    // of the work buffer must be zero once writeRequest has returned.
    const size_t framed = kTag.size() + 2 + written[0].size();
    for (size_t i = 0; i < framed; ++i) ASSERT_EQ(0, work[i]) << "byte " << i;
}

}  // namespace
