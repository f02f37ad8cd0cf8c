// Main of every test program: no test writes to syslog; lines are captured.
#include <gtest/gtest.h>

#include "support/LogCapture.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bvtest::LogCapture::install();
    return RUN_ALL_TESTS();
}
