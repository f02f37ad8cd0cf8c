/*
 * Checks the customer-disk framing and the transport built on it, then the APDU trace log that the
 * transport feeds. The framing tests compare checksums, command frames, sector padding and reply
 * unwrapping against fixed bytes; reply() builds device-side frames with an optional false length
 * or spoiled checksum. The transport tests run through a fake disk connection, under the fake
 * clock that DiskTest installs after resetting settings, so pauses and read counts can be asserted
 * exactly. The trace tests set a folder inside a fresh temporary directory and flush the log with
 * recordLog or recordLogRelease before looking at files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "emulator/disk/DiskDeviceMath.h"
#include "emulator/disk/FakeCustomerDisk.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"

namespace {

using disktest::Bytes;
using disktest::concat;
using disktest::hex;
using bvemu::disk::FakeCustomerDisk;
using bvemu::disk::FakeDiskConnection;

// A reply frame as the device builds it (device-side checksum).
Bytes reply(unsigned id, unsigned status, const Bytes &payload, long announced = -1, bool spoil = false) {
    // Header of 12 bytes: tag, command id, status, announced length, then a zero checksum field at
    // offsets 10 and 11 that is filled in below.
    Bytes f = {'E', 'F', 'A', 'S'};
    bvemu::disk::pushBe16(f, id);
    bvemu::disk::pushBe16(f, status);
    bvemu::disk::pushBe16(f, announced < 0 ? static_cast<unsigned>(payload.size()) : static_cast<unsigned>(announced));
    bvemu::disk::pushBe16(f, 0);
    f.insert(f.end(), payload.begin(), payload.end());
    // The sum is taken while bytes 10 and 11 are still zero, so the stored checksum covers them as
    // zeros.
    unsigned sum = bvemu::disk::customerChecksum(f.data(), f.size());
    // Flipping the lowest bit leaves the frame intact but makes the stored checksum disagree with
    // the recomputed one.
    if (spoil) sum ^= 1;
    f[10] = static_cast<unsigned char>(sum >> 8);
    f[11] = static_cast<unsigned char>(sum);
    return f;
}

// No bounds check: from plus count must stay within the bytes.
Bytes cut(const Bytes &bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// Asks for the length with a null buffer first, then wraps into a buffer one byte larger, so the
// second call must report the length it actually wrote. On an expected failure an empty vector is
// returned.
Bytes wrapStream(const ProtocalParam_6802Corvane &param, const Bytes &stream, uint32_t expected = COSAPI_OK) {
    CmdProtocal_6802Corvane framing;
    CmdSet_BinStream set;
    EXPECT_EQ(0u, set.compose(stream.data(), stream.size()));
    size_t len = 0;
    EXPECT_EQ(0u, framing.wrapCmd(nullptr, const_cast<ProtocalParam_6802Corvane *>(&param), &set, nullptr, &len));
    Bytes out(len + 1);
    len = out.size();
    EXPECT_EQ(expected, framing.wrapCmd(nullptr, const_cast<ProtocalParam_6802Corvane *>(&param), &set,
                                        out.data(), &len));
    out.resize(expected == COSAPI_OK ? len : 0);
    return out;
}

// The expected values are the ones' complement of a 16-bit byte sum: "abc" sums to 0x126, and
// ~0x126 gives 0xFED9. Empty input sums to 0, giving 0xFFFF.
TEST(CustomerDiskFraming, Checksum) {
    struct Row {
        Bytes bytes;
        bool skip;
        uint16_t expected;
    };
    const Row rows[] = {
        {disktest::text("abc"), false, 0xFED9},
        {Bytes(), false, 0xFFFF},
        {Bytes(), true, 0xFFFF},
        {hex("FF"), false, 0xFF00},
        // 16-bit wrap-around: 258 bytes of FF sum to 0x100FE, kept as 0x00FE.
        {Bytes(258, 0xFF), false, 0xFF01},
        // Positions 10 and 11 count unless skipped.
        {hex("00 00 00 00 00 00 00 00 00 00 12 34 01"), false, static_cast<uint16_t>(~(0x12 + 0x34 + 1))},
        {hex("00 00 00 00 00 00 00 00 00 00 12 34 01"), true, 0xFFFE},
    };
    // The pointer overload and the vector overload must agree on every row.
    for (const Row &r : rows) {
        EXPECT_EQ(r.expected, CmdProtocal_6802Corvane::calc_checksum(r.bytes.data(), r.bytes.size(), r.skip));
        EXPECT_EQ(r.expected, CmdProtocal_6802Corvane::calc_checksum(r.bytes, r.skip));
    }
}

// Command frames open with "SAFE", replies with "EFAS". The checksum works out from the bytes:
// 0x26A summed over header and APDU, complemented to 0xFD95. The reserved field appears nowhere in
// the expected bytes.
TEST(CustomerDiskFraming, GoldenCommandFrames) {
    ProtocalParam_6802Corvane param;
    param.commandId = 0x1234;
    param.reserved = 1;

    // A 5-byte APDU carried as a stream: "SAFE", id, 70 04, 00 05, checksum, APDU, 495 zeros.
    const Bytes frame = wrapStream(param, hex("00 84 00 00 08"));
    EXPECT_EQ(concat({hex("53 41 46 45 12 34 70 04 00 05 FD 95 00 84 00 00 08"), Bytes(495, 0)}), frame);

    // The custom parameter record carries frame type 70 05.
    ProtocalParam_6802CorvaneCustom custom;
    custom.commandId = 0x1234;
    // Only the frame type's second byte changes, to 05, so the checksum drops by one to FD94.
    const Bytes customFrame = wrapStream(custom, hex("00 84 00 00 08"));
    EXPECT_EQ(concat({hex("53 41 46 45 12 34 70 05 00 05 FD 94 00 84 00 00 08"), Bytes(495, 0)}), customFrame);

    // An extended APDU through CMDSET_UKEYEX: case 2 (Le 0x0100) serializes to 7 bytes.
    CmdSet_UKeyEx apdu;
    ASSERT_EQ(0u, apdu.compose(0x80, 0xCA, 0x01, 0x02, 0x100));
    CmdProtocal_6802Corvane framing;
    Bytes out(512);
    size_t len = out.size();
    ASSERT_EQ(0u, framing.wrapCmd(nullptr, &param, &apdu, out.data(), &len));
    ASSERT_EQ(512u, len);
    const Bytes head = hex("53 41 46 45 12 34 70 04 00 07");
    // Case 2 extended: CLA INS P1 P2, a zero byte, then Le 0x0100 as two bytes.
    const Bytes body = hex("80 CA 01 02 00 01 00");
    EXPECT_EQ(head, Bytes(out.begin(), out.begin() + 10));
    EXPECT_EQ(body, Bytes(out.begin() + 12, out.begin() + 19));
    // The zero padding past byte 19 adds nothing to the sum, so a checksum over the first 19 bytes
    // must match the stored one.
    EXPECT_EQ(bvemu::disk::customerChecksum(out.data(), 19), bvemu::disk::readBe16(&out[10]));
}

// A frame is 12 header bytes plus payload, rounded up to 512-byte sectors: 500 bytes fit in one
// sector, 501 take two.
TEST(CustomerDiskFraming, SectorPaddingAndLimits) {
    ProtocalParam_6802Corvane param;
    EXPECT_EQ(512u, wrapStream(param, Bytes(500, 0x5A)).size());   // exactly one sector
    EXPECT_EQ(1024u, wrapStream(param, Bytes(501, 0x5A)).size());  // one byte over
    EXPECT_EQ(512u, wrapStream(param, Bytes()).size());

    // A payload the 16-bit length field cannot carry.
    CmdProtocal_6802Corvane framing;
    Bytes big(65536, 1);
    CmdSet_BinStream set;
    ASSERT_EQ(0u, set.compose(big.data(), big.size()));
    size_t len = 0;
    // 65536 does not fit the 16-bit length field; 65535 does, and 12 + 65535 = 65547 rounds up to
    // 129 sectors, 66048 bytes.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, framing.wrapCmd(nullptr, &param, &set, nullptr, &len));
    ASSERT_EQ(0u, set.compose(big.data(), 65535));
    EXPECT_EQ(0u, framing.wrapCmd(nullptr, &param, &set, nullptr, &len));
    EXPECT_EQ(66048u, len);

    // Dispatch and arguments.
    CmdSet_Quorin quorin;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, &param, &quorin, nullptr, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, nullptr, nullptr, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &set, nullptr, &len));
    ProtocalParam_DiskBV206 otherRecord;
    // A parameter record of another protocol is told apart and refused, not read as a
    // customer-disk record.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &otherRecord, &set, nullptr, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &set, nullptr, nullptr));
    Bytes small(511);
    len = small.size();
    ASSERT_EQ(0u, set.compose(big.data(), 3));
    // Even a 3-byte stream needs a whole 512-byte sector; len is still 511 after the refusal.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, &param, &set, small.data(), &len));
    EXPECT_EQ(511u, len);
}

// For an APDU set the last two payload bytes become the status word, so fewer than two is invalid.
// Bytes beyond the announced length are ignored, and a reply id differing from the command's is
// accepted for APDUs but refused for streams. Statuses 1 to 6 map to distinct codes and anything
// else is unknown.
TEST(CustomerDiskFraming, Unwrap) {
    struct Row {
        const char *what;
        bool apdu;
        Bytes in;
        uint32_t expected;
        Bytes data;
        uint16_t sw;
    };
    const Row rows[] = {
        {"apdu reply", true, reply(7, 0, hex("01 02 90 00")), COSAPI_OK, hex("01 02"), 0x9000},
        {"apdu status word only", true, reply(7, 0, hex("6A 82")), COSAPI_OK, Bytes(), 0x6A82},
        {"apdu reply with zero fill behind it", true, concat({reply(7, 0, hex("AA 90 00")), Bytes(497, 0)}),
         COSAPI_OK, hex("AA"), 0x9000},
        {"apdu reply of another command id", true, reply(8, 0, hex("90 00")), COSAPI_OK, Bytes(), 0x9000},
        {"stream reply", false, reply(7, 0, hex("01 02 03")), COSAPI_OK, hex("01 02 03"), 0},
        {"empty stream reply", false, reply(7, 0, Bytes()), COSAPI_OK, Bytes(), 0},
        {"stream reply of another command id", false, reply(8, 0, hex("01")), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"apdu payload of one byte", true, reply(7, 0, hex("90")), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"apdu payload of none", true, reply(7, 0, Bytes()), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"eleven bytes", false, cut(reply(7, 0, Bytes()), 0, 11), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"wrong tag", true, concat({hex("45 46 41 54"), cut(reply(7, 0, hex("90 00")), 4, 10)}),
         COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"length reaching past the bytes", true, reply(7, 0, hex("90 00"), 40), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"stream length reaching past the bytes", false, reply(7, 0, hex("01"), 0xFFFF),
         COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"bad checksum", true, reply(7, 0, hex("90 00"), -1, true), COSAPI_DEV_CHECKDATA_FAIL, {}, 0},
        {"bad checksum on a stream", false, reply(7, 0, hex("01"), -1, true), COSAPI_DEV_CHECKDATA_FAIL, {}, 0},
        {"status 1", true, reply(7, 1, Bytes()), COSAPI_COMMAND_INVALID, {}, 0},
        {"status 2", true, reply(7, 2, Bytes()), COSAPI_DEV_TIMEOUT, {}, 0},
        {"status 3", false, reply(7, 3, Bytes()), COSAPI_COMMUNICATE_FAIL, {}, 0},
        {"status 4", true, reply(7, 4, Bytes()), COSAPI_DEV_BUSY, {}, 0},
        {"status 5", true, reply(7, 5, Bytes()), COSAPI_CMD_TYPE_INVALID, {}, 0},
        {"status 6", false, reply(7, 6, Bytes()), COSAPI_UNKOWN, {}, 0},
        {"status 0x0100", true, reply(7, 0x100, Bytes()), COSAPI_UNKOWN, {}, 0},
    };
    CmdProtocal_6802Corvane framing;
    ProtocalParam_6802Corvane param;
    param.commandId = 7;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdSet_UKeyEx apdu;
        CmdSet_BinStream stream;
        CmdSet &set = r.apdu ? static_cast<CmdSet &>(apdu) : static_cast<CmdSet &>(stream);
        ASSERT_EQ(0u, set.resetInData());
        EXPECT_EQ(r.expected, framing.unwrapCmd(nullptr, &param, r.in.data(), r.in.size(), &set));
        if (r.expected != COSAPI_OK) continue;
        EXPECT_EQ(r.data, Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen));
        if (r.apdu) {
            EXPECT_EQ(r.sw, apdu.m_sw);
        }
    }

    // Argument checks and a reply set too small.
    CmdSet_UKeyEx apdu;
    const Bytes good = reply(7, 0, hex("01 02 03 90 00"));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, nullptr, 12, &apdu));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &apdu));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, good.data(), good.size(), nullptr));
    CmdSet_UKey shortApdu;
    // The short-APDU set is refused here, while the extended one is accepted.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, &param, good.data(), good.size(), &shortApdu));
    ASSERT_EQ(0u, apdu.resetInData());
    // After resetInData, m_inLen serves as the receive capacity: 2 bytes cannot hold the 3 data
    // bytes.
    apdu.m_inLen = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.unwrapCmd(nullptr, &param, good.data(), good.size(), &apdu));
    // Without a receive buffer only the length is reported.
    CmdSet_UKeyEx lengthOnly;
    // No resetInData here, so the set has no buffer and only the length and status word are
    // filled.
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, &param, good.data(), good.size(), &lengthOnly));
    EXPECT_EQ(3u, lengthOnly.m_inLen);
    EXPECT_EQ(0x9000, lengthOnly.m_sw);
}

class CustomerDiskTransport : public disktest::DiskTest {
protected:
    // Command id 0x0BAD shows up in the trace headers below. Le 0x10 is serialized in extended
    // form, 00 00 10. resetInData gives the response a receive buffer.
    void SetUp() override {
        DiskTest::SetUp();
        ASSERT_NE(nullptr, connection.handle());
        param.commandId = 0x0BAD;
        param.reserved = 1;
        ASSERT_EQ(0u, apdu.compose(0x00, 0xB0, 0x00, 0x00, 0x10));
        ASSERT_EQ(0u, response.resetInData());
    }

    uint32_t send() {
        return transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &apdu, &response);
    }
    uint32_t sendStream(const Bytes &bytes, CmdSet_BinStream &answer) {
        CmdSet_BinStream request;
        EXPECT_EQ(0u, request.compose(bytes.data(), bytes.size()));
        EXPECT_EQ(0u, answer.resetInData());
        return transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &request, &answer);
    }
    Bytes responseData() const { return Bytes(response.m_inData.get(), response.m_inData.get() + response.m_inLen); }
    // Only read-mode exchanges are counted; the single 512-byte write is not.
    size_t reads() const {
        size_t n = 0;
        for (const auto &e : disk.exchanges()) n += e.mode == DEVIO_MODE_READ;
        return n;
    }

    FakeCustomerDisk disk;
    FakeDiskConnection connection{bvemu::disk::kCustomerDiskDeviceType, "customer-disk-0", disk};
    BaseAPIEx_6802Corvane transport;
    ProtocalParam_6802Corvane param;
    CmdSet_UKeyEx apdu;
    CmdSet_UKeyEx response;
};

// With the answer ready at once there is exactly one write and one read, and no pause.
TEST_F(CustomerDiskTransport, ApduExchange) {
    disk.setAnswer(0, hex("DE AD BE EF 90 00"));
    ASSERT_EQ(0u, send());
    EXPECT_EQ(hex("DE AD BE EF"), responseData());
    EXPECT_EQ(0x9000, response.m_sw);

    const auto command = disk.lastCommand();
    EXPECT_TRUE(command.checksumOk);
    EXPECT_EQ(0x0BADu, command.id);
    EXPECT_EQ(0x70, command.frameType[0]);
    EXPECT_EQ(0x04, command.frameType[1]);
    EXPECT_EQ(hex("00 B0 00 00 00 00 10"), command.payload);

    const auto seen = disk.exchanges();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(DEVIO_MODE_WRITE, seen[0].mode);
    EXPECT_EQ(512u, seen[0].out.size());
    EXPECT_EQ(0u, seen[0].asked);
    EXPECT_EQ(DEVIO_MODE_READ, seen[1].mode);
    EXPECT_TRUE(seen[1].out.empty());
    EXPECT_EQ(512u, seen[1].asked);
    EXPECT_EQ(0u, clock.pauses);
}

TEST_F(CustomerDiskTransport, CustomFrameTypeReachesTheDevice) {
    ProtocalParam_6802CorvaneCustom custom;
    custom.commandId = 3;
    CmdSet_BinStream request, answer;
    const Bytes bytes = hex("9F FF 02 00");
    ASSERT_EQ(0u, request.compose(bytes.data(), bytes.size()));
    ASSERT_EQ(0u, answer.resetInData());
    disk.setAnswer(0, hex("01"));
    ASSERT_EQ(0u, transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &custom, &request, &answer));
    EXPECT_EQ(0x05, disk.lastCommand().frameType[1]);
    EXPECT_EQ(1u, answer.m_inLen);
}

// Frame types other than 70 04 and 70 05 are answered with a status that maps to
// COSAPI_COMMAND_INVALID. Restoring 70 04 makes the frame valid again.
TEST_F(CustomerDiskTransport, TheDeviceAnswersAFrameOfAnotherTypeAsInvalid) {
    disk.setAnswer(0, hex("90 00"));
    for (unsigned char second : {0x03, 0x06, 0x84}) {
        SCOPED_TRACE(int(second));
        param.frameType[1] = second;
        EXPECT_EQ(COSAPI_COMMAND_INVALID, send());
        EXPECT_FALSE(disk.lastCommand().frameOk);
    }
    param.frameType[0] = 0x71;
    param.frameType[1] = 0x04;
    EXPECT_EQ(COSAPI_COMMAND_INVALID, send());
    param.frameType[0] = 0x70;
    ASSERT_EQ(0u, send());
    EXPECT_TRUE(disk.lastCommand().frameOk);
}

// 2 empty reads, 3 busy replies and the answer make 6 reads, with a 1 ms pause before each of the
// 5 repeats.
TEST_F(CustomerDiskTransport, BusyAndEmptyReadsArePolledAgainAfterAPause) {
    disk.setIdleReads(2);
    disk.setBusyReplies(3);
    disk.setAnswer(0, hex("90 00"));
    ASSERT_EQ(0u, send());
    EXPECT_EQ(6u, reads());
    EXPECT_EQ(5u, clock.pauses);
    EXPECT_EQ(5u, clock.pausedMs);  // 1 ms each
}

// Each error status ends the exchange after a single read. Busy is not among the rows because busy
// replies are polled again, as the test above shows.
TEST_F(CustomerDiskTransport, ReplyStatusEndsTheExchange) {
    const struct {
        unsigned status;
        uint32_t expected;
    } rows[] = {{1, COSAPI_COMMAND_INVALID}, {2, COSAPI_DEV_TIMEOUT}, {3, COSAPI_COMMUNICATE_FAIL},
                {5, COSAPI_CMD_TYPE_INVALID}, {6, COSAPI_UNKOWN}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        disk.clearExchanges();
        disk.setAnswer(r.status, Bytes());
        EXPECT_EQ(r.expected, send());
        EXPECT_EQ(1u, reads());
    }
}

// The reply frame is 12 + 600 = 612 bytes. The first read asks for one sector; the announced
// length then drives a second read of 1024 bytes (two sectors), which fetches the whole reply
// again rather than just the rest.
TEST_F(CustomerDiskTransport, LongReplyIsReadAgainInFull) {
    Bytes payload(598);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i);
    disk.setAnswer(0, concat({payload, hex("90 00")}));  // n = 600
    ASSERT_EQ(0u, send());
    EXPECT_EQ(payload, responseData());
    const auto seen = disk.exchanges();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(512u, seen[1].asked);
    EXPECT_EQ(1024u, seen[2].asked);
    EXPECT_TRUE(seen[2].out.empty());
}

TEST_F(CustomerDiskTransport, MalformedRepliesAreRefused) {
    // Announces more than the device sends even on the second read.
    disk.setAnswer(0, Bytes(600, 0x11));
    // 12 + 2000 rounds up to 2048, which the final read asks for; the 612 bytes sent fall short,
    // so the reply is refused.
    disk.setAnnouncedLength(2000);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send());
    EXPECT_EQ(2048u, disk.exchanges().back().asked);
    disk.setAnnouncedLength(-1);

    disk.setAnswer(0, hex("90 00"));
    disk.setCorruptChecksum(true);
    EXPECT_EQ(COSAPI_DEV_CHECKDATA_FAIL, send());
    disk.setCorruptChecksum(false);

    // Another command's id: refused for a stream, accepted for an APDU.
    disk.setIdOffset(1);
    CmdSet_BinStream answer;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, sendStream(hex("01 02"), answer));
    EXPECT_EQ(0u, send());
    disk.setIdOffset(0);
    EXPECT_EQ(0u, sendStream(hex("01 02"), answer));
}

// Each empty read is followed by a 1 ms pause. The clock starts at 1000, and after the 201st pause
// the elapsed 201 ms exceed the 200 ms bound.
TEST_F(CustomerDiskTransport, WaitsAreBounded) {
    // The bound is a setting; nothing but empty reads until it has passed.
    disk.setIdleReads(1000000);
    cosapi::transport::setCustomerDiskReplyLimitMs(200);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send());
    EXPECT_EQ(201u, reads());
    EXPECT_EQ(201u, clock.pausedMs);

    // The default bound is 999999 ms: a clock that jumps 100 s per pause gets there in ten pauses.
    cosapi::transport::resetSettings();
    // Installed again after the reset, in the same order SetUp uses.
    clock.install();
    clock.pauses = 0;
    // Every pause then advances 1 + 99999 ms, so after ten pauses 1,000,000 ms have passed, beyond
    // 999,999.
    clock.extraPerPause = 100000 - 1;
    disk.clearExchanges();
    disk.setBusyReplies(1000000);
    disk.setIdleReads(0);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send());
    EXPECT_EQ(10u, clock.pauses);
    EXPECT_EQ(10u, reads());
}

// Pauses move the clock to 100, then 110, 120 and so on. The count restarts at 100, 150 only
// equals the 50 ms bound, and 160 on the seventh pause passes it.
TEST_F(CustomerDiskTransport, ClockGoingBackwardsRestartsTheCount) {
    // A clock reading earlier than the start restarts the count rather than ending the wait.
    struct BackwardsClock {
        uint64_t now = 5000;
        int pauses = 0;
        static uint64_t read(void *self) { return static_cast<BackwardsClock *>(self)->now; }
        static void pause(void *self, uint32_t) {
            auto *c = static_cast<BackwardsClock *>(self);
            // The first pause jumps far back, then time runs forward 10 ms a pause.
            c->now = c->pauses++ == 0 ? 100 : c->now + 10;
        }
    } backwards;
    // The static member functions act as plain callbacks, with the struct passed back through the
    // self pointer.
    const cosapi::transport::Clock c = {&BackwardsClock::read, &BackwardsClock::pause, &backwards};
    cosapi::transport::setClock(&c);
    cosapi::transport::setCustomerDiskReplyLimitMs(50);
    disk.setIdleReads(1000);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, send());
    EXPECT_EQ(7, backwards.pauses);  // the count restarts at 100 and ends past 150
}

// Unsupported calls and bad arguments fail before any exchange reaches the disk.
TEST_F(CustomerDiskTransport, Failures) {
    void *h = connection.handle();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendOutput(h, nullptr, nullptr, nullptr, &param, &apdu));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendInput(h, nullptr, nullptr, nullptr, &param, &response));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendCommand(h, nullptr, nullptr, nullptr, nullptr, &apdu, &response));
    CmdSet_Quorin quorin;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT,
              transport.sendCommand(h, nullptr, nullptr, nullptr, &param, &quorin, &response));
    EXPECT_TRUE(disk.exchanges().empty());

    // A device-level failure maps to COSAPI_COMMUNICATE_FAIL after a single exchange, with no
    // retry.
    disk.failNext(DEVIO_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, send());
    EXPECT_EQ(1u, disk.exchanges().size());
    disk.clearExchanges();
    // A read that claims more bytes than it delivered is refused as invalid data.
    disk.overstateReads(1);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send());
}

// ---- frame trace ----

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CustomerDiskTrace : public CustomerDiskTransport {
protected:
    // mkdtemp creates a unique directory. The trace folder inside it is not created here; the
    // trace must create it.
    void SetUp() override {
        CustomerDiskTransport::SetUp();
        char pattern[] = "/tmp/bv-trace-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        scratch = pattern;
        folder = scratch + "/trace";
        log = folder + "/apdu.log";
    }
    // Released on both sides of the base TearDown, which resets settings, so that no buffered log
    // outlives the test and the scratch directory can be removed.
    void TearDown() override {
        recordLogRelease();
        CustomerDiskTransport::TearDown();
        recordLogRelease();
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    std::string scratch, folder, log;
};

// The working directory is moved into scratch so that a log written to a relative default location
// would also be found.
TEST_F(CustomerDiskTrace, OffByDefaultWithoutBuffer) {
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, ::chdir(scratch.c_str()));
    EXPECT_EQ(0u, send());
    recordLogRelease();
    EXPECT_EQ(0u, recordLogBufferCapacity());
    struct stat st;
    EXPECT_NE(0, ::stat((scratch + "/apdu.log").c_str(), &st));
    EXPECT_NE(0, ::stat(log.c_str(), &st));
    ASSERT_EQ(0, ::chdir(cwd));
}

// Each frame is traced as its 12 header bytes in hex plus CRLF, 26 characters per line. The reply
// header line reads EFAS, id 0BAD, status 0000 and length 6.
TEST_F(CustomerDiskTrace, HeadersOnlyIntoARootOnlyFolder) {
    cosapi::transport::setApduTraceFolder(folder);
    disk.setAnswer(0, hex("31 32 33 34 90 00"));
    ASSERT_EQ(0u, send());
    EXPECT_EQ(cosapi::transport::kDefaultApduTraceBufferBytes, recordLogBufferCapacity());

    // Turning the trace off writes out what it holds and frees the buffer.
    cosapi::transport::setApduTraceFolder("");
    recordLog(nullptr, 0);
    EXPECT_EQ(0u, recordLogBufferCapacity());

    struct stat st;
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    // The folder is created owner-only (0700) and the log file with mode 0600.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat(log.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    const std::string content = readFile(log);
    // The command header (payload left out) and the reply header, nothing more.
    EXPECT_EQ(2u * 26u, content.size()) << content;
    EXPECT_EQ(0u, content.find("534146450BAD7004000"));
    EXPECT_NE(std::string::npos, content.find("\r\n454641530BAD00000006"));
    EXPECT_EQ(std::string::npos, content.find("31323334"));  // reply payload
    EXPECT_EQ(std::string::npos, content.find("00B00000"));  // command payload
}

TEST_F(CustomerDiskTrace, IndexFileFrameWritesTheBatch) {
    cosapi::transport::setApduTraceFolder(folder);
    // Both are header-only frames, each with a 1- or 3-byte payload that is never logged.
    const Bytes plain = concat({hex("53 41 46 45 00 01 70 04 00 01 00 00"), hex("AA")});
    const Bytes trigger = concat({hex("53 41 46 45 00 02 70 05 00 03 00 00"), hex("9F FF 02")});
    recordLog(plain.data(), plain.size());
    struct stat st;
    ASSERT_EQ(0, ::stat(log.c_str(), &st));
    EXPECT_EQ(0, st.st_size);  // still in the buffer
    // The second frame, type 70 05 with payload 9F FF 02, makes the buffered lines reach the file
    // at once.
    recordLog(trigger.data(), trigger.size());
    EXPECT_EQ("534146450001700400010000\r\n534146450002700500030000\r\n", readFile(log));
}

TEST_F(CustomerDiskTrace, FullBufferIsWrittenOut) {
    cosapi::transport::setApduTraceFolder(folder);
    // 30 bytes hold one 26-character line, so the second line forces the first out and stays
    // buffered itself.
    cosapi::transport::setApduTraceBufferBytes(30);  // one header line
    const Bytes a = hex("53 41 46 45 00 01 70 04 00 00 00 00");
    const Bytes b = hex("53 41 46 45 00 02 70 04 00 00 00 00");
    recordLog(a.data(), a.size());
    EXPECT_EQ("", readFile(log));
    recordLog(b.data(), b.size());
    EXPECT_EQ("534146450001700400000000\r\n", readFile(log));
    // A line longer than the whole buffer is written directly.
    cosapi::transport::setApduTraceBufferBytes(4);
    recordLog(a.data(), a.size());
    EXPECT_EQ("534146450001700400000000\r\n534146450002700400000000\r\n534146450001700400000000\r\n",
              readFile(log));
}

TEST_F(CustomerDiskTrace, UnsafeFoldersAndFilesAreRefused) {
    const Bytes a = hex("53 41 46 45 00 01 70 04 00 00 00 00");
    struct stat st;

    // A relative folder.
    cosapi::transport::setApduTraceFolder("trace");
    recordLog(a.data(), a.size());
    recordLogRelease();
    EXPECT_NE(0, ::stat("trace/apdu.log", &st));

    // A folder open to others.
    const std::string open = scratch + "/open";
    ASSERT_EQ(0, ::mkdir(open.c_str(), 0755));
    cosapi::transport::setApduTraceFolder(open);
    recordLog(a.data(), a.size());
    recordLogRelease();
    EXPECT_NE(0, ::stat((open + "/apdu.log").c_str(), &st));

    // A folder reached through a symbolic link.
    const std::string real = scratch + "/real";
    ASSERT_EQ(0, ::mkdir(real.c_str(), 0700));
    ASSERT_EQ(0, ::symlink(real.c_str(), (scratch + "/link").c_str()));
    cosapi::transport::setApduTraceFolder(scratch + "/link");
    recordLog(a.data(), a.size());
    recordLogRelease();
    EXPECT_NE(0, ::stat((real + "/apdu.log").c_str(), &st));

    // A log file that is a symbolic link is not followed.
    const std::string target = scratch + "/target";
    { std::ofstream(target) << ""; }
    ASSERT_EQ(0, ::symlink(target.c_str(), (real + "/apdu.log").c_str()));
    cosapi::transport::setApduTraceFolder(real);
    recordLog(a.data(), a.size());
    recordLogRelease();
    EXPECT_EQ("", readFile(target));

    // An existing log with loose permissions is tightened before use.
    const std::string fixed = scratch + "/fixed";
    ASSERT_EQ(0, ::mkdir(fixed.c_str(), 0700));
    { std::ofstream(fixed + "/apdu.log") << "old\r\n"; }
    ASSERT_EQ(0, ::chmod((fixed + "/apdu.log").c_str(), 0644));
    cosapi::transport::setApduTraceFolder(fixed);
    recordLog(a.data(), a.size());
    recordLogRelease();
    ASSERT_EQ(0, ::stat((fixed + "/apdu.log").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("old\r\n534146450001700400000000\r\n", readFile(fixed + "/apdu.log"));
}

}  // namespace
