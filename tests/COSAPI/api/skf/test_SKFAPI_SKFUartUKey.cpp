// The UART-bridged key's own binding: APDUs inside module packets cut into
// 53-byte pieces, and the block-length table without the wide SM4
// identifiers, which refuses them in doCmdMAC and padded encryptCmd before
// anything is sent.
#include <gtest/gtest.h>

#include <memory>

#include "COSAPI/api/skf/SKFAPI_DiskBV206.h"
#include "COSAPI/api/skf/SKFAPI_SKFUKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFUartUKey.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "emulator/module/Crc16Kermit.h"
#include "tests/COSAPI/api/skf/RegistryTokenRig.h"

namespace {

using namespace skftest;
using namespace tokentest;
using namespace cosapi::skf;

// The wide SM4 identifiers: 0x420, 0x440, 0x480 and the five high-bit forms.
constexpr uint32_t kWideSm4[] = {0x420, 0x440, 0x480, 0x01000400, 0x02000400, 0x04000400, 0x08000400, 0x10000400};

Bytes packetOf(const Bytes &apdu) {
    const uint16_t crc = bvemu::crc16Kermit(apdu.data(), apdu.size());
    return cat({hex("EF 01 FF FF 00 00"), be16(static_cast<uint32_t>(apdu.size())), apdu, be16(crc)});
}

class SKFUartUKeyOverWbf : public ::testing::Test {
protected:
    void SetUp() override { rig = wbfKeyRig(193, bvemu::token::kUartKeyDeviceType); }

    SKFAPI &api() { return rig->api(); }
    void *h() const { return rig->handle(); }
    void *c() { return rig->context(); }

    std::unique_ptr<WbfKeyRig> rig;
};

TEST_F(SKFUartUKeyOverWbf, AShortCommandIsOnePacketInOneLastPiece) {
    ASSERT_NE(nullptr, dynamic_cast<SKFAPI_SKFUartUKey *>(&api()));
    Bytes random(8);
    ASSERT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    const Bytes body = packetOf(hex("80 50 00 00 00 00 08"));
    EXPECT_EQ(hex("EF 01 FF FF 00 00 00 07 80 50 00 00 00 00 08"), Bytes(body.begin(), body.end() - 2));
    const std::vector<Bytes> writes = rig->writes();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(cat({hex("42 52 56 4C C0 00 11"), body}), writes[0]);
    // The reply came back as a packet too, and nothing is left over.
    EXPECT_EQ(0u, rig->device().pendingReplies());
}

TEST_F(SKFUartUKeyOverWbf, ALongPacketGoesInPiecesOf53Bytes) {
    // A 110-byte APDU makes a 120-byte packet: 53 + 53 + 14.
    const Bytes data(103, 0x5A);
    api().devAuth(h(), c(), SGD_SM4_ECB, data.data(), data.size());
    const Bytes body = packetOf(cat({hex("80 10 00 00 00 00 67"), data}));
    ASSERT_EQ(120u, body.size());
    const std::vector<Bytes> writes = rig->writes();
    ASSERT_EQ(3u, writes.size());
    const struct {
        uint8_t kind;
        size_t from, length;
    } pieces[] = {{0xC1, 0, 53}, {0xC1, 53, 53}, {0xC0, 106, 14}};
    for (size_t i = 0; i < 3; ++i) {
        const Bytes part(body.begin() + static_cast<long>(pieces[i].from),
                         body.begin() + static_cast<long>(pieces[i].from + pieces[i].length));
        EXPECT_EQ(cat({bytesOf("BRVL"), Bytes{pieces[i].kind}, be16(static_cast<uint32_t>(pieces[i].length)), part}),
                  writes[i])
            << i;
    }
    ASSERT_EQ(1u, rig->commands().size());
    EXPECT_EQ(0x10, rig->commands()[0][1]);
}

TEST_F(SKFUartUKeyOverWbf, AReplyPacketWithAWrongCrcIsRefused) {
    rig->device().corruptPacketCrc(2);
    Bytes random(8, 0xEE);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().genRandom(h(), c(), random.data(), random.size()));
    EXPECT_EQ(Bytes(8, 0xEE), random);
    // A reply of several pieces, put together first.
    _COSAPI_SKF_DevInfo info;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().getDevInfo(h(), c(), &info));
    EXPECT_EQ(2u, rig->commands().size());
    EXPECT_EQ(COSAPI_OK, api().getDevInfo(h(), c(), &info));
}

