#include <gtest/gtest.h>

#include <cstdint>

#include "COSAPI/transport/DiskTransportUtil.h"

namespace {

// Lengths raised to whole sectors; one too near SIZE_MAX to be raised must not
// come back as a size every buffer holds.
TEST(DiskTransportUtil, LengthsAreRaisedToWholeSectorsWithoutWrapping) {
    struct Case {
        size_t length, expected;
    } cases[] = {
        {0, 0},
        {1, 512},
        {512, 512},
        {513, 1024},
        {SIZE_MAX - 511, SIZE_MAX - 511},  // already whole sectors
        {SIZE_MAX - 510, SIZE_MAX},
        {SIZE_MAX, SIZE_MAX},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, disktransport::roundUpToSector(c.length)) << c.length;
}

}  // namespace
