// The customer device's own binding: every command in a "SAFE" frame of type
// 70 04 with the operation's command id, ids from the CSPRNG (the process's
// rand() left alone), digest signatures of any length sent as they stand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_6802Corvane.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/RegistryTokenRig.h"
#include "tests/COSAPI/api/skf/TokenSession.h"

namespace {

using namespace skftest;
using namespace tokentest;
using namespace cosapi::skf;

// Reads bytes 4-5, right after the 4-byte "SAFE" tag, as a big-endian id. For example, bytes 12 34
// give 0x1234. The frame must hold at least 6 bytes.
unsigned frameId(const Bytes &frame) { return static_cast<unsigned>(frame[4] << 8 | frame[5]); }

class SKF6802Corvane : public ::testing::Test {
protected:
    // The fixture stops here unless the rig's API really is the 6802Corvane class.
    void SetUp() override {
        rig = std::make_unique<CustomerTokenRig>();
        ASSERT_NE(nullptr, dynamic_cast<SKFAPI_6802Corvane *>(&api()));
    }

    SKFAPI &api() { return rig->api(); }
    void *h() const { return rig->handle(); }
    void *c() { return rig->context(); }
    // The ids of the frames written since the last forgetExchanges.
    std::vector<unsigned> ids() const {
        // One id per frame written since the last forgetExchanges.
        std::vector<unsigned> out;
        for (const Bytes &w : rig->writes()) out.push_back(frameId(w));
        return out;
    }

    std::unique_ptr<CustomerTokenRig> rig;
};

// Each of the two commands must be written as one 512-byte frame. The layout is: "SAFE" at 0-3,
// the id at 4-5, the type at 6-7, the APDU's length big-endian at 8-9, and the APDU itself from
// byte 12.
TEST_F(SKF6802Corvane, EveryCommandIsASafeFrameOfType7004AroundItsApdu) {
    Bytes random(8);
    ASSERT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    _COSAPI_SKF_DevInfo info;
    ASSERT_EQ(COSAPI_OK, api().getDevInfo(h(), c(), &info));
    const std::vector<Bytes> writes = rig->writes();
    const std::vector<Bytes> apdus = rig->commands();
    ASSERT_EQ(2u, writes.size());
    ASSERT_EQ(2u, apdus.size());
    // genRandom of 8 bytes gives the APDU 80 50 00 00 00 00 08, with the requested count in its
    // last byte.
    EXPECT_EQ(hex("80 50 00 00 00 00 08"), apdus[0]);
    for (size_t k = 0; k < writes.size(); ++k) {
        const Bytes &w = writes[k];
        ASSERT_EQ(512u, w.size()) << k;
        EXPECT_EQ(bytesOf("SAFE"), Bytes(w.begin(), w.begin() + 4)) << k;
        EXPECT_EQ(hex("70 04"), Bytes(w.begin() + 6, w.begin() + 8)) << k;
        EXPECT_EQ(be16(static_cast<uint32_t>(apdus[k].size())), Bytes(w.begin() + 8, w.begin() + 10)) << k;
        EXPECT_EQ(apdus[k], Bytes(w.begin() + 12, w.begin() + 12 + static_cast<long>(apdus[k].size()))) << k;
    }
}

TEST_F(SKF6802Corvane, CommandsWithinOneSecondGetFreshIdsAndRandIsLeftAlone) {
    // The seed is set, three values are drawn, and the generator is reseeded. If the commands
    // never call rand() or srand(), the next three draws repeat the three saved values.
    std::srand(20261213);
    const int expected[] = {std::rand(), std::rand(), std::rand()};
    std::srand(20261213);
    Bytes random(8);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    // Nothing re-seeded the process's generator.
    for (int value : expected) EXPECT_EQ(value, std::rand());
    const std::vector<unsigned> sentIds = ids();
    ASSERT_EQ(8u, sentIds.size());
    // Eight draws of 16 bits: all equal only if the ids are not drawn per command.
    EXPECT_GE(std::set<unsigned>(sentIds.begin(), sentIds.end()).size(), 2u);
}

TEST_F(SKF6802Corvane, TheChunksOfOneFileTransferShareTheirOperationsId) {
    const std::string name = "DATA01";
    // The file is 10000 bytes long. The write below must take three chunks, all sharing one id.
    const uint16_t app = openAppWithFile(*rig, name, 10000);
    ASSERT_FALSE(HasFailure());

    const Bytes data(10000, 0x6B);
    // Clears the earlier frames, so the ids counted next come from the write alone.
    rig->forgetExchanges();
    ASSERT_EQ(COSAPI_OK,
              api().writeFile(h(), c(), app, 0, bytesOf(name).data(), name.size(), data.data(), data.size()));
    std::vector<unsigned> chunkIds = ids();
    ASSERT_EQ(3u, chunkIds.size());
    EXPECT_EQ(chunkIds[0], chunkIds[1]);
    EXPECT_EQ(chunkIds[0], chunkIds[2]);

    rig->forgetExchanges();
    Bytes back(10000);
    size_t length = back.size();
    ASSERT_EQ(COSAPI_OK,
              api().readFile(h(), c(), app, 0, back.size(), bytesOf(name).data(), name.size(), back.data(), &length));
    EXPECT_EQ(data, back);
    chunkIds = ids();
    ASSERT_EQ(3u, chunkIds.size());
    EXPECT_EQ(chunkIds[0], chunkIds[1]);
    EXPECT_EQ(chunkIds[0], chunkIds[2]);
}

TEST_F(SKF6802Corvane, ADigestSignatureOfTwentyBytesIsSentAsItStands) {
    const ApiSession s = openApiSession(*rig);
    Bytes point(64);
    size_t length = point.size();
    ASSERT_EQ(COSAPI_OK, api().genECCKeyPair(h(), c(), s.app, s.container, 256, point.data(), &length));
    rig->forget();
    const Bytes digest(20, 0x3D);
    uint32_t bits = 0;
    Bytes signature(64);
    length = signature.size();
    // The expected length field is 0x18 = 24, which is 2 + 2 + 20: the app, the container and the
    // unpadded 20-byte digest, followed by 00 00.
    const uint32_t rc = api().eccSignData(h(), c(), s.app, s.container, SKF_SIGN_DIGEST, nullptr, 0, digest.data(),
                                          digest.size(), &bits, signature.data(), &length);
    // A 20-byte digest must not be rejected as a bad argument.
    EXPECT_NE(COSAPI_ARGUMENTBAD, rc);
    ASSERT_EQ(1u, rig->commands().size());
    EXPECT_EQ(cat({hex("80 74 02 00 00 00 18"), be16(s.app), be16(s.container), digest, hex("00 00")}),
              rig->commands()[0]);
}

TEST_F(SKF6802Corvane, OnlyARawReplyMustEchoTheCommandId) {
    // The device answers with an id offset by 1. genRandom still succeeds, but a raw sendCommand
    // is refused with COSAPI_RECEIVE_DATA_INVALID.
    rig->device().setIdOffset(1);
    Bytes random(8);
    EXPECT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    const Bytes command = hex("80 50 00 00 00 00 08");
    Bytes out(64);
    size_t length = out.size();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().sendCommand(h(), c(), command.data(), command.size(), out.data(), &length));
    // With the offset back at 0, the same raw command must pass and return 10 bytes.
    rig->device().setIdOffset(0);
    length = out.size();
    ASSERT_EQ(COSAPI_OK, api().sendCommand(h(), c(), command.data(), command.size(), out.data(), &length));
    EXPECT_EQ(10u, length);
}

}  // namespace