TEST_F(SKFUartUKeyOverWbf, WideSm4IdsAreRefusedBeforeTheChallenge) {
    const Bytes key(16, 0x11), command = hex("84 16 00 01 00 00 02 00 01");
    for (uint32_t id : kWideSm4) {
        Bytes mac(4);
        size_t macLength = mac.size();
        EXPECT_EQ(COSAPI_ARGUMENTBAD,
                  api().doCmdMAC(h(), c(), id, key.data(), key.size(), command.data(), command.size(), mac.data(),
                                 &macLength))
            << std::hex << id;
    }
    EXPECT_TRUE(rig->writes().empty());
    // The narrow SM4 id still fetches its challenge.
    Bytes mac(4);
    size_t macLength = mac.size();
    EXPECT_EQ(COSAPI_OK, api().doCmdMAC(h(), c(), SGD_SM4_CBC, key.data(), key.size(), command.data(), command.size(),
                                        mac.data(), &macLength));
    EXPECT_EQ(1u, rig->writes().size());
}

// The block-length table of each token class for the wide SM4 ids, and what
// follows from it in padded encryptCmd; the key lengths are alike.
TEST(TokenBlockLengths, OnlyTheUartKeyLacksTheWideSm4Ids) {
    SKFAPI_SKFUKey key(nullptr);
    SKFAPI_SKFUartUKey uart(nullptr);
    SKFAPI_DiskBV206 disk(nullptr);
    const Bytes secret(16, 0x22), data(8, 0x33);
    for (uint32_t id : kWideSm4) {
        SCOPED_TRACE(id);
        uint64_t length = 0;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, uart.getAlgBlockLen(id, &length));
        for (SKFAPI *api : {static_cast<SKFAPI *>(&key), static_cast<SKFAPI *>(&disk)}) {
            length = 0;
            EXPECT_EQ(COSAPI_OK, api->getAlgBlockLen(id, &length));
            EXPECT_EQ(16u, length);
        }
        for (SKFAPI *api : {static_cast<SKFAPI *>(&key), static_cast<SKFAPI *>(&uart), static_cast<SKFAPI *>(&disk)}) {
            length = 0;
            EXPECT_EQ(COSAPI_OK, api->getAlgKeyLen(id, &length));
            EXPECT_EQ(16u, length);
        }
        // Padded encryptCmd: the USB key answers the length and cannot
        // encrypt; the UART key refuses at once.
        size_t outLength = 0;
        EXPECT_EQ(COSAPI_OK, key.encryptCmd(nullptr, nullptr, id, secret.data(), 16, nullptr, 0, data.data(),
                                            data.size(), nullptr, &outLength, false));
        EXPECT_EQ(16u, outLength);
        Bytes out(16);
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, key.encryptCmd(nullptr, nullptr, id, secret.data(), 16, nullptr, 0,
                                                       data.data(), data.size(), out.data(), &outLength, false));
        outLength = 0;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, uart.encryptCmd(nullptr, nullptr, id, secret.data(), 16, nullptr, 0,
                                                      data.data(), data.size(), nullptr, &outLength, false));
        EXPECT_EQ(0u, outLength);
    }
    uint64_t length = 0;
    EXPECT_EQ(COSAPI_OK, uart.getAlgBlockLen(SGD_SM4_ECB, &length));
    EXPECT_EQ(16u, length);
}

}  // namespace
