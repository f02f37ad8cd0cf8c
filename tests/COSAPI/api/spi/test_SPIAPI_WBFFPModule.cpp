// The SPI tunnel over the emulated USB sensor bridge: what goes on the wire for
// each operation, which ones read a reply, and how replies are handed back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/api/spi/SPIAPI_WBFFPModule.h"
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/COSCommon.h"
#include "emulator/misc/SensorBridge.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace {

using tarsktest::Attached;
using tarsktest::Bytes;

// Each test gets its own emulated bridge: SetUp registers the bridge device type, attaches the
// bridge under kName and opens it through Attached, whose lambda detaches it again, so the handle
// reaches only this fixture's bridge and its transfer log starts empty.
class SpiTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerSensorBridgeDeviceType());
        bvemu::attachSensorBridge(kName, &bridge);
        link = std::make_unique<Attached>(bvemu::kSensorBridgeDeviceType, kName,
                                          [] { bvemu::detachSensorBridge(kName); });
        handle = link->handle();
        ASSERT_NE(nullptr, handle);
    }

    // The bytes of each write transfer, and whether a read followed it.
    std::vector<Bytes> writes() const {
        std::vector<Bytes> out;
        for (const auto &t : bridge.transfers())
            if (t.mode == DEVIO_MODE_WRITE) out.push_back(t.written);
        return out;
    }
    // Each read transfer adds one, since the comparison converts to 0 or 1; a count of zero shows
    // that no operation waited for a reply.
    size_t reads() const {
        size_t n = 0;
        for (const auto &t : bridge.transfers()) n += t.mode == DEVIO_MODE_READ;
        return n;
    }

    static constexpr const char *kName = "bridge-spi";
    bvemu::SensorBridge bridge;
    std::unique_ptr<Attached> link;
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context = tarsktest::contextWithMode(0);
    BaseAPIEx_USBMockSPI transport;
    // Members are built in declaration order, so transport already exists when spi takes its
    // address.
    SPIAPI_WBFFPModule spi{&transport};
};

// Any nonzero level counts as high: reset sends 0x91 for 0 and 0x92 for 1 or 0xFF, and chip select
// sends 0x93 for 0 and 0x94 for 1 or 0x80.
TEST_F(SpiTunnel, LinesAreSingleBytesWithoutAReply) {
    const struct {
        bool reset;
        unsigned char level;
        unsigned char sent;
    } cases[] = {{true, 0, 0x91}, {true, 1, 0x92}, {true, 0xFF, 0x92}, {false, 0, 0x93}, {false, 1, 0x94},
                 {false, 0x80, 0x94}};
    for (const auto &c : cases) {
        // Taken before each call so the check below proves that exactly one transfer was added.
        const size_t before = bridge.transfers().size();
        const uint32_t rc = c.reset ? spi.sensorSetReset(handle, &context, c.level) : spi.setCS(handle, &context, c.level);
        ASSERT_EQ(COSAPI_OK, rc);
        const auto transfers = bridge.transfers();
        ASSERT_EQ(before + 1, transfers.size());
        EXPECT_EQ(Bytes{c.sent}, transfers.back().written);
        EXPECT_EQ(DEVIO_MODE_WRITE, transfers.back().mode);
    }
    // The last reset level was 0xFF and the last chip-select level 0x80, and the bridge reports
    // both as 1.
    EXPECT_EQ(1, bridge.resetLevel());
    EXPECT_EQ(1, bridge.chipSelectLevel());
    EXPECT_EQ(0u, reads());
}

// A write frame is 0xA1, then the length in two bytes with the high byte first (3 gives 00 03),
// then the data. One read follows to collect the status.
TEST_F(SpiTunnel, WritesCarryTheirLengthAndReadTheStatus) {
    const Bytes data = {0x11, 0x22, 0x33};
    ASSERT_EQ(COSAPI_OK, spi.spiWrite(handle, &context, data.data(), data.size()));
    EXPECT_EQ((std::vector<Bytes>{{0xA1, 0x00, 0x03, 0x11, 0x22, 0x33}}), writes());
    EXPECT_EQ(1u, reads());
    EXPECT_EQ(data, bridge.spiWritten());

    // A null buffer with length 0 is allowed and sends only the header with length 00 00.
    ASSERT_EQ(COSAPI_OK, spi.spiWrite(handle, &context, nullptr, 0));
    EXPECT_EQ((Bytes{0xA1, 0x00, 0x00}), writes().back());

    // The refusals below all happen before any transfer: a null buffer with a nonzero length, data
    // with length 0, and 0x10000 bytes, which is one more than the two-byte field can hold.
    const size_t before = bridge.transfers().size();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, spi.spiWrite(handle, &context, nullptr, 3));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, spi.spiWrite(handle, &context, data.data(), 0));
    const Bytes tooLong(0x10000, 0x5A);
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, spi.spiWrite(handle, &context, tooLong.data(), tooLong.size()));
    EXPECT_EQ(before, bridge.transfers().size());
}

