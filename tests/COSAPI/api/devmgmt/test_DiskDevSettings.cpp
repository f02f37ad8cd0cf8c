/*
 * Tests the disk-device settings. Keys 0 and 1 are readable and differ, while index 2 or -1 is
 * refused and leaves the output buffer untouched. The Vesk texts have their declared lengths.
 * Setters reject partial, out-of-range or null keys, and reset restores the default key and vendor
 * text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/DiskDevSettings.h"

namespace dd = cosapi::diskdev;

namespace {

class DiskDevSettings : public ::testing::Test {
protected:
    // Settings are process-wide, so each test restores them to keep the next one from seeing its
    // changes.
    void TearDown() override { dd::resetSettings(); }
};

TEST_F(DiskDevSettings, TwoDistinctKeysAndNoThird) {
    unsigned char k0[dd::kAuthKeyLength], k1[dd::kAuthKeyLength], out[dd::kAuthKeyLength];
    ASSERT_TRUE(dd::authKey(0, k0));
    ASSERT_TRUE(dd::authKey(1, k1));
    EXPECT_NE(0, std::memcmp(k0, k1, sizeof(k0)));
    // Filling with 0x5A lets the later vector comparison show that both refused reads wrote
    // nothing.
    std::memset(out, 0x5A, sizeof(out));
    EXPECT_FALSE(dd::authKey(2, out));
    EXPECT_FALSE(dd::authKey(-1, out));
    EXPECT_EQ(std::vector<unsigned char>(sizeof(out), 0x5A), std::vector<unsigned char>(out, out + sizeof(out)));
    EXPECT_EQ(dd::kVeskPlatformIdLength, dd::veskPlatformId().size());
    EXPECT_EQ(dd::kVeskVendorIdLength, dd::veskVendorId().size());
}

TEST_F(DiskDevSettings, SettersTakeOnlyWholeValuesAndResetRestores) {
    unsigned char before[dd::kAuthKeyLength], key[dd::kAuthKeyLength], out[dd::kAuthKeyLength];
    ASSERT_TRUE(dd::authKey(1, before));
    std::memset(key, 0x11, sizeof(key));
    // A key one byte short, index 2 and a null pointer must each be refused; only a whole key at
    // index 1 is taken.
    EXPECT_FALSE(dd::setAuthKey(1, key, sizeof(key) - 1));
    EXPECT_FALSE(dd::setAuthKey(2, key, sizeof(key)));
    EXPECT_FALSE(dd::setAuthKey(1, nullptr, sizeof(key)));
    ASSERT_TRUE(dd::setAuthKey(1, key, sizeof(key)));
    ASSERT_TRUE(dd::authKey(1, out));
    EXPECT_EQ(0, std::memcmp(key, out, sizeof(key)));
    ASSERT_TRUE(dd::setVeskVendorId("VENDOR-TEN"));
    EXPECT_EQ("VENDOR-TEN", dd::veskVendorId());

    dd::resetSettings();
    ASSERT_TRUE(dd::authKey(1, out));
    EXPECT_EQ(0, std::memcmp(before, out, sizeof(out)));
    // Only inequality is checked, since the default vendor text is not fixed by this test.
    EXPECT_NE("VENDOR-TEN", dd::veskVendorId());
}

}  // namespace
