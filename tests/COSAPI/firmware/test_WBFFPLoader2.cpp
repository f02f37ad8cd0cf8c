// Firmware transfer through a module's USB loader (COS type 200), against the
// emulated module in loader mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

#include "COSAPI/api/devmgmt/DevAPI_WBFFPLoader2.h"
#include "FirmwareFixture.h"

namespace firmwaretest {
namespace {

constexpr _COSAPI_COSTYPE kLoader = 200;
// This is the loader's block size; the image is cut into, and padded to, whole blocks of this
// size.
constexpr size_t kBlock = 4096;
// Start, block and end all use 0x32 and are told apart in the log by their first data byte, 0, 1
// and 2, as transferLog shows; 0x33 finishes and 0x4F erases.
constexpr int kTransfer = 0x32, kFinish = 0x33, kErase = 0x4F;

using Log = std::vector<std::pair<int, int>>;

// start, one (0x32, 1) per block, end, finish.
Log transferLog(size_t blocks) {
    // For 10000 bytes the log is start, three blocks, end and finish, six entries in all; an empty
    // image gives only start, end and finish.
    Log log{{kTransfer, 0}};
    for (size_t i = 0; i < blocks; ++i) log.push_back({kTransfer, 1});
    log.push_back({kTransfer, 2});
    log.push_back({kFinish, 0});
    return log;
}

class LoaderTransferTest : public FirmwareTest {};

TEST_F(LoaderTransferTest, SendsTheImageInPaddedBlocksWithTheirSumsAndProgress) {
    // Progress starts at 0 and is reported after each block: 10000 bytes give 40, 81, 100 and 4097
    // bytes give 99, 100. An empty image sends no block and reports only 100.
    struct Case {
        size_t length;
        size_t blocks;
        std::vector<size_t> progress;
    } cases[] = {
        {10000, 3, {0, 40, 81, 100}},
        {4096, 1, {0, 100}},
        {4097, 2, {0, 99, 100}},
        {0, 0, {100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        plugModule(bvemu::ModuleMode::Loader);
        ASSERT_EQ(COSAPI_OK, connect(kLoader));
        const uint8_t before = module->address();
        const std::vector<unsigned char> image = makeImage(c.length);
        Progress progress;

        ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(),
                                                       &Progress::record, &progress));
        EXPECT_EQ(c.progress, progress.values);
        EXPECT_EQ(transferLog(c.blocks), commandsAndFirstBytes());

        // What the loader took: the image, then 0xFF up to the end of the last block.
        std::vector<unsigned char> expected = image;
        // makeImage reduces every byte modulo 251 and so never yields 0xFF, which keeps the
        // padding apart from the image; 10000 bytes become 12288.
        expected.resize(c.blocks * kBlock, 0xFF);
        EXPECT_EQ(expected, module->receivedImage());
        std::vector<uint16_t> sums;
        // Each block's sum is the unsigned sum of its 4096 padded bytes cut to 16 bits, compared
        // with the sums the module recorded per block.
        for (size_t b = 0; b < c.blocks; ++b)
            sums.push_back(static_cast<uint16_t>(
                std::accumulate(expected.begin() + b * kBlock, expected.begin() + (b + 1) * kBlock, 0u)));
        EXPECT_EQ(sums, module->withState([](bvemu::ModuleState &s) { return s.firmware.blockChecksums; }));

        // After the finish the module restarts as its application, at a new address.
        EXPECT_TRUE(module->waitForMode(bvemu::ModuleMode::Application, kModeWait));
        EXPECT_NE(before, module->address());
        disconnect();
        module.reset();
    }
}

TEST_F(LoaderTransferTest, AFailingBlockEndsTheTransferWithoutEndFinishOrFurtherProgress) {
    plugModule(bvemu::ModuleMode::Loader);
    module->refuse({0x32, 1, 0x6A80, 1});  // the second block
    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    const std::vector<unsigned char> image = makeImage(10000);
    Progress progress;

    // A block answered with 0x6A80 makes the update return COSAPI_IN_DATA_INVALID.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(),
                                                                &Progress::record, &progress));
    // Progress stops at 40, reported after the first block; the refused second block is logged,
    // but no end or finish follows, so the module never restarts.
    EXPECT_EQ((std::vector<size_t>{0, 40}), progress.values);
    EXPECT_EQ((Log{{kTransfer, 0}, {kTransfer, 1}, {kTransfer, 1}}), commandsAndFirstBytes());
    EXPECT_FALSE(module->waitForMode(bvemu::ModuleMode::Application, std::chrono::milliseconds(300)));
}

