/*
 * Tests the HID key transport in four layers. CmdProtocal_HIDKey framing turns each command set
 * into a body: APDUs, module packets with a CRC-16/Kermit, reader commands and streams. It also
 * splits replies back into status and data. BaseAPIEx_HIDKey's write_report and read_report cut a
 * body into 64-byte tagged reports and join them again, minding channels, trailers and time-outs;
 * a legacy edition uses 255-byte reports. Whole exchanges, the named lock that keeps two handles'
 * exchanges apart, and the module-command seam run through the fake HID device of HidDeviceTest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_HIDLegacyKey.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"
#include "COSAPI/transport/ProtocalParam_MX704.h"
#include "emulator/module/Crc16Kermit.h"
#include "emulator/module/Sm4Cbc.h"
#include "emulator/module/WbfWire.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;
using hidtest::concat;
using hidtest::counting;
using hidtest::received;

// Four-byte tag that opens every report in both directions.
const Bytes kBrvl = {'B', 'R', 'V', 'L'};

// Two bytes, high byte first, as length fields and CRCs appear in the bodies and reports.
Bytes be16(size_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// Zero-fills to n bytes, or cuts to n, matching the fixed report size.
Bytes padTo(Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}

// A reply report as the device sends it on a channel: tag, channel, length, body.
Bytes replyReport(uint8_t channel, size_t declared, const Bytes &body) {
    // The first report of a reply: 4-byte tag, channel, 2-byte declared length, then up to 57 body
    // bytes, zero-filled to 64.
    return padTo(concat({kBrvl, {channel}, be16(declared), body}), 64);
}

// ---- framing ---------------------------------------------------------------------

struct WrapCase {
    const char *what;
    // A factory, so each case builds a fresh set of its own derived type.
    std::function<std::unique_ptr<CmdSet>()> make;
    uint32_t rc;
    Bytes body;
};

const unsigned char kData[] = {0xA1, 0xA2, 0xA3};
// A nine-byte module packet; the framing appends a CRC over the byte after its first eight.
const unsigned char kPacket9[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x5A};
const unsigned char kLockPackage[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x0F};

template <class T, class F>
std::function<std::unique_ptr<CmdSet>()> maker(F compose) {
    // Returns the compose step as a factory of CmdSet pointers, so cases of different set types
    // fit one array.
    return [compose]() {
        auto set = std::make_unique<T>();
        compose(*set);
        return std::unique_ptr<CmdSet>(std::move(set));
    };
}

TEST(HIDKeyFraming, Bodies) {
    // CRC over the one byte that follows the first eight of kPacket9.
    const uint16_t crc9 = bvemu::crc16Kermit(kPacket9 + 8, 1);
    // CRC over the command byte 0x01 and the three data bytes, the four bytes the module command's
    // length field counts.
    const uint16_t crcCmd = bvemu::crc16Kermit(concat({{0x01}, Bytes(kData, kData + 3)}).data(), 4);
    // Short APDU: Lc 03, data, Le 00. Extended: 00, a two-byte Lc and no Le. Little-endian: Lc low
    // byte first. Reader commands get class byte 0x80 and a one-byte Lc, so 256 data bytes cannot
    // be stated. The lock package gets a two-byte sum of its last four bytes, 0x01 + 0x00 + 0x03 +
    // 0x0F = 0x13.
    const WrapCase cases[] = {
        {"short APDU", maker<CmdSet_UKey>([](CmdSet_UKey &s) { s.compose(0x00, 0xA4, 0x04, 0x00, kData, 3, 0); }), 0,
         {0x00, 0xA4, 0x04, 0x00, 0x03, 0xA1, 0xA2, 0xA3, 0x00}},
        {"extended APDU", maker<CmdSet_UKeyEx>([](CmdSet_UKeyEx &s) { s.compose(0x80, 0x10, 0x01, 0x02, kData, 3); }),
         0, {0x80, 0x10, 0x01, 0x02, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3}},
        {"little-endian APDU",
         maker<CmdSet_UKeyEx_LittleEndian>([](CmdSet_UKeyEx_LittleEndian &s) { s.compose(0x80, 0x10, 0x01, 0x02, kData, 3); }),
         0, {0x80, 0x10, 0x01, 0x02, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3}},
        {"short APDU, Lc without data",
         maker<CmdSet_UKey>([](CmdSet_UKey &s) { s.compose(0x00, 0xA4, 0x04, 0x00, nullptr, 2); }), COSAPI_ARGUMENTBAD, {}},
        {"module command", maker<CmdSet_SModule>([](CmdSet_SModule &s) { s.compose(0x01, kData, 3); }), 0,
         concat({{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x04, 0x01}, Bytes(kData, kData + 3), be16(crcCmd)})},
        {"reader command", maker<CmdSet_Reader>([](CmdSet_Reader &s) { s.compose(0x22, 0x01, 0x02, kData, 3); }), 0,
         {0x80, 0x22, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3}},
        {"reader command, 256 data bytes", maker<CmdSet_Reader>([](CmdSet_Reader &s) {
             static const Bytes big(256, 0x11);
             s.compose(0x22, 0x01, 0x02, big.data(), big.size());
         }),
         COSAPI_DATA_LEN_ERROR, {}},
        {"byte stream", maker<CmdSet_BinStream>([](CmdSet_BinStream &s) { s.compose(kData, 3); }), 0,
         Bytes(kData, kData + 3)},
        {"byte stream, length without bytes", maker<CmdSet_BinStream>([](CmdSet_BinStream &s) { s.m_dataLen = 4; }),
         COSAPI_ARGUMENTBAD, {}},
        {"module packet of 8 bytes", maker<CmdSet_SModuleBin>([](CmdSet_SModuleBin &s) { s.compose(kPacket9, 8); }),
         COSAPI_ARGUMENTBAD, {}},
        {"module packet of 9 bytes", maker<CmdSet_SModuleBin>([](CmdSet_SModuleBin &s) { s.compose(kPacket9, 9); }), 0,
         concat({Bytes(kPacket9, kPacket9 + 9), be16(crc9)})},
        {"lock package", maker<CmdSet_LockModuleBin>([](CmdSet_LockModuleBin &s) { s.compose(kLockPackage, 10); }), 0,
         concat({Bytes(kLockPackage, kLockPackage + 10), be16(0x01 + 0x00 + 0x03 + 0x0F)})},
        {"set the framing does not carry", maker<CmdSet_UKeyEx2>([](CmdSet_UKeyEx2 &s) { s.compose(0, 0, 0, 0); }),
         COSAPI_CMDSET_NOT_SUPPORT, {}},
    };
    CmdProtocal_HIDKey framing;
    for (const WrapCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto set = c.make();
        unsigned char out[600];
        size_t len = sizeof(out);
        // These sets are framed with neither crypt record nor parameter record.
        ASSERT_EQ(c.rc, framing.wrapCmd(nullptr, nullptr, set.get(), out, &len));
        if (c.rc == 0) {
            EXPECT_EQ(c.body, Bytes(out, out + len));
        }
    }
}

TEST(HIDKeyFraming, OutputBufferRule) {
    CmdProtocal_HIDKey framing;
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(kData, 3));
    size_t len = 0;
    // Null output makes a size query, giving the 3 bytes the stream needs.
    EXPECT_EQ(0u, framing.wrapCmd(nullptr, nullptr, &stream, nullptr, &len));
    EXPECT_EQ(3u, len);
    unsigned char out[3];
    len = 2;
    // Too small a buffer is refused and the caller's length stays at 2.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, nullptr, &stream, out, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &stream, out, nullptr));
}

// A module packet as the module sends it.
Bytes modulePacket(const Bytes &payload, bool enciphered = false) { return bvemu::wire::buildPacket(payload, enciphered); }

struct ModuleReplyCase {
    const char *what;
    Bytes in;
    uint32_t rc;
    uint8_t status;
    Bytes data;
};

TEST(HIDKeyFraming, ModuleReplies) {
    // A payload of status 00 and data B1 B2, wrapped by the emulator's packet builder.
    Bytes good = modulePacket({0x00, 0xB1, 0xB2});
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    Bytes beyond = good;
    beyond[7] = 0x09;  // declares 9 payload bytes, 3 came
    // An empty payload carries no status byte, so this reply must be refused.
    Bytes empty = concat({modulePacket({}), {0x00}});
    const ModuleReplyCase cases[] = {
        {"status and data", good, 0, 0x00, {0xB1, 0xB2}},
        {"status alone", modulePacket({0x0B}), 0, 0x0B, {}},
        {"CRC off by one", badCrc, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"length field beyond the reply", beyond, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"ten bytes", Bytes(good.begin(), good.begin() + 10), COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"empty payload", empty, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"enciphered without a channel key", modulePacket(Bytes(16, 0x33), true), COSAPI_ARGUMENTBAD, 0, {}},
    };
    CmdProtocal_HIDKey framing;
    for (const ModuleReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_SModule reply;
        reply.resetInData();
        ASSERT_EQ(c.rc, framing.unwrapCmd(nullptr, nullptr, c.in.data(), c.in.size(), &reply));
        // Failing cases check only the return code.
        if (c.rc != 0) continue;
        EXPECT_EQ(c.status, reply.m_status);
        EXPECT_EQ(c.data, received(reply));
    }
}

TEST(HIDKeyFraming, KeyedChannelTakesNoPlainModuleReply) {
    CmdCryptParam crypt;
    const Bytes key(16, 0x2B), iv(16, 0x01);
    // An SM4-CBC key in the crypt record marks the channel as keyed.
    ASSERT_EQ(0u, crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, iv.data(), 16));
    CmdProtocal_HIDKey framing;
    CmdSet_SModule reply;
    reply.resetInData();
    const Bytes plain = modulePacket({0x00, 0x01});
    // With a key set, a plain module packet is refused outright.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(&crypt, nullptr, plain.data(), plain.size(), &reply));

    Bytes cipher;
    ASSERT_TRUE(bvemu::sm4CbcEncrypt(key, iv, {0x00, 0x07, 0x08}, &cipher));
    const Bytes keyed = modulePacket(cipher, true);
    // An enciphered packet is deciphered with the record's key and then split into status 00 and
    // data 07 08.
    ASSERT_EQ(0u, framing.unwrapCmd(&crypt, nullptr, keyed.data(), keyed.size(), &reply));
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ((Bytes{0x07, 0x08}), received(reply));
}

TEST(HIDKeyFraming, ModulePacketReplies) {
    const Bytes payload = {0x00, 0x42};
    // A packet of six leading bytes, a length of 2, payload 00 42 and the payload's CRC.
    const Bytes good = concat({{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00}, be16(2), payload,
                               be16(bvemu::crc16Kermit(payload.data(), payload.size()))});
    Bytes badCrc = good;
    badCrc.back() ^= 0xFF;
    Bytes beyond = good;
    beyond[7] = 0x05;
    Bytes unchecked = good;
    unchecked[6] = 0x00;
    unchecked[7] = 0x00;
    unchecked.back() ^= 0xFF;  // with length 0 nothing is checked
    // A good reply comes back without its two CRC bytes but with its header. A length field of 0
    // returns the whole reply, corrupted CRC included. Ten bytes are refused as a bad argument
    // rather than as invalid data.
    struct {
        const char *what;
        Bytes in;
        uint32_t rc;
        Bytes data;
    } const cases[] = {
        {"good", good, 0, Bytes(good.begin(), good.end() - 2)},
        {"CRC wrong", badCrc, COSAPI_RECEIVE_DATA_INVALID, {}},
        {"length field beyond the reply", beyond, COSAPI_RECEIVE_DATA_INVALID, {}},
        {"length field 0: the whole reply", unchecked, 0, unchecked},
        {"ten bytes", Bytes(good.begin(), good.begin() + 10), COSAPI_ARGUMENTBAD, {}},
    };
    CmdProtocal_HIDKey framing;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_SModuleBin reply;
        reply.resetInData();
        ASSERT_EQ(c.rc, framing.unwrapCmd(nullptr, nullptr, c.in.data(), c.in.size(), &reply));
        if (c.rc == 0) {
            EXPECT_EQ(c.data, received(reply));
        }
    }
}

TEST(HIDKeyFraming, StatusWordReplies) {
    CmdProtocal_HIDKey framing;
    const Bytes in = {0xC1, 0xC2, 0x6A, 0x82};
    CmdSet_UKey apdu;
    apdu.resetInData();
    // For APDU sets the last two bytes are the status word 0x6A82 and the rest is data.
    ASSERT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &apdu));
    EXPECT_EQ(0x6A82, apdu.m_sw);
    EXPECT_EQ((Bytes{0xC1, 0xC2}), received(apdu));

    CmdSet_Reader reader;
    reader.resetInData();
    // A reply of nothing but the status word leaves no data.
    ASSERT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, in.data() + 2, 2, &reader));
    EXPECT_EQ(0x6A82, reader.m_sw);
    EXPECT_EQ(0u, reader.m_inLen);

    CmdSet_UKeyEx one;
    // A single byte cannot hold a status word.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, in.data(), 1, &one));

    CmdSet_UKey small;
    small.resetInData();
    small.m_inLen = 1;
    // Room for 1 byte is too small for the two data bytes.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &small));

    CmdSet_LockModuleBin lock;
    lock.resetInData();
    // A lock set keeps the whole reply, status bytes included.
    ASSERT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &lock));
    EXPECT_EQ(in, received(lock));
}

// ---- reports ---------------------------------------------------------------------

class HIDKeyReports : public hidtest::HidDeviceTest {};

TEST_F(HIDKeyReports, BodiesAsReports) {
    // Each report is 64 bytes. The first has a 7-byte header (tag, channel C0, 2-byte length) and
    // 57 body bytes; each further report has a 5-byte header (tag, sequence) and 59. So 58 bytes
    // need two reports, 116 = 57 + 59 still two, 117 three, and an empty body one.
    struct {
        const char *what;
        size_t length;
        size_t reports;
    } const cases[] = {
        {"empty body", 0, 1}, {"57 bytes fill the first report", 57, 1}, {"58 bytes", 58, 2},
        {"57 + 59", 116, 2},  {"57 + 59 + 1", 117, 3},
    };
    BaseAPIEx_HIDKey transport;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Reports are counted from here, since the device keeps those of earlier cases.
        const size_t before = device.writtenReports().size();
        ProtocalParam_HIDKey param;
        const Bytes source = counting(200, 1);
        const Bytes body(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(c.length));
        // Each case writes the first c.length bytes of the 200-byte source.
        ASSERT_EQ(0u, transport.write_report(handle, &context, &param, source.data(), c.length));
        const auto all = device.writtenReports();
        const std::vector<Bytes> reports(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(c.reports, reports.size());
        Bytes first = concat({kBrvl, {0xC0}, be16(c.length), Bytes(body.begin(), body.begin() + std::min<size_t>(57, c.length))});
        EXPECT_EQ(padTo(first, 64), reports[0]);
        size_t at = 57;
        for (size_t i = 1; i < reports.size(); ++i) {
            const size_t take = std::min<size_t>(59, c.length - at);
            // Continuation i carries sequence number i - 1, starting at 0.
            const Bytes expected = concat({kBrvl, {static_cast<uint8_t>(i - 1)},
                                           Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                                                 body.begin() + static_cast<std::ptrdiff_t>(at + take))});
            EXPECT_EQ(padTo(expected, 64), reports[i]);
            at += take;
        }
        const auto kinds = device.writeKinds();
        // Only the first report of a body is written as a first report; the rest are plain.
        EXPECT_EQ(DEVIO_KIND_FIRST_REPORT, kinds[before]);
        for (size_t i = before + 1; i < kinds.size(); ++i) EXPECT_EQ(DEVIO_KIND_PLAIN, kinds[i]);
    }
    EXPECT_TRUE(device.problems().empty());
    // The device joined each case's reports into one request, so five requests, the last holding
    // the 117 bytes.
    ASSERT_EQ(5u, device.requests().size());
    EXPECT_EQ(counting(117, 1), device.requests()[4].body);
}

TEST_F(HIDKeyReports, SequenceWrapsAndLengthIsBounded) {
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    // 57 + 59 × 257 bytes need 1 + 257 = 258 reports, so the one-byte sequence wraps: report 256
    // carries 0xFF and report 257 carries 0x00.
    const Bytes body = counting(57 + 59 * 257);
    ASSERT_EQ(0u, transport.write_report(handle, &context, &param, body.data(), body.size()));
    const auto reports = device.writtenReports();
    ASSERT_EQ(258u, reports.size());
    EXPECT_EQ(0xFF, reports[256][4]);
    EXPECT_EQ(0x00, reports[257][4]);
    ASSERT_EQ(1u, device.requests().size());
    EXPECT_EQ(body, device.requests()[0].body);

    // 0x10000 bytes overflow the two-byte length field, and no report is written.
    const Bytes tooLong(0x10000, 0x55);
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, transport.write_report(handle, &context, &param, tooLong.data(), tooLong.size()));
    EXPECT_EQ(258u, device.writtenReports().size());
}

TEST_F(HIDKeyReports, WriteArguments) {
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    const Bytes body = {1};
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.write_report(handle, &context, nullptr, body.data(), 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.write_report(handle, &context, &param, nullptr, 1));
    ProtocalParam_HIDKey noTag;
    // Without a send tag no report can be started.
    noTag.sendTag.clear();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.write_report(handle, &context, &noTag, body.data(), 1));
    ProtocalParam_HIDKey tiny;
    tiny.reportSize = 7;  // no room for a body byte
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.write_report(handle, &context, &tiny, body.data(), 1));
    // None of the refused calls wrote a report.
    EXPECT_TRUE(device.writtenReports().empty());
}

struct ReadCase {
    const char *what;
    std::vector<Bytes> reports;  // queued in order
    uint32_t rc;
    Bytes body;
};

TEST_F(HIDKeyReports, RepliesFromReports) {
    const Bytes body120 = counting(120, 0x10);
    // A 120-byte reply: 57 bytes in the first report, 59 in the second (sequence 0), the last 4 in
    // the third (sequence 1).
    const Bytes first120 = replyReport(0xC0, 120, Bytes(body120.begin(), body120.begin() + 57));
    const Bytes second120 = padTo(concat({kBrvl, {0x00}, Bytes(body120.begin() + 57, body120.begin() + 116)}), 64);
    const Bytes third120 = padTo(concat({kBrvl, {0x01}, Bytes(body120.begin() + 116, body120.end())}), 64);
    Bytes untagged = replyReport(0xC0, 3, {1, 2, 3});
    // Spoiling a tag byte, in a first report or in a continuation, gives NOT_SUPPORTED.
    untagged[0] = 'X';
    Bytes untaggedNext = second120;
    untaggedNext[1] = 'X';
    // Reports on another channel and empty reports are passed over. A report too short for its
    // header, or for the bytes it still owes, makes the reply invalid.
    const ReadCase cases[] = {
        {"one report", {replyReport(0xC0, 3, {7, 8, 9})}, 0, {7, 8, 9}},
        {"length 0", {replyReport(0xC0, 0, {})}, 0, {}},
        {"three reports", {first120, second120, third120}, 0, body120},
        {"another channel first", {replyReport(0xD0, 2, {5, 5}), replyReport(0xC0, 1, {6})}, 0, {6}},
        {"empty reports passed over", {{}, {}, replyReport(0xC0, 1, {4}), {}, }, 0, {4}},
        {"empty report between two", {first120, {}, second120, third120}, 0, body120},
        {"no receive tag", {untagged}, COSAPI_NOT_SUPPORTED, {}},
        {"continuation without the tag", {first120, untaggedNext}, COSAPI_NOT_SUPPORTED, {}},
        {"first report cut short", {Bytes(first120.begin(), first120.begin() + 30)}, COSAPI_RECEIVE_DATA_INVALID, {}},
        {"continuation cut short", {first120, second120, Bytes(third120.begin(), third120.begin() + 6)},
         COSAPI_RECEIVE_DATA_INVALID, {}},
        {"header cut short", {Bytes(first120.begin(), first120.begin() + 6)}, COSAPI_RECEIVE_DATA_INVALID, {}},
    };
    BaseAPIEx_HIDKey transport;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (const Bytes &r : c.reports) device.queueReport(r);
        ProtocalParam_HIDKey param;
        // No trailer read, so each case reads only the reports it queued.
        param.readTrailer = 0;
        unsigned char out[1024];
        size_t len = sizeof(out);
        ASSERT_EQ(c.rc, transport.read_report(handle, &context, &param, out, &len));
        if (c.rc == 0) {
            EXPECT_EQ(c.body, Bytes(out, out + len));
        }
        // Drain what a failed read left behind.
        while (device.pendingReports() > 0) {
            // Reads straight from the device, past the transport, so the next case starts with an
            // empty queue.
            size_t n = sizeof(out);
            _deviceContext ctx{};
            ctx.mode = DEVIO_MODE_READ;
            device.hostRead(&ctx, out, &n);
        }
    }
}

TEST_F(HIDKeyReports, ShortBufferAndArguments) {
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    param.readTrailer = 0;
    device.queueReport(replyReport(0xC0, 10, counting(10)));
    unsigned char out[16];
    size_t len = 9;
    // Ten body bytes do not fit in 9.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, transport.read_report(handle, &context, &param, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.read_report(handle, &context, &param, out, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.read_report(handle, &context, nullptr, out, &len));
}

TEST_F(HIDKeyReports, TrailerIsReadWhenAsked) {
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    // The default record reads a trailer after the reply: the zero report is taken too, two reads
    // in all, nothing left.
    device.queueReport(replyReport(0xC0, 0, {}));
    device.queueReport(Bytes(64, 0));
    unsigned char out[64];
    size_t len = sizeof(out);
    ASSERT_EQ(0u, transport.read_report(handle, &context, &param, out, &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(2u, device.readCalls());
    EXPECT_EQ(0u, device.pendingReports());
}

TEST_F(HIDKeyReports, OtherChannelsOnlyUntilTheTimeOut) {
    // A device that talks on D0 all the time, one report every 10 ms.
    for (int i = 0; i < 200; ++i) device.queueReport(replyReport(0xD0, 1, {0x01}), 10);
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    unsigned char out[64];
    size_t len = sizeof(out);
    const uint64_t start = clock.now();
    // Reports keep arriving on D0 but never on C0, so the read ends at 500, within 20 of it, not
    // after the 2000 of traffic.
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.read_report(handle, &context, &param, out, &len));
    EXPECT_GE(clock.now() - start, 500u);
    EXPECT_LE(clock.now() - start, 520u);
    // Every read was given only the time that was left.
    for (uint64_t t : device.readTimeouts()) EXPECT_LE(t, 500u);
}

TEST_F(HIDKeyReports, SilentDeviceUsesTheSettingWithoutATimeOut) {
    // Process-wide read time-out used when neither the context nor the record gives one.
    cosapi::transport::setHidReadTimeoutMs(2500);
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;  // time-out 0
    unsigned char out[64];
    size_t len = sizeof(out);
    const uint64_t start = clock.now();
    // A null context and a record time-out of 0 leave the 2500 setting, handed whole to the first
    // read.
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.read_report(handle, nullptr, &param, out, &len));
    EXPECT_GE(clock.now() - start, 2500u);
    EXPECT_LE(clock.now() - start, 2510u);
    ASSERT_FALSE(device.readTimeouts().empty());
    EXPECT_EQ(2500u, device.readTimeouts()[0]);

    // The parameter record's time-out counts when the caller gives none.
    param.timeout = 300;
    const uint64_t again = clock.now();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.read_report(handle, nullptr, &param, out, &len));
    EXPECT_LE(clock.now() - again, 310u);
}

TEST_F(HIDKeyReports, EditionsWriteTheirChannel) {
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDSKFKey skf;
    ProtocalParam_MX704 mx704;
    // The SKF record defaults to channel D0 and the MX704 record to no trailer.
    EXPECT_EQ(0xD0, skf.channel);
    EXPECT_EQ(0, mx704.readTrailer);
    const Bytes body = {0x01};
    ASSERT_EQ(0u, transport.write_report(handle, &context, &skf, body.data(), 1));
    // Byte 4 of the written report, the channel, is D0.
    EXPECT_EQ(0xD0, device.writtenReports().back()[4]);

    // The SKF edition passes over C0 replies.
    device.queueReport(replyReport(0xC0, 1, {0x01}));
    device.queueReport(replyReport(0xD0, 1, {0x02}));
    skf.readTrailer = 0;
    unsigned char out[8];
    size_t len = sizeof(out);
    ASSERT_EQ(0u, transport.read_report(handle, &context, &skf, out, &len));
    EXPECT_EQ((Bytes{0x02}), Bytes(out, out + len));
}

// ---- the legacy edition --------------------------------------------------------------

class HIDLegacyReports : public hidtest::HidDeviceTest {
protected:
    // Uses the legacy report wire and the SKF key device type.
    HIDLegacyReports() : HidDeviceTest(bvemu::HidWire::legacy(), hidtest::kSkfKeyType) {}
};

TEST_F(HIDLegacyReports, ThreeHundredBytes) {
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDLegacyKey param;
    const Bytes body = counting(300, 0x20);
    ASSERT_EQ(0u, transport.write_report(handle, &context, &param, body.data(), body.size()));
    const auto reports = device.writtenReports();
    ASSERT_EQ(2u, reports.size());
    // First 255-byte report: three header bytes whose last two are the length 0x012C = 300, then
    // 251 body bytes and a final 0x00.
    EXPECT_EQ(concat({{0xF1, 0x01, 0x2C}, Bytes(body.begin(), body.begin() + 251), {0x00}}), reports[0]);
    // Second report: two header bytes and the remaining 49 body bytes, zero-filled to 255.
    EXPECT_EQ(padTo(concat({{0xF1, 0x00}, Bytes(body.begin() + 251, body.end())}), 255), reports[1]);
    ASSERT_EQ(1u, device.requests().size());
    EXPECT_EQ(body, device.requests()[0].body);

    // A reply carries 252 body bytes in its first report.
    bvemu::FakeHidDevice::Reply reply;
    reply.body = counting(300, 0x40);
    reply.trailer = false;
    const auto replyReports = device.replyReports(reply);
    ASSERT_EQ(2u, replyReports.size());
    // Byte 254, the last of the first reply report, holds body byte 251, the 252nd.
    EXPECT_EQ(static_cast<uint8_t>(0x40 + 251), replyReports[0][254]);
    for (const Bytes &r : replyReports) device.queueReport(r);
    // The emulated reply has no trailer, so none is read.
    param.readTrailer = 0;
    unsigned char out[400];
    size_t len = sizeof(out);
    ASSERT_EQ(0u, transport.read_report(handle, &context, &param, out, &len));
    EXPECT_EQ(reply.body, Bytes(out, out + len));
}

// ---- whole exchanges -------------------------------------------------------------------

class HIDKeyExchange : public hidtest::HidDeviceTest {};

TEST_F(HIDKeyExchange, ApduRoundTrip) {
    device.setHandler([](const bvemu::FakeHidDevice::Request &request) {
        bvemu::FakeHidDevice::Reply reply;
        reply.body = request.body;  // echo, then 90 00
        reply.body.push_back(0x90);
        reply.body.push_back(0x00);
        return reply;
    });
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    const Bytes data = counting(100);
    CmdSet_UKeyEx request;
    ASSERT_EQ(0u, request.compose(0x80, 0x20, 0x00, 0x00, data.data(), data.size()));
    CmdSet_UKeyEx reply;
    reply.resetInData();
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    // The 100-byte extended APDU is a 107-byte body; echoed with 90 00, all 107 bytes return as
    // data.
    EXPECT_EQ(concat({{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 100}, data}), received(reply));
    EXPECT_EQ(0u, device.pendingReports());  // the trailer was read
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDKeyExchange, TrailerOverride) {
    device.setHandler([](const bvemu::FakeHidDevice::Request &) {
        bvemu::FakeHidDevice::Reply reply;
        reply.body = {0x90, 0x00};
        reply.trailer = false;
        return reply;
    });
    // Constructed with 0, the transport clears readTrailer in the record it is given, so no
    // trailer read follows the reply.
    BaseAPIEx_HIDKey transport(0);
    ProtocalParam_HIDKey param;  // asks for a trailer
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x00, 0x84, 0x00, 0x00, 8));
    CmdSet_UKey reply;
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ(0, param.readTrailer);
    EXPECT_EQ(1u, device.readCalls());
    EXPECT_EQ(0u, device.emptyReads());
}

TEST_F(HIDKeyExchange, ModuleCommandsPlainAndKeyed) {
    const Bytes key(16, 0x3C), iv = counting(16);
    std::atomic<bool> keyed{false};
    device.setHandler([&](const bvemu::FakeHidDevice::Request &request) {
        bool enciphered = false;
        Bytes payload;
        bvemu::FakeHidDevice::Reply reply;
        // A request that does not parse gets an empty reply.
        if (bvemu::wire::parsePacket(request.body, &enciphered, &payload) != bvemu::wire::PacketError::None)
            return reply;
        if (enciphered) {
            Bytes plain;
            if (!bvemu::sm4CbcDecrypt(key, iv, payload, &plain)) return reply;
            payload = plain;
        }
        // Status 0, then the command byte and data reversed.
        Bytes answer = {0x00};
        answer.insert(answer.end(), payload.rbegin(), payload.rend());
        // The answer is enciphered only once the test sets keyed, whatever form the request had.
        if (keyed) {
            Bytes cipher;
            bvemu::sm4CbcEncrypt(key, iv, answer, &cipher);
            reply.body = bvemu::wire::buildPacket(cipher, true);
        } else {
            reply.body = bvemu::wire::buildPacket(answer, false);
        }
        return reply;
    });
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    const unsigned char data[] = {0x01, 0x02};
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x33, data, 2));
    CmdSet_SModule reply;
    reply.resetInData();
    // No key is agreed yet, so the packet goes plain and 33 01 02 comes back reversed after status
    // 00.
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, transport.activeCryptParam(), nullptr, &param, &request, &reply));
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ((Bytes{0x02, 0x01, 0x33}), received(reply));

    // The device API agrees a key: from now on packets travel enciphered.
    ASSERT_EQ(0u, transport.cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, iv.data(), 16));
    // From here the transport's own crypt record, keyed with SM4-CBC, is the active one.
    transport.setActiveCryptParam(&transport.cryptParam());
    keyed = true;
    reply.resetInData();
    ASSERT_EQ(0u, transport.sendCommand(handle, &context, transport.activeCryptParam(), nullptr, &param, &request, &reply));
    EXPECT_EQ((Bytes{0x02, 0x01, 0x33}), received(reply));
    // Byte 5 of the request packet reads 0x01 once the transport is keyed.
    EXPECT_EQ(0x01, device.requests().back().body[5]);

    // A device that answers plain on the keyed channel is not believed.
    keyed = false;
    reply.resetInData();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              transport.sendCommand(handle, &context, transport.activeCryptParam(), nullptr, &param, &request, &reply));
}

TEST_F(HIDKeyExchange, FailuresOfTheDevice) {
    BaseAPIEx_HIDKey transport;
    ProtocalParam_HIDKey param;
    CmdSet_UKey request;
    ASSERT_EQ(0u, request.compose(0x00, 0x84, 0x00, 0x00, 8));
    CmdSet_UKey reply;
    // Silent device: the read time-out of the context.
    device.setHandler([](const bvemu::FakeHidDevice::Request &) {
        bvemu::FakeHidDevice::Reply reply;
        reply.silent = true;
        return reply;
    });
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    // Writing to a report size the device does not have.
    ProtocalParam_HIDKey wide;
    // A record asking for 65-byte reports makes the device refuse the write, and its code comes
    // back converted.
    wide.reportSize = 65;
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_ARGUMENTBAD),
              transport.sendCommand(handle, &context, nullptr, nullptr, &wide, &request, &reply));
    // Sending or receiving a half alone is not supported.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &request));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendInput(handle, &context, nullptr, nullptr, &param, &reply));
}

// ---- the named lock ------------------------------------------------------------------------

TEST(HIDKeyLock, NamesFromTheDeviceName) {
    // The lock name is COSAPI_Lock_ followed by the device name from its second '&' on, or the
    // whole name when it has fewer than two, so "x&y&z&w" keeps "&z&w". The name ends at its first
    // NUL byte.
    struct {
        std::string device;
        std::string lock;
    } const cases[] = {
        {"a&b&c", "COSAPI_Lock_&c"},
        {"a&b", "COSAPI_Lock_a&b"},
        {"abc", "COSAPI_Lock_abc"},
        {"x&y&z&w", "COSAPI_Lock_&z&w"},
        {std::string("ab\0&c&d", 7), "COSAPI_Lock_ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lock);
        EXPECT_EQ(c.lock, HidReports::lockName(reinterpret_cast<const unsigned char *>(c.device.data()), c.device.size()));
        {
            BaseAPIEx_HIDKey transport;
            ASSERT_EQ(0u, transport.initCommunicateMutex(reinterpret_cast<const unsigned char *>(c.device.data()),
                                                         c.device.size()));
            // Each transport holds one reference to its lock.
            EXPECT_EQ(1u, CommMutex::getInstance()->referenceCount(c.lock));
            // Made again, the lock is replaced, not leaked.
            ASSERT_EQ(0u, transport.initCommunicateMutex(reinterpret_cast<const unsigned char *>(c.device.data()),
                                                         c.device.size()));
            EXPECT_EQ(1u, CommMutex::getInstance()->referenceCount(c.lock));
        }
        // Leaving the scope destroys the transport and releases its reference.
        EXPECT_EQ(0u, CommMutex::getInstance()->referenceCount(c.lock));
    }
    const std::string longName(700, 'n');
    // Of 700 name bytes, only the first 512 are kept.
    EXPECT_EQ("COSAPI_Lock_" + std::string(512, 'n'),
              HidReports::lockName(reinterpret_cast<const unsigned char *>(longName.data()), longName.size()));
    BaseAPIEx_HIDKey transport;
    // A null name is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.initCommunicateMutex(nullptr, 3));
}

class HIDKeyTwoHandles : public hidtest::HidDeviceTest {};

TEST_F(HIDKeyTwoHandles, ExchangesNeverInterleave) {
    // Slows each device call so that the two threads' exchanges would overlap without the lock.
    device.setCallDelay(std::chrono::microseconds(50));
    device.setHandler([](const bvemu::FakeHidDevice::Request &request) {
        bvemu::FakeHidDevice::Reply reply;
        reply.body = request.body;
        reply.body.push_back(0x90);
        reply.body.push_back(0x00);
        return reply;
    });
    // A second handle on the same device.
    DeviceIoHandle *second = serialtest::connectByName(hidtest::kHidModuleType, kName);
    ASSERT_NE(nullptr, second);
    constexpr int kCommands = 12;
    std::atomic<int> failures{0};
    auto worker = [&](DeviceIoHandle *h, uint8_t mark) {
        BaseAPIEx_HIDKey transport;
        const std::string name = kName;
        // Both workers name their lock after kName, so they share one lock.
        if (transport.initCommunicateMutex(reinterpret_cast<const unsigned char *>(name.data()), name.size()) != 0)
            ++failures;
        _cosDeviceContext ctx = hidtest::timedContext(500);
        for (int i = 0; i < kCommands; ++i) {
            const Bytes data(150, static_cast<uint8_t>(mark + i));
            CmdSet_UKeyEx request;
            // INS carries the worker's mark and P2 the command number, so each reply can be
            // matched to its own request.
            request.compose(0x80, mark, 0x00, static_cast<uint8_t>(i), data.data(), data.size());
            CmdSet_UKeyEx reply;
            reply.resetInData();
            ProtocalParam_HIDKey param;
            // A 150-byte extended APDU is a 157-byte body; the echo brings it back once 90 00 is
            // split off, with INS at offset 1 and P2 at offset 3.
            if (transport.sendCommand(h, &ctx, nullptr, nullptr, &param, &request, &reply) != 0 ||
                reply.m_sw != 0x9000 || reply.m_inLen != 157 || reply.m_inData[1] != mark ||
                reply.m_inData[3] != static_cast<uint8_t>(i))
                ++failures;
        }
    };
    std::thread a(worker, handle, 0x10);
    std::thread b(worker, second, 0x20);
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_TRUE(device.problems().empty());
    // From the first report of a command to its trailer, one thread alone.
    const auto events = device.events();
    // 157 bytes take 57 + 59 + 41, three reports out; the 159-byte reply takes 57 + 59 + 43, three
    // in, plus the trailer: seven events per command, 168 in all.
    ASSERT_EQ(2u * kCommands * (3 + 4), events.size());  // 3 reports out, 3 in + trailer
    for (size_t i = 0; i < events.size(); i += 7) {
        // All seven events of one command belong to a single thread.
        for (size_t j = i; j < i + 7; ++j) EXPECT_EQ(events[i].thread, events[j].thread) << "event " << j;
    }
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(second, nullptr));
}

}  // namespace

namespace {

using namespace hidtest;

// The HID binding of the module-command seam: the call's link time-out becomes
// the report parameter's, which counts only while the context gives none.
TEST_F(HIDKeyExchange, ModuleCommandSeam) {
    device.setHandler([](const bvemu::FakeHidDevice::Request &request) {
        bool enciphered = false;
        Bytes payload;
        bvemu::FakeHidDevice::Reply reply;
        if (bvemu::wire::parsePacket(request.body, &enciphered, &payload) != bvemu::wire::PacketError::None)
            return reply;
        // Status 0, then the command byte and data.
        Bytes answer(1 + payload.size(), 0x00);
        std::copy(payload.begin(), payload.end(), answer.begin() + 1);
        reply.body = bvemu::wire::buildPacket(answer, false);
        return reply;
    });
    BaseAPIEx_HIDKey transport;
    // The seam is used through its ModuleExchange interface.
    ModuleExchange &seam = transport;
    _cosDeviceContext untimed = timedContext(0);
    // A context with no valid time-out, so the call's link time-out is the one that counts.
    untimed.timeoutValid = 0;

    ModuleCall poll = ModuleCall::asIs();
    poll.linkTimeoutMs = 900;
    CmdSet_SModule reply;
    // asIs adds no time-out of its own, so every read gets the link time-out of 900.
    ASSERT_EQ(0u, seam.moduleCommand(handle, &untimed, poll, 0xF1, nullptr, 0, &reply));
    EXPECT_EQ((Bytes{0xF1}), received(reply));
    ASSERT_FALSE(device.readTimeouts().empty());
    for (uint64_t timeout : device.readTimeouts()) EXPECT_EQ(900u, timeout);

    // A time-out of the call's own goes into a copy of the context and governs.
    const size_t before = device.readTimeouts().size();
    ModuleCall image = ModuleCall::within(60000);
    image.linkTimeoutMs = 900;
    ASSERT_EQ(0u, seam.moduleCommand(handle, &untimed, image, 0x43, nullptr, 0, &reply));
    const auto timeouts = device.readTimeouts();
    // The within(60000) time-out overrides the link one for every read of this command.
    for (size_t i = before; i < timeouts.size(); ++i) EXPECT_EQ(60000u, timeouts[i]);
    // The caller's context still has no valid time-out, so the call changed only its copy.
    EXPECT_EQ(0u, untimed.timeoutValid);

    // The HID transport has no halves.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, seam.moduleWrite(handle, &untimed, ModuleCall::asIs(), 0xF2));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, seam.moduleRead(handle, &untimed, ModuleCall::asIs(), reply));
    EXPECT_TRUE(device.problems().empty());
}

}  // namespace
