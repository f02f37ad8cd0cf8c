/*
 * Checks the host file layer LocalStorage against a real folder made fresh for each test: making
 * and removing folder trees, plain and enciphered file reads and writes, file tests, and resolving
 * paths against the program's own folder. Every test gets its own ScratchDir, which is removed
 * afterwards, and TearDown resets the storage settings. Results are checked through the return
 * codes and also by reading the files back and looking at their modes and at the folder's entries.
 * File contents come from pattern(), so every expected value can be rebuilt from a length and a
 * seed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/fingerprint/storage/LocalStorage.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "ScratchDir.h"

namespace {

using bvtest::entries;
using bvtest::modeOf;
using bvtest::pattern;
using bvtest::readBytes;
using bvtest::ScratchDir;
using bvtest::writeBytes;

// The running test binary's folder with a trailing slash, read from /proc/self/exe. The
// zero-filled buffer is one byte larger than readlink may fill, so the unterminated result still
// ends in a NUL.
std::string programFolder() {
    char link[4096] = {};
    EXPECT_GT(::readlink("/proc/self/exe", link, sizeof(link) - 1), 0);
    std::string path(link);
    return path.substr(0, path.rfind('/') + 1);
}

class LocalStorageTest : public ::testing::Test {
protected:
    // Storage keys changed by a test, such as the FileDecrypt key, are reset so that they do not
    // reach later tests.
    void TearDown() override { cosapi::storage::resetSettings(); }
    ScratchDir dir;
};

// The second call on folders that already exist must also succeed.
TEST_F(LocalStorageTest, MkdirsCreatesPrivateFoldersAndIsIdempotent) {
    const std::string path = dir.at("a/b/c/");
    EXPECT_EQ(COSAPI_OK, LocalStorage::mkdirs(path.c_str()));
    EXPECT_EQ(COSAPI_OK, LocalStorage::mkdirs(path.c_str()));
    for (const char *folder : {"a", "a/b", "a/b/c"}) {
        struct stat st;
        ASSERT_EQ(0, ::stat(dir.at(folder).c_str(), &st)) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // 0077 masks the group and other bits; each level made must have none of them.
        EXPECT_EQ(0u, st.st_mode & 0077) << folder << " is open to others";
    }
}

TEST_F(LocalStorageTest, MkdirsTreatsBackslashAsSeparator) {
    // "x\y" is cut at the backslash first (making x), then made whole.
    EXPECT_EQ(COSAPI_OK, LocalStorage::mkdirs(dir.at("x\\y").c_str()));
    // Both names sit at the top level: the part before the backslash, and the whole name, in which
    // the backslash is an ordinary character.
    EXPECT_EQ((std::vector<std::string>{"x", "x\\y"}), entries(dir.path()));
}

// An empty path means nothing to make and succeeds. A path through a regular file is not found,
// and the scratch path plus kMaxPath more characters is too long.
TEST_F(LocalStorageTest, MkdirsRefusals) {
    writeBytes(dir.at("file"), {1});
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::mkdirs(nullptr));
    EXPECT_EQ(COSAPI_OK, LocalStorage::mkdirs(""));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, LocalStorage::mkdirs(dir.at("file/sub/").c_str()));
    const std::string longPath = dir.path() + std::string(LocalStorage::kMaxPath, 'd');
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::mkdirs(longPath.c_str()));
}

// A null buffer asks only for the size. A buffer that is too short gets the 64 bytes needed
// written back into length, and a bigger one gets the actual 64.
TEST_F(LocalStorageTest, ReadFileReportsSizeAndShortBuffer) {
    const std::string file = dir.at("f64");
    writeBytes(file, pattern(64));

    size_t length = 0;
    EXPECT_EQ(COSAPI_OK, LocalStorage::readFile(file.c_str(), nullptr, &length));
    EXPECT_EQ(64u, length);

    unsigned char small[10] = {};
    length = sizeof(small);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, LocalStorage::readFile(file.c_str(), small, &length));
    EXPECT_EQ(64u, length);

    std::vector<unsigned char> whole(100);
    length = whole.size();
    EXPECT_EQ(COSAPI_OK, LocalStorage::readFile(file.c_str(), whole.data(), &length));
    ASSERT_EQ(64u, length);
    whole.resize(length);
    EXPECT_EQ(pattern(64), whole);
}

TEST_F(LocalStorageTest, ReadFileOpensOnlyRegularFilesAndNoLinks) {
    writeBytes(dir.at("real"), pattern(8));
    ASSERT_EQ(0, ::symlink(dir.at("real").c_str(), dir.at("link").c_str()));
    ASSERT_EQ(0, ::mkfifo(dir.at("fifo").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(dir.at("folder").c_str(), 0700));
    const struct {
        const char *name;
        uint32_t rv;
    } rows[] = {
        {"missing", COSAPI_FILE_NOT_FOUND},
        {"link", COSAPI_FILE_NOT_FOUND},
        {"fifo", COSAPI_FILE_NOT_FOUND},  // and does not wait for a writer
        {"folder", COSAPI_FILE_NOT_FOUND},
        {"real", COSAPI_OK},
    };
    for (const auto &r : rows) {
        size_t length = 0;
        EXPECT_EQ(r.rv, LocalStorage::readFile(dir.at(r.name).c_str(), nullptr, &length)) << r.name;
    }
    size_t length = 0;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::readFile(nullptr, nullptr, &length));
    // A null length is refused even when the buffer is null too.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::readFile(dir.at("real").c_str(), nullptr, nullptr));
}

// A file that was 0644 ends up 0600, with only "out" left in the folder. A link at the target is
// replaced instead of followed. Null data is refused for a nonzero length, but with length 0 it
// writes an empty file.
TEST_F(LocalStorageTest, WriteFileIsPrivateAtomicAndReplacesLinks) {
    const std::string file = dir.at("out");
    writeBytes(file, pattern(5));
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    const std::vector<unsigned char> data = pattern(300, 9);
    EXPECT_EQ(COSAPI_OK, LocalStorage::writeFile(file.c_str(), data.data(), data.size()));
    EXPECT_EQ(data, readBytes(file));
    EXPECT_EQ(0600u, modeOf(file));
    EXPECT_EQ((std::vector<std::string>{"out"}), entries(dir.path())) << "a temporary file was left behind";

    // A link planted at the target is replaced; what it pointed to is untouched.
    const std::string victim = dir.at("victim");
    writeBytes(victim, pattern(3));
    ASSERT_EQ(0, ::symlink(victim.c_str(), dir.at("planted").c_str()));
    EXPECT_EQ(COSAPI_OK, LocalStorage::writeFile(dir.at("planted").c_str(), data.data(), data.size()));
    EXPECT_EQ(pattern(3), readBytes(victim));
    EXPECT_EQ(0600u, modeOf(dir.at("planted")));

    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, LocalStorage::writeFile(dir.at("none/out").c_str(), data.data(), 1));
    const std::string longPath = dir.path() + std::string(LocalStorage::kMaxPath, 'w');
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::writeFile(longPath.c_str(), data.data(), 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::writeFile(file.c_str(), nullptr, 1));
    EXPECT_EQ(COSAPI_OK, LocalStorage::writeFile(file.c_str(), nullptr, 0));
    EXPECT_TRUE(readBytes(file).empty());
}

// The cipher is padded to whole 16-byte blocks with at least one byte of padding, so 100 bytes
// become 112.
TEST_F(LocalStorageTest, EncryptFileInPlaceAndBack) {
    const std::string file = dir.at("p");
    const std::vector<unsigned char> plain = pattern(100);
    writeBytes(file, plain);
    EXPECT_EQ(COSAPI_OK, LocalStorage::encryptFile(file.c_str(), file.c_str()));
    const std::vector<unsigned char> cipher = readBytes(file);
    EXPECT_EQ(112u, cipher.size());
    EXPECT_NE(0, std::memcmp(cipher.data(), plain.data(), plain.size()));
    EXPECT_EQ(0600u, modeOf(file));

    // The open-file reader deciphers with the same key.
    std::FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    size_t length = 0;
    // Three calls on the same open FILE each see the whole file, without a rewind between them. A
    // null buffer gives the plain length of 100, and 99 bytes is one too few.
    EXPECT_EQ(COSAPI_OK, LocalStorage::readEncFile(f, nullptr, &length));
    EXPECT_EQ(100u, length);
    std::vector<unsigned char> back(99);
    length = back.size();
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, LocalStorage::readEncFile(f, back.data(), &length));
    EXPECT_EQ(100u, length);
    back.resize(100);
    EXPECT_EQ(COSAPI_OK, LocalStorage::readEncFile(f, back.data(), &length));
    EXPECT_EQ(plain, back);
    std::fclose(f);

    // decryptFile has a key of its own: give it the file key and it inverts encryptFile.
    unsigned char key[16], iv[16];
    cosapi::storage::storageKey(cosapi::storage::StorageKey::File, key, iv);
    // Both lengths are 16, matching the arrays storageKey filled.
    ASSERT_TRUE(cosapi::storage::setStorageKey(cosapi::storage::StorageKey::FileDecrypt, key, 16, iv, 16));
    EXPECT_EQ(COSAPI_OK, LocalStorage::decryptFile(file.c_str(), dir.at("q").c_str()));
    EXPECT_EQ(plain, readBytes(dir.at("q")));
}

// Each refusal leaves no output behind, as the final folder listing shows. A 17-byte file is not a
// whole number of 16-byte blocks, so decryptFile fails with COSAPI_CRYPTO_FAIL.
TEST_F(LocalStorageTest, EncryptAndDecryptFileFailures) {
    writeBytes(dir.at("empty"), {});
    writeBytes(dir.at("ragged"), pattern(17));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::encryptFile(nullptr, dir.at("x").c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::encryptFile(dir.at("missing").c_str(), dir.at("x").c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::encryptFile(dir.at("empty").c_str(), dir.at("x").c_str()));
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, LocalStorage::decryptFile(dir.at("ragged").c_str(), dir.at("x").c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::encryptFile(dir.at("ragged").c_str(), dir.at("no/x").c_str()));
    EXPECT_EQ((std::vector<std::string>{"empty", "ragged"}), entries(dir.path()));
}

// writeEncFile refuses zero length and null data. readFileData then sees the raw 48 enciphered
// bytes, and readEncFile gives back the 32 plain bytes.
TEST_F(LocalStorageTest, EncFileOnOpenFiles) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    const std::vector<unsigned char> plain = pattern(32);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::writeEncFile(f, plain.data(), 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::writeEncFile(f, nullptr, 4));
    EXPECT_EQ(COSAPI_OK, LocalStorage::writeEncFile(f, plain.data(), plain.size()));
    // Flushes the FILE's buffer so the written bytes are in the file before the readers measure
    // it.
    std::fflush(f);
    size_t length = 0;
    EXPECT_EQ(COSAPI_OK, LocalStorage::readFileData(f, nullptr, &length));
    EXPECT_EQ(48u, length);  // 32 bytes and a whole block of padding
    std::vector<unsigned char> back(64);
    length = back.size();
    EXPECT_EQ(COSAPI_OK, LocalStorage::readEncFile(f, back.data(), &length));
    back.resize(length);
    EXPECT_EQ(plain, back);
    std::fclose(f);
}

// A stream that claims 100 bytes but never delivers any, and never takes any.
ssize_t stuckRead(void *, char *, size_t) { return 0; }
ssize_t stuckWrite(void *, const char *, size_t) { return 0; }
// SEEK_SET counts from 0, SEEK_CUR from the current position, and anything else from 100. So
// seeking to the end with offset 0 gives 100, while every read gives 0 bytes.
int claimSize(void *cookie, off64_t *offset, int whence) {
    off64_t &position = *static_cast<off64_t *>(cookie);
    position = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : 100) + *offset;
    *offset = position;
    return 0;
}

// readFileData expects 100 bytes and gets none, giving COSAPI_DATA_LEN_ERROR; writeFileData makes
// no progress, giving COSAPI_DATA_WRITE_ERROR.
TEST_F(LocalStorageTest, ReadsAndWritesWithoutProgressFail) {
    cookie_io_functions_t io = {stuckRead, stuckWrite, claimSize, nullptr};
    off64_t position = 0;
    std::FILE *f = ::fopencookie(&position, "r+", io);
    ASSERT_NE(nullptr, f);
    // Unbuffered, so every stdio call reaches the cookie functions directly; setvbuf is called
    // before any I/O, as it must be.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::vector<unsigned char> buffer(100);
    size_t length = buffer.size();
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, LocalStorage::readFileData(f, buffer.data(), &length));
    EXPECT_EQ(COSAPI_DATA_WRITE_ERROR, LocalStorage::writeFileData(f, buffer.data(), buffer.size()));
    std::fclose(f);
}

TEST_F(LocalStorageTest, RmdirsRemovesTreeButNeverFollowsLinks) {
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs(dir.at("tree/sub/").c_str()));
    writeBytes(dir.at("tree/a"), pattern(4));
    writeBytes(dir.at("tree/b"), pattern(4));
    writeBytes(dir.at("tree/sub/c"), pattern(4));
    EXPECT_EQ(COSAPI_OK, LocalStorage::rmdirs(dir.at("tree/").c_str()));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, LocalStorage::fileExists(dir.at("tree").c_str()));
    // Once the tree is gone, a second removal reports it as not found.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, LocalStorage::rmdirs(dir.at("tree/").c_str()));

    // A link to a folder outside is skipped: its target survives, the folder stays.
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs(dir.at("outside/").c_str()));
    writeBytes(dir.at("outside/keep"), pattern(2));
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs(dir.at("tree2/").c_str()));
    ASSERT_EQ(0, ::symlink(dir.at("outside").c_str(), dir.at("tree2/link").c_str()));
    // A link inside the tree makes rmdirs answer COSAPI_UNKOWN.
    EXPECT_EQ(COSAPI_UNKOWN, LocalStorage::rmdirs(dir.at("tree2/").c_str()));
    EXPECT_EQ(pattern(2), readBytes(dir.at("outside/keep")));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::rmdirs(nullptr));
}

TEST_F(LocalStorageTest, FileTestsAndRemoval) {
    writeBytes(dir.at("f"), pattern(1));
    EXPECT_EQ(COSAPI_OK, LocalStorage::fileExists(dir.at("f").c_str()));
    EXPECT_EQ(COSAPI_OK, LocalStorage::removeFile(dir.at("f").c_str()));
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, LocalStorage::fileExists(dir.at("f").c_str()));
    // Removing a file that is already gone still succeeds, but removing a folder does not.
    EXPECT_EQ(COSAPI_OK, LocalStorage::removeFile(dir.at("f").c_str()));
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs(dir.at("d/").c_str()));
    EXPECT_EQ(COSAPI_UNKOWN, LocalStorage::removeFile(dir.at("d").c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::fileExists(nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::removeFile(nullptr));
}

TEST_F(LocalStorageTest, ProgramFolderAndRealPaths) {
    const std::string exeDir = programFolder();
    std::vector<char> out(exeDir.size() + 1);
    // The result needs room for its terminating NUL, so a size of exeDir.size() is one byte short.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, LocalStorage::getAbsolutePath(out.data(), exeDir.size()));
    EXPECT_EQ(COSAPI_OK, LocalStorage::getAbsolutePath(out.data(), out.size()));
    EXPECT_EQ(exeDir, std::string(out.data()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::getAbsolutePath(nullptr, 10));

    char real[LocalStorage::kPathCapacity];
    EXPECT_EQ(COSAPI_OK, LocalStorage::getRealPath("./ET520/", real, sizeof(real)));
    // A relative path is appended to the program folder unchanged, with its "./" kept.
    EXPECT_EQ(exeDir + "./ET520/", std::string(real));
    EXPECT_EQ(COSAPI_OK, LocalStorage::getRealPath("/abs/", real, sizeof(real)));
    EXPECT_STREQ("/abs/", real);
    // "/abs/" needs 6 bytes with its NUL, so 5 are too few; "x" needs exeDir.size() + 2, one more
    // than offered.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, LocalStorage::getRealPath("/abs/", real, 5));
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, LocalStorage::getRealPath("x", real, exeDir.size() + 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, LocalStorage::getRealPath(nullptr, real, sizeof(real)));

    EXPECT_EQ(exeDir + "rel/", LocalStorage("rel/").getDirPath());
    // An absolute folder is kept as it is.
    EXPECT_EQ(dir.path(), LocalStorage(dir.path()).getDirPath());
    // A folder that cannot be resolved leaves the store without a folder.
    EXPECT_EQ("", LocalStorage("/" + std::string(LocalStorage::kMaxPath, 'l')).getDirPath());
}

}  // namespace
