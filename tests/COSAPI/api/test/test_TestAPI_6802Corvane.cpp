// The 6802Corvane self-test interface against the emulated customer disk:
// the index file's frames and the quantum-key usage.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "COSAPI/api/test/TestAPI_6802Corvane.h"
#include "COSAPI/transport/RecvParser.h"
#include "tests/COSAPI/api/devmgmt/CorvaneRig.h"

namespace {

using corvanerig::Bytes;

// blockCount blocks of 8194 bytes, each byte telling its block and place.
Bytes indexFile(size_t blockCount) {
    // The data byte at offset i is i*7 plus the block index (i / 8194), so the same place in
    // different blocks holds different bytes and a slice taken from the wrong block or offset does
    // not match.
    Bytes data(blockCount * TestAPI_6802Corvane::kBlockLength);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 8194);
    return data;
}

// Lets a test reset m_recvParser, so the parser check can be reached with a working transport.
class NoParser : public TestAPI_6802Corvane {
public:
    using TestAPI_6802Corvane::TestAPI_6802Corvane;
    void dropParser() { m_recvParser.reset(); }
};

class CorvaneSelfTest : public corvanerig::CorvaneRig {
protected:
    // The API runs over the fixture's transport to the emulated disk.
    NoParser api{&transport};
};

// Every 8194-byte block goes out as three frames of type 70 05 carrying 3072, 3072 and 2050 data
// bytes. Each frame's 5-byte header holds the block number (high byte, then low), the part index,
// a tag (0C for the first two parts, 08 for the last) and 00.
TEST_F(CorvaneSelfTest, EachBlockGoesInThreeFramesUnderItsNumber) {
    Bytes data = indexFile(3);
    ASSERT_EQ(COSAPI_OK, api.writeIndexFile(handle(), nullptr, 2, 3, data.data()));
    const auto frames = disk.indexFrames();
    ASSERT_EQ(9u, frames.size());
    const size_t lengths[] = {3072, 3072, 2050};
    const size_t starts[] = {0, 3072, 6144};
    const unsigned char tags[] = {0x0C, 0x0C, 0x08};
    std::set<unsigned> ids;
    for (size_t b = 0; b < 3; ++b) {
        for (size_t p = 0; p < 3; ++p) {
            const auto &f = frames[b * 3 + p];
            SCOPED_TRACE(b * 3 + p);
            EXPECT_TRUE(f.checksumOk);
            EXPECT_EQ(0x70, f.frameType[0]);
            EXPECT_EQ(0x05, f.frameType[1]);
            ASSERT_EQ(5 + lengths[p], f.payload.size());
            // File 2 of 3 blocks starts at block number 6, so block b carries 00 and then 6+b.
            EXPECT_EQ((Bytes{0x00, static_cast<unsigned char>(6 + b), static_cast<unsigned char>(p), tags[p], 0x00}),
                      Bytes(f.payload.begin(), f.payload.begin() + 5));
            const size_t from = b * 8194 + starts[p];
            EXPECT_EQ(Bytes(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + lengths[p])),
                      Bytes(f.payload.begin() + 5, f.payload.end()));
            ids.insert(f.id);
        }
    }
    EXPECT_EQ(1u, ids.size());  // one id for the whole call
}

TEST_F(CorvaneSelfTest, BlockNumbersWrapAt65536) {
    // File 127 of 516 blocks starts at block 65532: the fifth block is block 0.
    Bytes data = indexFile(516);
    // The start block is 127 times 516, which is 65532, and the numbers count on from there modulo
    // 65536.
    ASSERT_EQ(COSAPI_OK, api.writeIndexFile(handle(), nullptr, 127, 516, data.data()));
    const auto frames = disk.indexFrames();
    ASSERT_EQ(516u * 3, frames.size());
    const unsigned expected[] = {65532, 65533, 65534, 65535, 0, 1};
    for (size_t b = 0; b < 6; ++b)
        EXPECT_EQ(expected[b], unsigned(frames[b * 3].payload[0]) << 8 | frames[b * 3].payload[1]) << b;
}