TEST_F(SpiTunnel, ReadsAskForTheLengthAndHandTheBytesOver) {
    Bytes sensor(16);
    for (size_t i = 0; i < sensor.size(); ++i) sensor[i] = static_cast<uint8_t>(0xC0 + i);
    bridge.queueSensorBytes(sensor);
    Bytes out(16, 0);
    size_t length = 16;
    // A read request is 0xA2 followed by the wanted length in two bytes: 16 gives 00 10.
    ASSERT_EQ(COSAPI_OK, spi.spiRead(handle, &context, out.data(), &length));
    EXPECT_EQ((std::vector<Bytes>{{0xA2, 0x00, 0x10}}), writes());
    EXPECT_EQ(16u, length);
    EXPECT_EQ(sensor, out);

    // A null buffer: the length of what the bridge read.
    length = 5;
    ASSERT_EQ(COSAPI_OK, spi.spiRead(handle, &context, nullptr, &length));
    EXPECT_EQ(5u, length);

    // The bridge's status 02 is its time-out; 01 a failed command; others unknown.
    const struct {
        int status;
        uint32_t rc;
    } statuses[] = {{0x02, COSAPI_DEV_TIMEOUT}, {0x01, COSAPI_DEV_RUN_COMMAND_FAIL}, {0x07, COSAPI_UNKOWN}};
    // The buffer is filled with 0xEE first, so a failed read that copied anything or changed the
    // length would show up below.
    for (const auto &s : statuses) {
        bridge.faults().replyStatus = s.status;
        length = 16;
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_EQ(s.rc, spi.spiRead(handle, &context, out.data(), &length)) << s.status;
        EXPECT_EQ(16u, length);
        EXPECT_EQ(Bytes(16, 0xEE), out);
    }
    bridge.faults().replyStatus = -1;

    // A missing length pointer is refused, and so is a length of 0x10000 even when the buffer is
    // null. No transfer is made for either.
    const size_t before = bridge.transfers().size();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, spi.spiRead(handle, &context, out.data(), nullptr));
    length = 0x10000;
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, spi.spiRead(handle, &context, nullptr, &length));
    EXPECT_EQ(before, bridge.transfers().size());
}

TEST_F(SpiTunnel, InterruptLevel) {
    bridge.setInterruptLevel(1);
    unsigned char level = 7;
    // The request asks for one byte (A3 00 01), and level starts at 7 so the check shows the
    // bridge's 1 was copied in.
    ASSERT_EQ(COSAPI_OK, spi.getIntLevel(handle, &context, &level));
    EXPECT_EQ(1, level);
    EXPECT_EQ((std::vector<Bytes>{{0xA3, 0x00, 0x01}}), writes());

    // With statusOnly the reply lacks the level byte, so the call fails and level keeps its 7.
    bridge.faults().statusOnly = true;
    level = 7;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, spi.getIntLevel(handle, &context, &level));
    EXPECT_EQ(7, level);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, spi.getIntLevel(handle, &context, nullptr));
}

TEST_F(SpiTunnel, TransportFailuresAndNoTransport) {
    bridge.faults().failNext = DEVIO_COMMUNICATE_FAIL;
    // A transfer error injected on the next transfer is returned after
    // COSCommon_DeviceIoRetConvert maps it.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_COMMUNICATE_FAIL), spi.setCS(handle, &context, 1));

    // With no transport, every operation returns COSAPI_BASEAPI_INVALID before it looks at its
    // arguments or touches the bridge.
    SPIAPI_WBFFPModule orphan(nullptr);
    unsigned char b[2];
    size_t n = 2;
    const size_t before = bridge.transfers().size();
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.sensorSetReset(handle, &context, 1));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.setCS(handle, &context, 1));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.spiWrite(handle, &context, b, 2));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.spiRead(handle, &context, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.getIntLevel(handle, &context, b));
    EXPECT_EQ(before, bridge.transfers().size());
}

TEST(SpiTunnelCore, TheBridgeCoreBuildsTheTunnel) {
    COSInstance *instance = nullptr;
    // COS type 141 makes the factory build an instance whose SPI interface is this tunnel. The
    // dynamic_cast gives null for any other class, and owned deletes the instance.
    ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, 141, &instance));
    std::unique_ptr<COSInstance> owned(instance);
    EXPECT_NE(nullptr, dynamic_cast<SPIAPI_WBFFPModule *>(instance->m_spiAPI.get()));
}

}  // namespace
