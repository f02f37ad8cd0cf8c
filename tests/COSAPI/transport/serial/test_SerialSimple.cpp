/*
 * Checks three simple serial framings: DPL text lines, 6801 frames and raw module exchanges. Each
 * is checked at the framing level where one exists, and then through its transport against a fake
 * line. DPL requests and replies are 'U', hex digits and a line feed, with the last four reply
 * digits giving the status word. The 6801 and simple transports hand raw bytes over, and the tests
 * pin down how much is read, when reading stops and what a timeout costs on the fixture clock.
 * Peers are attached in SetUp, and each answers host writes with bytes that the test controls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/serial/SerialPeers.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace {

using serialtest::Bytes;
using serialtest::bytesOf;

// Copies the first m_inLen bytes of the set's receive buffer as filled by unwrapCmd or the
// transport.
Bytes received(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

// ---- DPL lines ------------------------------------------------------------------------

Bytes wrapDpl(const CmdSet &set, uint32_t *rc) {
    // Frames a set as one DPL line into a 64-byte buffer and returns nothing on failure, leaving
    // the code in rc.
    CmdProtocal_SerialDPL framing;
    unsigned char out[64];
    size_t len = sizeof(out);
    *rc = framing.wrapCmd(nullptr, nullptr, &set, out, &len);
    return *rc == COSAPI_OK ? Bytes(out, out + len) : Bytes();
}

// A binary command becomes 'U' (55), its bytes as upper-case hex digits and a line feed, so 01 AB
// gives "U01AB\n".
TEST(SerialDPLFraming, RequestLines) {
    const unsigned char bin[] = {0x01, 0xAB};
    CmdSet_DPLBinCmd binCmd;
    ASSERT_EQ(0u, binCmd.compose(bin, sizeof(bin)));
    uint32_t rc;
    EXPECT_EQ((Bytes{0x55, 0x30, 0x31, 0x41, 0x42, 0x0A}), wrapDpl(binCmd, &rc));
    EXPECT_EQ(0u, rc);

    // A text command is sent verbatim between the 'U' and the line feed, without any hex
    // conversion.
    const std::string text = "ab 01";
    CmdSet_DPLTextCmd textCmd;
    ASSERT_EQ(0u, textCmd.compose(reinterpret_cast<const unsigned char *>(text.data()), text.size()));
    EXPECT_EQ(bytesOf("Uab 01\n"), wrapDpl(textCmd, &rc));
    EXPECT_EQ(0u, rc);

    // A binary command with nothing composed is refused, while an empty text command still makes
    // the two-byte line "U\n".
    CmdSet_DPLBinCmd empty;
    wrapDpl(empty, &rc);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, rc);
    // An empty text line is a line of its own.
    CmdSet_DPLTextCmd emptyText;
    EXPECT_EQ(bytesOf("U\n"), wrapDpl(emptyText, &rc));
    EXPECT_EQ(0u, rc);
    // A stream set is not one of the DPL command sets.
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(bin, sizeof(bin)));
    wrapDpl(stream, &rc);
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, rc);
}

// With no output buffer, wrapCmd reports the needed length: 'U', four digits and a line feed make
// 6. A five-byte buffer gives BUFFER_TOO_SMALL, and len comes back as 5, not the needed 6.
TEST(SerialDPLFraming, OutputBufferRules) {
    const unsigned char bin[] = {0x01, 0xAB};
    CmdSet_DPLBinCmd set;
    ASSERT_EQ(0u, set.compose(bin, sizeof(bin)));
    CmdProtocal_SerialDPL framing;
    size_t len = 0;
    EXPECT_EQ(0u, framing.wrapCmd(nullptr, nullptr, &set, nullptr, &len));
    EXPECT_EQ(6u, len);
    unsigned char small[5];
    len = sizeof(small);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, nullptr, &set, small, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, small, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &set, small, nullptr));
}

// One reply line and its expected code, data and status word; data and sw are only checked on
// success.
struct DplReplyCase {
    const char *what;
    std::string line;
    uint32_t rc;
    Bytes data;
    uint16_t sw;
};

TEST(SerialDPLFraming, ReplyLines) {
    // A reply is 'U', pairs of hex digits in either case and a line feed, with the last four
    // digits as the status word. So "Uabcd6a82\n" gives data AB CD and sw 6A82, and the shortest
    // valid line is six bytes long.
    const DplReplyCase cases[] = {
        {"status word alone", "U9000\n", 0, {}, 0x9000},
        {"one data byte", "U019000\n", 0, {0x01}, 0x9000},
        {"lower-case digits", "Uabcd6a82\n", 0, {0xAB, 0xCD}, 0x6A82},
        {"under six bytes", "U90\n", COSAPI_ARGUMENTBAD, {}, 0},
        {"stray byte before U", " U9000\n", COSAPI_ARGUMENTBAD, {}, 0},
        {"no line feed", "U019000", COSAPI_ARGUMENTBAD, {}, 0},
        {"odd digits", "U09000\n", COSAPI_ARGUMENTBAD, {}, 0},
        {"not hexadecimal", "UZZ9000\n", COSAPI_ARGUMENTBAD, {}, 0},
        {"NUL inside the digits", std::string("U90\0" "000\n", 8), COSAPI_ARGUMENTBAD, {}, 0},
    };
    CmdProtocal_SerialDPL framing;
    for (const DplReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_DPLBinCmd reply;
        ASSERT_EQ(0u, reply.resetInData());
        // sw is preset to a value no case expects, so a parse that left it untouched would fail
        // the check.
        reply.m_sw = 0x1234;
        const Bytes in = bytesOf(c.line);
        EXPECT_EQ(c.rc, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply));
        if (c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.sw, reply.m_sw);
        EXPECT_EQ(c.data, received(reply));
    }
}

// The line carries two data bytes, 01 02, before the status word 9000.
TEST(SerialDPLFraming, ReplyBufferRules) {
    CmdProtocal_SerialDPL framing;
    const Bytes in = bytesOf("U01029000\n");
    CmdSet_DPLTextCmd lengthOnly;  // no receive buffer: only the length
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &lengthOnly));
    EXPECT_EQ(2u, lengthOnly.m_inLen);
    EXPECT_EQ(0x9000, lengthOnly.m_sw);

    // A receive capacity of one byte cannot hold two data bytes.
    CmdSet_DPLTextCmd tooSmall;
    ASSERT_EQ(0u, tooSmall.resetInData());
    tooSmall.m_inLen = 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &tooSmall));

    CmdSet_BinStream other;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &other));
}

class SerialDPLLine : public serialtest::SerialLineTest {
protected:
    void SetUp() override {
        SerialLineTest::SetUp();
        line.setPeer(&peer);
    }
    // The peer answers the payload "01AB" with data 42 and status 90 00, and anything else with 6D
    // 00 alone.
    bvemu::DplPeer peer{[](const std::string &payload) {
        return payload == "01AB" ? Bytes{0x42, 0x90, 0x00} : Bytes{0x6D, 0x00};
    }};
    BaseAPIEx_SerialDPL transport;
    ProtocalParam_SerialDPL param;
};

TEST_F(SerialDPLLine, ExchangesOneLine) {
    const unsigned char bin[] = {0x01, 0xAB};
    CmdSet_DPLBinCmd request, reply;
    ASSERT_EQ(0u, request.compose(bin, sizeof(bin)));
    ASSERT_EQ(0u, reply.resetInData());
    EXPECT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ((Bytes{0x55, 0x30, 0x31, 0x41, 0x42, 0x0A}), written());
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ(Bytes{0x42}, received(reply));
    // The transport sets the line's speed and parameters itself during the exchange.
    EXPECT_EQ(115200u, line.baudRate());
    EXPECT_EQ((Bytes{8, 0, 1, 0}), line.lineParameters());
}

// A stray leading byte is refused with ARGUMENTBAD here, whereas the lock transport returns the
// invalid-data code in the same case.
TEST_F(SerialDPLLine, ReplyFaults) {
    const unsigned char bin[] = {0x01, 0xAB};
    CmdSet_DPLBinCmd request;
    ASSERT_EQ(0u, request.compose(bin, sizeof(bin)));
    struct Case {
        const char *what;
        Bytes noise;
        size_t silent;
        uint32_t rc;
    };
    const Case cases[] = {
        // The reader does not skip anything ahead of the U.
        {"stray byte before the line", {0x00}, 0, COSAPI_ARGUMENTBAD},
        {"no reply", {}, 1, COSAPI_DEV_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        peer.faults().noise = c.noise;
        peer.faults().silentReplies = c.silent;
        CmdSet_DPLBinCmd reply;
        ASSERT_EQ(0u, reply.resetInData());
        EXPECT_EQ(c.rc, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
        line.clock().advance(10000);  // let anything left on the line arrive
        uint8_t drain[256];
        size_t n = sizeof(drain);
        _deviceContext ctx{};
        ctx.mode = DEVIO_MODE_READ;
        ctx.timeoutValid = 1;
        // One timed read takes whatever the case left on the line before the next case runs.
        DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, drain, &n);
    }
}

// The raw reply has no line feed and is ten bytes longer than the work buffer. The read stops at
// the buffer size, reports invalid data and leaves the last ten bytes pending.
TEST_F(SerialDPLLine, LineWithoutLineFeedEndsAtTheBufferSize) {
    peer.setRawReply(Bytes(COSAPI_TRANSPORT_BUFFER_SIZE + 10, '0'));
    const unsigned char bin[] = {0x01};
    CmdSet_DPLBinCmd request, reply;
    ASSERT_EQ(0u, request.compose(bin, sizeof(bin)));
    ASSERT_EQ(0u, reply.resetInData());
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(10u, line.pendingBytes());
}

// ---- 6801 frames ----------------------------------------------------------------------

class Serial6801Line : public serialtest::SerialLineTest {
protected:
    void SetUp() override {
        SerialLineTest::SetUp();
        line.setPeer(&peer);
    }
    // Sends out as a raw stream request and gives the reply a receive buffer. Compose failures are
    // recorded without stopping the test.
    uint32_t exchange(const Bytes &out, CmdSet_BinStream &reply) {
        CmdSet_BinStream request;
        EXPECT_EQ(0u, request.compose(out.data(), out.size()));
        EXPECT_EQ(0u, reply.resetInData());
        return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
    }
    Bytes replyPayload;
    // The peer frames whatever replyPayload holds at the time of each request.
    bvemu::Frame6801Peer peer{[this](const Bytes &) { return replyPayload; }};
    BaseAPIEx_Serial6801 transport;
    ProtocalParam_Serial6801 param;
};

// A reply is the head 68 01, a two-byte length (00 03 for three bytes) and the announced bytes.
// When the head announces 2 + 5 = 7 but only two bytes come, the six bytes read are handed over
// with success.
TEST_F(Serial6801Line, ReplyHeadAndAnnouncedBytes) {
    struct Case {
        const char *what;
        Bytes payload;
        int announceExtra;
        Bytes expected;
    };
    const Case cases[] = {
        {"three bytes", {0xAA, 0xBB, 0xCC}, 0, {0x68, 0x01, 0x00, 0x03, 0xAA, 0xBB, 0xCC}},
        {"length 00 00 gives the head alone", {}, 0, {0x68, 0x01, 0x00, 0x00}},
        // The head announces more than comes: what was read is handed over.
        {"announced beyond the bytes sent", {0xAA, 0xBB}, 5, {0x68, 0x01, 0x00, 0x07, 0xAA, 0xBB}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        replyPayload = c.payload;
        peer.setAnnounceExtra(c.announceExtra);
        CmdSet_BinStream reply;
        EXPECT_EQ(0u, exchange({0x10, 0x20}, reply));
        EXPECT_EQ(c.expected, received(reply));
    }
    // The line records all writes, so the three cases leave three copies of 10 20.
    EXPECT_EQ((Bytes{0x10, 0x20, 0x10, 0x20, 0x10, 0x20}), written());
}

// Dropping the two length bytes leaves a head of 68 01 alone. It is handed over as read, still
// with success.
TEST_F(Serial6801Line, ShortHeadIsHandedOverAsRead) {
    peer.faults().dropTail = 2;
    replyPayload = {};
    CmdSet_BinStream reply;
    EXPECT_EQ(0u, exchange({0x01}, reply));
    EXPECT_EQ((Bytes{0x68, 0x01}), received(reply));
}

// sendOutput writes the stream and returns without any read call on the line.
TEST_F(Serial6801Line, WriteAloneReadsNothing) {
    const Bytes reset = {0xA5};
    CmdSet_BinStream request;
    ASSERT_EQ(0u, request.compose(reset.data(), reset.size()));
    EXPECT_EQ(0u, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &request));
    EXPECT_EQ(reset, written());
    EXPECT_EQ(0u, line.readCalls());

    CmdSet_BinStream reply;
    // A null set is refused by both halves, and a DPL set is not a stream the 6801 transport
    // accepts.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(handle, &context, nullptr, nullptr, &param, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(handle, &context, nullptr, nullptr, &param, nullptr));
    CmdSet_DPLBinCmd wrongSet;
    ASSERT_EQ(0u, wrongSet.compose(reset.data(), reset.size()));
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &wrongSet));
}

// ---- simple serial modules ---------------------------------------------------------------

class SerialSimpleLine : public serialtest::SerialLineTest {
protected:
    void SetUp() override {
        SerialLineTest::SetUp();
        line.setPeer(&peer);
    }
    Bytes replyBytes;
    // Answers every host write with the test's current replyBytes, whatever was written; an empty
    // vector leaves the line silent.
    struct Echo : bvemu::SerialPeer {
        explicit Echo(SerialSimpleLine &t) : test(t) {}
        void onHostWrite(const Bytes &, bvemu::SerialLine &l) override { l.deliver(test.replyBytes); }
        SerialSimpleLine &test;
    } peer{*this};
    BaseAPIEx_SerialSimple transport;
    ProtocalParam_SerialSimple param;
};

// The transport hands over whatever arrives within the timeout, so all three bytes come back in
// one exchange.
TEST_F(SerialSimpleLine, ReadsWhatArrivesWithinTheTimeOut) {
    replyBytes = {0x01, 0x02, 0x03};
    const Bytes out = {0x55};
    CmdSet_BinStream request, reply;
    ASSERT_EQ(0u, request.compose(out.data(), out.size()));
    ASSERT_EQ(0u, reply.resetInData());
    EXPECT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(replyBytes, received(reply));
    EXPECT_EQ(out, written());
}

// A receive length of 0 reads nothing. The two reply bytes stay pending on the line.
TEST_F(SerialSimpleLine, ReceiveLengthDecidesTheReadCappedAtTheBuffer) {
    const Bytes out = {0x55};
    CmdSet_BinStream request;
    ASSERT_EQ(0u, request.compose(out.data(), out.size()));

    replyBytes = {0x01, 0x02};
    CmdSet_BinStream zero;
    ASSERT_EQ(0u, zero.resetInData());
    zero.m_inLen = 0;
    EXPECT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &zero));
    EXPECT_EQ(0u, zero.m_inLen);
    EXPECT_EQ(2u, line.pendingBytes());
    line.clock().advance(1);

    // A length field beyond the work buffer reads no more than the buffer holds.
    replyBytes.assign(COSAPI_TRANSPORT_BUFFER_SIZE + 500, 0x77);
    CmdSet_BinStream huge;
    huge.m_inLen = 3 * COSAPI_TRANSPORT_BUFFER_SIZE;  // no receive buffer: the length alone comes back
    EXPECT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &huge));
    // The returned length is capped at the work buffer size even though both the request and the
    // arriving data are larger.
    EXPECT_EQ(COSAPI_TRANSPORT_BUFFER_SIZE, huge.m_inLen);
}

// With no reply bytes the read waits out the whole timeout. The fixture clock advances by exactly
// context.timeout before DEV_TIMEOUT is returned.
TEST_F(SerialSimpleLine, SilentLineTimesOut) {
    const Bytes out = {0x55};
    CmdSet_BinStream request, reply;
    ASSERT_EQ(0u, request.compose(out.data(), out.size()));
    ASSERT_EQ(0u, reply.resetInData());
    const uint64_t before = clock.now();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(before + context.timeout, clock.now());
}

}  // namespace
