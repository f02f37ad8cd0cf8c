// The mass-storage disks' own binding: each command written behind FF 01 in
// a tagged frame, polled with FF 02 and read with FF 03, every command of an
// operation with the same standard record whatever the transport went
// through for the command before.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommMassExSKF.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/RegistryTokenRig.h"
#include "tests/COSAPI/api/skf/TokenSession.h"

namespace {

using namespace skftest;
using namespace tokentest;
using namespace cosapi::skf;

class SKFCommMassEx : public ::testing::TestWithParam<_COSAPI_COSTYPE> {
protected:
    void SetUp() override {
        rig = commMassExRig(GetParam());
        ASSERT_NE(nullptr, dynamic_cast<SKFAPI_CommMassExSKF *>(&api()));
    }

    SKFAPI &api() { return rig->api(); }
    void *h() const { return rig->handle(); }
    void *c() { return rig->context(); }
    // The vendor opcode of every exchange (01 write, 02 status, 03 read).
    std::vector<int> opcodes() const {
        std::vector<int> out;
        for (const auto &e : rig->device().exchanges()) {
            out.push_back(e.out.size() >= 3 && e.out[0] == 16 && e.out[1] == 0xFF ? e.out[2] : -1);
        }
        return out;
    }

    std::unique_ptr<CommMassExRig> rig;
};

TEST_P(SKFCommMassEx, ACommandIsWrittenPolledAndRead) {
    Bytes random(8);
    ASSERT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), opcodes());
    const std::vector<Bytes> writes = rig->writes();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(cat({hex("42 52 56 4C C0 00 07 80 50 00 00 00 00 08"), Bytes(498, 0)}),
              Bytes(writes[0].begin() + 17, writes[0].end()));
    EXPECT_EQ(hex("80 50 00 00 00 00 08"), rig->commands().back());
}

TEST_P(SKFCommMassEx, EveryCommandOfAnOperationGoesWithTheStandardRecord) {
    const std::string name = "DATA01";
    const uint16_t app = openAppWithFile(*rig, name, 10000);
    ASSERT_FALSE(HasFailure());

    // The disk keeps each reply busy for two polls: every chunk still starts
    // with its own write, then polls, then reads.
    rig->device().setBusyStatuses(2);
    rig->forgetExchanges();
    rig->forget();
    const Bytes data(10000, 0x6B);
    ASSERT_EQ(COSAPI_OK,
              api().writeFile(h(), c(), app, 0, bytesOf(name).data(), name.size(), data.data(), data.size()));
    const std::vector<int> chunk = {1, 2, 2, 2, 3};
    std::vector<int> expected;
    for (int k = 0; k < 3; ++k) expected.insert(expected.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(expected, opcodes());
    EXPECT_EQ(3u, rig->commands().size());
    for (const Bytes &w : rig->writes()) EXPECT_EQ(hex("42 52 56 4C C0"), Bytes(w.begin() + 17, w.begin() + 22));

    // The challenge of a protected command and the command itself, alike.
    rig->forgetExchanges();
    rig->forget();
    const Bytes key(16, 0x11);
    ASSERT_EQ(COSAPI_OK, api().changeDevAuthKey(h(), c(), SGD_SM4_ECB, bvemu::token::kDefaultDeviceKey.data(),
                                                bvemu::token::kDefaultDeviceKey.size(), key.data(), key.size()));
    expected.resize(10);
    EXPECT_EQ(expected, opcodes());
    ASSERT_EQ(2u, rig->commands().size());
    EXPECT_EQ(hex("80 50 00 00 00 00 08"), rig->commands()[0]);
}

TEST_P(SKFCommMassEx, TheTransportsFailuresComeBackBeforeAnyStatusWord) {
    Bytes random(8, 0xEE);
    rig->device().setStatusReplyLength(3);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().genRandom(h(), c(), random.data(), random.size()));
    rig->device().setStatusReplyLength(-1);
    rig->device().setResponder([](const Bytes &) { return Bytes{0x90}; });
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().genRandom(h(), c(), random.data(), random.size()));
    EXPECT_EQ(Bytes(8, 0xEE), random);
}

INSTANTIATE_TEST_SUITE_P(CosTypes, SKFCommMassEx, ::testing::Values(249, 253));

}  // namespace
