// The SPI token's binding on the fake clock: the APDU inside the BRVL C0
// frame, the byte-wise hunt for the reply header with its idle polls and its
// ten-second limit, and the Core's pause after every complete reply.
#include <gtest/gtest.h>

#include <memory>

#include "COSAPI/TokenCores.h"
#include "COSAPI/api/skf/SKFAPI_SKFSPIKey.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/TokenTransportRigs.h"

namespace {

using namespace skftest;
using tokentest::hex;

class SKFSPIKeyOverTheBridge : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, dynamic_cast<SKFAPI_SKFSPIKey *>(&rig.api())); }

    // The token answers as usual, its reply shaped by `shape`.
    void shapeReplies(std::function<void(bvemu::SpiBridge::Reply &)> shape) {
        auto link = bvemu::token::spiLink(rig.token());
        rig.bridge().setHandler([link, shape](const bvemu::SpiBridge::Bytes &body) {
            bvemu::SpiBridge::Reply reply = link(body);
            shape(reply);
            return reply;
        });
    }
    uint64_t now() { return rig.bridge().clock().now(); }

    SpiTokenRig rig;
    SKFAPI &api = rig.api();
    _COSAPI_SKF_DevInfo info{};
};

TEST_F(SKFSPIKeyOverTheBridge, TheApduTravelsAsTheHidTokenSendsIt) {
    ASSERT_EQ(COSAPI_OK, api.getDevInfo(rig.handle(), rig.context(), &info));
    ASSERT_EQ(1u, rig.bridge().requests().size());
    EXPECT_EQ(hex("80 04 00 00 00 00 00"), rig.bridge().requests()[0]);
    EXPECT_EQ(bvemu::token::kDefaultManufacturer, std::string(info.manufacturer));
    // The class answers for its transport, the Core's one.
    auto &token = dynamic_cast<SKFAPI_SKFSPIKey &>(api);
    EXPECT_EQ(rig.instance().m_baseAPI.get(), static_cast<BaseAPIEx *>(token.transport()));
}

TEST_F(SKFSPIKeyOverTheBridge, ALateReplyIsReadAfterItsIdlePolls) {
    shapeReplies([](bvemu::SpiBridge::Reply &reply) { reply.readyAfterMs = 3000; });
    const uint64_t start = now();
    ASSERT_EQ(COSAPI_OK, api.getDevInfo(rig.handle(), rig.context(), &info));
    // One poll every 100 ms until the reply is ready: about 30.
    EXPECT_GE(rig.bridge().idleReads(), 28u);
    EXPECT_LE(rig.bridge().idleReads(), 32u);
    EXPECT_GE(now() - start, 3000u + cosapi::kSpiTokenReplyPauseMs);
}

TEST_F(SKFSPIKeyOverTheBridge, BytesBeforeTheHeaderArePassedOver) {
    const bvemu::SpiBridge::Bytes strays[] = {{'B'}, {'B', 'R', 'V'}, {0xC0, 'B', 'R', 'V', 'L', 0x00}};
    for (const auto &stray : strays) {
        shapeReplies([stray](bvemu::SpiBridge::Reply &reply) { reply.stray = stray; });
        Bytes random(8);
        EXPECT_EQ(COSAPI_OK, api.genRandom(rig.handle(), rig.context(), random.data(), random.size()));
        EXPECT_NE(Bytes(8, 0), random);
    }
}

TEST_F(SKFSPIKeyOverTheBridge, SilenceEndsAfterTenSeconds) {
    bvemu::token::TokenFault silent;
    silent.kind = bvemu::token::TokenFaultKind::Silent;
    rig.token().injectFault(silent);
    const uint64_t start = now();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.getDevInfo(rig.handle(), rig.context(), &info));
    const uint64_t waited = now() - start;
    EXPECT_GE(waited, 10000u);
    EXPECT_LT(waited, 10000u + 1000u);
    // The next command finds the token again.
    EXPECT_EQ(COSAPI_OK, api.getDevInfo(rig.handle(), rig.context(), &info));
}

TEST_F(SKFSPIKeyOverTheBridge, EveryCommandEndsWithThePauseRefusedOrNot) {
    const uint64_t start = now();
    ASSERT_EQ(COSAPI_OK, api.getDevInfo(rig.handle(), rig.context(), &info));
    const uint64_t accepted = now() - start;
    EXPECT_GE(accepted, cosapi::kSpiTokenReplyPauseMs);

    bvemu::token::TokenFault refused;
    refused.status = 0x6A82;
    rig.token().injectFault(refused);
    const uint64_t again = now();
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, api.getDevInfo(rig.handle(), rig.context(), &info));
    EXPECT_EQ(accepted, now() - again);

    // A changePin is two commands: two pauses.
    const uint64_t twice = now();
    const Bytes pin = tokentest::bytesOf("1234");
    api.changePin(rig.handle(), rig.context(), 1, 1, pin.data(), pin.size(), pin.data(), pin.size());
    EXPECT_EQ(2u * accepted, now() - twice);
}

}  // namespace
