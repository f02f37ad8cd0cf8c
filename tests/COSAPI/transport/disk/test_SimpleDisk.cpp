/*
 * Tests the simple-disk framing and transport. CmdProtocal_SimpleDisk::wrapCmd turns a CmdSet_RUV
 * into a transfer buffer: a length byte counting the bytes after it (payload excluded), 0xFC, the
 * command, the block zero-filled to 14 bytes when there is one, then the payload as given. The
 * fixture puts a FakeSimpleDisk behind a FakeDiskConnection, so BaseAPIEx_SimpleDisk's sendOutput
 * and sendInput reach the fake through DeviceIo. Each test then checks the exchanges the fake
 * records. The failure tests show that argument checks end a call before any exchange and that
 * DeviceIo codes come back as COSAPI codes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"
#include "emulator/disk/FakeSimpleDisk.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"

namespace {

using disktest::Bytes;
using disktest::hex;
using bvemu::disk::FakeDiskConnection;
using bvemu::disk::FakeSimpleDisk;

// Frames the set on a plain channel (no crypt, no param) into a 64-byte buffer and expects
// `expected`. On success the buffer is trimmed to the written length; on any other code it returns
// empty, so a caller expecting a failure checks only the code.
Bytes wrap(const CmdSet_RUV &set, uint32_t expected = COSAPI_OK) {
    CmdProtocal_SimpleDisk framing;
    Bytes out(64);
    size_t len = out.size();
    EXPECT_EQ(expected, framing.wrapCmd(nullptr, nullptr, &set, out.data(), &len));
    if (expected != COSAPI_OK) return {};
    out.resize(len);
    return out;
}

// Without a block the header is 3 bytes with length byte 02 (FC and the command). Any block is
// copied and zero-filled to 14 bytes, giving length byte 0x10 (1 + 1 + 14). For example, six block
// bytes are followed by eight zeros. A payload follows the header unpadded.
TEST(SimpleDiskFraming, GoldenTransferBuffers) {
    const unsigned char six[] = {0x04, 0x00, 'a', 'b', 'c', 'd'};
    const unsigned char payload[] = {0xDE, 0xAD};
    Bytes fourteen(14, 0x11);

    struct Row {
        const char *what;
        unsigned char cmd;
        const unsigned char *block;
        size_t blockLen;
        const unsigned char *payload;
        size_t payloadLen;
        Bytes expected;
    };
    const Row rows[] = {
        {"command alone", 0x20, nullptr, 0, nullptr, 0, hex("02 FC 20")},
        {"six block bytes", 0xC0, six, sizeof(six), nullptr, 0,
         hex("10 FC C0 04 00 61 62 63 64 00 00 00 00 00 00 00 00")},
        {"command and payload", 0x21, nullptr, 0, payload, 2, hex("02 FC 21 DE AD")},
        {"block and payload", 0xC0, six, sizeof(six), payload, 2,
         hex("10 FC C0 04 00 61 62 63 64 00 00 00 00 00 00 00 00 DE AD")},
        {"fourteen block bytes fill the block", 0x30, fourteen.data(), 14, nullptr, 0,
         hex("10 FC 30 11 11 11 11 11 11 11 11 11 11 11 11 11 11")},
        {"block length without bytes is no block", 0x22, nullptr, 5, nullptr, 0, hex("02 FC 22")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdSet_RUV set;
        set.m_cmd = r.cmd;
        set.m_data = r.block;
        set.m_dataLen = r.blockLen;
        set.m_payload = r.payload;
        set.m_payloadLen = r.payloadLen;
        EXPECT_EQ(r.expected, wrap(set));
    }
}

// Failures the framing itself detects, none of which writes a buffer.
TEST(SimpleDiskFraming, RefusedWraps) {
    CmdProtocal_SimpleDisk framing;
    Bytes fifteen(15, 0x22);
    CmdSet_RUV tooLong;
    // compose accepts 15 block bytes, so the DATA_LEN_ERROR comes from wrapCmd, whose block holds
    // 14.
    ASSERT_EQ(0u, tooLong.compose(0x30, fifteen.data(), fifteen.size(), nullptr, 0));
    wrap(tooLong, COSAPI_DATA_LEN_ERROR);

    CmdSet_RUV noPayload;
    noPayload.m_payloadLen = 3;  // a length without bytes
    // A payload length without bytes is refused, unlike a block length without bytes, which the
    // golden table frames as no block.
    wrap(noPayload, COSAPI_ARGUMENTBAD);

    CmdSet_BinStream other;
    size_t len = 16;
    unsigned char out[16];
    // Only a CmdSet_RUV is framed; other set kinds are refused by kind.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, nullptr, &other, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, out, &len));

    // Length query and a short buffer (length left as it was).
    CmdSet_RUV set;
    ASSERT_EQ(0u, set.compose(0x20, nullptr, 0, nullptr, 0));
    // A null output buffer asks for the length only: 3 for a bare command.
    EXPECT_EQ(0u, framing.wrapCmd(nullptr, nullptr, &set, nullptr, &len));
    EXPECT_EQ(3u, len);
    len = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, nullptr, &set, out, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &set, out, nullptr));
}

// Each test gets a fresh fake disk named "simple-disk-0". disk is declared before connection
// because connection is built with a reference to it, and members are constructed in declaration
// order.
class SimpleDiskTransport : public disktest::DiskTest {
protected:
    FakeSimpleDisk disk;
    FakeDiskConnection connection{bvemu::disk::kSimpleDiskDeviceType, "simple-disk-0", disk};
    BaseAPIEx_SimpleDisk transport;
    ProtocalParam_SimpleDisk param{0};
};

// The header and payload go out in a single write-mode exchange: 02 FC 20 followed directly by 01
// 02 03.
TEST_F(SimpleDiskTransport, OutputWritesBlockAndPayloadInOneWrite) {
    ASSERT_NE(nullptr, connection.handle());
    const unsigned char payload[] = {1, 2, 3};
    CmdSet_RUV set;
    ASSERT_EQ(0u, set.compose(0x20, nullptr, 0, payload, sizeof(payload)));
    ASSERT_EQ(0u, transport.sendOutput(connection.handle(), nullptr, nullptr, nullptr, &param, &set));
    const auto seen = disk.exchanges();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(DEVIO_MODE_WRITE, seen[0].mode);
    EXPECT_EQ(hex("02 FC 20 01 02 03"), seen[0].out);
}

TEST_F(SimpleDiskTransport, InputHandsTheBytesReadToTheSameSet) {
    ASSERT_NE(nullptr, connection.handle());
    const unsigned char block[] = {0x04, 0x00};
    CmdSet_RUV set;
    ASSERT_EQ(0u, set.compose(0xC0, block, sizeof(block), nullptr, 0));

    struct Row {
        const char *what;
        Bytes answer;
        uint64_t replyLength;
        Bytes expected;
    };
    const Row rows[] = {
        {"shorter than asked keeps its real length", hex("01 02 03 04 05"), 8, hex("01 02 03 04 05")},
        {"longer is cut to the length asked", hex("01 02 03 04 05"), 3, hex("01 02 03")},
        {"nothing asked, nothing read", hex("01"), 0, Bytes()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        disk.clearExchanges();
        disk.setAnswer(r.answer);
        param.replyLength = r.replyLength;
        // Gives the set a fresh receive buffer so the previous row's length does not limit this
        // read.
        ASSERT_EQ(0u, set.resetInData());
        ASSERT_EQ(0u, transport.sendInput(connection.handle(), nullptr, nullptr, nullptr, &param, &set));
        EXPECT_EQ(r.expected, Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen));
        const auto seen = disk.exchanges();
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(DEVIO_MODE_READ, seen[0].mode);
        // The amount asked of the device is exactly replyLength, whatever the answer's size.
        EXPECT_EQ(r.replyLength, seen[0].asked);
        // The two block bytes 04 00 are padded with twelve zeros, and the length byte is 0x10.
        EXPECT_EQ(hex("10 FC C0 04 00 00 00 00 00 00 00 00 00 00 00 00 00"), seen[0].out);
    }
}

// Calls DeviceIo directly. It shows that the fake takes a read only when the transfer is a header
// and nothing more: trailing bytes after either header size give COMMAND_INVALID. This is why
// sendInput sends no payload on a read.
TEST_F(SimpleDiskTransport, TheDiskTakesAReadOfItsBlockAlone) {
    ASSERT_NE(nullptr, connection.handle());
    disk.setAnswer(hex("01 02"));
    const struct {
        const char *what;
        Bytes transfer;
        uint32_t result;
    } cases[] = {
        {"two-byte block", hex("02 FC C0"), DEVIO_OK},
        {"two-byte block and a byte", hex("02 FC C0 00"), DEVIO_COMMAND_INVALID},
        {"sixteen-byte block and bytes", hex("10 FC C0 04 00 00 00 00 00 00 00 00 00 00 00 00 00 AA BB"),
         DEVIO_COMMAND_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The context is zero-initialised, with only the mode set.
        _deviceContext control{};
        control.mode = DEVIO_MODE_READ;
        unsigned char in[8];
        size_t inLength = sizeof in;
        EXPECT_EQ(c.result, DeviceIo_SendCmd_Ex(connection.handle(), &control, c.transfer.data(), c.transfer.size(),
                                                in, &inLength));
    }
}

TEST_F(SimpleDiskTransport, Failures) {
    ASSERT_NE(nullptr, connection.handle());
    CmdSet_RUV set;
    ASSERT_EQ(0u, set.compose(0x20, nullptr, 0, nullptr, 0));
    void *h = connection.handle();

    // sendCommand, a write with a read-back, is not offered by this transport; only one-way output
    // and input are.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendCommand(h, nullptr, nullptr, nullptr, &param, &set, &set));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(h, nullptr, nullptr, nullptr, nullptr, &set));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(h, nullptr, nullptr, nullptr, &param, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(h, nullptr, nullptr, nullptr, nullptr, &set));
    // None of the argument failures above reached the device.
    EXPECT_TRUE(disk.exchanges().empty());

    // More than the receive buffer holds is refused before the device is asked.
    param.replyLength = COSAPI_TRANSPORT_BUFFER_SIZE + 1;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(h, nullptr, nullptr, nullptr, &param, &set));
    EXPECT_TRUE(disk.exchanges().empty());

    // Reply set too small for the answer.
    disk.setAnswer(hex("01 02 03 04"));
    param.replyLength = 4;
    ASSERT_EQ(0u, set.resetInData());
    // The set's capacity is cut to 3, below the 4 bytes asked and answered, so the reply cannot be
    // stored.
    set.m_inLen = 3;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, transport.sendInput(h, nullptr, nullptr, nullptr, &param, &set));

    // DeviceIo failures come back converted.
    disk.failNext(DEVIO_TIMEOUT);
    // failNext makes the fake's next exchange fail with that DeviceIo code; DEVIO_TIMEOUT comes
    // back as COSAPI_DEV_TIMEOUT.
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.sendOutput(h, nullptr, nullptr, nullptr, &param, &set));
    disk.failNext(DEVIO_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, transport.sendInput(h, nullptr, nullptr, nullptr, &param, &set));
    // A null handle is refused as an argument, not passed on as a device failure.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(nullptr, nullptr, nullptr, nullptr, &param, &set));

    // A back end that claims more bytes than it was asked for is not believed.
    disk.overstateReads(1);
    ASSERT_EQ(0u, set.resetInData());
    // The read claims one byte more than the 4 asked, and the transport reports invalid received
    // data instead of using the length.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, transport.sendInput(h, nullptr, nullptr, nullptr, &param, &set));
}

}  // namespace
