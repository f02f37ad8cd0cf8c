// The USB key's own binding: APDUs as the bodies of WBF frames on the
// in-process key, the Cores' objects, and commands that change the token
// written once when their reply is lost (reads keep the transport's tries).
#include <gtest/gtest.h>

#include <memory>

#include "COSAPI/api/skf/SKFAPI_SKFUKey.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/api/skf/SKFWbfKeyLink.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "tests/COSAPI/api/skf/RegistryTokenRig.h"
#include "tests/COSAPI/api/skf/TokenSession.h"

namespace {

using namespace skftest;
using namespace tokentest;
using namespace cosapi::skf;

// "BRVL" C0, the body's length, the body.
Bytes wbfFrame(const Bytes &body) {
    return cat({bytesOf("BRVL"), hex("C0"), be16(static_cast<uint32_t>(body.size())), body});
}

// The writes whose APDU has this instruction.
size_t writesOf(const WbfKeyRig &rig, uint8_t ins) {
    size_t n = 0;
    for (const Bytes &w : rig.writes()) n += w.size() > 8 && w[8] == ins ? 1 : 0;
    return n;
}

class SKFUKeyOverWbf : public ::testing::Test {
protected:
    void SetUp() override { rig = wbfKeyRig(169, bvemu::token::kWbfKeyDeviceType); }

    SKFAPI &api() { return rig->api(); }
    void *h() const { return rig->handle(); }
    void *c() { return rig->context(); }

    std::unique_ptr<WbfKeyRig> rig;
};

TEST_F(SKFUKeyOverWbf, EachApduIsTheWholeBodyOfOneFrame) {
    ASSERT_NE(nullptr, dynamic_cast<SKFAPI_SKFUKey *>(&api()));
    _COSAPI_SKF_DevInfo info;
    ASSERT_EQ(COSAPI_OK, api().getDevInfo(h(), c(), &info));
    Bytes random(8);
    ASSERT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    _COSAPI_SKF_PinInfo pin;
    // No such application on the token: only the bytes matter here.
    api().getPinInfo(h(), c(), 1, 0x0102, &pin);
    api().clearSecureState(h(), c(), 0x0102);
    const std::vector<Bytes> writes = rig->writes();
    ASSERT_EQ(4u, writes.size());
    EXPECT_EQ(hex("42 52 56 4C C0 00 07 80 04 00 00 00 00 00"), writes[0]);
    EXPECT_EQ(hex("42 52 56 4C C0 00 07 80 50 00 00 00 00 08"), writes[1]);
    EXPECT_EQ(wbfFrame(hex("80 14 00 01 00 00 02 01 02 00 03")), writes[2]);
    EXPECT_EQ(wbfFrame(hex("80 1C 00 00 00 00 02 01 02")), writes[3]);
    EXPECT_EQ(0u, rig->device().pendingReplies());
}

TEST_F(SKFUKeyOverWbf, AFrameOfOnlyTheStatusWordIsSuccessWithoutData) {
    const Bytes label = bytesOf("key");
    ASSERT_EQ(COSAPI_OK, api().setLabel(h(), c(), label.data(), label.size()));
    // The token answered BRVL C0 00 02 90 00.
    ASSERT_EQ(1u, rig->exchanges().size());
    EXPECT_EQ(hex("90 00"), rig->exchanges()[0].reply);
}

TEST_F(SKFUKeyOverWbf, ReadsAreWrittenAgainAfterEachFailedRead) {
    rig->device().dropReplies(SKF_INS_GET_DEV_INFO, BaseAPIEx_WBFKey::kMaxTries);
    _COSAPI_SKF_DevInfo info;
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, api().getDevInfo(h(), c(), &info));
    EXPECT_EQ(4u, writesOf(*rig, SKF_INS_GET_DEV_INFO));
    EXPECT_EQ(4u, rig->commands().size());
    // The key answers again once its link is back.
    EXPECT_EQ(COSAPI_OK, api().getDevInfo(h(), c(), &info));
}

TEST_F(SKFUKeyOverWbf, APinTryWhoseReplyIsLostIsWrittenOnceAndCountedOnce) {
    ASSERT_EQ(COSAPI_OK, authenticate(*rig));
    const Struct_cosAPPLICATIONINFO app = applicationInfo(kApplication, kAdminSecret, kUserSecret, 5);
    ASSERT_EQ(COSAPI_OK, api().createApplication(h(), c(), &app));
    const uint16_t id = openApp(*rig);
    rig->forgetExchanges();
    rig->device().dropReplies(SKF_INS_VERIFY_PIN, BaseAPIEx_WBFKey::kMaxTries);

    const Bytes wrong = bytesOf("wrong");
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, api().verifyPin(h(), c(), kUserPin, id, wrong.data(), wrong.size()));
    EXPECT_EQ(1u, writesOf(*rig, SKF_INS_VERIFY_PIN));
    // Its reply was read for as many times as any other.
    EXPECT_EQ(1u + BaseAPIEx_WBFKey::kMaxTries, rig->reads());

    _COSAPI_SKF_PinInfo pin;
    ASSERT_EQ(COSAPI_OK, api().getPinInfo(h(), c(), kUserPin, id, &pin));
    EXPECT_EQ(5, pin.maxRetryCount);
    EXPECT_EQ(4, pin.remainRetryCount);
}

TEST_F(SKFUKeyOverWbf, RawCommandsAreWrittenOnce) {
    rig->device().dropReplies(SKF_INS_GEN_RANDOM, BaseAPIEx_WBFKey::kMaxTries);
    const Bytes command = hex("80 50 00 00 00 00 08");
    Bytes reply(64);
    size_t length = reply.size();
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL,
              api().sendCommand(h(), c(), command.data(), command.size(), reply.data(), &length));
    EXPECT_EQ(1u, writesOf(*rig, SKF_INS_GEN_RANDOM));
}

// Which commands the key may receive twice: reads and computations on what
// the command carries; everything else goes out once.
TEST(WbfKeyRepeats, OnlyReadsAndStatelessComputationsRepeat) {
    const struct {
        uint8_t ins;
        bool repeats;
    } cases[] = {
        {SKF_INS_GET_DEV_INFO, true},     {SKF_INS_GEN_RANDOM, true},      {SKF_INS_READ_FILE, true},
        {SKF_INS_EXPORT_PUBLIC_KEY, true}, {SKF_INS_ECC_VERIFY, true},     {SKF_INS_EXT_ECC_ENCRYPT, true},
        {SKF_INS_VERIFY_PIN, false},      {SKF_INS_DEV_AUTH, false},       {SKF_INS_CHANGE_PIN, false},
        {SKF_INS_WRITE_FILE, false},      {SKF_INS_GEN_ECC_KEYPAIR, false}, {SKF_INS_OPEN_APPLICATION, false},
        {SKF_INS_ENCRYPT_UPDATE, false},  {SKF_INS_DIGEST, false},         {SKF_INS_ECC_SIGN_DATA, false},
    };
    for (const auto &k : cases) {
        CmdSet_UKeyEx set;
        set.compose(0x80, k.ins, 0, 0, 0);
        EXPECT_EQ(k.repeats, repeatableOnWbf(set)) << std::hex << +k.ins;
    }
    CmdSet_BinStream raw;
    EXPECT_FALSE(repeatableOnWbf(raw));
}

}  // namespace
