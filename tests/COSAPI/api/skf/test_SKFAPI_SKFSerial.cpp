// The serial token's binding: module packets on the line, every one of them
// under the channel key while one is installed on the transport (the second
// forms and the commands that carry or return keys included) and plain
// while none is; raw commands travel as the caller framed them and come back
// as the whole packet. And both new token classes without a transport.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/api/skf/SKFAPI_SKFSPIKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFSerial.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/TokenSession.h"
#include "tests/COSAPI/api/skf/TokenTransportRigs.h"

namespace {

using namespace skftest;
using namespace cosapi::skf;

class SKFSerialOnTheLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, dynamic_cast<SKFAPI_SKFSerial *>(&rig.api()));
        EXPECT_EQ(rig.instance().m_baseAPI.get(),
                  static_cast<BaseAPIEx *>(dynamic_cast<SKFAPI_SKFSerial &>(rig.api()).transport()));
    }

    // Whether each request since `from` came enciphered.
    std::vector<bool> enciphered(size_t from) {
        std::vector<bool> out;
        const auto requests = rig.peer().requests();
        for (size_t i = from; i < requests.size(); ++i) out.push_back(requests[i].enciphered);
        return out;
    }

    // A device-information read in both forms, an HMAC start and an external
    // key pair: the record's commands, a second form and two that carry keys.
    void runKeyCommands(const ApiSession &s, unsigned short key) {
        _COSAPI_SKF_DevInfo info;
        EXPECT_EQ(COSAPI_OK, api.getDevInfo(rig.handle(), rig.context(), &info));
        EXPECT_EQ(COSAPI_OK, api.getDevInfo_v2(rig.handle(), rig.context(), &info));
        EXPECT_EQ(bvemu::token::kDefaultTotalSpace, +info.totalSpace);
        EXPECT_EQ(COSAPI_OK, api.hmacInit(rig.handle(), rig.context(), s.app, s.container, key, SGD_SM3));
        _COSAPI_SKF_ECCPUBLICKEYBLOB publicKey;
        _COSAPI_SKF_ECCPRIVATEKEYBLOB privateKey;
        EXPECT_EQ(COSAPI_OK, api.genExtECCKey(rig.handle(), rig.context(), 256, &publicKey, &privateKey));
        EXPECT_EQ(256u, privateKey.bitLen);
    }

    SerialTokenRig rig{195, false};
    SKFAPI &api = rig.api();
};

TEST_F(SKFSerialOnTheLine, UnderAChannelKeyEveryPacketIsEncipheredAndPlainWithout) {
    rig.installKey();
    const ApiSession s = openApiSession(rig);
    unsigned short key = 0;
    const Bytes secret(16, 7);
    ASSERT_EQ(COSAPI_OK, api.setSymmKey(rig.handle(), rig.context(), s.app, s.container, SGD_SM4_ECB, secret.data(),
                                        secret.size(), &key));
    size_t from = rig.peer().requests().size();
    runKeyCommands(s, key);
    EXPECT_EQ(std::vector<bool>(4, true), enciphered(from));
    // Everything so far, the application's PINs among it, went enciphered.
    EXPECT_EQ(std::vector<bool>(rig.peer().requests().size(), true), enciphered(0));

    rig.clearKey();
    from = rig.peer().requests().size();
    runKeyCommands(s, key);
    EXPECT_EQ(std::vector<bool>(4, false), enciphered(from));
    EXPECT_EQ(0u, rig.peer().badPackets());
}

TEST_F(SKFSerialOnTheLine, AnEncipheredReplyToASecondFormIsRead) {
    // A token that answers enciphered whatever the request was: the reply of a
    // second-form command is deciphered with the channel key it went under.
    rig.installKey();
    rig.peer().setReplyCipher(bvemu::ModulePacketPeer::ReplyCipher::Enciphered);
    _COSAPI_SKF_DevInfo info;
    ASSERT_EQ(COSAPI_OK, api.getDevInfo_v2(rig.handle(), rig.context(), &info));
    EXPECT_EQ(bvemu::token::kDefaultTotalSpace, +info.totalSpace);
}

TEST_F(SKFSerialOnTheLine, RawCommandsGoAsFramedAndComeBackAsTheWholePacket) {
    const Bytes challenge = hex("80 50 00 00 00 00 08");
    const Bytes packet = bvemu::ModulePacketPeer::packet(challenge, false);
    Bytes out(64);
    size_t length = out.size();
    ASSERT_EQ(COSAPI_OK, api.sendCommand(rig.handle(), rig.context(), packet.data(), packet.size(), out.data(),
                                         &length));
    out.resize(length);
    // The line carried the caller's bytes alone.
    ASSERT_EQ(1u, rig.peer().requests().size());
    EXPECT_EQ(challenge, rig.peer().requests()[0].payload);
    // Back: EF 01 FF FF 00, flag 0, length 10, the challenge and 90 00, the CRC.
    ASSERT_EQ(8u + 10u + 2u, out.size());
    const Bytes reply = rig.exchanges().back().reply;
    EXPECT_EQ(bvemu::ModulePacketPeer::packet(reply, false), out);
    EXPECT_EQ(hex("90 00"), Bytes(reply.end() - 2, reply.end()));
}

// Either class without a transport: every command operation answers
// COSAPI_BASEAPI_INVALID before its arguments are looked at.
template <class Token>
void answersWithoutTransport() {
    Token token(nullptr);
    _COSAPI_SKF_DevInfo info;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, token.getDevInfo(nullptr, nullptr, &info));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, token.setLabel(nullptr, nullptr, nullptr, 40));
    size_t length = 0;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, token.sendCommand(nullptr, nullptr, nullptr, 0, nullptr, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, token.sm9SignData(nullptr, nullptr, 0, 0, nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, token.transport());
}

TEST(SpiAndSerialTokens, WithoutATransportNothingIsSent) {
    answersWithoutTransport<SKFAPI_SKFSPIKey>();
    answersWithoutTransport<SKFAPI_SKFSerial>();
}

}  // namespace