TEST_F(LoaderTransferTest, RefusedArgumentsSendNothing) {
    plugModule(bvemu::ModuleMode::Loader);
    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    DevAPI &api = *context->instance->m_devAPI;
    const std::vector<unsigned char> image = makeImage(100);
    Progress progress;

    // Only firmware kind 1 is taken.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.updateCOS(context->deviceHandle, nullptr, image.data(), image.size(),
                                                &Progress::record, static_cast<void *>(&progress), 0));
    // A length without an image does not leave the loader started.
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              COSAPI_FPModule_UpdateCOS(context, nullptr, nullptr, 100, &Progress::record, &progress));
    // Neither refusal reports progress or sends any command, not even the transfer start.
    EXPECT_TRUE(progress.values.empty());
    EXPECT_TRUE(module->commandLog().empty());
    // calc_add_sum refuses a null buffer; the dereferenced temporary only supplies an output
    // reference that lives until the end of the statement.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DevAPI_WBFFPLoader2::calc_add_sum(nullptr, 1, *std::make_unique<unsigned short>()));
}

TEST_F(LoaderTransferTest, DeviceInfoReadsNineSerialBytesAndTheFirmwareIdAsTheLoaderSendsThem) {
    std::vector<uint8_t> serial(32);
    // The serial bytes run 0xA0, 0xA1 and so on, so the copied bytes can be told apart by
    // position.
    for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>(0xA0 + i);
    plugModule(bvemu::ModuleMode::Loader, [&](bvemu::ModuleConfig &c) {
        c.serialNumber = serial;
        c.firmwareId = {0x04, 0x02, 0x01, 0x33};
    });
    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    DevAPI &api = *context->instance->m_devAPI;

    _COSAPI_DevInfo info;
    std::memset(&info, 0xAA, sizeof info);
    // Flags 0x18 fill both serial number and firmware ID: only the first 9 of the 32 serial bytes
    // are taken, the rest of pbSerialNumber is zeroed, and ulCapacity keeps the 0xAA fill.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(context->deviceHandle, nullptr, 0x18, &info));
    std::vector<uint8_t> expected(serial.begin(), serial.begin() + 9);
    expected.resize(32, 0);
    EXPECT_EQ(expected, std::vector<uint8_t>(info.pbSerialNumber, info.pbSerialNumber + 32));
    EXPECT_EQ((std::vector<uint8_t>{0x04, 0x02, 0x01, 0x33}), std::vector<uint8_t>(info.pbFirmwareID, info.pbFirmwareID + 4));
    EXPECT_EQ(0xAAAAAAAAu, info.ulCapacity);

    module->clearCommandLog();
    // An unsupported flag is refused before anything is sent.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(context->deviceHandle, nullptr, 0x800, &info));
    EXPECT_TRUE(module->commandLog().empty());

    // A serial number of eight bytes is too short.
    module->withState([](bvemu::ModuleState &s) { s.serialNumber.resize(8); });
    // Eight serial bytes are fewer than the nine taken, so the reply is rejected as invalid.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.getDeviceInfo(context->deviceHandle, nullptr, 0x8, &info));
}

TEST_F(LoaderTransferTest, ClearCOSErasesThroughTheLoader) {
    plugModule(bvemu::ModuleMode::Loader);
    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    // In loader mode the erase is a single 0x4F carrying no guard.
    EXPECT_EQ(COSAPI_OK, COSAPI_FPModule_ClearCOS(context, nullptr));
    EXPECT_EQ((Log{{kErase, 0}}), commandsAndFirstBytes());
    EXPECT_TRUE(module->withState([](bvemu::ModuleState &s) { return s.firmware.erased; }));
}

