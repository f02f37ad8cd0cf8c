/*
 * Checks the USB mock SPI framing and transport, first on their own and then against an emulated
 * sensor bridge. The framing tests drive CmdProtocal_USBMockSPI directly. A CmdSet_Simplest is
 * composed, and wrapCmd turns it into a command byte, a 16-bit value or data length sent high byte
 * first, and then any data. unwrapCmd splits a reply into a leading status byte and the data after
 * it. The fixture tests attach a SensorBridge under one name and open a handle to it through
 * Attached. They then drive BaseAPIEx_USBMockSPI, where sendOutput writes one frame and sendInput
 * reads one reply, and check the bridge's transfer log for what reached the device.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/COSCommon.h"
#include "emulator/misc/SensorBridge.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace {

using namespace tarsktest;

// ---- framing ---------------------------------------------------------------------

struct WrapCase {
    // Used only to label failure messages.
    const char *name;
    // Fills the set and returns its status, which the loop asserts is COSAPI_OK. Cases that alter
    // fields after composing return 0u, which the loop accepts as COSAPI_OK.
    std::function<uint32_t(CmdSet_Simplest &)> compose;
    // Expected result of wrapCmd for the composed set.
    uint32_t rc;
    // Expected frame; it is compared only when rc is COSAPI_OK.
    Bytes written;
};

// Shared data for the write cases here and in the fixture test.
const Bytes kThree = {0x01, 0x02, 0x03};

TEST(USBMockSPIFraming, Commands) {
    // In "value keeps its low 16 bits", 0x12345 is cut to 0x2345 and framed as 0x23 then 0x45, so
    // the leading 0x1 is lost.
    const WrapCase cases[] = {
        {"SPI write", [](CmdSet_Simplest &s) { return s.compose(0xA1, kThree.data(), kThree.size()); }, COSAPI_OK,
         {0xA1, 0x00, 0x03, 0x01, 0x02, 0x03}},
        {"empty SPI write", [](CmdSet_Simplest &s) { return s.compose(0xA1, nullptr, 0); }, COSAPI_OK,
         {0xA1, 0x00, 0x00}},
        {"SPI read of 4", [](CmdSet_Simplest &s) { return s.compose(0xA2, size_t{4}); }, COSAPI_OK,
         {0xA2, 0x00, 0x04}},
        {"value keeps its low 16 bits", [](CmdSet_Simplest &s) { return s.compose(0xA2, size_t{0x12345}); },
         COSAPI_OK, {0xA2, 0x23, 0x45}},
        {"interrupt level", [](CmdSet_Simplest &s) { return s.compose(0xA3, size_t{1}); }, COSAPI_OK,
         {0xA3, 0x00, 0x01}},
        {"reset high", [](CmdSet_Simplest &s) { return s.compose(0x92); }, COSAPI_OK, {0x92}},
        {"unknown form: the command alone",
         [](CmdSet_Simplest &s) {
             // Composes a valid set, then forces m_form to a value wrapCmd has no layout for, so
             // the frame carries only the command byte.
             s.compose(0x77, size_t{9});
             s.m_form = 9;
             return 0u;
         },
         COSAPI_OK, {0x77}},
        {"length without data",
         [](CmdSet_Simplest &s) {
             s.compose(0xA1, kThree.data(), kThree.size());
             // The length stays 3 while the data pointer becomes null, which wrapCmd must refuse
             // rather than read through.
             s.m_data = nullptr;
             return 0u;
         },
         COSAPI_ARGUMENTBAD, {}},
    };
    for (const WrapCase &c : cases) {
        // Fresh objects for each case, so no state carries over from one row to the next.
        CmdProtocal_USBMockSPI framing;
        ProtocalParam_USBMockSPI param;
        CmdSet_Simplest set;
        ASSERT_EQ(COSAPI_OK, c.compose(set)) << c.name;
        unsigned char out[16];
        // len goes in as the capacity of out and comes back as the frame length.
        size_t len = sizeof(out);
        EXPECT_EQ(c.rc, framing.wrapCmd(nullptr, &param, &set, out, &len)) << c.name;
        if (c.rc == COSAPI_OK) {
            EXPECT_EQ(c.written, Bytes(out, out + len)) << c.name;
        }
    }
}

// 0x12345 bytes of data cannot fit the 16-bit length field, while 0xFFFF bytes just fit. With a
// null output buffer, wrapCmd still reports the full frame length, so it works as a size query.
TEST(USBMockSPIFraming, DataTooLongForItsLengthFieldIsRefused) {
    CmdProtocal_USBMockSPI framing;
    const Bytes big(0x12345, 0xA5);
    CmdSet_Simplest set;
    ASSERT_EQ(COSAPI_OK, set.compose(0xA1, big.data(), big.size()));
    size_t len = 0;
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, framing.wrapCmd(nullptr, nullptr, &set, nullptr, &len));
    const Bytes largest(0xFFFF, 0x5A);
    ASSERT_EQ(COSAPI_OK, set.compose(0xA1, largest.data(), largest.size()));
    ASSERT_EQ(COSAPI_OK, framing.wrapCmd(nullptr, nullptr, &set, nullptr, &len));
    // 3 header bytes plus 0xFFFF data bytes.
    EXPECT_EQ(3u + 0xFFFF, len);
}

TEST(USBMockSPIFraming, OtherSetsAndArguments) {
    CmdProtocal_USBMockSPI framing;
    CmdSet_Simplest set;
    ASSERT_EQ(COSAPI_OK, set.compose(0x91));
    unsigned char out[4];
    size_t len = sizeof(out);
    // A null set or a null length pointer is refused before any framing starts.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &set, out, nullptr));
    // A CmdSet_BinStream is refused in both directions; only CmdSet_Simplest is framed.
    CmdSet_BinStream stream;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, nullptr, &stream, out, &len));
    const unsigned char reply[] = {0x00};
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, reply, 1, &stream));
}

struct ReplyCase {
    const char *name;
    Bytes in;
    // capacity 0 also skips resetInData in the loop below.
    size_t capacity;  // 0: no receive buffer
    uint32_t rc;
    // Expected m_status after unwrapCmd; 0xEE means it was left untouched.
    unsigned char status;
    // Expected m_inLen after unwrapCmd.
    size_t inLen;
};

TEST(USBMockSPIFraming, Replies) {
    // Each reply's first byte is the status and the rest is data. For example,
    // {0x00,0x11,0x22,0x33} with capacity 2 has 3 data bytes, so the result is BUFFER_TOO_SMALL
    // and m_inLen stays at 2. An empty reply leaves both the status sentinel and the capacity
    // unchanged.
    const ReplyCase cases[] = {
        {"status and data", {0x00, 0x11, 0x22, 0x33, 0x44}, COSAPI_TRANSPORT_BUFFER_SIZE, COSAPI_OK, 0x00, 4},
        {"status alone", {0x00}, COSAPI_TRANSPORT_BUFFER_SIZE, COSAPI_OK, 0x00, 0},
        {"failed status is not interpreted", {0x01, 0x09}, COSAPI_TRANSPORT_BUFFER_SIZE, COSAPI_OK, 0x01, 1},
        {"no receive buffer", {0x02, 0x11, 0x22}, 0, COSAPI_OK, 0x02, 2},
        {"receive buffer too small", {0x00, 0x11, 0x22, 0x33}, 2, COSAPI_BUFFER_TOO_SMALL, 0x00, 2},
        {"empty reply", {}, COSAPI_TRANSPORT_BUFFER_SIZE, COSAPI_RECEIVE_DATA_INVALID, 0xEE, COSAPI_TRANSPORT_BUFFER_SIZE},
    };
    for (const ReplyCase &c : cases) {
        CmdProtocal_USBMockSPI framing;
        CmdSet_Simplest reply;
        // Sentinel that shows whether unwrapCmd wrote a status.
        reply.m_status = 0xEE;
        if (c.capacity != 0) {
            // Gives the set a receive buffer; m_inLen then carries its capacity in.
            reply.resetInData();
            reply.m_inLen = c.capacity;
        }
        const unsigned char none = 0;
        // data() of an empty vector may be null. Pointing at `none` keeps the empty case a
        // length-0 test, separate from the null-input check below.
        const unsigned char *in = c.in.empty() ? &none : c.in.data();
        EXPECT_EQ(c.rc, framing.unwrapCmd(nullptr, nullptr, in, c.in.size(), &reply)) << c.name;
        EXPECT_EQ(c.status, reply.m_status) << c.name;
        EXPECT_EQ(c.inLen, reply.m_inLen) << c.name;
        if (c.rc == COSAPI_OK && c.capacity != 0) {
            EXPECT_EQ(Bytes(c.in.begin() + 1, c.in.end()), received(reply)) << c.name;
        }
    }
    CmdProtocal_USBMockSPI framing;
    CmdSet_Simplest reply;
    // A null input with a nonzero length, or a null reply set, is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, nullptr, 3, &reply));
    const unsigned char one[] = {0x00};
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, one, 1, nullptr));
}

// ---- operations on the emulated bridge ------------------------------------------------

class USBMockSPI : public ::testing::Test {
protected:
    // The device type must be registered before the bridge is attached under kName. The callback
    // given to Attached detaches the same name.
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerSensorBridgeDeviceType());
        bvemu::attachSensorBridge(kName, &bridge);
        link = std::make_unique<Attached>(bvemu::kSensorBridgeDeviceType, kName,
                                          [] { bvemu::detachSensorBridge(kName); });
        handle = link->handle();
        ASSERT_NE(nullptr, handle);
    }

    // Writes the command and reads its reply into a freshly reset reply set.
    uint32_t operate(const CmdSet_Simplest &command, CmdSet_Simplest &reply) {
        // A fresh param for each exchange. The reply is reset only after the write succeeds, so
        // m_inLen holds the buffer capacity when sendInput starts. The first failing step's code
        // is returned.
        ProtocalParam_USBMockSPI param;
        uint32_t rc = transport.sendOutput(handle, &context, nullptr, nullptr, &param, &command);
        if (rc != COSAPI_OK) return rc;
        rc = reply.resetInData();
        if (rc != COSAPI_OK) return rc;
        return transport.sendInput(handle, &context, nullptr, nullptr, &param, &reply);
    }

    // Shared by attach and detach, so both act on the same bridge.
    static constexpr const char *kName = "bridge-0";
    bvemu::SensorBridge bridge;
    std::unique_ptr<Attached> link;
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context = contextWithMode(0);
    BaseAPIEx_USBMockSPI transport;
};

// A read of 4 becomes exactly one write and one read on the bridge. The read writes nothing and
// asks for the whole transport buffer, not the 4 bytes requested.
TEST_F(USBMockSPI, SpiReadWritesOneCommandAndReadsOneReply) {
    bridge.queueSensorBytes({0x11, 0x22, 0x33, 0x44});
    CmdSet_Simplest command;
    ASSERT_EQ(COSAPI_OK, command.compose(0xA2, size_t{4}));
    CmdSet_Simplest reply;
    ASSERT_EQ(COSAPI_OK, operate(command, reply));
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ((Bytes{0x11, 0x22, 0x33, 0x44}), received(reply));

    const auto transfers = bridge.transfers();
    ASSERT_EQ(2u, transfers.size());
    EXPECT_EQ(DEVIO_MODE_WRITE, transfers[0].mode);
    EXPECT_EQ((Bytes{0xA2, 0x00, 0x04}), transfers[0].written);
    EXPECT_EQ(DEVIO_MODE_READ, transfers[1].mode);
    EXPECT_TRUE(transfers[1].written.empty());
    // The read asks for COSAPI_TRANSPORT_BUFFER_SIZE bytes, not 4.
    EXPECT_EQ(COSAPI_TRANSPORT_BUFFER_SIZE, transfers[1].asked);
}

TEST_F(USBMockSPI, SpiWriteAndLines) {
    CmdSet_Simplest write;
    ASSERT_EQ(COSAPI_OK, write.compose(0xA1, kThree.data(), kThree.size()));
    CmdSet_Simplest reply;
    ASSERT_EQ(COSAPI_OK, operate(write, reply));
    EXPECT_EQ((Bytes{0xA1, 0x00, 0x03, 0x01, 0x02, 0x03}), bridge.transfers()[0].written);
    EXPECT_EQ(kThree, bridge.spiWritten());
    // An SPI write is answered by a status alone, so no data comes back.
    EXPECT_EQ(0u, reply.m_inLen);

    CmdSet_Simplest reset;
    ASSERT_EQ(COSAPI_OK, reset.compose(0x92));
    CmdSet_Simplest select;
    ASSERT_EQ(COSAPI_OK, select.compose(0x93));
    // The line commands are sent without a protocol param and without reading a reply.
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, &context, nullptr, nullptr, nullptr, &reset));
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, &context, nullptr, nullptr, nullptr, &select));
    EXPECT_EQ(1, bridge.resetLevel());
    EXPECT_EQ(0, bridge.chipSelectLevel());
}

TEST_F(USBMockSPI, StatusOnlyReplyToALevelQueryLeavesNoData) {
    // The level comes back as one data byte after the status.
    bridge.setInterruptLevel(1);
    CmdSet_Simplest query;
    ASSERT_EQ(COSAPI_OK, query.compose(0xA3, size_t{1}));
    CmdSet_Simplest reply;
    ASSERT_EQ(COSAPI_OK, operate(query, reply));
    EXPECT_EQ((Bytes{0x01}), received(reply));

    bridge.faults().statusOnly = true;
    // With statusOnly set, the bridge replies with the status byte alone. Because operate resets
    // the reply, m_inLen drops from 1 to 0.
    ASSERT_EQ(COSAPI_OK, operate(query, reply));
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ(0u, reply.m_inLen);
}

// sendCommand is refused before any transfer, and bridge failures pass through
// COSCommon_DeviceIoRetConvert.
TEST_F(USBMockSPI, NoWholeExchangeAndConvertedFailures) {
    CmdSet_Simplest command;
    ASSERT_EQ(COSAPI_OK, command.compose(0xA2, size_t{4}));
    CmdSet_Simplest reply;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendCommand(handle, &context, nullptr, nullptr, nullptr, &command, &reply));
    EXPECT_TRUE(bridge.transfers().empty());

    // failNext makes the next bridge transfer fail with this DeviceIo code.
    bridge.faults().failNext = DEVIO_COMMUNICATE_FAIL;
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_COMMUNICATE_FAIL),
              transport.sendOutput(handle, &context, nullptr, nullptr, nullptr, &command));
    // Nothing pending: the bridge's read times out.
    ASSERT_EQ(COSAPI_OK, reply.resetInData());
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_TIMEOUT),
              transport.sendInput(handle, &context, nullptr, nullptr, nullptr, &reply));

    // A null command set or reply set is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(handle, &context, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(handle, &context, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
