/*
 * Tests the commutil file helpers, each in its own fresh temporary directory, which SetUp creates
 * and TearDown removes, so no test sees another's files. They cover atomic writes with a given
 * mode, reads capped at a size with distinct result codes, and the fact that a failed atomic write
 * leaves the old file and no leftovers. They also cover making directories with several separator
 * characters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommFile.h"

namespace {

using commutil::FileResult;

class CommFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array.
        // m_dir ends in "/" so that at() can simply append a name.
        char pattern[] = "/tmp/bvcommfile.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_dir = std::string(pattern) + "/";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string at(const char *name) const { return m_dir + name; }
    std::string m_dir;
};

TEST_F(CommFileTest, AtomicWriteTakesTheModeAndReadsBackCapped) {
    const std::string file = at("f");
    const std::vector<unsigned char> data(1000, 0x5A);
    ASSERT_EQ(FileResult::Ok, commutil::writeFileAtomic(file.c_str(), data.data(), data.size(), 0640));
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    // 07777 drops the file-type bits, so the permission bits are compared exactly with 0640.
    EXPECT_EQ(0640u, st.st_mode & 07777);

    std::vector<unsigned char> back;
    EXPECT_EQ(FileResult::Ok, commutil::readFileCapped(file.c_str(), 1000, back));
    EXPECT_EQ(data, back);
    // A cap equal to the file size (1000) is accepted, and one byte less is TooLarge.
    EXPECT_EQ(FileResult::TooLarge, commutil::readFileCapped(file.c_str(), 999, back));
    EXPECT_EQ(FileResult::OpenFailed, commutil::readFileCapped(at("missing").c_str(), 10, back));
    EXPECT_EQ(FileResult::NotRegular, commutil::readFileCapped(m_dir.c_str(), 10, back));
}

TEST_F(CommFileTest, FailedAtomicWriteKeepsTheOldFile) {
    const std::string file = at("keep");
    const unsigned char old[] = {1, 2, 3};
    ASSERT_EQ(FileResult::Ok, commutil::writeFileAtomic(file.c_str(), old, sizeof(old), 0600));
    // A folder in the target's place: the rename fails, nothing is left behind.
    ASSERT_EQ(0, ::mkdir(at("dir").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(at("dir/sub").c_str(), 0700));
    // The target is a non-empty directory, so the final replace cannot happen.
    EXPECT_EQ(FileResult::OpenFailed, commutil::writeFileAtomic(at("dir").c_str(), old, sizeof(old), 0600));
    EXPECT_EQ(FileResult::OpenFailed, commutil::writeFileAtomic(at("none/x").c_str(), old, 1, 0600));
    EXPECT_EQ(FileResult::BadArgument, commutil::writeFileAtomic(nullptr, old, 1, 0600));
    EXPECT_EQ(FileResult::BadArgument, commutil::writeFileAtomic(file.c_str(), nullptr, 1, 0600));
    size_t count = 0;
    for (const auto &e : std::filesystem::directory_iterator(m_dir)) {
        (void)e;
        ++count;
    }
    // Only two entries are left, so the failed writes left no temporary files behind.
    EXPECT_EQ(2u, count);  // "keep" and "dir"
    std::vector<unsigned char> back;
    EXPECT_EQ(FileResult::Ok, commutil::readFileCapped(file.c_str(), 16, back));
    EXPECT_EQ(std::vector<unsigned char>(old, old + 3), back);
}

TEST_F(CommFileTest, MakeDirsWithSeparatorsAndMode) {
    // With ";" also counted as a separator, the test expects both the prefix a/b and the full name
    // a/b;c to exist.
    EXPECT_EQ(FileResult::Ok, commutil::makeDirs(at("a/b;c").c_str(), 0750, "/;"));
    struct stat st;
    ASSERT_EQ(0, ::stat(at("a/b").c_str(), &st));
    // 0027 covers group write and all "other" bits, none of which 0750 grants.
    EXPECT_EQ(0u, st.st_mode & 0027);
    EXPECT_EQ(0, ::access(at("a/b;c").c_str(), F_OK));
    // Repeating the call on directories that already exist still succeeds.
    EXPECT_EQ(FileResult::Ok, commutil::makeDirs(at("a/b;c").c_str(), 0750, "/;"));
    EXPECT_EQ(FileResult::BadArgument, commutil::makeDirs(nullptr, 0700));
}

}  // namespace
