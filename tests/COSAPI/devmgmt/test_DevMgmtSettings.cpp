/*
 * Checks the process-wide device-management settings. The default channel public key must encrypt
 * under SM2, and the loader guards for versions 1 to 3 must differ while other versions are
 * refused. Each setter must accept only a non-null value of full length and otherwise keep the old
 * value. resetSettings must bring back every default.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"

namespace dm = cosapi::devmgmt;

namespace {

class DevMgmtSettings : public ::testing::Test {
protected:
    // Resetting after each test keeps a setter's value out of later tests.
    void TearDown() override { dm::resetSettings(); }
};

TEST_F(DevMgmtSettings, DefaultChannelKeyIsAPointOfTheSM2Curve) {
    unsigned char key[dm::kChannelPublicKeyLength];
    dm::channelPublicKey(key);
    // Encrypting to it works only when it lies on the curve.
    const unsigned char message[16] = {1, 2, 3};
    uint64_t length = 0;
    // A null output first reports the cipher length, then the sized call encrypts. A nonzero
    // result would mean the default key is no point of the curve.
    ASSERT_EQ(0u, CommUtil_sm2_encrypt(key, sizeof(key), message, sizeof(message), nullptr, &length));
    std::vector<unsigned char> cipher(length);
    EXPECT_EQ(0u, CommUtil_sm2_encrypt(key, sizeof(key), message, sizeof(message), cipher.data(), &length));
}

TEST_F(DevMgmtSettings, GuardsOfTheThreeVersionsDiffer) {
    unsigned char g[3][dm::kToLoaderGuardLength];
    // Versions 1 to 3 each yield a guard.
    for (int v = 1; v <= 3; ++v) ASSERT_TRUE(dm::toLoaderGuard(v, g[v - 1])) << v;
    EXPECT_NE(0, std::memcmp(g[0], g[1], sizeof(g[0])));
    EXPECT_NE(0, std::memcmp(g[0], g[2], sizeof(g[0])));
    EXPECT_NE(0, std::memcmp(g[1], g[2], sizeof(g[0])));
    unsigned char out[dm::kToLoaderGuardLength];
    EXPECT_FALSE(dm::toLoaderGuard(0, out));
    EXPECT_FALSE(dm::toLoaderGuard(4, out));
}

TEST_F(DevMgmtSettings, SettersTakeOnlyWholeValuesAndResetRestores) {
    unsigned char defaultKey[dm::kChannelPublicKeyLength], key[dm::kChannelPublicKeyLength];
    dm::channelPublicKey(defaultKey);
    std::vector<unsigned char> other(dm::kChannelPublicKeyLength, 0x11);
    // A key one byte short or a null key leaves the default in place.
    EXPECT_FALSE(dm::setChannelPublicKey(other.data(), other.size() - 1));
    EXPECT_FALSE(dm::setChannelPublicKey(nullptr, other.size()));
    dm::channelPublicKey(key);
    EXPECT_EQ(0, std::memcmp(key, defaultKey, sizeof(key)));
    EXPECT_TRUE(dm::setChannelPublicKey(other.data(), other.size()));
    dm::channelPublicKey(key);
    EXPECT_EQ(0, std::memcmp(key, other.data(), sizeof(key)));

    const unsigned char guard[dm::kToLoaderGuardLength] = {9, 8, 7, 6};
    unsigned char defaultGuard2[dm::kToLoaderGuardLength], g[dm::kToLoaderGuardLength];
    ASSERT_TRUE(dm::toLoaderGuard(2, defaultGuard2));
    // Version 4 and a 3-byte guard are rejected, and only the full guard for version 2 is taken.
    EXPECT_FALSE(dm::setToLoaderGuard(4, guard, sizeof(guard)));
    EXPECT_FALSE(dm::setToLoaderGuard(2, guard, 3));
    EXPECT_TRUE(dm::setToLoaderGuard(2, guard, sizeof(guard)));
    ASSERT_TRUE(dm::toLoaderGuard(2, g));
    EXPECT_EQ(0, std::memcmp(g, guard, sizeof(g)));

    unsigned char defaultBlock[dm::kClearGuardBlockLength], block[dm::kClearGuardBlockLength];
    dm::clearGuardBlock(defaultBlock);
    std::vector<unsigned char> mine(dm::kClearGuardBlockLength, 0x3C);
    // A 127-byte block is rejected; the full length is accepted.
    EXPECT_FALSE(dm::setClearGuardBlock(mine.data(), 127));
    EXPECT_TRUE(dm::setClearGuardBlock(mine.data(), mine.size()));
    dm::clearGuardBlock(block);
    EXPECT_EQ(0, std::memcmp(block, mine.data(), sizeof(block)));

    // One reset restores the key, guard 2 and the block.
    dm::resetSettings();
    dm::channelPublicKey(key);
    EXPECT_EQ(0, std::memcmp(key, defaultKey, sizeof(key)));
    ASSERT_TRUE(dm::toLoaderGuard(2, g));
    EXPECT_EQ(0, std::memcmp(g, defaultGuard2, sizeof(g)));
    dm::clearGuardBlock(block);
    EXPECT_EQ(0, std::memcmp(block, defaultBlock, sizeof(block)));
}

}  // namespace
