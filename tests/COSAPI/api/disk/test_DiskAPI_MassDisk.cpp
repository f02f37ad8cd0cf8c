/*
 * Tests the SKF and QuorinEx mass-storage disk APIs, running each suite once over the CommMassEx
 * wire and once over the DiskBV206 wire by picking the matching twin. For each test a rig emulates
 * the disk on that wire, records the last command body and counts exchanges. Scripted replies
 * replace the disk's answers where a test needs a given status or length. The SKF tests check the
 * command bytes, the checks made on answers and on arguments before anything is sent, and the
 * format guard; the QuorinEx tests check that only locking is offered. The last test checks the
 * link's wipe of a command set.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/api/disk/DiskAPI_CommMassExQuorin.h"
#include "COSAPI/api/disk/DiskAPI_CommMassExSKF.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206Quorin.h"
#include "COSAPI/api/disk/MassDiskLink.h"
#include "tests/COSAPI/api/disk/MassDiskRig.h"

namespace {

using namespace massdisktest;
using SkfDisk = Twin<DiskAPI_MassSKF, DiskAPI_CommMassExSKF, DiskAPI_DiskBV206>;
using QuorinDisk = Twin<DiskAPI_QuorinEx, DiskAPI_CommMassExQuorin, DiskAPI_DiskBV206Quorin>;

Bytes statusWord(uint16_t sw) { return Bytes{static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }
// Both helpers clamp the position to the vector's size, so asking past the end gives the whole
// vector or an empty one instead of reading beyond it.
Bytes head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }
Bytes tail(const Bytes &b, size_t from) { return Bytes(b.begin() + static_cast<long>(std::min(from, b.size())), b.end()); }

// ---- the SKF disks ----

class DiskAPIMassSKF : public MassDiskWireTest {
protected:
    void SetUp() override {
        MassDiskWireTest::SetUp();
        // The rig is made after the base SetUp, on the same wire as disk, which member
        // initialisation already built.
        rig = std::make_unique<TokenRig>(GetParam());
    }
    void *h() const { return rig->handle(); }

    SkfDisk disk{GetParam()};
    std::unique_ptr<TokenRig> rig;
};

TEST_P(DiskAPIMassSKF, WritesReadsSizesAndFormatsTheByteStore) {
    const Bytes data = text("mass storage block");
    ASSERT_EQ(COSAPI_OK, disk->writeBlockData(h(), nullptr, 0x1234, data.data(), data.size()));
    // The header is 15 bytes. Its length byte 0x1A is 26: the 4 address bytes and 4 length bytes
    // plus the 18 data bytes. 0x1234 and 0x12 are the address and length.
    EXPECT_EQ(hex("80 F3 00 00 00 00 1A 00 00 12 34 00 00 00 12"), head(rig->lastBody(), 15));
    EXPECT_EQ(data, tail(rig->lastBody(), 15));
    // Four extra 0xEE bytes show that the read fills only data.size() bytes.
    Bytes back(data.size() + 4, 0xEE);
    ASSERT_EQ(COSAPI_OK, disk->readBlockData(h(), nullptr, 0x1234, back.data(), data.size()));
    EXPECT_EQ(hex("80 F2 00 00 00 00 08 00 00 12 34 00 00 00 12"), rig->lastBody());
    EXPECT_EQ(data, Bytes(back.begin(), back.begin() + static_cast<long>(data.size())));
    EXPECT_EQ(Bytes(4, 0xEE), Bytes(back.end() - 4, back.end()));

    // A shorter answer lands at the start and leaves the rest alone.
    Bytes wide(32, 0xEE);
    // Three data bytes then status 9000, so only the first 3 of the 32 bytes change.
    rig->replyWith(hex("01 02 03 90 00"));
    ASSERT_EQ(COSAPI_OK, disk->readBlockData(h(), nullptr, 0, wide.data(), wide.size()));
    EXPECT_EQ(hex("01 02 03 EE"), Bytes(wide.begin(), wide.begin() + 4));

    // The disk's own responders come back, so the format reaches the emulated store.
    rig->commMassEx.setResponder(rig->disk.responder());
    rig->bv206.setResponder(rig->disk.responder());
    ASSERT_EQ(COSAPI_OK, disk->formatDisk(h(), nullptr, 0));
    Bytes guard(16);
    // The command carries the 16-byte guard after its 7 header bytes; the disk formats once and
    // zeroes its store.
    cosapi::massdisk::formatGuard(guard.data());
    EXPECT_EQ(hex("80 F4 00 00 00 00 10"), head(rig->lastBody(), 7));
    EXPECT_EQ(guard, tail(rig->lastBody(), 7));
    EXPECT_EQ(1u, rig->disk.formats());
    EXPECT_EQ(Bytes(rig->disk.store().size(), 0), rig->disk.store());

    size_t sector = 0;
    EXPECT_EQ(COSAPI_OK, disk->getSectorSize(h(), nullptr, &sector));
    EXPECT_EQ(1u, sector);
}

TEST_P(DiskAPIMassSKF, OneRecordDescribesTheWholeDisk) {
    _COSAPI_LunInfo luns[3];
    std::memset(luns, 0xCD, sizeof(luns));
    size_t count = 3;
    ASSERT_EQ(COSAPI_OK, disk->getPartitionInfo(h(), nullptr, luns, &count));
    EXPECT_EQ(hex("80 F1 00 00 00 00 04"), rig->lastBody());
    // Success leaves count at the caller's 3. Only luns[0] is written, and luns[1] keeps its 0xCD
    // fill.
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0u, luns[0].fieldMask);
    EXPECT_EQ(0u, luns[0].lunNumber);
    EXPECT_EQ(8u, luns[0].lunType);
    EXPECT_EQ(0u, luns[0].start);
    EXPECT_EQ(1048576u, luns[0].size);
    EXPECT_EQ(1u, luns[0].sectorSize);
    EXPECT_EQ(0xCDCDCDCDu, luns[1].fieldMask);

    // Size query, no room, no count: nothing sent.
    const size_t before = rig->exchanges();
    // With a null array the count becomes 1. Too small a count gives BUFFER_TOO_SMALL and the
    // needed 1, and a null count is refused. None of these sends anything.
    count = 7;
    EXPECT_EQ(COSAPI_OK, disk->getPartitionInfo(h(), nullptr, nullptr, &count));
    EXPECT_EQ(1u, count);
    count = 0;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, disk->getPartitionInfo(h(), nullptr, luns, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk->getPartitionInfo(h(), nullptr, luns, nullptr));
    EXPECT_EQ(before, rig->exchanges());
}

TEST_P(DiskAPIMassSKF, DiskAnswersAreCheckedBeforeUse) {
    struct Case {
        const char *what;
        Bytes reply;
        uint32_t read;       // 16-byte read
        uint32_t partition;  // size query answer
    };
    const std::vector<Case> cases = {
        {"17 bytes", Bytes(17, 0x11), COSAPI_BUFFER_TOO_SMALL, COSAPI_OK},
        {"16 bytes", Bytes(16, 0x33), COSAPI_OK, COSAPI_OK},
        {"3 bytes", Bytes(3, 0x22), COSAPI_OK, COSAPI_RECEIVE_DATA_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same reply, with status 9000, answers both calls. 17 bytes overflow a 16-byte read
        // and leave the buffer untouched; 3 bytes make a short read but are too little for the
        // size query.
        Bytes body = c.reply;
        const Bytes sw = statusWord(0x9000);
        body.insert(body.end(), sw.begin(), sw.end());
        rig->replyWith(body);
        Bytes buffer(16, 0xEE);
        EXPECT_EQ(c.read, disk->readBlockData(h(), nullptr, 0, buffer.data(), buffer.size()));
        if (c.read != COSAPI_OK) {
            EXPECT_EQ(Bytes(16, 0xEE), buffer);
        }
        _COSAPI_LunInfo lun{};
        size_t count = 1;
        EXPECT_EQ(c.partition, disk->getPartitionInfo(h(), nullptr, &lun, &count));
    }
    // A status word other than 9000 is the disk's refusal, mapped.
    rig->replyWith(statusWord(0x6A80));
    Bytes buffer(16);
    const Bytes data(4, 1);
    _COSAPI_LunInfo lun{};
    size_t count = 1;
    // Status 6A80 from each command comes back through the same mapping; the last check keeps
    // these comparisons from passing on COSAPI_OK.
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A80), disk->readBlockData(h(), nullptr, 0, buffer.data(), 16));
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A80), disk->writeBlockData(h(), nullptr, 0, data.data(), 4));
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A80), disk->getPartitionInfo(h(), nullptr, &lun, &count));
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A80), disk->formatDisk(h(), nullptr, 0));
    EXPECT_NE(COSAPI_OK, RecvParser_SKF::receiveData2COSRet(0x6A80));
}

TEST_P(DiskAPIMassSKF, AddressesAndLengthsThatDoNotTravelAreRefusedBeforeSending) {
    unsigned char buffer[16];
    const Bytes data(4, 1);
    // 0x100000000 is 2^32, the first address or length that does not fit in 4 bytes. Zero-length
    // writes and null pointers are refused too.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk->readBlockData(h(), nullptr, 0x100000000ull, buffer, 16));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk->readBlockData(h(), nullptr, 0, buffer, 0x100000000ull));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk->readBlockData(h(), nullptr, 0, nullptr, 16));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk->writeBlockData(h(), nullptr, 0x100000000ull, data.data(), 4));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk->writeBlockData(h(), nullptr, 0, data.data(), 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, disk->writeBlockData(h(), nullptr, 0, nullptr, 4));
    // Beyond one extended APDU; and beyond the 16-bit length of the
    // transports' frame, which holds the APDU's 7 header bytes as well.
    for (size_t length : {DiskAPI_MassSKF::kMaxWriteLength + 1, size_t{65535 - 7 - 8 + 1}}) {
        const Bytes tooLong(length, 0x5A);
        EXPECT_EQ(COSAPI_DATA_LEN_ERROR, disk->writeBlockData(h(), nullptr, 0, tooLong.data(), tooLong.size()));
    }
    // No refused call reached the disk.
    EXPECT_EQ(0u, rig->exchanges());

    // The longest write the frame carries goes out whole.
    const Bytes longest(65535 - 7 - 8, 0x5A);
    ASSERT_EQ(COSAPI_OK, disk->writeBlockData(h(), nullptr, 0, longest.data(), longest.size()));
    EXPECT_EQ(longest, head(rig->disk.store(), longest.size()));
}

TEST_P(DiskAPIMassSKF, LockingIsNotTheirsAndTheSectorSizeNeedsNoTransport) {
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, disk->lockDisk(h(), nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, disk->unlockDisk(h(), nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, disk->setPartitionInfo(h(), nullptr, nullptr, 0));
    EXPECT_EQ(0u, rig->exchanges());

    // Without a transport the sector size is still the constant 1, but every command reports the
    // missing transport.
    auto bare = withoutTransport<DiskAPI_MassSKF, DiskAPI_CommMassExSKF, DiskAPI_DiskBV206>(GetParam());
    size_t sector = 0;
    EXPECT_EQ(COSAPI_OK, bare->getSectorSize(nullptr, nullptr, &sector));
    EXPECT_EQ(1u, sector);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bare->getSectorSize(nullptr, nullptr, nullptr));
    unsigned char buffer[4];
    size_t count = 1;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->readBlockData(h(), nullptr, 0, buffer, 4));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->writeBlockData(h(), nullptr, 0, buffer, 4));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->getPartitionInfo(h(), nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->formatDisk(h(), nullptr, 0));
}

TEST_P(DiskAPIMassSKF, TheFormatGuardIsASetting) {
    const Bytes other(16, 0x42);
    // The guard is a free-function setting. A disk sent other bytes refuses to format and counts
    // no format.
    ASSERT_TRUE(cosapi::massdisk::setFormatGuard(other.data(), other.size()));
    EXPECT_NE(COSAPI_OK, disk->formatDisk(h(), nullptr, 0));
    EXPECT_EQ(0u, rig->disk.formats());
    EXPECT_EQ(other, tail(rig->lastBody(), 7));
}

// Each suite runs once per wire, named by wireName.
INSTANTIATE_TEST_SUITE_P(Wires, DiskAPIMassSKF, ::testing::Values(Wire::CommMassEx, Wire::DiskBV206), wireName);

// ---- the QuorinEx disks ----

class DiskAPIQuorinEx : public MassDiskWireTest {
protected:
    void SetUp() override {
        MassDiskWireTest::SetUp();
        rig = std::make_unique<QuorinRig>(GetParam());
    }
    void *h() const { return rig->handle(); }

    QuorinDisk disk{GetParam()};
    std::unique_ptr<QuorinRig> rig;
};

TEST_P(DiskAPIQuorinEx, LocksAndDoesNothingElse) {
    // Lock sends command 0x2D with no data, whatever its argument.
    ASSERT_EQ(COSAPI_OK, disk->lockDisk(h(), nullptr, 0x1234));
    EXPECT_TRUE(rig->disk.locked());
    ASSERT_EQ(1u, rig->disk.commands().size());
    EXPECT_EQ(0x2D, rig->disk.commands()[0].cmd);
    EXPECT_TRUE(rig->disk.commands()[0].data.empty());

    // After answerWith(0x2D, 1), the lock fails with COSAPI_DEV_RUN_COMMAND_FAIL.
    rig->disk.answerWith(0x2D, 1);
    EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL, disk->lockDisk(h(), nullptr, 0));

    const size_t before = rig->exchanges();
    unsigned char buffer[4];
    size_t size = 0;
    // These are refused without an exchange.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, disk->unlockDisk(h(), nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, disk->readBlockData(h(), nullptr, 0, buffer, 4));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, disk->getSectorSize(h(), nullptr, &size));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, disk->formatDisk(h(), nullptr, 0));
    EXPECT_EQ(before, rig->exchanges());

    auto bare = withoutTransport<DiskAPI_QuorinEx, DiskAPI_CommMassExQuorin, DiskAPI_DiskBV206Quorin>(GetParam());
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->lockDisk(h(), nullptr, 0));
}

INSTANTIATE_TEST_SUITE_P(Wires, DiskAPIQuorinEx, ::testing::Values(Wire::CommMassEx, Wire::DiskBV206), wireName);


// ---- the link's wipe ----

// The receive buffer of a set that carried a challenge is wiped as far as it
// reaches and no further, whatever m_inLen claims (the sanitizer reports a
// write past a smaller buffer's end).
TEST(MassDiskLinkWipe, WipesTheWholeReceiveBufferAndNothingPastIt) {
    const unsigned char kChallengeBytes[] = {0xA0, 0xA1, 0xA2, 0xA3};
    // The buffer is 16 bytes while m_inLen claims 0, 3, 16 or the transport maximum. Each wipe
    // clears exactly 16 bytes and also zeroes the 4 challenge bytes the set owns.
    for (size_t claimed : {size_t(0), size_t(3), size_t(16), COSAPI_TRANSPORT_BUFFER_SIZE}) {
        SCOPED_TRACE(claimed);
        CmdSet_QuorinEx set;
        ASSERT_EQ(COSAPI_OK, set.compose(0x2C, 0, 0, kChallengeBytes, sizeof kChallengeBytes));
        ASSERT_TRUE(set.m_inData.allocate(16));
        std::memset(set.m_inData.get(), 0x5A, 16);
        set.m_inLen = claimed;
        cosapi::massdisk::wipe(set);
        EXPECT_EQ(Bytes(16, 0), Bytes(set.m_inData.get(), set.m_inData.get() + 16));
        EXPECT_EQ(Bytes(sizeof kChallengeBytes, 0), Bytes(set.m_ownedData.begin(), set.m_ownedData.end()));
    }
    // For a set with no receive buffer, wipe returns and leaves m_inData null.
    CmdSet_QuorinEx empty;  // no receive buffer, no data: nothing to wipe
    cosapi::massdisk::wipe(empty);
    EXPECT_EQ(nullptr, empty.m_inData);
}

}  // namespace