// Only 90 00 ends a loader command successfully: the serial number (30),
// the firmware identification (31), a block (32) and the erase (4F) answered
// with a finished fingerprint state (6F D1, 6F E1, 6F F1) are no success.
TEST_F(LoaderTransferTest, OnlyNinetyZeroEndsALoaderCommand) {
    plugModule(bvemu::ModuleMode::Loader);
    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    DevAPI &api = *context->instance->m_devAPI;
    const std::vector<unsigned char> image = makeImage(100);
    _COSAPI_DevInfo info{};
    // Each entry pairs a command code with a call that sends that command first; for the update
    // this is the transfer start.
    const std::vector<std::pair<uint8_t, std::function<uint32_t()>>> commands = {
        {0x30, [&] { return api.getDeviceInfo(context->deviceHandle, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info); }},
        {0x31, [&] { return api.getDeviceInfo(context->deviceHandle, nullptr, COSAPI_DEVINFO_FIRMWAREID, &info); }},
        {0x32,
         [&] { return COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), nullptr, nullptr); }},
        {0x4F, [&] { return COSAPI_FPModule_ClearCOS(context, nullptr); }},
    };
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << int(k.first));
            // With that command refused by a finished-fingerprint status and the log cleared, each
            // call returns COSAPI_UNKOWN after the one command and sends nothing more.
            module->refuse({k.first, -1, status, 0});
            module->clearCommandLog();
            EXPECT_EQ(COSAPI_UNKOWN, k.second());
            const Log log = commandsAndFirstBytes();
            ASSERT_EQ(1u, log.size());
            EXPECT_EQ(k.first, log[0].first);
        }
    }
    // Every erase was refused, so the module never marked its flash erased.
    EXPECT_FALSE(module->withState([](bvemu::ModuleState &s) { return s.firmware.erased; }));
}

