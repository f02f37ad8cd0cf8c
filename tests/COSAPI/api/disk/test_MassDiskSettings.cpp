/*
 * Tests the process-wide mass-disk settings in cosapi::massdisk: two selection tables of 0/1
 * entries that must each mark exactly sixteen positions, three guard byte strings of fixed
 * lengths, and the reply queue and wait limits. Each setter refuses bad input and keeps the stored
 * value, and resetSettings brings every default back. The settings are shared, so the fixture
 * resets them after each test and no test sees another's changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "COSAPI/api/disk/MassDiskSettings.h"

namespace {

namespace md = cosapi::massdisk;
using Bytes = std::vector<unsigned char>;

class MassDiskSettings : public ::testing::Test {
protected:
    void TearDown() override { md::resetSettings(); }
};

TEST_F(MassDiskSettings, SelectionTablesMarkSixteenPositions) {
    const md::SelectionTable pinTable = md::pinBlockTable();
    const md::SelectionTable changeTable = md::changeBlockTable();
    for (const auto &table : {pinTable, changeTable}) {
        size_t marked = 0;
        for (unsigned char entry : table) {
            EXPECT_LE(entry, 1);
            marked += entry;
        }
        EXPECT_EQ(16u, marked);
    }
    EXPECT_NE(pinTable, changeTable);

    md::SelectionTable wrong = pinTable;
    // Setting the first unmarked entry to 1 gives seventeen marks, which both setters must refuse.
    wrong[std::find(wrong.begin(), wrong.end(), 0) - wrong.begin()] = 1;  // 17 marked
    EXPECT_FALSE(md::setPinBlockTable(wrong));
    EXPECT_FALSE(md::setChangeBlockTable(wrong));
    md::SelectionTable two = pinTable;
    // An entry of 2 breaks the 0-or-1 rule even though the same sixteen positions stay nonzero.
    two[std::find(two.begin(), two.end(), 1) - two.begin()] = 2;
    EXPECT_FALSE(md::setPinBlockTable(two));
    // The refused calls left the default table in place.
    EXPECT_EQ(pinTable, md::pinBlockTable());

    md::SelectionTable moved = pinTable;
    // Reversing keeps exactly sixteen marks, so either table accepts it.
    std::reverse(moved.begin(), moved.end());
    ASSERT_TRUE(md::setPinBlockTable(moved));
    ASSERT_TRUE(md::setChangeBlockTable(moved));
    EXPECT_EQ(moved, md::pinBlockTable());
    EXPECT_EQ(moved, md::changeBlockTable());
    md::resetSettings();
    EXPECT_EQ(pinTable, md::pinBlockTable());
    EXPECT_EQ(changeTable, md::changeBlockTable());
}

TEST_F(MassDiskSettings, GuardsKeepTheirLengths) {
    struct Guard {
        size_t length;
        void (*get)(unsigned char *);
        bool (*set)(const unsigned char *, size_t);
    };
    for (const Guard &g : {Guard{md::kFormatGuardLength, md::formatGuard, md::setFormatGuard},
                           Guard{md::kClearGuardLength, md::clearGuard, md::setClearGuard},
                           Guard{md::kLoaderGuardLength, md::loaderGuard, md::setLoaderGuard}}) {
        // Tags each loop pass with its guard length, so a failure shows which guard broke.
        SCOPED_TRACE(g.length);
        Bytes original(g.length);
        g.get(original.data());
        const Bytes other(g.length + 1, 0x3C);
        // Lengths one above and one below the guard's own, and a null pointer, are all refused.
        EXPECT_FALSE(g.set(other.data(), g.length + 1));
        EXPECT_FALSE(g.set(other.data(), g.length - 1));
        EXPECT_FALSE(g.set(nullptr, g.length));
        ASSERT_TRUE(g.set(other.data(), g.length));
        Bytes now(g.length);
        g.get(now.data());
        EXPECT_EQ(Bytes(g.length, 0x3C), now);
        md::resetSettings();
        g.get(now.data());
        EXPECT_EQ(original, now);
    }
}

TEST_F(MassDiskSettings, ReplyWaitBounds) {
    EXPECT_EQ(md::kDefaultReplyQueueLimit, md::replyQueueLimit());
    EXPECT_EQ(md::kDefaultReplyWaitLimitMs, md::replyWaitLimitMs());
    // A queue limit of zero is raised to one rather than stored.
    md::setReplyQueueLimit(0);
    EXPECT_EQ(1u, md::replyQueueLimit());
    md::setReplyWaitLimitMs(250);
    EXPECT_EQ(250u, md::replyWaitLimitMs());
    md::resetSettings();
    EXPECT_EQ(md::kDefaultReplyQueueLimit, md::replyQueueLimit());
    EXPECT_EQ(md::kDefaultReplyWaitLimitMs, md::replyWaitLimitMs());
}

}  // namespace
