/*
 * Drives DevAPI_EWalletLoader against an emulated HID loader model. An image is a run of records,
 * each with a seven-byte header, and is passed to updateCOS. The tests check that each record
 * reaches the loader as its own command and that progress is reported through a plain callback
 * into the global g_progress. They also check that a refused record stops the rest, and that
 * malformed images, versions or arguments are refused before any request. SetUp wires the loader's
 * handler into the HID device and empties g_progress, so each test starts with no progress
 * recorded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_EWalletLoader.h"
#include "emulator/hid/EWalletLoaderModel.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;
using hidtest::concat;
using hidtest::counting;

// The device type of loader COS type 35.
constexpr int kLoaderType = 36;

// One image record: CLA INS P1 P2, reserved, L little-endian, data.
Bytes record(uint8_t ins, const Bytes &data, uint8_t reserved = 0xEE) {
    // The length field is two bytes, low byte first, so 300 bytes of data give 2C 01. The reserved
    // byte defaults to EE and is not among the fields the tests compare against the loader's
    // command.
    return concat({{0x80, ins, 0x01, 0x02, reserved, static_cast<uint8_t>(data.size()),
                    static_cast<uint8_t>(data.size() >> 8)},
                   data});
}

// Takes the vector by value so the caller's image stays whole; used to cut the final data byte off
// an image.
Bytes withoutLast(Bytes b) {
    b.pop_back();
    return b;
}

// Global because the callback is a plain function pointer; the user pointer passed with it must be
// this vector's address, which noteProgress checks on every call.
std::vector<size_t> g_progress;
void noteProgress(void *user, size_t percent) {
    EXPECT_EQ(&g_progress, user);
    g_progress.push_back(percent);
}

class EWalletLoaderAPI : public hidtest::HidDeviceTest {
protected:
    EWalletLoaderAPI() : HidDeviceTest(bvemu::HidWire::standard(), kLoaderType) {}
    void SetUp() override {
        HidDeviceTest::SetUp();
        device.setHandler(loader.handler());
        g_progress.clear();
    }

    // Goes through a DevAPI reference so the base interface's updateCOS is called, with
    // &g_progress as the user pointer that noteProgress expects.
    uint32_t update(const Bytes &image, int version = 1) {
        DevAPI &dev = api;
        return dev.updateCOS(handle, &context, image.data(), image.size(), &noteProgress,
                             static_cast<void *>(&g_progress), version);
    }

    bvemu::EWalletLoaderModel loader;
    BaseAPIEx_HIDKey transport{0};
    DevAPI_EWalletLoader api{&transport};
};

TEST_F(EWalletLoaderAPI, RecordsGoOneByOneWithTheirProgress) {
    const struct {
        const char *name;
        std::vector<Bytes> records;
        std::vector<size_t> progress;
    } cases[] = {
        {"empty image", {}, {100}},
        {"one record without data", {record(0x10, {})}, {0, 100}},
        {"7 + 9 and 7 + 93 bytes", {record(0x11, counting(9)), record(0x12, counting(93, 0x40))}, {0, 13, 100}},
        {"data of 300 bytes", {record(0x13, counting(300)), record(0x14, {0x01})}, {0, 97, 100}},
    };
    // Progress is the share of image bytes sent before each record, then 100 at the end. For
    // records of 16 and 100 bytes that is 0, then 16*100/116 = 13, then 100. For 307 and 8 bytes
    // it is 0, 307*100/315 = 97, 100. An empty image reports only 100.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_progress.clear();
        // The loader model keeps every command across cases, so only the ones after this count
        // belong to this case.
        const size_t before = loader.commands().size();
        Bytes image;
        for (const Bytes &r : c.records) image.insert(image.end(), r.begin(), r.end());
        ASSERT_EQ(COSAPI_OK, update(image));
        EXPECT_EQ(c.progress, g_progress);
        const auto commands = loader.commands();
        ASSERT_EQ(before + c.records.size(), commands.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            const Bytes &r = c.records[i];
            const auto &got = commands[before + i];
            EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{got.cla, got.ins, got.p1, got.p2}));
            EXPECT_EQ(Bytes(r.begin() + 7, r.end()), got.data);
        }
    }
    EXPECT_TRUE(loader.problems().empty());
    // The loader sends no trailing report and none was waited for.
    EXPECT_EQ(0u, device.emptyReads());
}

TEST_F(EWalletLoaderAPI, ARefusedRecordStopsTheUpdate) {
    // Refuses the second command (index 1), which comes back as COSAPI_IN_DATA_INVALID. With three
    // 8-byte records, progress reached 0 and 8*100/24 = 33 and never 100.
    loader.refuseAt(1, 0x6A80);
    const Bytes image = concat({record(0x20, {0x01}), record(0x21, {0x02}), record(0x22, {0x03})});
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, update(image));
    EXPECT_EQ(2u, loader.commands().size());
    EXPECT_EQ((std::vector<size_t>{0, 33}), g_progress);
}

TEST_F(EWalletLoaderAPI, OnlyWholeImagesOfVersionOneAreTaken) {
    const Bytes good = record(0x30, counting(5));
    const struct {
        const char *name;
        Bytes image;
    } cut[] = {
        {"head cut", concat({good, {0x80, 0x31, 0x00}})},
        {"data cut", withoutLast(concat({good, record(0x31, counting(9))}))},
        {"length beyond the image", concat({{0x80, 0x32, 0x00, 0x00, 0x00, 0xFF, 0xFF}, counting(10)})},
    };
    for (const auto &c : cut) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, update(c.image));
    }
    EXPECT_EQ(COSAPI_ARGUMENTBAD, update(good, 3));
    DevAPI &dev = api;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.updateCOS(handle, &context, static_cast<const unsigned char *>(nullptr),
                                                size_t{7}, &noteProgress, static_cast<void *>(&g_progress), 1));
    // The head-cut and data-cut images both begin with a good record, yet nothing was sent: the
    // whole image is checked before the first request.
    EXPECT_TRUE(device.requests().empty());
    EXPECT_TRUE(g_progress.empty());

    // Without a callback the update runs all the same.
    ASSERT_EQ(COSAPI_OK, api.updateFPModuleCOS(handle, &context, good.data(), good.size(), nullptr, nullptr));
    EXPECT_EQ(1u, loader.commands().size());
    DevAPI_EWalletLoader bare(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              bare.updateFPModuleCOS(handle, &context, good.data(), good.size(), nullptr, nullptr));
}

TEST_F(EWalletLoaderAPI, RawCommandsAndTheFixedAnswers) {
    const unsigned char command[] = {0x80, 0x40, 0x00, 0x00};
    unsigned char answer[8];
    size_t length = sizeof(answer);
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, &context, command, sizeof(command), answer, &length));
    EXPECT_EQ((Bytes{0x90, 0x00}), Bytes(answer, answer + length));
    EXPECT_EQ(0xC0, device.requests().back().channel);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api.sendCommand(handle, &context, command, sizeof(command), answer, nullptr));

    // Starts at 9 so the test shows getSupportedDevInfo writes 0 rather than leaving the value
    // alone.
    unsigned int mask = 9;
    EXPECT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0, &info));
    const unsigned char name[] = "loader-1";
    EXPECT_EQ(COSAPI_OK, api.initdevice(handle, &context, name, sizeof(name) - 1));
    // initdevice has set up the transport's communication lock.
    EXPECT_NE(nullptr, transport.m_commLock.handle());
}

}  // namespace
