/*
 * Drives the CCID loader's firmware-text download and the common CCID device API against an
 * emulated reader. The fixture attaches the reader under kLoaderType and gives it the loader
 * model's handler. download() passes text through the base DevAPI with noteProgress, which appends
 * each percentage to g_progress. The loader tests compare the APDUs the model accepted and the
 * percentages recorded; the raw-command test swaps in a T0 card whose answer arrives in pieces.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_CCIDCommon.h"
#include "COSAPI/api/devmgmt/DevAPI_CCIDFPLoader.h"
#include "emulator/ccid/CcidLoaderModel.h"
#include "emulator/ccid/FakeCcidReader.h"
#include "tests/COSAPI/api/ReaderFixture.h"

namespace {

using tarsktest::Bytes;
using tarsktest::counting;

// The device type of COS type 60.
constexpr int kLoaderType = 52;

// Global because the callback is a plain function. It is cleared in SetUp and before cases, and
// noteProgress checks that the user pointer is this vector.
std::vector<size_t> g_progress;
void noteProgress(void *user, size_t percent) {
    EXPECT_EQ(&g_progress, user);
    g_progress.push_back(percent);
}

class CCIDDevAPI : public readertest::AttachedReaderTest {
protected:
    CCIDDevAPI() : AttachedReaderTest(kLoaderType, "ccid-reader") {}
    void SetUp() override {
        AttachedReaderTest::SetUp();
        reader.setHandler(loader.handler());
        g_progress.clear();
    }

    uint32_t download(const std::string &image) {
        DevAPI &dev = fpLoader;
        // The text is passed as C strings are, never as a null pointer.
        return dev.downloadCOS(handle, nullptr, reinterpret_cast<const unsigned char *>(image.c_str()), image.size(),
                               &noteProgress, static_cast<void *>(&g_progress));
    }

    bvemu::CcidLoaderModel loader;
    BaseAPIEx_CCIDKey transport;
    DevAPI_CCIDFPLoader fpLoader{&transport};
    DevAPI_CCIDCommon common{&transport};
};

TEST_F(CCIDDevAPI, TheFirmwareTextGoesLineByLine) {
    const std::string select = "00A4040000";
    const Bytes selectApdu = {0x00, 0xA4, 0x04, 0x00, 0x00};
    const struct {
        const char *name;
        std::string image;
        std::vector<Bytes> sent;
        std::vector<size_t> progress;
    } cases[] = {
        {"one line", select + "\n", {selectApdu}, {0, 100}},
        {"carriage return", select + "\r\n", {selectApdu}, {0, 100}},
        {"four equal lines", "8010000000\n8011000000\n8012000000\n8013000000\n",
         {{0x80, 0x10, 0, 0, 0}, {0x80, 0x11, 0, 0, 0}, {0x80, 0x12, 0, 0, 0}, {0x80, 0x13, 0, 0, 0}},
         {0, 25, 50, 75, 100}},
        {"an empty line ends it", "8010000000\n\n80F0000000\n", {{0x80, 0x10, 0, 0, 0}}, {0, 100}},
        {"an empty line after a carriage return too", "8010000000\r\n\r\n80F0000000\r\n", {{0x80, 0x10, 0, 0, 0}},
         {0, 100}},
        {"the last line without a line feed", "8010000000\n80f0000002abCD", {{0x80, 0x10, 0, 0, 0},
                                                                           {0x80, 0xF0, 0, 0, 2, 0xAB, 0xCD}},
         {0, 44, 100}},
        {"data bytes after Lc stay home", "801000000111FF\n", {{0x80, 0x10, 0, 0, 1, 0x11}}, {0, 100}},
        {"nothing at all", "", {}, {100}},
    };
    // Progress is bytes read over the total. Four 11-byte lines of 44 give 25, 50 and 75, then
    // 100. "8010000000\n80f0000002abCD" is 25 bytes, so 11/25 gives 44. An empty text still
    // reports 100.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_progress.clear();
        // The loader model keeps every APDU across cases, so only those after before belong to
        // this case.
        const size_t before = loader.accepted().size();
        ASSERT_EQ(COSAPI_OK, download(c.image));
        const auto accepted = loader.accepted();
        EXPECT_EQ(c.sent, std::vector<Bytes>(accepted.begin() + static_cast<std::ptrdiff_t>(before), accepted.end()));
        EXPECT_EQ(c.progress, g_progress);
    }
    EXPECT_TRUE(loader.problems().empty());
}

TEST_F(CCIDDevAPI, ABadLineStopsTheDownloadThere) {
    // Lines that are no hex text are found as they come.
    const struct {
        std::string line;
        size_t progress;  // of the bad line, the second of the text
    } cases[] = {
        {"1234567", 36},
        {"00A40400G0", 33},
        {std::string("00A4\0" "04000", 10), 33},
    };
    // Each text is 11 bytes, the bad line, a line feed and 11 more. After the first line, 11/30
    // gives 36 for the 7-digit line and 11/33 gives 33 for the two 10-character lines. The third
    // line is never sent.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        g_progress.clear();
        const size_t before = loader.accepted().size();
        EXPECT_EQ(COSAPI_ARGUMENTBAD, download("8010000000\n" + c.line + "\n8011000000\n"));
        EXPECT_EQ(before + 1, loader.accepted().size());
        EXPECT_EQ((std::vector<size_t>{0, c.progress}), g_progress);
    }
    // A status word other than 9000 ends it with its code.
    loader.refuseAt(loader.accepted().size() + 1, 0x6A86);
    g_progress.clear();
    EXPECT_EQ(COSAPI_DEV_P1P2_INVALID, download("8010000000\n8011000000\n8012000000\n"));
    EXPECT_EQ((std::vector<size_t>{0, 33}), g_progress);
}

TEST_F(CCIDDevAPI, TextsThatDoNotHoldTheirAPDUsAreRefusedWhole) {
    // 10 header digits and 510 data digits make 260 bytes: four header bytes, Lc FF and 255 data
    // bytes.
    const std::string longest = "80100000FF" + std::string(255 * 2, 'A');
    const struct {
        const char *name;
        std::string line;
    } cases[] = {
        {"over 2048 digits", "80100000FF" + std::string(2040, '0')},
        {"Lc beyond the line", "8010000002AA"},
        {"no Lc", "801000"},
    };
    // The whole text is checked before anything is sent. accepted() and g_progress stay empty
    // after every case, so even the valid first line never goes out and no percentage is reported.
    // The lines are 2050 digits, Lc 2 with one data byte, and three bytes with no Lc.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, download("8010000000\n" + c.line + "\n"));
    }
    DevAPI &dev = fpLoader;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.downloadCOS(handle, nullptr, static_cast<const unsigned char *>(nullptr),
                                                  size_t{4}, &noteProgress, static_cast<void *>(&g_progress)));
    EXPECT_TRUE(loader.accepted().empty());
    EXPECT_TRUE(g_progress.empty());

    // The longest APDU a line can hold goes through.
    ASSERT_EQ(COSAPI_OK, download(longest + "\n"));
    ASSERT_EQ(1u, loader.accepted().size());
    EXPECT_EQ(260u, loader.accepted()[0].size());
}

TEST_F(CCIDDevAPI, TheLoaderResetsTheReaderWhenOpened) {
    const unsigned char name[] = "ccid-reader";
    // Only the loader's initdevice resets the reader; the common API's adds no reset, and neither
    // sends a command.
    ASSERT_EQ(COSAPI_OK, fpLoader.initdevice(handle, nullptr, name, sizeof(name) - 1));
    EXPECT_EQ(1u, reader.resets());
    ASSERT_EQ(COSAPI_OK, common.initdevice(handle, nullptr, name, sizeof(name) - 1));
    EXPECT_EQ(1u, reader.resets());
    EXPECT_TRUE(reader.commands().empty());
    DevAPI_CCIDFPLoader bare(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.initdevice(handle, nullptr, name, sizeof(name) - 1));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.downloadCOSFile(handle, nullptr, name, 1, nullptr, nullptr));
}

TEST_F(CCIDDevAPI, RawAPDUsGetTheirWholeAnswer) {
    // Behind 61 xx the answer comes in pieces; the caller sees it whole.
    bvemu::T0Card card;
    // 40 counting bytes are handed out 16 at a time behind 61 xx.
    card.data = counting(40, 0x10);
    card.chunk = 16;
    reader.setHandler(card.handler());
    const unsigned char command[] = {0x80, 0xCA, 0x00, 0x00, 0x00};
    for (DevAPI *dev : {static_cast<DevAPI *>(&common), static_cast<DevAPI *>(&fpLoader)}) {
        size_t length = 0;
        ASSERT_EQ(COSAPI_OK, dev->sendCommand(handle, nullptr, command, sizeof(command), nullptr, &length));
        // 40 data bytes plus 90 00 make 42.
        EXPECT_EQ(42u, length);
        std::vector<unsigned char> answer(length);
        ASSERT_EQ(COSAPI_OK, dev->sendCommand(handle, nullptr, command, sizeof(command), answer.data(), &length));
        Bytes expected = counting(40, 0x10);
        expected.push_back(0x90);
        expected.push_back(0x00);
        EXPECT_EQ(expected, Bytes(answer.begin(), answer.end()));
        // 41 is one short; the call fails and leaves length at 41.
        length = 41;
        EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
                  dev->sendCommand(handle, nullptr, command, sizeof(command), answer.data(), &length));
        EXPECT_EQ(41u, length);

        unsigned int mask = 3;
        EXPECT_EQ(COSAPI_OK, dev->getSupportedDevInfo(&mask));
        EXPECT_EQ(0u, mask);
        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev->getDeviceInfo(handle, nullptr, 0, &info));
    }
    // The common API refuses downloadCOS.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, common.downloadCOS(handle, nullptr));
}

}  // namespace