TEST_F(LoaderTransferTest, RawPacketsPassThroughUnmapped) {
    plugModule(bvemu::ModuleMode::Loader);
    ASSERT_EQ(COSAPI_OK, connect(kLoader));

    // A module packet (0xA1 without data, CRC added by the framing): the
    // loader is no application and answers status 0xFA.
    const unsigned char packet[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    unsigned char reply[64];
    size_t replyLength = sizeof reply;
    // The reply comes back as a whole module packet with only the status byte changed; the CRC is
    // handled by the framing.
    ASSERT_EQ(COSAPI_OK, COSAPI_SendCommand(context, nullptr, packet, sizeof packet, reply, &replyLength));
    EXPECT_EQ((std::vector<unsigned char>{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xFA}),
              std::vector<unsigned char>(reply, reply + replyLength));

    // The Ex form sends the bytes as a stream in the frame whatever the set type.
    const unsigned char firmwareId[] = {0x00, 0x31, 0x00, 0x00, 0x00, 0x00};
    // 7 is not a named set type, yet the call still succeeds; with no reply buffer, replyLength
    // comes back as the 6 bytes of the answer.
    for (_COSAPI_CMDSET_TYPE type : {COSAPI_CMDSET_TYPE_BINSTREAM, 7u}) {
        replyLength = 0;
        ASSERT_EQ(COSAPI_OK, COSAPI_SendCommandEx(context, nullptr, type, firmwareId, sizeof firmwareId, nullptr,
                                                  &replyLength));
        EXPECT_EQ(6u, replyLength) << type;
    }
    replyLength = sizeof reply;
    ASSERT_EQ(COSAPI_OK, COSAPI_SendCommandEx(context, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, firmwareId,
                                              sizeof firmwareId, reply, &replyLength));
    // The answer is four firmware ID bytes followed by the status word 90 00.
    EXPECT_EQ((std::vector<unsigned char>{0x04, 0x01, 0x00, 0x10, 0x90, 0x00}),
              std::vector<unsigned char>(reply, reply + replyLength));
}

// The emulated loader checks what it is given on its own.
TEST_F(LoaderTransferTest, EmulatedLoaderRefusesBlocksOutOfOrderOrWithAWrongSum) {
    plugModule(bvemu::ModuleMode::Loader);
    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    // Returns the last two reply bytes as a status word, or -1 when fewer than two came back.
    auto send = [&](const std::vector<unsigned char> &apdu) {
        unsigned char reply[64];
        size_t length = sizeof reply;
        EXPECT_EQ(COSAPI_OK, COSAPI_SendCommandEx(context, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, apdu.data(),
                                                  apdu.size(), reply, &length));
        return length >= 2 ? (reply[length - 2] << 8) | reply[length - 1] : -1;
    };
    // The header is CLA 00, INS 32 with P1 1 for a block, P2 0, then a length of 0x1002, which is
    // 4096 data bytes plus the two sum bytes appended below.
    std::vector<unsigned char> block = {0x00, 0x32, 0x01, 0x00, 0x10, 0x02};
    block.resize(6 + kBlock, 0x01);
    block.push_back(0x10);  // the sum of 4096 bytes 0x01 is 0x1000
    block.push_back(0x00);

    EXPECT_EQ(0x6985, send(block));  // no transfer started
    EXPECT_EQ(0x9000, send({0x00, 0x32, 0x00, 0x00, 0x00, 0x00}));
    // A low sum byte of 0x01 makes the sum 0x1001, one off from the true sum, so the block is
    // refused with 0x6A80; restoring the byte gets 9000.
    block.back() = 0x01;
    EXPECT_EQ(0x6A80, send(block));
    block.back() = 0x00;
    EXPECT_EQ(0x9000, send(block));
    EXPECT_EQ(0x6985, send({0x00, 0x33, 0x00, 0x00, 0x00, 0x00}));  // finish before the end
    // Only the accepted block is stored: the out-of-order and the wrongly summed sends added
    // nothing.
    EXPECT_EQ(std::vector<uint8_t>(kBlock, 0x01), module->receivedImage());
}

TEST_F(LoaderTransferTest, EmulatedLoaderRefusesHeadersAndFormsItsCommandsDoNotTake) {
    plugModule(bvemu::ModuleMode::Loader);
    ASSERT_EQ(COSAPI_OK, connect(kLoader));
    std::vector<unsigned char> block = {0x00, 0x32, 0x01, 0x00, 0x10, 0x02};
    block.resize(6 + kBlock, 0x00);
    block.push_back(0x00);
    block.push_back(0x00);
    std::vector<unsigned char> blockWithLe = block;
    blockWithLe.push_back(0x00);
    blockWithLe.push_back(0x00);
    // Each case is a header or length form the loader refuses with its own status word, without
    // touching the image or the erase flag.
    const struct {
        const char *what;
        std::vector<unsigned char> apdu;
        int sw;
    } cases[] = {
        {"start P2", {0x00, 0x32, 0x00, 0x01, 0x00, 0x00}, 0x6A86},
        {"transfer P1 3", {0x00, 0x32, 0x03, 0x00, 0x00, 0x00}, 0x6A86},
        {"finish P1", {0x00, 0x33, 0x01, 0x00, 0x00, 0x00}, 0x6A86},
        {"serial number P2", {0x00, 0x30, 0x00, 0x80, 0x00, 0x00}, 0x6A86},
        {"erase P1", {0x00, 0x4F, 0x01, 0x00}, 0x6A86},
        {"start with data", {0x00, 0x32, 0x00, 0x00, 0x00, 0x01, 0xAA, 0x00, 0x00}, 0x6700},
        {"firmware id without Le", {0x00, 0x31, 0x00, 0x00}, 0x6700},
        {"erase with Le", {0x00, 0x4F, 0x00, 0x00, 0x00, 0x00}, 0x6700},
        {"block with Le", blockWithLe, 0x6700},
        {"end with an empty Lc", {0x00, 0x32, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x6700},
        {"unknown INS", {0x00, 0x34, 0x00, 0x00, 0x00, 0x00}, 0x6D00},
        {"CLA", {0x80, 0x31, 0x00, 0x00, 0x00, 0x00}, 0x6E00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char reply[64];
        size_t length = sizeof reply;
        ASSERT_EQ(COSAPI_OK, COSAPI_SendCommandEx(context, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, c.apdu.data(),
                                                  c.apdu.size(), reply, &length));
        // Each refusal is a bare two-byte status word with no data.
        ASSERT_EQ(2u, length);
        EXPECT_EQ(c.sw, (reply[0] << 8) | reply[1]);
    }
    // None of the refused forms started a transfer, stored bytes or erased the flash.
    EXPECT_TRUE(module->receivedImage().empty());
    EXPECT_FALSE(module->withState([](const bvemu::ModuleState &state) { return state.firmware.erased; }));
}

}  // namespace
}  // namespace firmwaretest
