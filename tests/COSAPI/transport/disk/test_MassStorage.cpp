/*
 * Tests two framings for commands carried over disk sector reads and writes, and the transports
 * that drive them against fake devices. CommMassEx puts a 0x10 lead byte and a 16-byte CDB ahead
 * of each exchange: phase 0 writes the tagged frame padded to whole 512-byte sectors, phase 1 asks
 * for a 16-byte status, and phase 2 reads the announced length rounded up to sectors. BV206 writes
 * the padded tagged frame with no CDB, then polls sector reads until a tagged frame appears,
 * reading again in full when the frame is longer than one sector. Both unwraps run one shared
 * table of replies, and the fixture clock makes the bounded waits countable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "emulator/disk/DiskDeviceMath.h"
#include "emulator/disk/FakeMassStorage.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"

namespace {

using disktest::Bytes;
using disktest::concat;
using disktest::hex;
using bvemu::disk::FakeCommMassEx;
using bvemu::disk::FakeDiskBV206;
using bvemu::disk::FakeDiskConnection;
using bvemu::disk::quorinReplyBlock;
using bvemu::disk::taggedFrame;

// The five tag bytes of the standard record; StandardRecord checks that the record carries exactly
// these, so every expected frame below can start with them.
const Bytes kTag = hex("42 52 56 4C C0");

// Keeps the first n bytes; n must not exceed b.size().
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }
// Copies the m_inLen received bytes that an unwrap left in the set.
Bytes inData(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

// ---- CommMassEx framing ----

class CommMassExFraming : public ::testing::Test {
protected:
    // Calls wrapCmd twice, first with a null buffer to learn the length and then to fill it, so
    // each case also checks that the sizing call and the writing call agree. On a refused wrap it
    // returns an empty vector and skips the second call. Setting the phase on the shared record
    // selects write (0), status (1) or read (2).
    Bytes wrap(const CmdSet &set, uint8_t phase, uint32_t expected = COSAPI_OK) {
        param.phase = phase;
        ProtocalParamRef<ProtocalParam_CommMassEx> ref(param);
        size_t len = 0;
        const uint32_t rc = framing.wrapCmd(nullptr, &ref, &set, nullptr, &len);
        EXPECT_EQ(expected, rc);
        if (rc != COSAPI_OK) return {};
        Bytes out(len);
        EXPECT_EQ(0u, framing.wrapCmd(nullptr, &ref, &set, out.data(), &len));
        return out;
    }
    uint32_t unwrap(const Bytes &in, CmdSet &set) {
        ProtocalParamRef<ProtocalParam_CommMassEx> ref(param);
        return framing.unwrapCmd(nullptr, &ref, in.data(), in.size(), &set);
    }

    CmdProtocal_CommMassEx framing;
    // A fixture field, so changes made by one wrap (readLength, cdb) stay visible to the checks
    // and wraps that follow within the same test.
    ProtocalParam_CommMassEx param = ProtocalParam_CommMassEx::standard();
};

TEST_F(CommMassExFraming, StandardRecord) {
    const ProtocalParam_CommMassEx p = ProtocalParam_CommMassEx::standard();
    EXPECT_EQ(hex("FF 01"), Bytes(p.writeOpcode, p.writeOpcode + 2));
    EXPECT_EQ(hex("FF 02"), Bytes(p.statusOpcode, p.statusOpcode + 2));
    EXPECT_EQ(hex("FF 03"), Bytes(p.readOpcode, p.readOpcode + 2));
    EXPECT_EQ(kTag, Bytes(p.tag, p.tag + 5));
    EXPECT_EQ(5u, p.tagLength);
    EXPECT_EQ(0u, p.readLength);
    EXPECT_EQ(0, p.phase);
}

// Worked write: 5 tag bytes, 2 length bytes (02 51 = 593) and 593 stream bytes make 600, which
// rounds up to 2 sectors (1024, so 424 zeros of padding); 1 + 16 + 1024 = 1041. The sector count
// sits in byte 9 of the CDB.
TEST_F(CommMassExFraming, GoldenTransferBuffers) {
    // A 600-byte frame: two sectors behind FF 01 ... 02.
    const Bytes stream(593, 0x5A);
    CmdSet_BinStream set;
    ASSERT_EQ(0u, set.compose(stream.data(), stream.size()));
    const Bytes write = wrap(set, 0);
    EXPECT_EQ(concat({hex("10 FF 01 00 00 00 00 00 00 02 00 00 00 00 00 00 00"), kTag, hex("02 51"), stream,
                      Bytes(424, 0)}),
              write);
    EXPECT_EQ(1041u, write.size());

    // Status query: the block alone; 16 bytes to read.
    EXPECT_EQ(hex("10 FF 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), wrap(set, 1));
    // The status phase writes readLength back into the record, telling the caller how many bytes
    // to read.
    EXPECT_EQ(16u, param.readLength);

    // Read of 528 bytes: two sectors, rounded up.
    param.readLength = 528;
    EXPECT_EQ(hex("10 FF 03 00 00 00 00 00 00 02 00 00 00 00 00 00 00"), wrap(set, 2));
    // 528 bytes become 2 sectors, and readLength is raised to 1024, the amount that will really be
    // read; the CDB that was sent is also kept in param.cdb.
    EXPECT_EQ(1024u, param.readLength);
    EXPECT_EQ(hex("FF 03 00 00 00 00 00 00 02 00 00 00 00 00 00 00"), Bytes(param.cdb, param.cdb + 16));

    // An empty stream is one empty frame in one sector.
    CmdSet_BinStream empty;
    // 5 tag bytes + 00 00 length + 505 zeros = 512, one sector.
    EXPECT_EQ(concat({hex("10 FF 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00"), kTag, hex("00 00"), Bytes(505, 0)}),
              wrap(empty, 0));

    // A short APDU with its own length field.
    CmdSet_UKey apdu;
    const unsigned char aid[] = {0xA0, 0x01};
    ASSERT_EQ(0u, apdu.compose(0x00, 0xA4, 0x04, 0x00, aid, sizeof(aid)));
    const Bytes apduWrite = wrap(apdu, 0);
    // The APDU is 00 A4 04 00, Lc 02 and the two AID bytes: seven bytes, which is also its length
    // field. The 14 bytes checked (tag 5 + length 2 + body 7) start right after the 17-byte head.
    EXPECT_EQ(concat({kTag, hex("00 07 00 A4 04 00 02 A0 01")}), cut(Bytes(apduWrite.begin() + 17, apduWrite.end()), 14));

    // Opcodes and tag come from the record.
    param.writeOpcode[0] = 0xEE;
    param.writeOpcode[1] = 0x11;
    param.tag[0] = 'X';
    param.tagLength = 1;
    // With a one-byte tag the frame head is 3 bytes, so 509 zeros fill the sector.
    EXPECT_EQ(concat({hex("10 EE 11 00 00 00 00 00 00 01 00 00 00 00 00 00 00"), hex("58 00 00"), Bytes(509, 0)}),
              wrap(empty, 0));
}

// The Quorin block is 55 AA 00, command, two parameters, a two-byte data length and the data,
// followed by CRC-16/Kermit high byte first. The frame's own length field stays 00 00.
TEST_F(CommMassExFraming, QuorinCommandKeepsItsLengthFieldZero) {
    CmdSet_QuorinEx quorin;
    const unsigned char data[] = {0x01, 0x02, 0x03};
    ASSERT_EQ(0u, quorin.compose(0x30, 0x11, 0x22, data, sizeof(data)));
    const Bytes write = wrap(quorin, 0);
    const Bytes block = hex("55 AA 00 30 11 22 00 03 01 02 03");
    const unsigned crc = bvemu::disk::crc16Kermit(block.data(), block.size());
    EXPECT_EQ(concat({kTag, hex("00 00"), block, Bytes{static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)}}),
              cut(Bytes(write.begin() + 17, write.end()), 20));
}

TEST_F(CommMassExFraming, RefusedWraps) {
    Bytes big(65536, 1);
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(big.data(), big.size()));
    // A 65536-byte stream is refused; 65535 is the most accepted. 7 + 65535 = 65542 bytes needs
    // 129 sectors.
    wrap(stream, 0, COSAPI_DATA_LEN_ERROR);
    ASSERT_EQ(0u, stream.compose(big.data(), 65535));
    EXPECT_EQ(1u + 16u + 129u * 512u, wrap(stream, 0).size());

    CmdSet_QuorinEx quorin;
    // 8 head bytes + 65526 data + 2 CRC = 65536, one more than the block may hold; 65525 data
    // gives 65535 and is accepted.
    ASSERT_EQ(0u, quorin.compose(0x30, 0, 0, big.data(), 65526));  // block of 65536 bytes
    wrap(quorin, 0, COSAPI_DATA_LEN_ERROR);
    ASSERT_EQ(0u, quorin.compose(0x30, 0, 0, big.data(), 65525));
    wrap(quorin, 0);

    // Only phases 0 to 2 exist.
    wrap(stream, 3, COSAPI_ARGUMENTBAD);
    // 0xFFFF sectors is the largest count accepted; one more byte would need 0x10000.
    param.readLength = 0xFFFFull * 512 + 1;
    wrap(stream, 2, COSAPI_DATA_LEN_ERROR);
    // A tag longer than five bytes is refused; the length is restored for the checks that follow.
    param.tagLength = 6;
    wrap(stream, 0, COSAPI_ARGUMENTBAD);
    param.tagLength = 5;

    CmdSet_Quorin plainQuorin;
    // Of the Quorin sets, only the Ex set can be framed.
    wrap(plainQuorin, 0, COSAPI_CMDSET_NOT_SUPPORT);
    size_t len = 0;
    ProtocalParamRef<ProtocalParam_CommMassEx> ref(param);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &ref, nullptr, nullptr, &len));
    ProtocalParam_DiskBV206 other;
    // A record of the other framing's type is refused the same way as a null record.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &other, &stream, nullptr, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &stream, nullptr, &len));
}

// Reply tables shared by both framings: {what, set kind, reply, code, data, sw/status}.
enum Kind { APDU, STREAM, QUORIN };
struct UnwrapRow {
    const char *what;
    Kind kind;
    Bytes in;
    uint32_t expected;
    Bytes data;
    unsigned sw;  // APDU: status word; Quorin: reply command << 8 | status
};

// Each row gets fresh sets, reset with resetInData so they have room to receive. Data and status
// are compared only when the row expects COSAPI_OK.
void runUnwrapRows(const std::vector<UnwrapRow> &rows, const std::function<uint32_t(const Bytes &, CmdSet &)> &unwrap) {
    for (const UnwrapRow &r : rows) {
        SCOPED_TRACE(r.what);
        CmdSet_UKeyEx apdu;
        CmdSet_BinStream stream;
        CmdSet_QuorinEx quorin;
        CmdSet &set = r.kind == APDU ? static_cast<CmdSet &>(apdu)
                                     : r.kind == STREAM ? static_cast<CmdSet &>(stream) : static_cast<CmdSet &>(quorin);
        ASSERT_EQ(0u, set.resetInData());
        EXPECT_EQ(r.expected, unwrap(r.in, set));
        if (r.expected != COSAPI_OK) continue;
        EXPECT_EQ(r.data, inData(set));
        if (r.kind == APDU) {
            EXPECT_EQ(r.sw, apdu.m_sw);
        }
        if (r.kind == QUORIN) {
            // Packs reply command and status into one number, so a row reads e.g. 0x0590 for
            // command 05, status 90.
            EXPECT_EQ(r.sw, static_cast<unsigned>(quorin.m_replyCmd << 8 | quorin.m_status));
        }
    }
}

TEST_F(CommMassExFraming, Unwrap) {
    const Bytes block = quorinReplyBlock(0x85, 0x90, hex("0A 0B"));
    // In this framing an APDU body runs to the end of the input and its last two bytes are the
    // status word. A Quorin reply is checked by its 55 AA header, inner data length and CRC, and
    // bytes after the block are ignored. A reply command of 0x85 is reported as 0x05.
    const std::vector<UnwrapRow> rows = {
        {"apdu", APDU, taggedFrame(hex("01 02 90 00")), COSAPI_OK, hex("01 02"), 0x9000},
        {"apdu body runs to the end whatever the length field", APDU, taggedFrame(hex("01 02 63 C1"), 0),
         COSAPI_OK, hex("01 02"), 0x63C1},
        {"apdu status word only", APDU, taggedFrame(hex("6A 82")), COSAPI_OK, Bytes(), 0x6A82},
        {"apdu one byte short", APDU, taggedFrame(hex("90")), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"stream", STREAM, taggedFrame(hex("61 62 63")), COSAPI_OK, hex("61 62 63"), 0},
        {"empty stream", STREAM, taggedFrame(Bytes()), COSAPI_OK, Bytes(), 0},
        {"stream without length field", STREAM, cut(taggedFrame(Bytes()), 6), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"wrong tag", STREAM, concat({hex("42 52 56 4C C1 00 01 61")}), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"quorin reply", QUORIN, taggedFrame(block), COSAPI_OK, hex("0A 0B"), 0x0590},
        {"quorin reply with padding behind it", QUORIN, concat({taggedFrame(block), Bytes(100, 0)}), COSAPI_OK,
         hex("0A 0B"), 0x0590},
        {"quorin reply without data", QUORIN, taggedFrame(quorinReplyBlock(0x10, 0x00, Bytes())), COSAPI_OK,
         Bytes(), 0x1000},
        {"quorin length field of 9", QUORIN, taggedFrame(quorinReplyBlock(0x10, 0, Bytes()), 9),
         COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"quorin block not 55 AA", QUORIN, taggedFrame(concat({hex("55 AB"), Bytes(block.begin() + 2, block.end())})),
         COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"quorin byte 4 set", QUORIN, taggedFrame(quorinReplyBlock(0x10, 0, hex("01"), false, 0x01)),
         COSAPI_IN_DATA_INVALID, {}, 0},
        {"quorin bad CRC", QUORIN, taggedFrame(quorinReplyBlock(0x10, 0, hex("01"), true)), COSAPI_COMMAND_CRC_ERROR,
         {}, 0},
        {"quorin length field past the bytes", QUORIN, taggedFrame(block, static_cast<long>(block.size() + 1)),
         COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"quorin data length past the block", QUORIN,
         taggedFrame(concat({hex("55 AA 00 10 00 00 01 00"), Bytes(4, 0)})), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
    };
    runUnwrapRows(rows, [&](const Bytes &in, CmdSet &set) { return unwrap(in, set); });

    CmdSet_Quorin other;
    const Bytes in = taggedFrame(hex("90 00"));
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, unwrap(in, other));
    // Unlike wrapping, where plain Quorin sets are refused, unwrapping accepts both APDU set
    // kinds.
    CmdSet_UKey shortApdu;  // the short APDU set is carried too
    EXPECT_EQ(0u, unwrap(in, shortApdu));
    ProtocalParamRef<ProtocalParam_CommMassEx> ref(param);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &ref, nullptr, 10, &shortApdu));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &ref, in.data(), in.size(), nullptr));
    CmdSet_UKeyEx small;
    ASSERT_EQ(0u, small.resetInData());
    // m_inLen on entry is the room available: one byte is too little for the two data bytes.
    small.m_inLen = 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, unwrap(taggedFrame(hex("01 02 90 00")), small));
}

// ---- BV206 framing ----

TEST(DiskBV206Framing, WrapAndUnwrap) {
    // Here the frame goes out unpadded with no CDB; out-of-band sizing and padding are left to the
    // transport.
    CmdProtocal_DiskBV206 framing;
    ProtocalParam_DiskBV206 param;
    const Bytes stream = hex("01 02 03");
    CmdSet_BinStream set;
    ASSERT_EQ(0u, set.compose(stream.data(), stream.size()));
    Bytes out(16);
    size_t len = out.size();
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, &param, &set, out.data(), &len));
    // 5 tag + 2 length + 3 data = 10 bytes are written, and len reports that count.
    EXPECT_EQ(concat({kTag, hex("00 03 01 02 03")}), cut(out, len));
    len = 9;
    // Nine bytes is one short of the ten-byte frame.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, &param, &set, out.data(), &len));

    CmdSet_BinStream empty;
    // Unlike CommMassEx, an empty stream and a short APDU set are refused here.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &empty, nullptr, &len));
    CmdSet_UKey shortApdu;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, &param, &shortApdu, nullptr, &len));

    const Bytes block = quorinReplyBlock(0x85, 0x01, hex("0A"));
    // Unlike CommMassEx, the length field bounds the APDU: trailing bytes are ignored, and the
    // length must cover at least the two status-word bytes, so nine bytes (7 head + 2) is the
    // shortest reply.
    const std::vector<UnwrapRow> rows = {
        {"apdu", APDU, taggedFrame(hex("01 02 90 00")), COSAPI_OK, hex("01 02"), 0x9000},
        {"apdu bounded by its length field", APDU, concat({taggedFrame(hex("01 90 00")), hex("77 77")}), COSAPI_OK,
         hex("01"), 0x9000},
        {"apdu of nine bytes", APDU, taggedFrame(hex("90 00")), COSAPI_OK, Bytes(), 0x9000},
        {"apdu of eight bytes", APDU, cut(taggedFrame(hex("90 00")), 8), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"apdu length 1", APDU, concat({taggedFrame(hex("90")), Bytes(4, 0)}), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"apdu length 0", APDU, concat({taggedFrame(Bytes()), Bytes(4, 0)}), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"length past the bytes", APDU, taggedFrame(hex("01 02 90 00"), 5), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"stream", STREAM, taggedFrame(hex("61")), COSAPI_OK, hex("61"), 0},
        {"stream of six bytes", STREAM, cut(taggedFrame(hex("61")), 6), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"stream far past", STREAM, taggedFrame(hex("61"), 0xFFFF), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"wrong tag", STREAM, concat({hex("42 52 56 4C 00 00 01 61")}), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"quorin", QUORIN, taggedFrame(block), COSAPI_OK, hex("0A"), 0x0501},
        {"quorin bad CRC", QUORIN, taggedFrame(quorinReplyBlock(0x05, 0x01, hex("0A"), true)),
         COSAPI_COMMAND_CRC_ERROR, {}, 0},
    };
    runUnwrapRows(rows, [&](const Bytes &in, CmdSet &s) {
        return framing.unwrapCmd(nullptr, &param, in.data(), in.size(), &s);
    });
}

// ---- CommMassEx transport ----

class CommMassExTransport : public disktest::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        ASSERT_NE(nullptr, connection.handle());
        // Le 0x10 is sent in the extended form 00 B0 00 00 00 00 10, which is why the length field
        // expected below is 7.
        ASSERT_EQ(0u, apdu.compose(0x00, 0xB0, 0x00, 0x00, 0x10));
        ASSERT_EQ(0u, response.resetInData());
    }
    uint32_t send(CmdSet &reply) {
        return transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &apdu, &reply);
    }
    // Picks out status queries: read exchanges whose third out byte is 02, the second opcode byte
    // after the 0x10 lead.
    std::vector<bvemu::disk::Exchange> statusQueries() const {
        std::vector<bvemu::disk::Exchange> out;
        for (const auto &e : disk.exchanges())
            if (e.mode == DEVIO_MODE_READ && e.out.size() > 2 && e.out[2] == 0x02) out.push_back(e);
        return out;
    }

    FakeCommMassEx disk;
    FakeDiskConnection connection{bvemu::disk::kCommMassExDeviceType, "commmassex-0", disk};
    BaseAPIEx_CommMassEx transport;
    ProtocalParam_CommMassEx param = ProtocalParam_CommMassEx::standard();
    CmdSet_UKeyEx apdu;
    CmdSet_UKeyEx response;
};

// Reply body "CA FE 90 00" gives an 11-byte frame, read as one sector.
TEST_F(CommMassExTransport, ApduExchange) {
    disk.setReplyBody(hex("CA FE 90 00"));
    ASSERT_EQ(0u, send(response));
    EXPECT_EQ(hex("CA FE"), inData(response));
    EXPECT_EQ(0x9000, response.m_sw);

    const auto command = disk.lastCommand();
    EXPECT_TRUE(command.tagOk);
    EXPECT_EQ(7u, command.lengthField);
    EXPECT_EQ(hex("00 B0 00 00 00 00 10"), cut(command.body, 7));

    const auto seen = disk.exchanges();
    // Write, status, read: three exchanges per command, with 512 bytes asked for a frame that fits
    // one sector.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(DEVIO_MODE_WRITE, seen[0].mode);
    EXPECT_EQ(17u + 512u, seen[0].out.size());
    EXPECT_EQ(0u, seen[0].asked);
    EXPECT_EQ(DEVIO_MODE_READ, seen[1].mode);
    EXPECT_EQ(hex("10 FF 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), seen[1].out);
    EXPECT_EQ(16u, seen[1].asked);
    EXPECT_EQ(hex("10 FF 03 00 00 00 00 00 00 01 00 00 00 00 00 00 00"), seen[2].out);
    EXPECT_EQ(512u, seen[2].asked);

    // The caller's record is not changed.
    const ProtocalParam_CommMassEx standard = ProtocalParam_CommMassEx::standard();
    // The transport works without leaving its changes (phase, readLength, cdb) in the caller's
    // record.
    EXPECT_EQ(0, std::memcmp(&standard, &param, sizeof(param)));
}

TEST_F(CommMassExTransport, BusyStatusIsQueriedAgainAfterAPause) {
    disk.setBusyStatuses(3);
    ASSERT_EQ(0u, send(response));
    // Three busy answers, then ready: four queries with a 1 ms pause after each busy one.
    EXPECT_EQ(4u, statusQueries().size());
    EXPECT_EQ(3u, clock.pauses);
    EXPECT_EQ(3u, clock.pausedMs);
}

TEST_F(CommMassExTransport, AnnouncedLengthIsReadInWholeSectors) {
    // Status 01 00 00 02 10: 528 bytes announced, 1024 read, 528 unwrapped.
    const Bytes body(521, 0x33);
    disk.setReplyBody(body);
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.resetInData());
    ASSERT_EQ(0u, send(stream));
    EXPECT_EQ(body, inData(stream));
    const auto seen = disk.exchanges();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(hex("10 FF 03 00 00 00 00 00 00 02 00 00 00 00 00 00 00"), seen[2].out);
    EXPECT_EQ(1024u, seen[2].asked);
}

// Each row resets every fault of the fake (-1) before setting its own. readIssued tells whether
// the transport got as far as a read: a bad status or an announced length beyond 102400 bytes
// stops it before reading, while a short read or a length below the 7-byte head is only caught
// afterwards.
TEST_F(CommMassExTransport, MalformedStatusAndShortReadsAreRefused) {
    struct Row {
        const char *what;
        std::function<void()> fault;
        uint32_t expected;
        bool readIssued;
    };
    const Row rows[] = {
        {"status reply of 15 bytes", [&] { disk.setStatusReplyLength(15); }, COSAPI_RECEIVE_DATA_INVALID, false},
        {"unknown status value", [&] { disk.setStatusByte(2); }, COSAPI_RECEIVE_DATA_INVALID, false},
        {"read shorter than announced", [&] { disk.setReadLength(8); }, COSAPI_RECEIVE_DATA_INVALID, true},
        {"announced past the receive buffer", [&] { disk.setAnnouncedLength(102401); }, COSAPI_RECEIVE_DATA_INVALID,
         false},
        {"announced far past", [&] { disk.setAnnouncedLength(0xFFFFFFFF); }, COSAPI_RECEIVE_DATA_INVALID, false},
        {"announced shorter than the frame head", [&] { disk.setAnnouncedLength(6); }, COSAPI_RECEIVE_DATA_INVALID,
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        disk.clearExchanges();
        disk.setStatusReplyLength(-1);
        disk.setStatusByte(-1);
        disk.setReadLength(-1);
        disk.setAnnouncedLength(-1);
        r.fault();
        EXPECT_EQ(r.expected, send(response));
        bool read = false;
        // A read CDB has 03 as its third out byte.
        for (const auto &e : disk.exchanges()) read |= e.out.size() > 2 && e.out[2] == 0x03;
        EXPECT_EQ(r.readIssued, read);
    }
}

TEST_F(CommMassExTransport, ReceiveBufferBoundaryFits) {
    // 102400 is the largest announced length accepted; 102401 is refused above.
    disk.setAnnouncedLength(102400);  // the frame padded with zeros to 200 sectors
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.resetInData());
    ASSERT_EQ(0u, send(stream));
    // The stream takes all announced bytes after the 7-byte head.
    EXPECT_EQ(102400u - 7u, stream.m_inLen);
}

TEST_F(CommMassExTransport, WaitsAreBounded) {
    disk.setBusyStatuses(1000000);
    // With 1 ms pauses, a 100 ms limit allows the first query plus 100 more.
    cosapi::transport::setCommMassExReadyLimitMs(100);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send(response));
    EXPECT_EQ(101u, statusQueries().size());

    cosapi::transport::resetSettings();  // back to 999999 ms
    clock.install();
    clock.pauses = 0;
    // Each pause now advances the clock 1 + 99999 = 100000 ms, so the tenth pause reaches 1000000
    // ms, past the 999999 ms limit.
    clock.extraPerPause = 100000 - 1;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send(response));
    EXPECT_EQ(10u, clock.pauses);
}

TEST_F(CommMassExTransport, HalvesAndFailures) {
    void *h = connection.handle();
    // sendOutput is only the write; sendInput adds the status query and the read.
    ASSERT_EQ(0u, transport.sendOutput(h, nullptr, nullptr, nullptr, &param, &apdu));
    EXPECT_EQ(1u, disk.exchanges().size());
    ASSERT_EQ(0u, transport.sendInput(h, nullptr, nullptr, nullptr, &param, &response));
    EXPECT_EQ(3u, disk.exchanges().size());

    disk.clearExchanges();
    // Argument and set-kind checks fail before any device exchange.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendCommand(h, nullptr, nullptr, nullptr, nullptr, &apdu, &response));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(h, nullptr, nullptr, nullptr, &param, nullptr));
    CmdSet_Quorin quorin;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, transport.sendOutput(h, nullptr, nullptr, nullptr, &param, &quorin));
    EXPECT_TRUE(disk.exchanges().empty());

    // A failed write ends the exchange before any read.
    disk.failNext(DEVIO_TIMEOUT);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send(response));
    EXPECT_EQ(1u, disk.exchanges().size());
    disk.clearExchanges();
    // A device claiming more bytes than were asked for is treated as an invalid reply.
    disk.overstateReads(100);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send(response));
}

TEST_F(CommMassExTransport, QuorinExchange) {
    CmdSet_QuorinEx command, reply;
    const unsigned char data[] = {0x01};
    ASSERT_EQ(0u, command.compose(0x05, 0x00, 0x00, data, 1));
    ASSERT_EQ(0u, reply.resetInData());
    const Bytes block = quorinReplyBlock(0x85, 0x00, hex("AB CD"));
    disk.setReplyBody(block);
    ASSERT_EQ(0u, transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &command, &reply));
    // A reply command of 0x85 comes back as 0x05.
    EXPECT_EQ(0x05, reply.m_replyCmd);
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ(hex("AB CD"), inData(reply));
    EXPECT_EQ(0u, disk.lastCommand().lengthField);
    // The Quorin command goes out with its frame length field at zero; its block is 55 AA 00,
    // command 05, parameters 00 00, data length 00 01 and the one data byte.
    EXPECT_EQ(hex("55 AA 00 05 00 00 00 01 01"), cut(disk.lastCommand().body, 9));
}

// ---- BV206 transport ----

class DiskBV206Transport : public disktest::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        ASSERT_NE(nullptr, connection.handle());
        ASSERT_EQ(0u, request.compose(stream, sizeof(stream)));
        ASSERT_EQ(0u, reply.resetInData());
    }
    uint32_t send() {
        return transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &request, &reply);
    }
    // BV206 reads send no CDB bytes, which this checks for every read it collects.
    std::vector<size_t> readsAsked() const {
        std::vector<size_t> out;
        for (const auto &e : disk.exchanges()) {
            if (e.mode == DEVIO_MODE_READ) {
                EXPECT_TRUE(e.out.empty());
                out.push_back(e.asked);
            }
        }
        return out;
    }

    const unsigned char stream[4] = {0x10, 0x20, 0x30, 0x40};
    FakeDiskBV206 disk;
    FakeDiskConnection connection{bvemu::disk::kDiskBV206DeviceType, "bv206-0", disk};
    BaseAPIEx_DiskBV206 transport;
    ProtocalParam_DiskBV206 param;
    CmdSet_BinStream request;
    CmdSet_BinStream reply;
};

TEST_F(DiskBV206Transport, StreamExchange) {
    disk.setReplyBody(hex("AA BB"));
    ASSERT_EQ(0u, send());
    EXPECT_EQ(hex("AA BB"), inData(reply));
    const auto seen = disk.exchanges();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(DEVIO_MODE_WRITE, seen[0].mode);
    // 5 tag + 2 length + 4 data + 501 zeros = 512.
    EXPECT_EQ(concat({kTag, hex("00 04 10 20 30 40"), Bytes(501, 0)}), seen[0].out);
    EXPECT_EQ((std::vector<size_t>{512}), readsAsked());
    EXPECT_EQ(hex("10 20 30 40"), cut(disk.lastCommand().body, 4));
}

TEST_F(DiskBV206Transport, FrameFillingASectorIsNotPadded) {
    // 505 + 7 = 512 exactly, so no second sector is added.
    const Bytes full(505, 0x44);
    CmdSet_BinStream big;
    ASSERT_EQ(0u, big.compose(full.data(), full.size()));
    ASSERT_EQ(0u, transport.sendOutput(connection.handle(), nullptr, nullptr, nullptr, &param, &big));
    EXPECT_EQ(512u, disk.exchanges()[0].out.size());
}

TEST_F(DiskBV206Transport, LongFrameIsReadAgainInFull) {
    // The first 512-byte read shows only part of the 520-byte frame, so the whole frame is read
    // again as 2 sectors (1024).
    disk.setReplyBody(Bytes(513, 0x01));  // L = 513: a 520-byte frame
    ASSERT_EQ(0u, send());
    EXPECT_EQ(513u, reply.m_inLen);
    EXPECT_EQ((std::vector<size_t>{512, 1024}), readsAsked());

    disk.clearExchanges();
    disk.setReplyBody(Bytes(505, 0x01));  // L = 505: exactly one sector
    ASSERT_EQ(0u, reply.resetInData());
    ASSERT_EQ(0u, send());
    EXPECT_EQ(505u, reply.m_inLen);
    EXPECT_EQ((std::vector<size_t>{512}), readsAsked());
}

TEST_F(DiskBV206Transport, UntaggedReadsArePolledAgainAfterAPause) {
    // Four reads without the tag, each followed by a 1 ms pause, then the frame: five reads in
    // all.
    disk.setIdleReads(4);
    ASSERT_EQ(0u, send());
    EXPECT_EQ(5u, readsAsked().size());
    EXPECT_EQ(4u, clock.pausedMs);
}

TEST_F(DiskBV206Transport, SecondReadMustHoldTheFrame) {
    // The length field of 600 makes the frame 607 bytes, so a 1024-byte read follows, and its
    // zeros no longer start with the tag.
    const Bytes first = concat({taggedFrame(Bytes(505, 1), 600), Bytes()});
    disk.scriptAnswers({first, Bytes(1024, 0)});
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send());  // second read lost the tag

    disk.clearExchanges();
    // Length 2000 makes a 2007-byte frame and a 2048-byte read, but the scripted area holds only
    // 1024 bytes, so the frame is refused.
    Bytes area = taggedFrame(Bytes(1017, 1), 2000);  // announces more than the area holds
    disk.scriptAnswers({area});
    ASSERT_EQ(0u, reply.resetInData());
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send());
    EXPECT_EQ((std::vector<size_t>{512, 2048}), readsAsked());
}

TEST_F(DiskBV206Transport, WaitsAreBounded) {
    disk.setIdleReads(1000000);
    // 50 ms of 1 ms pauses allow the first read plus 50 more.
    cosapi::transport::setDiskBV206FrameLimitMs(50);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send());
    EXPECT_EQ(51u, readsAsked().size());

    cosapi::transport::resetSettings();  // back to 99999 ms
    clock.install();
    clock.pauses = 0;
    // Each pause advances 10000 ms, so ten pauses reach 100000 ms, past the 99999 ms limit.
    clock.extraPerPause = 10000 - 1;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send());
    EXPECT_EQ(10u, clock.pauses);
}

TEST_F(DiskBV206Transport, Failures) {
    void *h = connection.handle();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendCommand(h, nullptr, nullptr, nullptr, nullptr, &request, &reply));
    CmdSet_BinStream empty;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(h, nullptr, nullptr, nullptr, &param, &empty));
    EXPECT_TRUE(disk.exchanges().empty());
    // The device communication failure is mapped to COSAPI_COMMUNICATE_FAIL.
    disk.failNext(DEVIO_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, send());
    disk.clearExchanges();
    // Even one byte claimed beyond the request is refused.
    disk.overstateReads(1);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send());
}

}  // namespace
