// No transport leaves a frame or a reply in freed memory: one command that
// carries the secret out (and, where the device can echo, gets it back) runs
// over each transport on its emulated device, with the transport, its
// framing and the caller's sets made and released while every freed block is
// searched for the secret (FreedBlockScan.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/api/bank/QELMAPI_CCoreTF.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/disk/FakeCustomerDisk.h"
#include "emulator/disk/FakeMassStorage.h"
#include "emulator/disk/FakeSecureDisk.h"
#include "emulator/serial/SerialPeers.h"
#include "emulator/token/UsbTokenKey.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/api/TFCardFixture.h"
#include "tests/COSAPI/transport/UsbLinkFixture.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"
#include "tests/COSAPI/transport/wipe/FreedBlockScan.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using wipetest::FreedBlockWatch;
using wipetest::holdsSecret;
using wipetest::kSecret;
using wipetest::kSecretLength;
using Bytes = std::vector<unsigned char>;

// A vector copy of the secret, used for replies and buffers that tests build from it.
const Bytes kSecretBytes(kSecret, kSecret + kSecretLength);

// A device's answer to an APDU: its data echoed, then 90 00.
Bytes echoed(const Bytes &request) {
    // For example, a 16-byte secret request gives an 18-byte answer, the same 16 bytes followed by
    // 90 00.
    Bytes answer(request);
    answer.push_back(0x90);
    answer.push_back(0x00);
    return answer;
}

// Runs the exchange with every freed block searched; no block may hold the secret.
template <class Exchange>
void expectNothingLeftBehind(Exchange exchange) {
    // The watch covers only the calling thread, and only from here on, so a test's setup frees
    // before this point are not searched.
    FreedBlockWatch watch;
    exchange();
    // The largest size is printed to help tell which buffer was left unwiped.
    EXPECT_EQ(0u, watch.hits()) << "freed blocks that held the secret (largest " << watch.largestHit() << " bytes)";
}

// One APDU whose data is the secret, through the transport; a device that
// echoes brings the secret back in the reply.
template <class Set = CmdSet_UKeyEx, class Transport, class Param>
void sendSecret(Transport &transport, void *handle, void *context, Param &param, bool echoes = true) {
    // request and reply are destroyed when sendSecret returns, and that is still inside the
    // caller's watched exchange, so their buffers must be wiped too.
    Set request, reply;
    // An ASSERT in this void template ends only sendSecret, and the test goes on to the caller's
    // hit check.
    ASSERT_EQ(0u, request.compose(0x80, 0x20, 0x00, 0x00, kSecret, kSecretLength));
    ASSERT_EQ(0u, reply.resetInData());
    ASSERT_EQ(0u, transport.sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply));
    // A non-echoing device must not bring the secret back, so the check runs both ways, and echoes
    // selects which way.
    EXPECT_EQ(echoes, holdsSecret(reply.m_inData.get(), reply.m_inLen));
}

// ---- the search itself ------------------------------------------------------------------

TEST(FreedBlockScan, FindsTheSecretInAPlainBufferButNotInAWipingOne) {
    {
        // Each inner scope frees one plain heap block that holds the secret, so exactly three hits
        // are expected.
        FreedBlockWatch watch;
        { std::vector<unsigned char> plain(kSecretBytes.begin(), kSecretBytes.end()); }
        {
            // The secret sits at offset 7 of a 64-byte block, and it is still found because memmem
            // searches the whole block. delete[] here is unsized, so the usable size is scanned.
            std::unique_ptr<unsigned char[]> array(new unsigned char[64]);
            std::memcpy(array.get() + 7, kSecret, kSecretLength);
        }
        { std::string text("frame: 5EC73A91D24B08F66DB127E93C8570AF"); }
        EXPECT_EQ(3u, watch.hits());
    }
    {
        FreedBlockWatch watch;
        // Forty appends of 16 bytes grow the buffer to 640 bytes through several reallocations.
        // After that come a shrink to 3 bytes, a move, and a move-assignment that frees the
        // moved-to block. Every freed block must have been wiped for the count to stay at zero.
        commutil::SecureBytes grown;
        for (size_t i = 0; i < 40; ++i) {  // moves several times
            grown.resize(grown.size() + kSecretLength);
            std::memcpy(grown.data() + grown.size() - kSecretLength, kSecret, kSecretLength);
        }
        grown.resize(3);
        commutil::SecureBytes moved(std::move(grown));
        moved = commutil::SecureBytes(kSecret, kSecretLength);
        EXPECT_EQ(0u, watch.hits());
    }
}

