/*
 * Tests the CCore block disk against an emulated crypto store attached as a device, judging each
 * request by the store's log of calls. The fixture builds a fresh store for a chosen sector size,
 * attaches it under one name and connects a link, so every test starts with an empty log. Block
 * reads and writes count 512-byte blocks whatever size the store reports, and the sector size
 * query passes the reported value on. The other disk operations are refused with no device call.
 * The static helpers fill a record and hang it on a context for the device call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "COSAPI/api/disk/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "COSAPI/transport/COSCommon.h"
#include "emulator/misc/CryptoStore.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace {

using tarsktest::Bytes;
using tarsktest::counting;

// The card's block store with the given sector size, connected under its device type.
class CCoreBlockDisk : public ::testing::Test {
protected:
    void SetUp() override { useStore(bvemu::kDefaultCryptoStoreBlockSize); }
    void TearDown() override { link.reset(); }

    // Replaces the store and its link. The old link goes first, since the callback it was given
    // detaches kName and must not reach the store attached below. The block size is changed only
    // while the store is built, then set back to the default.
    void useStore(uint64_t sectorSize) {
        link.reset();
        // An ASSERT in this void helper returns from the helper only, so the calling test keeps
        // running after a failure here.
        ASSERT_EQ(DEVIO_OK, bvemu::registerCryptoStoreDeviceType());
        bvemu::setCryptoStoreBlockSize(sectorSize);
        store = std::make_unique<bvemu::CryptoStore>();
        bvemu::setCryptoStoreBlockSize(bvemu::kDefaultCryptoStoreBlockSize);
        bvemu::attachCryptoStore(kName, store.get());
        link = std::make_unique<tarsktest::Attached>(bvemu::kCryptoStoreDeviceType, kName,
                                                     [] { bvemu::detachCryptoStore(kName); });
        handle = link->handle();
        ASSERT_NE(nullptr, handle);
    }

    static constexpr const char *kName = "tf-store-api";
    std::unique_ptr<bvemu::CryptoStore> store;
    std::unique_ptr<tarsktest::Attached> link;
    void *handle = nullptr;
    // The transport is declared before disk, so it exists when disk takes its address.
    BaseAPIEx_CCoreCryptStore transport;
    DiskAPI_CCoreBlockDisk disk{&transport};
};

// Block requests count 512-byte blocks whatever sector size the device
// reports: one call each, the byte length count x 512; the reported size is
// passed on and changes nothing.
TEST_F(CCoreBlockDisk, BlockLengthsAreCountsOf512ByteBlocks) {
    // For 4096 the 8-block request still carries 8 x 512 = 4096 bytes, not 8 x 4096 = 32768.
    for (uint64_t sector : {512u, 4096u}) {
        useStore(sector);
        const Bytes data = counting(8 * 512, 0x21);
        ASSERT_EQ(COSAPI_OK, disk.writeBlockData(handle, nullptr, 8, data.data(), 8)) << sector;
        Bytes back(data.size(), 0x00);
        ASSERT_EQ(COSAPI_OK, disk.readBlockData(handle, nullptr, 8, back.data(), 8)) << sector;
        EXPECT_EQ(data, back) << sector;
        size_t size = 0;
        ASSERT_EQ(COSAPI_OK, disk.getSectorSize(handle, nullptr, &size));
        EXPECT_EQ(sector, size);
        // The object's own sector size stays 512 after the query returned the device's value.
        EXPECT_EQ(512u, disk.sectorSize());

        // There are exactly three records, because useStore gave this iteration an empty log:
        // write, read and size query, in call order.
        const auto calls = store->calls();
        ASSERT_EQ(3u, calls.size()) << sector;
        EXPECT_EQ(DEVIO_KIND_BLOCK_WRITE, calls[0].kind);
        EXPECT_EQ(DEVIO_KIND_BLOCK_READ, calls[1].kind);
        EXPECT_EQ(DEVIO_KIND_BLOCK_SIZE, calls[2].kind);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(8u, calls[i].address) << sector;
            EXPECT_EQ(8u * 512, calls[i].length) << sector;
        }
        for (const auto &call : calls) {
            EXPECT_FALSE(call.wroteBytes);
            EXPECT_FALSE(call.gaveBuffer);
        }
    }
}

TEST_F(CCoreBlockDisk, TheRecordCarriesTheCallersBufferAndACountOfZeroIsLengthZero) {
    Bytes buffer(8 * 512, 0x00);
    // Address 100 goes out unscaled, while 8 blocks become 4096 bytes.
    ASSERT_EQ(COSAPI_OK, disk.readBlockData(handle, nullptr, 100, buffer.data(), 8));
    const auto read = store->calls().back();
    EXPECT_EQ(DEVIO_KIND_BLOCK_READ, read.kind);
    EXPECT_EQ(100u, read.address);
    EXPECT_EQ(4096u, read.length);

    const unsigned char data[1] = {0};
    // Zero blocks still send one write, with length 0.
    ASSERT_EQ(COSAPI_OK, disk.writeBlockData(handle, nullptr, 7, data, 0));
    const auto write = store->calls().back();
    EXPECT_EQ(DEVIO_KIND_BLOCK_WRITE, write.kind);
    EXPECT_EQ(7u, write.address);
    EXPECT_EQ(0u, write.length);
}

TEST_F(CCoreBlockDisk, TheCallersContextIsCopiedAndLeftAsItWas) {
    _cosDeviceContext caller = tarsktest::contextWithMode(3);
    caller.timeout = 1234;
    const _cosDeviceContext before = caller;
    Bytes buffer(512, 0x00);
    // The call works on a copy. The caller's context comes back byte for byte, while every record
    // the store saw carries mode 3, timeoutValid set and timeout 1234.
    ASSERT_EQ(COSAPI_OK, disk.readBlockData(handle, &caller, 5, buffer.data(), 1));
    EXPECT_EQ(0, std::memcmp(&before, &caller, sizeof(caller)));
    for (const auto &call : store->calls()) {
        EXPECT_EQ(3u, call.context.mode);
        EXPECT_EQ(1, call.context.timeoutValid);
        EXPECT_EQ(1234u, call.context.timeout);
    }
}

TEST_F(CCoreBlockDisk, ArgumentsAndDeviceAnswersThatStopARequest) {
    size_t size = 0;
    // Null buffers and a null size pointer are refused before any device call.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk.readBlockData(handle, nullptr, 0, nullptr, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk.writeBlockData(handle, nullptr, 0, nullptr, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk.getSectorSize(handle, nullptr, nullptr));
    EXPECT_TRUE(store->calls().empty());

    // A count whose byte length no 64-bit number holds: nothing is sent.
    unsigned char one[512] = {0};
    // UINT64_MAX / 512 is 2^55 - 1, so a count of 2^55 needs 2^64 bytes, one past what 64 bits
    // hold; SIZE_MAX blocks overflow likewise.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk.readBlockData(handle, nullptr, 0, one, std::numeric_limits<size_t>::max()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk.writeBlockData(handle, nullptr, 0, one, (UINT64_MAX / 512) + 1));
    EXPECT_TRUE(store->calls().empty());

    // failNext makes the store's next call fail. The error comes back through the conversion and
    // the log grows by one, so the read is not retried.
    store->failNext(DEVIO_TIMEOUT);
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_TIMEOUT), disk.readBlockData(handle, nullptr, 0, one, 1));
    EXPECT_EQ(1u, store->calls().size());
    store->failNext(DEVIO_COMMUNICATE_FAIL);
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_COMMUNICATE_FAIL), disk.getSectorSize(handle, nullptr, &size));

    // Whatever the device reports, 0 included, is passed on; its refusals come back converted.
    useStore(0);
    ASSERT_EQ(COSAPI_OK, disk.getSectorSize(handle, nullptr, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_ARGUMENTBAD), disk.writeBlockData(handle, nullptr, 0, one, 1));
    EXPECT_EQ(2u, store->calls().size());
}

TEST_F(CCoreBlockDisk, OnlyBlocksAndSectorSize) {
    // These are called through the base pointer, and each is refused without reaching the store.
    DiskAPI *api = &disk;
    _COSAPI_LunInfo lun{};
    size_t count = 1;
    unsigned char state = 0;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->lockDisk(handle, nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->unlockDisk(handle, nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getPartitionInfo(handle, nullptr, &lun, &count));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->setPartitionInfo(handle, nullptr, &lun, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getLockStatus(handle, nullptr, 0, &state));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->formatDisk(handle, nullptr, 0));
    EXPECT_TRUE(store->calls().empty());

    // With no transport, each block call and the size query report the missing transport.
    DiskAPI_CCoreBlockDisk none(nullptr);
    size_t size = 0;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.readBlockData(handle, nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.writeBlockData(handle, nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getSectorSize(handle, nullptr, &size));
}

TEST(CCoreBlockRecords, AttachingARecordToAContext) {
    _cosDeviceContext context = tarsktest::contextWithMode(1);
    unsigned char buffer[4];
    _device_paramter_read_sd read;
    // The helper records address, buffer pointer and length as given (4096 with a 4-byte buffer),
    // sets the kind and argument pointer, and keeps the context's mode.
    ASSERT_EQ(COSAPI_OK, DiskAPI_CCoreBlockDisk::init_read_sd_context(&context, &read, 9, buffer, 4096));
    EXPECT_EQ(DEVIO_KIND_BLOCK_READ, context.kind);
    EXPECT_EQ(&read, context.argument);
    EXPECT_EQ(9u, read.address);
    EXPECT_EQ(buffer, read.buffer);
    EXPECT_EQ(4096u, read.length);
    EXPECT_EQ(1u, context.mode);

    _device_paramter_write_sd write;
    ASSERT_EQ(COSAPI_OK, DiskAPI_CCoreBlockDisk::init_write_sd_context(&context, &write, 3, buffer, 512));
    EXPECT_EQ(DEVIO_KIND_BLOCK_WRITE, context.kind);
    EXPECT_EQ(&write, context.argument);
    EXPECT_EQ(3u, write.address);
    EXPECT_EQ(512u, write.length);

    _device_paramter_getsize_sd size;
    ASSERT_EQ(COSAPI_OK, DiskAPI_CCoreBlockDisk::init_getsize_sd_context(&context, &size));
    EXPECT_EQ(DEVIO_KIND_BLOCK_SIZE, context.kind);
    EXPECT_EQ(&size, context.argument);

    // Each helper refuses a null context or a null record.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DiskAPI_CCoreBlockDisk::init_read_sd_context(nullptr, &read, 0, buffer, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DiskAPI_CCoreBlockDisk::init_read_sd_context(&context, nullptr, 0, buffer, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DiskAPI_CCoreBlockDisk::init_write_sd_context(nullptr, &write, 0, buffer, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DiskAPI_CCoreBlockDisk::init_write_sd_context(&context, nullptr, 0, buffer, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DiskAPI_CCoreBlockDisk::init_getsize_sd_context(nullptr, &size));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, DiskAPI_CCoreBlockDisk::init_getsize_sd_context(&context, nullptr));
}

}  // namespace
