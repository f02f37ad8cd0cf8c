/*
 * Checks DevAPI_FPDiskLoader, which talks through a BaseAPIEx_SimpleDisk transport to an emulated
 * disk already in its loader, and DevAPI_FPDiskTestCOS on a keyed test-COS disk. The loader tests
 * cover the handshake on the model code and the serial record read from flash. They also cover
 * flash writes as the disk records them: RUV operations of command, address and length, reduced to
 * Op values for comparison. Updates erase before they write and end by starting the user COS;
 * downloads only write and start. readFileData is tested on a temporary file and on a cookie file
 * whose reads return nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_FPDiskLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskTestCOS.h"
#include "COSAPI/api/devmgmt/DiskDevSettings.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"
#include "tests/COSAPI/api/disk/VendorDiskRig.h"

namespace {

using bvemu::disk::RuvOperation;
using disktest::Bytes;
using disktest::hex;
using disktest::Keyed;
using disktest::VendorDiskRig;
using disktest::VendorDiskState;
using Image = DevAPI_FPDiskLoader::Image;

// Bytes step by 7 from the seed, so neighbouring chunks of an image differ and misplaced writes
// show in the flash read-back.
Bytes pattern(size_t length, unsigned char seed) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(seed + i * 7);
    return out;
}

// The (command, address, length) of the RUV blocks the loader took.
struct Op {
    unsigned char command;
    uint32_t address;
    size_t length;
    // Equality and the stream operator let gtest compare and print lists of operations.
    bool operator==(const Op &o) const { return command == o.command && address == o.address && length == o.length; }
};
std::ostream &operator<<(std::ostream &out, const Op &op) {
    return out << std::hex << "{" << int(op.command) << ", " << op.address << ", " << op.length << "}";
}
std::vector<Op> opsOf(const std::vector<RuvOperation> &ruv) {
    std::vector<Op> out;
    for (const RuvOperation &r : ruv) out.push_back({r.command, r.address, r.length});
    return out;
}

class DevAPIFPDiskLoader : public disktest::VendorDiskTest {
protected:
    // Every test starts with a plain disk that is in its loader.
    void SetUp() override {
        VendorDiskTest::SetUp();
        build();
    }
    // Rebuilding replaces the rig and with it the disk's flash, RUV log and exchange count; the
    // loader object and its transport are kept.
    void build(std::function<void(VendorDiskState &)> change = nullptr) {
        VendorDiskState s = disktest::diskState(Keyed::Plain);
        s.inLoader = true;
        if (change) change(s);
        rig.reset();
        rig = std::make_unique<VendorDiskRig>(bvemu::disk::kSimpleDiskDeviceType, "loader", s);
    }
    void *h() const { return rig->handle(); }
    std::vector<Op> ops() const { return opsOf(rig->disk.state().ruv); }

    BaseAPIEx_SimpleDisk transport;
    DevAPI_FPDiskLoader loader{&transport};
    std::unique_ptr<VendorDiskRig> rig;
};

// ---- handshake and information ----

TEST_F(DevAPIFPDiskLoader, TheLoaderMustAnswerItsModelCode) {
    // initdevice runs the handshake: one fixed CDB asking for 4 bytes, whose answer must equal the
    // configured model code.
    ASSERT_EQ(COSAPI_OK, loader.initdevice(h(), nullptr, reinterpret_cast<const unsigned char *>("loader"), 6));
    const auto seen = rig->seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(hex("FC C0 04 00 52 55 56 00 00 00 00 00 00 00 00 00"), seen[0].cdb);
    EXPECT_EQ(4u, seen[0].asked);

    struct Case {
        const char *name;
        Bytes answer;
    } cases[] = {{"three bytes", disktest::text("BVL")},
                 {"nothing", Bytes()},
                 {"another model", disktest::text("BVL4")}};
    // Three bytes, no bytes or a different code all fail with COSAPI_DEV_AUTH_FAIL.
    for (const Case &c : cases) {
        build([&](VendorDiskState &s) { s.loaderModelCode = c.answer; });
        EXPECT_EQ(COSAPI_DEV_AUTH_FAIL, loader.handshake(h(), nullptr)) << c.name;
    }
    // The model code is a setting.
    ASSERT_TRUE(cosapi::diskdev::setLoaderModelCode("BVL4"));
    EXPECT_EQ(COSAPI_OK, loader.handshake(h(), nullptr));
    EXPECT_FALSE(cosapi::diskdev::setLoaderModelCode("BVL"));
    // A disk that is not in its loader does not answer.
    build([](VendorDiskState &s) { s.inLoader = false; });
    // A disk outside its loader gives COSAPI_COMMAND_INVALID.
    EXPECT_EQ(COSAPI_COMMAND_INVALID, loader.initdevice(h(), nullptr, nullptr, 0));
}

TEST_F(DevAPIFPDiskLoader, TheSerialNumberComesFromFlash) {
    struct Case {
        Bytes record;
        uint32_t expected;
        const char *serial;
    } cases[] = {
        {hex("05 41 42 43 44 45"), COSAPI_OK, "ABCDE"},
        {hex("00 41 42"), COSAPI_OK, ""},
        {disktest::concat({{31}, Bytes(31, 'z')}), COSAPI_OK, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
        {disktest::concat({{32}, Bytes(31, 'z')}), COSAPI_BUFFER_TOO_SMALL, nullptr},
    };
    // The record's first byte is the serial length and the characters follow. 05 then ABCDE gives
    // ABCDE, and 00 gives an empty serial. A length of 31 fits and 32 is refused as too small.
    for (const Case &c : cases) {
        build([&](VendorDiskState &s) { s.writeFlash(DevAPI_FPDiskLoader::kSerialRecordAddress, c.record); });
        _COSAPI_DevInfo info;
        std::memset(&info, 0x7E, sizeof(info));
        ASSERT_EQ(c.expected, loader.getDeviceInfo(h(), nullptr, 0x8, &info));
        if (c.serial) {
            EXPECT_STREQ(c.serial, reinterpret_cast<const char *>(info.pbSerialNumber));
        }
        // Every case reads the record with the same CDB.
        EXPECT_EQ(hex("FC C4 20 00 00 90 07 00 00 00 00 00 00 00 00 00"), rig->seen().back().cdb);
    }
    _COSAPI_DevInfo info{};
    const size_t before = rig->exchangeCount();
    // 0x8 is the only flag supported, so 0x18 is refused. Null info and flags 0 are also settled
    // without any exchange.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, loader.getDeviceInfo(h(), nullptr, 0x8 | 0x10, &info));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, loader.getDeviceInfo(h(), nullptr, 0x8, nullptr));
    EXPECT_EQ(COSAPI_OK, loader.getDeviceInfo(h(), nullptr, 0, &info));
    EXPECT_EQ(before, rig->exchangeCount());
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, loader.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x8u, mask);
}

// ---- writing flash ----

TEST_F(DevAPIFPDiskLoader, ImagesGoInChunksOf0x8000Bytes) {
    // 0x10001 bytes at 0x1000 go as 0x8000 at 0x1000, 0x8000 at 0x9000 and the last byte at
    // 0x11000.
    const Bytes image = pattern(0x10001, 3);
    ASSERT_EQ(COSAPI_OK, loader.downloadCOSFile(h(), nullptr, image.data(), image.size(), 0x1000));
    EXPECT_EQ((std::vector<Op>{{0xC5, 0x1000, 0x8000}, {0xC5, 0x9000, 0x8000}, {0xC5, 0x11000, 1}}), ops());
    EXPECT_EQ(image, rig->disk.state().readFlash(0x1000, image.size()));
    EXPECT_EQ(hex("FC C5 00 80 00 10 00 00 00 00 00 00 00 00 00 00"), rig->seen()[0].cdb);

    build();
    const Bytes exact = pattern(0x8000, 9);
    // Exactly 0x8000 bytes is one chunk. A zero length sends nothing and succeeds, and a null
    // image is refused, so the count stays at one exchange.
    ASSERT_EQ(COSAPI_OK, loader.downloadCOSFile(h(), nullptr, exact.data(), exact.size(), 0x20000));
    EXPECT_EQ((std::vector<Op>{{0xC5, 0x20000, 0x8000}}), ops());
    EXPECT_EQ(COSAPI_OK, loader.downloadCOSFile(h(), nullptr, exact.data(), 0, 0x20000));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, loader.downloadCOSFile(h(), nullptr, nullptr, 4, 0x20000));
    EXPECT_EQ(1u, rig->exchangeCount());
}

TEST_F(DevAPIFPDiskLoader, AnUpdateErasesThirtyFourSectorsBeforeItWrites) {
    const Bytes first = pattern(0x9000, 1);
    const Bytes second = pattern(0x100, 2);
    // Mode 2 erases first: one 0x1000 sector at 0x7F000, then 0 to 0x20000 in 0x1000 steps (33
    // sectors), 34 in all. The 0x9000-byte first image is then written as 0x8000 plus 0x1000, and
    // the second as one 0x100 block. Finally C1 starts the user COS, leaving the loader.
    ASSERT_EQ(COSAPI_OK, loader.updateCOS(h(), nullptr, first.data(), first.size(), uint32_t{0x0000}, second.data(),
                                          second.size(), uint32_t{0x18000}, COSAPI_ProgressFunc{nullptr},
                                          static_cast<void *>(nullptr), 2));
    std::vector<Op> expected = {{0xC3, 0x7F000, 0x1000}};
    for (uint32_t a = 0; a <= 0x20000; a += 0x1000) expected.push_back({0xC3, a, 0x1000});
    ASSERT_EQ(34u, expected.size());
    expected.push_back({0xC5, 0x0000, 0x8000});
    expected.push_back({0xC5, 0x8000, 0x1000});
    expected.push_back({0xC5, 0x18000, 0x100});
    expected.push_back({0xC1, 0, 0});
    EXPECT_EQ(expected, ops());
    EXPECT_EQ(hex("FC C3 00 00 00 F0 07 00 00 00 00 00 00 00 00 00"), rig->seen()[0].cdb);
    const VendorDiskState s = rig->disk.state();
    EXPECT_EQ(first, s.readFlash(0, first.size()));
    EXPECT_EQ(second, s.readFlash(0x18000, second.size()));
    EXPECT_FALSE(s.inLoader);
    EXPECT_EQ(1u, s.userCosStarts);
}

TEST_F(DevAPIFPDiskLoader, UpdateModeOneAndMissingImagesTouchNothing) {
    const Bytes image = pattern(16, 1);
    // Mode 1, a missing second image for updateCOS and a missing third image for downloadCOS are
    // each refused before any exchange.
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              loader.updateCOS(h(), nullptr, image.data(), image.size(), uint32_t{0}, image.data(), image.size(),
                               uint32_t{0x1000}, COSAPI_ProgressFunc{nullptr}, static_cast<void *>(nullptr), 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              loader.updateCOS(h(), nullptr, image.data(), image.size(), uint32_t{0}, nullptr, size_t{0},
                               uint32_t{0x1000}, COSAPI_ProgressFunc{nullptr}, static_cast<void *>(nullptr), 2));
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              loader.downloadCOS(h(), nullptr, image.data(), image.size(), uint32_t{0}, image.data(), image.size(),
                                 uint32_t{0x1000}, nullptr, size_t{0}, uint32_t{0x2000}));
    EXPECT_EQ(0u, rig->exchangeCount());
}

TEST_F(DevAPIFPDiskLoader, ADownloadWritesThreeImagesAndStartsTheUserCOS) {
    const Bytes a = pattern(10, 1), b = pattern(20, 2), c = pattern(30, 3);
    ASSERT_EQ(COSAPI_OK, loader.downloadCOS(h(), nullptr, a.data(), a.size(), uint32_t{0x100}, b.data(), b.size(),
                                            uint32_t{0x200}, c.data(), c.size(), uint32_t{0x300}));
    // A download writes each image in order and starts the user COS, with no erase.
    EXPECT_EQ((std::vector<Op>{{0xC5, 0x100, 10}, {0xC5, 0x200, 20}, {0xC5, 0x300, 30}, {0xC1, 0, 0}}), ops());
    EXPECT_EQ(1u, rig->disk.state().userCosStarts);
}

TEST_F(DevAPIFPDiskLoader, AFailureAfterTheEraseLeavesTheDiskInItsLoader) {
    // Erases still go through on write-protected flash, but the first write is refused. So 34
    // erases are logged, the call ends with COSAPI_COMMAND_INVALID, and the user COS is never
    // started.
    build([](VendorDiskState &s) { s.flashWriteProtected = true; });
    const Bytes first = pattern(0x10, 1);
    const Bytes second = pattern(0x10, 2);
    // The Image overload of updateCOS takes each image's data, size and address together.
    const Image one{first.data(), first.size(), 0}, two{second.data(), second.size(), 0x1000};
    EXPECT_EQ(COSAPI_COMMAND_INVALID, loader.updateCOS(h(), nullptr, one, two, nullptr, nullptr, 2));
    EXPECT_EQ(35u, rig->exchangeCount());  // 34 erases and the refused write
    EXPECT_EQ(34u, ops().size());
    EXPECT_EQ(0u, rig->disk.state().userCosStarts);
    EXPECT_TRUE(rig->disk.state().inLoader);
    // An erase that fails ends the update before any write.
    build();
    // Failing the first erase leaves only that one exchange.
    rig->disk.failNext(DEVIO_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, loader.updateCOS(h(), nullptr, one, two, nullptr, nullptr, 2));
    EXPECT_EQ(1u, rig->exchangeCount());
}

TEST_F(DevAPIFPDiskLoader, ClearingTheUserCOS) {
    ASSERT_EQ(COSAPI_OK, loader.clearCOS(h(), nullptr));
    EXPECT_EQ(hex("FC C3 00 00 00 00 00 00 02 00 00 00 00 00 00 00"), rig->seen()[0].cdb);
    DevAPI_FPDiskLoader none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.clearCOS(h(), nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initdevice(h(), nullptr, nullptr, 0));
}

// ---- files ----

// A file whose size says 100 bytes but whose reads deliver nothing.
FILE *shrinkingFile(off64_t *position) {
    // Reads always return 0 bytes, while seeks keep the position in the cookie. SEEK_END counts
    // from 100, so the file reports 100 bytes it never delivers.
    static cookie_io_functions_t io = {
        [](void *, char *, size_t) -> ssize_t { return 0; },
        nullptr,
        [](void *cookie, off64_t *offset, int whence) -> int {
            off64_t &at = *static_cast<off64_t *>(cookie);
            // SEEK_END starts from 100, SEEK_CUR from the current position and SEEK_SET from 0.
            // The new position is also written back to *offset, where fopencookie takes the result
            // of a seek.
            at = (whence == SEEK_END ? 100 : whence == SEEK_CUR ? at : 0) + *offset;
            *offset = at;
            return 0;
        },
        nullptr,
    };
    return fopencookie(position, "r", io);
}

TEST_F(DevAPIFPDiskLoader, ReadingAFile) {
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::tmpfile(), std::fclose);
    ASSERT_NE(nullptr, file);
    const Bytes content = pattern(3000, 5);
    ASSERT_EQ(content.size(), std::fwrite(content.data(), 1, content.size(), file.get()));
    size_t length = 0;
    // A null buffer asks only for the size. fwrite leaves the file at its end and it is not
    // rewound, yet the later read returns the content, so readFileData positions the file itself.
    ASSERT_EQ(COSAPI_OK, DevAPI_FPDiskLoader::readFileData(file.get(), nullptr, &length));
    EXPECT_EQ(3000u, length);
    Bytes buffer(2999);
    length = buffer.size();
    // Too small a buffer is refused and length is set to the size needed.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, DevAPI_FPDiskLoader::readFileData(file.get(), buffer.data(), &length));
    EXPECT_EQ(3000u, length);
    buffer.resize(3000);
    ASSERT_EQ(COSAPI_OK, DevAPI_FPDiskLoader::readFileData(file.get(), buffer.data(), &length));
    EXPECT_EQ(content, buffer);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DevAPI_FPDiskLoader::readFileData(nullptr, buffer.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DevAPI_FPDiskLoader::readFileData(file.get(), buffer.data(), nullptr));

    off64_t position = 0;
    std::unique_ptr<FILE, int (*)(FILE *)> shrinking(shrinkingFile(&position), std::fclose);
    ASSERT_NE(nullptr, shrinking);
    Bytes room(200);
    length = room.size();
    // The size says 100, within the 200-byte room, but no bytes arrive, so the call fails with
    // COSAPI_DATA_LEN_ERROR.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, DevAPI_FPDiskLoader::readFileData(shrinking.get(), room.data(), &length));
}

// ---- the test COS ----

class DevAPIFPDiskTestCOS : public disktest::VendorDiskTest {};

TEST_F(DevAPIFPDiskTestCOS, TheTestCOSOnlyRestarts) {
    VendorDiskRig rig(bvemu::disk::kFPDiskTestCOSDeviceType, "testcos", disktest::diskState(Keyed::SafeDiskKey));
    BaseAPIEx_VeskBV transport;
    DevAPI_FPDiskTestCOS testCOS(&transport);
    // The test COS's initdevice succeeds without any exchange.
    ASSERT_EQ(COSAPI_OK, testCOS.initdevice(rig.handle(), nullptr, reinterpret_cast<const unsigned char *>("t"), 1));
    EXPECT_EQ(0u, rig.exchangeCount());
    _COSAPI_DevInfo info{};
    // Even flags 0 are refused, and the supported mask is reported as 0.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, testCOS.getDeviceInfo(rig.handle(), nullptr, 0, &info));
    unsigned int mask = 7;
    ASSERT_EQ(COSAPI_OK, testCOS.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    // clearCOS restarts the test COS with one fixed CDB.
    ASSERT_EQ(COSAPI_OK, testCOS.clearCOS(rig.handle(), nullptr));
    const auto seen = rig.seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(hex("FC C1 00 00 01 00 00 00 00 00 00 00 00 00 00 00"), seen[0].cdb);
    EXPECT_EQ(1u, rig.disk.state().testCosRestarts);
    DevAPI_FPDiskTestCOS none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initdevice(rig.handle(), nullptr, nullptr, 0));
    EXPECT_EQ(COSAPI_OK, none.reboot(rig.handle(), nullptr));  // its own transport is there
}

}  // namespace
