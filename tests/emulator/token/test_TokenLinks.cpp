// The token behind every transport fake, reached through the library's own
// transports: the same APDUs, framed each fake's way, come back answered by
// one live token (a challenge and the device authentication that uses it).
#include <functional>
#include <memory>

#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"
#include "emulator/disk/FakeCustomerDisk.h"
#include "emulator/disk/FakeMassStorage.h"
#include "emulator/serial/SerialPeers.h"
#include "emulator/token/TokenLinks.h"
#include "emulator/token/UsbTokenKey.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/transport/UsbLinkFixture.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"
#include "tests/emulator/RawModuleLink.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using namespace tokentest;
using bvemu::token::apduEntry;

// One command set through a transport into its reply set.
template <class Set>
using Link = std::function<uint32_t(const Set &request, Set &reply)>;

// Runs four exchanges through one link: the device information (04), which must return a 234-byte
// record; an 8-byte challenge (50); a device authentication (10) built from that challenge; and
// the same authentication sent again. It is a template over the command set type so that
// CmdSet_UKeyEx and CmdSet_UartUKeyEx share one script, and every link it is given must reach the
// same token for the challenge to carry over between calls.
template <class Set>
void tokenAnswersThrough(const Link<Set> &link) {
    Set info, infoReply;
    ASSERT_EQ(0u, info.compose(0x80, 0x04, 0x00, 0x00, 0));
    ASSERT_EQ(0u, infoReply.resetInData());
    ASSERT_EQ(0u, link(info, infoReply));
    EXPECT_EQ(0x9000, infoReply.m_sw);
    EXPECT_EQ(234u, infoReply.m_inLen);

    Set challenge, challengeReply;
    ASSERT_EQ(0u, challenge.compose(0x80, 0x50, 0x00, 0x00, 8));
    ASSERT_EQ(0u, challengeReply.resetInData());
    ASSERT_EQ(0u, link(challenge, challengeReply));
    ASSERT_EQ(8u, challengeReply.m_inLen);
    Bytes block(challengeReply.m_inData.get(), challengeReply.m_inData.get() + 8);
    // The 8 challenge bytes fill the first half of one SM4 block and zeros fill the rest, so
    // c0..c7 becomes c0..c7 followed by eight 00 bytes before encryption under the default device
    // key.
    block.resize(16, 0);
    const Bytes cryptogram = evpSm4("SM4-ECB", true, bvemu::token::kDefaultDeviceKey, {}, block);
    Set auth, authReply;
    ASSERT_EQ(0u, auth.compose(0x80, 0x10, 0x00, 0x00, cryptogram.data(), cryptogram.size()));
    ASSERT_EQ(0u, link(auth, authReply));
    EXPECT_EQ(0x9000, authReply.m_sw);
    // The challenge is spent: the same command again is refused.
    ASSERT_EQ(0u, link(auth, authReply));
    // The first authentication spent the challenge, so replaying an identical cryptogram gets
    // 6985.
    EXPECT_EQ(0x6985, authReply.m_sw);
}

// ---- registry devices on the fake clock --------------------------------------------

class TokenLinks : public ::testing::Test {
protected:
    // Transport settings are reset after each test so that a setting changed in one test does not
    // carry into the next.
    void TearDown() override { cosapi::transport::resetSettings(); }

    SkfToken token;
    bvemu::FakeClock clock;
    // Members are built in declaration order and destroyed in reverse, so the hook is installed
    // after the clock exists and removed before the clock is destroyed.
    serialtest::ScopedFakeClock clockHook{clock};
};

// The SPI bridge hands each transfer to the token through spiLink; the device type must be
// registered and the bridge attached under its name before connectByName can find it, and the
// bridge is detached only after the handle is disconnected.
TEST_F(TokenLinks, SpiBridge) {
    bvemu::SpiBridge bridge(clock);
    bridge.setHandler(bvemu::token::spiLink(token));
    ASSERT_EQ(DEVIO_OK, bvemu::registerSpiDeviceType());
    bvemu::attachSpiBridge("spi-token", &bridge);
    DeviceIoHandle *handle = serialtest::connectByName(bvemu::kSpiDeviceType, "spi-token");
    ASSERT_NE(nullptr, handle);
    BaseAPIEx_SPIKey transport(200);
    _cosDeviceContext context = serialtest::serialContext(1000);
    tokenAnswersThrough<CmdSet_UKeyEx>([&](const CmdSet_UKeyEx &request, CmdSet_UKeyEx &reply) {
        ProtocalParam_SPIKey param;
        return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
    });
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    bvemu::detachSpiBridge("spi-token");
}

