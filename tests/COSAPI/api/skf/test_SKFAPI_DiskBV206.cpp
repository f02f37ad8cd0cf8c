// The BV206 disk's own binding: APDUs in frames padded to whole 512-byte
// blocks, written once, and the disk's short replies refused.
#include <gtest/gtest.h>

#include <memory>

#include "COSAPI/api/skf/SKFAPI_DiskBV206.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/RegistryTokenRig.h"

namespace {

using namespace skftest;
using namespace tokentest;
using namespace cosapi::skf;

// Each test gets a fresh rig from diskBV206Rig(), and api(), h() and c() all reach the disk
// through it.
class SKFDiskBV206 : public ::testing::Test {
protected:
    void SetUp() override { rig = diskBV206Rig(); }

    SKFAPI &api() { return rig->api(); }
    void *h() const { return rig->handle(); }
    void *c() { return rig->context(); }

    std::unique_ptr<DiskBV206Rig> rig;
};

TEST_F(SKFDiskBV206, ACommandIsOneFramePaddedToWholeBlocks) {
    ASSERT_NE(nullptr, dynamic_cast<SKFAPI_DiskBV206 *>(&api()));
    Bytes random(8);
    ASSERT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    std::vector<Bytes> writes = rig->writes();
    ASSERT_EQ(1u, writes.size());
    // The frame header is 5 bytes ("BRVL" C0), then the length 00 07, then the 7-byte APDU. That
    // makes 14 bytes, and 498 zeros pad it to one 512-byte block.
    EXPECT_EQ(cat({hex("42 52 56 4C C0 00 07 80 50 00 00 00 00 08"), Bytes(498, 0)}), writes[0]);

    // A 593-byte APDU makes a 600-byte frame: two blocks in one write.
    rig->forgetExchanges();
    // The logs from genRandom are cleared, so writes() and commands() below hold only the devAuth
    // traffic.
    rig->forget();
    const Bytes data(586, 0x5A);
    api().devAuth(h(), c(), SGD_SM4_ECB, data.data(), data.size());
    writes = rig->writes();
    ASSERT_EQ(1u, writes.size());
    ASSERT_EQ(1024u, writes[0].size());
    // The APDU is a 7-byte header whose length 02 4A is 586, plus the 586 data bytes, which makes
    // 593 (02 51). With the 7-byte frame header that is 600 bytes, and 424 zeros reach 1024.
    EXPECT_EQ(cat({hex("42 52 56 4C C0 02 51 80 10 00 00 00 02 4A"), data, Bytes(424, 0)}), writes[0]);
    ASSERT_EQ(1u, rig->commands().size());
    EXPECT_EQ(593u, rig->commands()[0].size());
}

TEST_F(SKFDiskBV206, AReplyWithoutItsStatusWordIsRefused) {
    // One byte is short of a two-byte status word, so the reply is refused and the 0xEE-filled
    // buffer stays untouched.
    rig->device().setResponder([](const Bytes &) { return Bytes{0x90}; });
    Bytes random(8, 0xEE);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().genRandom(h(), c(), random.data(), random.size()));
    EXPECT_EQ(Bytes(8, 0xEE), random);
    // An empty reply is refused in the same way.
    rig->device().setResponder([](const Bytes &) { return Bytes{}; });
    _COSAPI_SKF_DevInfo info;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().getDevInfo(h(), c(), &info));
}

}  // namespace