// The handler's own unwiped copy of the request must not count, because it runs inside the
// DeviceSideUnwatched wrapper.
TEST(FreedBlockScan, DeviceSideIsNotSearched) {
    bvemu::FakeClock clock;
    bvemu::SpiBridge bridge{clock};
    bridge.setHandler([](const bvemu::SpiBridge::Bytes &body) {
        { std::vector<unsigned char> copy(body); }  // the device's own unwiped copy
        bvemu::SpiBridge::Reply reply;
        reply.body = {0x90, 0x00};
        return reply;
    });
    ASSERT_EQ(DEVIO_OK, bvemu::registerSpiDeviceType());
    bvemu::attachSpiBridge("spi-scan", &bridge);
    DeviceIoHandle *handle = serialtest::connectByName(bvemu::kSpiDeviceType, "spi-scan");
    ASSERT_NE(nullptr, handle);
    {
        const wipetest::DeviceSideUnwatched deviceSide(handle);
        _deviceContext control{};
        control.mode = DEVIO_MODE_WRITE;
        const unsigned char frame[] = {'B', 'R', 'V', 'L', 0xC0, 0x00, 0x10};
        Bytes out(frame, frame + sizeof frame);
        out.insert(out.end(), kSecret, kSecret + kSecretLength);
        // out was constructed before the watch, so it is destroyed after the watch ends and its
        // freed copy of the secret is not counted.
        FreedBlockWatch watch;
        EXPECT_EQ(DEVIO_OK, DeviceIo_SendCmd_Ex(handle, &control, out.data(), out.size(), nullptr, nullptr));
        EXPECT_EQ(0u, watch.hits());
    }
    // The wrapper's scope has already ended, so the handle's original transport handle and
    // function table are back before the disconnect.
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    bvemu::detachSpiBridge("spi-scan");
}

// ---- HID key ----------------------------------------------------------------------------

class HIDKeyWipe : public hidtest::HidDeviceTest {};

// deviceSide is built outside the watched exchange, while the transport and its parameters are
// made and destroyed inside it, so their buffers are searched.
TEST_F(HIDKeyWipe, FrameAndAnswer) {
    device.setHandler([](const bvemu::FakeHidDevice::Request &request) {
        bvemu::FakeHidDevice::Reply reply;
        reply.body = echoed(request.body);
        return reply;
    });
    const wipetest::DeviceSideUnwatched deviceSide(handle);
    expectNothingLeftBehind([&] {
        BaseAPIEx_HIDKey transport;
        ProtocalParam_HIDKey param;
        sendSecret(transport, handle, &context, param);
    });
}

// ---- line transports: the SPI token, the serial module ----------------------------------

class LineWipe : public serialtest::SpiBridgeTest {
protected:
    LineWipe() : serialtest::SpiBridgeTest("spidev-wipe") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(serialtest::SpiBridgeTest::SetUp());
        bridge.setHandler([](const bvemu::SpiBridge::Bytes &body) {
            bvemu::SpiBridge::Reply reply;
            reply.body = echoed(body);
            return reply;
        });
    }
};

// The SPI bridge from the fixture answers with the request's data followed by 90 00, so the reply
// has to hold the secret.
TEST_F(LineWipe, SpiTokenFrameAndKeptReadBuffer) {
    const wipetest::DeviceSideUnwatched deviceSide(handle);
    expectNothingLeftBehind([&] {
        BaseAPIEx_SPIKey transport(200);
        ProtocalParam_SPIKey param;
        sendSecret(transport, handle, &context, param);
    });
}