TEST_F(TokenLinks, HidKeyOnItsChannel) {
    // Both the HID device type registration and the connection use this number, so the two must
    // agree.
    constexpr int kSkfKeyType = 21;
    bvemu::FakeHidDevice device(clock);
    device.setHandler(bvemu::token::hidLink(token, false));
    ASSERT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(kSkfKeyType));
    bvemu::attachHidDevice("hid-token", &device);
    DeviceIoHandle *handle = serialtest::connectByName(kSkfKeyType, "hid-token");
    ASSERT_NE(nullptr, handle);
    BaseAPIEx_HIDKey transport(0);  // no trailing report, as the SKF key's core builds it
    _cosDeviceContext context = serialtest::serialContext(1000);
    tokenAnswersThrough<CmdSet_UKeyEx>([&](const CmdSet_UKeyEx &request, CmdSet_UKeyEx &reply) {
        ProtocalParam_HIDSKFKey param;
        return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
    });
    // Every request the fake HID device saw must have come on channel 0xD0, none may be malformed,
    // and no reply report may be left unread once the exchanges are done.
    for (const auto &request : device.requests()) EXPECT_EQ(0xD0, request.channel);
    EXPECT_TRUE(device.problems().empty());
    EXPECT_EQ(0u, device.pendingReports());
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    bvemu::detachHidDevice("hid-token");
}

TEST_F(TokenLinks, SerialModulePackets) {
    // The peer decodes module packets from the serial line and passes the APDU inside to the
    // token; badPackets stays at zero only if every packet the transport framed was well formed.
    bvemu::ModulePacketPeer peer(apduEntry(token));
    bvemu::SerialLine line(clock);
    line.setPeer(&peer);
    ASSERT_EQ(DEVIO_OK, bvemu::registerSerialDeviceType());
    bvemu::attachSerialLine("ttyTOKEN", &line);
    DeviceIoHandle *handle = serialtest::connectByName(bvemu::kSerialDeviceType, "ttyTOKEN");
    ASSERT_NE(nullptr, handle);
    BaseAPIEx_SerialFPModule transport;
    _cosDeviceContext context = serialtest::serialContext();
    tokenAnswersThrough<CmdSet_UKeyEx>([&](const CmdSet_UKeyEx &request, CmdSet_UKeyEx &reply) {
        ProtocalParam_SerialFPModule param;
        return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
    });
    EXPECT_EQ(0u, peer.badPackets());
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    bvemu::detachSerialLine("ttyTOKEN");
}

// A disk fake attached under its device type, the token as its responder,
// and the disk's transport with a parameter record made per command.
template <class Disk, class Transport, class Param>
void tokenAnswersThroughDisk(SkfToken &token, int deviceType, const char *name,
                             const std::function<Param()> &makeParam) {
    // The connection object lives until the function returns, so its handle stays valid for every
    // call the link lambda makes.
    Disk disk;
    disk.setResponder(apduEntry(token));
    bvemu::disk::FakeDiskConnection connection(deviceType, name, disk);
    ASSERT_NE(nullptr, connection.handle());
    Transport transport;
    tokenAnswersThrough<CmdSet_UKeyEx>([&](const CmdSet_UKeyEx &request, CmdSet_UKeyEx &reply) {
        // A fresh parameter record is made for each command. With CustomerLink's factory, the four
        // exchanges carry command ids 0x0100, 0x0101, 0x0102 and 0x0103.
        Param param = makeParam();
        return transport.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &request, &reply);
    });
}

TEST_F(TokenLinks, CommMassExDisk) {
    tokenAnswersThroughDisk<bvemu::disk::FakeCommMassEx, BaseAPIEx_CommMassEx, ProtocalParam_CommMassEx>(
        token, bvemu::disk::kCommMassExDeviceType, "commmassex-token", &ProtocalParam_CommMassEx::standard);
}

TEST_F(TokenLinks, DiskBV206) {
    tokenAnswersThroughDisk<bvemu::disk::FakeDiskBV206, BaseAPIEx_DiskBV206, ProtocalParam_DiskBV206>(
        token, bvemu::disk::kDiskBV206DeviceType, "bv206-token", [] { return ProtocalParam_DiskBV206(); });
}