TEST_F(CorvaneSelfTest, RefusalsAndNothingToWrite) {
    Bytes data = indexFile(1);
    // File numbers 0x80 and 0xFF and a null buffer are refused. A count of 0 succeeds while
    // sending nothing, so the disk records no exchange.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.writeIndexFile(handle(), nullptr, 0x80, 1, data.data()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.writeIndexFile(handle(), nullptr, 0xFF, 1, data.data()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.writeIndexFile(handle(), nullptr, 0, 1, nullptr));
    EXPECT_EQ(COSAPI_OK, api.writeIndexFile(handle(), nullptr, 5, 0, data.data()));
    EXPECT_TRUE(disk.exchanges().empty());

    // The first failure ends the call.
    disk.setCorruptChecksum(true);
    Bytes two = indexFile(2);
    EXPECT_NE(COSAPI_OK, api.writeIndexFile(handle(), nullptr, 0, 2, two.data()));
    EXPECT_EQ(1u, disk.indexFrames().size());
}

TEST_F(CorvaneSelfTest, QuantumKeyUsageTakesBytesSevenOneTwoThree) {
    disk.setKeyUsage(3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    unsigned int usage = 0;
    // The request is 80 EB 00 00 00 00 01 with the key number as its last byte, in a frame of type
    // 70 04. The result takes answer bytes 7, 1, 2 and 3 in that order: 77 11 22 33 gives
    // 0x77112233.
    ASSERT_EQ(COSAPI_OK, api.getQuantumKeyUsage(handle(), nullptr, 3, &usage));
    EXPECT_EQ(0x77112233u, usage);
    EXPECT_EQ(disktest::hex("80 EB 00 00 00 00 01 03"), disk.lastCommand().payload);
    EXPECT_EQ(0x70, disk.lastCommand().frameType[0]);
    EXPECT_EQ(0x04, disk.lastCommand().frameType[1]);

    disk.setKeyUsage(4, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    usage = 9;
    // A 7-byte answer has no byte 7, so it is rejected and usage keeps 9.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.getQuantumKeyUsage(handle(), nullptr, 4, &usage));
    EXPECT_EQ(9u, usage);
    // Key 5 has no usage set, so the disk's 6A88 comes back through RecvParser_SKF's mapping.
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A88), api.getQuantumKeyUsage(handle(), nullptr, 5, &usage));
    EXPECT_EQ(9u, usage);
    const size_t before = disk.exchanges().size();
    // A null output is refused before any exchange.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getQuantumKeyUsage(handle(), nullptr, 3, nullptr));
    EXPECT_EQ(before, disk.exchanges().size());
}

// Only 90 00 ends the usage request successfully: a finished fingerprint
// state (6F D1, 6F E1, 6F F1) after a whole answer is no success.
TEST_F(CorvaneSelfTest, OnlyNinetyZeroEndsTheUsageRequest) {
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        SCOPED_TRACE(testing::Message() << std::hex << status);
        disk.setKeyUsage(3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, status);
        unsigned int usage = 9;
        // An 8-byte answer ending in 6FD1, 6FE1 or 6FF1 gives COSAPI_UNKOWN and leaves usage at 9.
        EXPECT_EQ(COSAPI_UNKOWN, api.getQuantumKeyUsage(handle(), nullptr, 3, &usage));
        EXPECT_EQ(9u, usage);
    }
}

TEST_F(CorvaneSelfTest, ModuleSelfTestsAreNotOfferedAndChecksComeFirst) {
    unsigned char b[4];
    size_t n = sizeof b;
    // The module self-tests for SM4, SM2 and device validity are refused here.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.testSM4(handle(), nullptr, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.testSM2(handle(), nullptr, b, &n));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.checkDeviceValid(handle(), nullptr));

    Bytes data = indexFile(1);
    unsigned int usage = 0;
    NoParser orphan(nullptr);
    orphan.dropParser();
    // A missing transport is reported as COSAPI_BASEAPI_INVALID. With a transport but no parser,
    // the result is COSAPI_RECVPARSER_INVALID, and neither case reaches the disk.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.writeIndexFile(handle(), nullptr, 0, 1, data.data()));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.getQuantumKeyUsage(handle(), nullptr, 1, &usage));
    api.dropParser();
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, api.writeIndexFile(handle(), nullptr, 0, 1, data.data()));
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, api.getQuantumKeyUsage(handle(), nullptr, 1, &usage));
    EXPECT_TRUE(disk.exchanges().empty());
}

}  // namespace