TEST_F(LineWipe, SerialModulePackets) {
    // The peer answers each packet with its data echoed back, so sendSecret's default echoes=true
    // applies.
    bvemu::ModulePacketPeer peer(echoed);
    bvemu::SerialLine line(clock);
    line.setPeer(&peer);
    ASSERT_EQ(DEVIO_OK, bvemu::registerSerialDeviceType());
    bvemu::attachSerialLine("ttyWIPE", &line);
    DeviceIoHandle *serial = serialtest::connectByName(bvemu::kSerialDeviceType, "ttyWIPE");
    ASSERT_NE(nullptr, serial);
    {
        // deviceSide lives in an inner scope so it restores the serial handle before the
        // disconnect below.
        const wipetest::DeviceSideUnwatched deviceSide(serial);
        _cosDeviceContext lineContext = serialtest::serialContext();
        expectNothingLeftBehind([&] {
            BaseAPIEx_SerialFPModule transport;
            ProtocalParam_SerialFPModule param;
            sendSecret(transport, serial, &lineContext, param);
        });
    }
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(serial, nullptr));
    bvemu::detachSerialLine("ttyWIPE");
}

// The DPL line carries the secret as hexadecimal text, both ways.
class DplLineWipe : public serialtest::SerialLineTest {
protected:
    // The peer ignores the request text and always answers with the secret followed by 90 00, so
    // the reply carries it whatever the request held.
    bvemu::DplPeer peer{[](const std::string &) { return echoed(kSecretBytes); }};
};

TEST_F(DplLineWipe, HexTextLine) {
    line.setPeer(&peer);
    const wipetest::DeviceSideUnwatched deviceSide(handle);
    expectNothingLeftBehind([&] {
        BaseAPIEx_SerialDPL transport;
        ProtocalParam_SerialDPL param;
        CmdSet_DPLBinCmd request, reply;
        ASSERT_EQ(0u, request.compose(kSecret, kSecretLength));
        ASSERT_EQ(0u, reply.resetInData());
        ASSERT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
        // The line carries hex text and the reply holds raw bytes, so a freed block holding either
        // form would count as a hit.
        EXPECT_TRUE(holdsSecret(reply.m_inData.get(), reply.m_inLen));
    });
}

// ---- disks ------------------------------------------------------------------------------

class DiskWipe : public disktest::DiskTest {};

// The disk transports take no context, so nullptr is passed where the other tests pass one.
TEST_F(DiskWipe, CustomerLink) {
    bvemu::disk::FakeCustomerDisk disk;
    disk.setResponder(echoed);
    bvemu::disk::FakeDiskConnection connection{bvemu::disk::kCustomerDiskDeviceType, "customer-wipe", disk};
    ASSERT_NE(nullptr, connection.handle());
    const wipetest::DeviceSideUnwatched deviceSide(connection.handle());
    expectNothingLeftBehind([&] {
        BaseAPIEx_6802Corvane transport;
        ProtocalParam_6802Corvane param;
        sendSecret(transport, connection.handle(), nullptr, param);
    });
}

TEST_F(DiskWipe, MassStorageLink) {
    bvemu::disk::FakeCommMassEx disk;
    disk.setResponder(echoed);
    bvemu::disk::FakeDiskConnection connection{bvemu::disk::kCommMassExDeviceType, "commmassex-wipe", disk};
    ASSERT_NE(nullptr, connection.handle());
    const wipetest::DeviceSideUnwatched deviceSide(connection.handle());
    expectNothingLeftBehind([&] {
        BaseAPIEx_CommMassEx transport;
        ProtocalParam_CommMassEx param = ProtocalParam_CommMassEx::standard();
        sendSecret(transport, connection.handle(), nullptr, param);
    });
}

TEST_F(DiskWipe, SectorDiskLink) {
    bvemu::disk::FakeDiskBV206 disk;
    disk.setResponder(echoed);
    bvemu::disk::FakeDiskConnection connection{bvemu::disk::kDiskBV206DeviceType, "bv206-wipe", disk};
    ASSERT_NE(nullptr, connection.handle());
    const wipetest::DeviceSideUnwatched deviceSide(connection.handle());
    expectNothingLeftBehind([&] {
        BaseAPIEx_DiskBV206 transport;
        ProtocalParam_DiskBV206 param;
        sendSecret(transport, connection.handle(), nullptr, param);
    });
}