TEST_F(TokenLinks, CustomerLink) {
    // Captured by reference and incremented by the factory, so the counter persists across calls.
    uint16_t id = 0x0100;
    tokenAnswersThroughDisk<bvemu::disk::FakeCustomerDisk, BaseAPIEx_6802Corvane, ProtocalParam_6802Corvane>(
        token, bvemu::disk::kCustomerDiskDeviceType, "customer-token", [&id] {
            ProtocalParam_6802Corvane param;
            param.commandId = id++;
            param.reserved = 1;
            return param;
        });
}

// ---- the USB key -------------------------------------------------------------------

_cosDeviceContext timeoutContext(uint64_t ms) {
    _cosDeviceContext c;
    // Zeroing first leaves every context field other than the timeout at zero.
    std::memset(&c, 0, sizeof c);
    c.timeoutValid = 1;
    c.timeout = ms;
    return c;
}

class TokenOverUsb : public usblink::UsbTokenLinkTest {
protected:
    TokenOverUsb() : usblink::UsbTokenLinkTest(0x8060) {}

    // Connects to the USB key when the link is made. The returned lambda holds the transport by
    // reference, so the transport must outlive it, and each call builds a fresh context with a
    // 10000 ms timeout.
    template <class Set>
    Link<Set> link(BaseAPIEx_WBFKey &transport) {
        connect(key->deviceName());
        return [this, &transport](const Set &request, Set &reply) {
            _cosDeviceContext context = timeoutContext(10000);
            ProtocalParam_WBFKey param;
            return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
        };
    }
};

TEST_F(TokenOverUsb, ApduFrames) {
    BaseAPIEx_WBFKey transport;
    tokenAnswersThrough<CmdSet_UKeyEx>(link<CmdSet_UKeyEx>(transport));
}

TEST_F(TokenOverUsb, ModulePacketsInChunksBehindAUartBridge) {
    BaseAPIEx_WBFKey transport;
    // The same exchanges run again with cascade communication switched on and the UART command set
    // type.
    transport.set_cascade_communicate(true);
    tokenAnswersThrough<CmdSet_UartUKeyEx>(link<CmdSet_UartUKeyEx>(transport));
}

// Bypasses the transports: a packet-wrapped APDU goes out in one frame, and the reply is read back
// chunk by chunk. Each chunk carries a 7-byte header with a big-endian length in bytes 5 and 6 and
// a marker in byte 4: C1 marks a full 53-byte continuation and C0 the last chunk.
TEST_F(TokenOverUsb, PacketRepliesLeaveInChunksOfFiftyThree) {
    bvtest::RawModuleLink raw(key->usb().busNumber(), key->usb().address(), 0);
    ASSERT_TRUE(raw.opened());
    const Bytes apdu = case2(kCla, 0x04, 0, 0, 0);
    ASSERT_EQ(0, raw.write(bvemu::wire::buildFrame(bvemu::wire::buildPacket(apdu, false))));
    Bytes packet;
    for (;;) {
        Bytes chunk;
        ASSERT_EQ(0, raw.read(&chunk));
        ASSERT_GE(chunk.size(), 7u);
        // For example, length bytes 00 35 give 53.
        const size_t length = (static_cast<size_t>(chunk[5]) << 8) | chunk[6];
        ASSERT_EQ(chunk.size(), 7 + length);
        ASSERT_LE(length, 53u);
        packet.insert(packet.end(), chunk.begin() + 7, chunk.end());
        if (chunk[4] == 0xC0) break;
        ASSERT_EQ(0xC1, chunk[4]);
        // Only the final chunk may be shorter than 53 bytes.
        ASSERT_EQ(53u, length);
    }
    // Starts at true so the check below proves that parsePacket cleared it.
    bool enciphered = true;
    Bytes reply;
    ASSERT_EQ(bvemu::wire::PacketError::None, bvemu::wire::parsePacket(packet, &enciphered, &reply));
    EXPECT_FALSE(enciphered);
    EXPECT_EQ(236u, reply.size());  // the record and 90 00
    EXPECT_EQ(hex("90 00"), Bytes(reply.end() - 2, reply.end()));

    // The bare APDU gets one frame.
    ASSERT_EQ(0, raw.write(bvemu::wire::buildFrame(apdu)));
    Bytes frame;
    ASSERT_EQ(0, raw.read(&frame));
    // A bare APDU's reply comes back as one 7-byte header plus 236 bytes, well over 53, so it is
    // not split into chunks.
    EXPECT_EQ(7u + 236, frame.size());
    EXPECT_EQ(0xC0, frame[4]);
}

}  // namespace
