/*
 * Checks that guardEntry returns the callable's own value when it runs normally. It turns
 * std::bad_alloc, and the std::length_error that reserve throws beyond max_size, into the first
 * code it is given. Any other thrown type, including a non-exception value like an int, becomes
 * the second code.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommGuard.h"

namespace {

// These are passed only as the two codes guardEntry returns, so the test can tell which path was
// taken.
constexpr uint32_t kHostMemory = 0x8000000Au;
constexpr uint32_t kUnknown = 0x80000001u;

TEST(CommGuard, MapsWhatIsThrownToTheLayersCodes) {
    EXPECT_EQ(7u, commutil::guardEntry(kHostMemory, kUnknown, [] { return 7u; }));
    EXPECT_EQ(kHostMemory, commutil::guardEntry(kHostMemory, kUnknown, []() -> uint32_t { throw std::bad_alloc(); }));
    // A size no container can hold is a want of memory too.
    EXPECT_EQ(kHostMemory, commutil::guardEntry(kHostMemory, kUnknown, []() -> uint32_t {
                  std::vector<unsigned char> v;
                  v.reserve(v.max_size() + 1);
                  return 0;
              }));
    EXPECT_EQ(kUnknown, commutil::guardEntry(kHostMemory, kUnknown,
                                             []() -> uint32_t { throw std::runtime_error("anything else"); }));
    EXPECT_EQ(kUnknown, commutil::guardEntry(kHostMemory, kUnknown, []() -> uint32_t { throw 42; }));
}

}  // namespace