TEST_F(DiskWipe, SecureDiskPlainChannel) {
    // The reply is registered under 0x42, the same code the request below is composed with.
    bvemu::disk::FakeSecureDisk disk;  // no key: blocks travel plain
    disk.setReply(0x42, 0x90, kSecretBytes);
    bvemu::disk::FakeDiskConnection connection{bvemu::disk::kSafeDiskDeviceType, "safedisk-wipe", disk};
    ASSERT_NE(nullptr, connection.handle());
    const wipetest::DeviceSideUnwatched deviceSide(connection.handle());
    expectNothingLeftBehind([&] {
        BaseAPIEx_SafeDisk transport;
        ProtocalParam_SafeDisk param{0, 0, 0, nullptr, 0, 0};
        CmdSet_Quorin request, reply;
        ASSERT_EQ(0u, request.compose(0x42, kSecret, kSecretLength));  // a PIN, say
        ASSERT_EQ(0u, reply.resetInData());
        ASSERT_EQ(0u, transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &request, &reply));
        EXPECT_TRUE(holdsSecret(reply.m_inData.get(), reply.m_inLen));
    });
    // This runs after the watch. It checks the disk's recorded exchanges, so the zero-hit result
    // is known to come from a run in which the secret really went out.
    bool carried = false;
    for (const auto &exchange : disk.exchanges())
        carried = carried || holdsSecret(exchange.out.data(), exchange.out.size());
    EXPECT_TRUE(carried);  // the request's data went out plain
}

// ---- the USB module link, plain and behind the UART bridge ------------------------------

class UsbModuleLinkWipe : public usblink::UsbTokenLinkTest {
protected:
    UsbModuleLinkWipe() : usblink::UsbTokenLinkTest(0x8061) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(usblink::UsbTokenLinkTest::SetUp());
        connect(key->deviceName());
    }
};

// No DeviceSideUnwatched is needed here. echoes=false checks that the refused reply does not hold
// the secret.
TEST_F(UsbModuleLinkWipe, UartBridgePackets) {
    // The emulated USB device answers on the testbed's own thread, which is
    // not watched; the token refuses the command, so only the request carries
    // the secret.
    expectNothingLeftBehind([&] {
        BaseAPIEx_WBFKey transport;
        // Cascade mode has the transport use CmdSet_UartUKeyEx packets, which is why that set is
        // passed to sendSecret.
        transport.set_cascade_communicate(true);
        ProtocalParam_WBFKey param;
        sendSecret<CmdSet_UartUKeyEx>(transport, handle, &context, param, false);
    });
}

TEST_F(UsbModuleLinkWipe, ApduFrames) {
    expectNothingLeftBehind([&] {
        BaseAPIEx_WBFKey transport;
        ProtocalParam_WBFKey param;
        sendSecret(transport, handle, &context, param, false);
    });
}

// ---- the TF card's bank results ---------------------------------------------------------

class TFCardWipe : public tfcardtest::TFCardTest {};

// The answers are taken in the order they are pushed: first the accept, then the echoed secret
// with 90 00.
TEST_F(TFCardWipe, WorkKeyCipherResults) {
    // The card's answers: the opening accepted, then the one piece's result.
    reader.pushAnswer({0x90, 0x00});
    reader.pushAnswer(echoed(kSecretBytes));
    const wipetest::DeviceSideUnwatched deviceSide(handle);
    // These buffers are on the stack, so they are never freed blocks. The output's secret is
    // checked only after the watch ends.
    unsigned char idBlock[64] = {};
    unsigned char output[64] = {};
    unsigned int outputLength = sizeof output;
    expectNothingLeftBehind([&] {
        // The bank object is built and destroyed inside the exchange, so its own buffers must be
        // wiped as well.
        QELMAPI_CCoreTF bank(&transport);
        ASSERT_EQ(COSAPI_OK,
                  bank.decryptWithWorkKey(handle, nullptr, kSecret, kSecretLength, idBlock, output, &outputLength));
    });
    EXPECT_TRUE(holdsSecret(output, outputLength));
}

}  // namespace
