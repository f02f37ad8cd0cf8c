/*
 * Tests the BaseAPIEx helpers shared by the transports. It covers copying a _cosDeviceContext
 * field by field into another _cosDeviceContext or into a _deviceContext, and the defaults of a
 * bare BaseAPIEx subclass and a CmdProtocal subclass. It also covers the overflow-free range check
 * CmdProtocal::lengthFits and the fixed key and IV buffers of CmdCryptParam. Destinations are
 * prefilled with 0xFF bytes, so any field a copy skips shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/transport/BaseAPIEx.h"

namespace {

// Every byte is 0xFF, so a field left unwritten differs from both the sample and zero.
_cosDeviceContext filledContext() {
    _cosDeviceContext c;
    std::memset(&c, 0xFF, sizeof(c));
    return c;
}

// Every compared field is set to a nonzero value, so a field copied as zero fails the comparison.
// The argument pointer is only compared, never dereferenced.
_cosDeviceContext sampleContext(void *argument) {
    _cosDeviceContext c;
    std::memset(&c, 0, sizeof(c));
    c.mode = DEVIO_MODE_READ;
    c.kind = DEVIO_KIND_SELECTIVE_SUSPEND;
    c.argument = argument;
    c.serialParamValid = 1;
    c.baudRate = 115200;
    const unsigned char serial[4] = {8, 0, 1, 0};
    std::memcpy(c.serialParam, serial, 4);
    c.timeoutValid = 1;
    c.timeout = 5000;
    c.reservedGroupFlag = 2;
    c.reservedByte = 3;
    c.reservedValue = 0xA5A5A5A5u;
    for (int i = 0; i < 16; ++i) c.reservedBlock[i] = static_cast<unsigned char>(i + 1);
    return c;
}

// Compares by member name, so one template checks both context types. Padding bytes are not
// compared.
template <class Context>
void expectSame(const _cosDeviceContext &a, const Context &b) {
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.argument, b.argument);
    EXPECT_EQ(a.serialParamValid, b.serialParamValid);
    EXPECT_EQ(a.baudRate, b.baudRate);
    EXPECT_EQ(0, std::memcmp(a.serialParam, b.serialParam, 4));
    EXPECT_EQ(a.timeoutValid, b.timeoutValid);
    EXPECT_EQ(a.timeout, b.timeout);
    EXPECT_EQ(a.reservedGroupFlag, b.reservedGroupFlag);
    EXPECT_EQ(a.reservedByte, b.reservedByte);
    EXPECT_EQ(a.reservedValue, b.reservedValue);
    EXPECT_EQ(0, std::memcmp(a.reservedBlock, b.reservedBlock, 16));
}

TEST(BaseAPIEx, ContextCopies) {
    uint64_t idle = 300;
    const _cosDeviceContext source = sampleContext(&idle);

    _cosDeviceContext cos = filledContext();
    EXPECT_EQ(0u, BaseAPIEx::init_cosctx(&source, &cos));
    expectSame(source, cos);

    _deviceContext dev;
    std::memset(&dev, 0xFF, sizeof(dev));
    EXPECT_EQ(0u, BaseAPIEx::init_devctx(&source, &dev));
    expectSame(source, dev);

    // A null destination is refused by both copies.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, BaseAPIEx::init_cosctx(&source, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, BaseAPIEx::init_devctx(&source, nullptr));
    // Source and destination may be the same object; the copy then leaves it unchanged and still
    // returns 0.
    EXPECT_EQ(0u, BaseAPIEx::init_cosctx(&cos, &cos));
    expectSame(source, cos);
}

TEST(BaseAPIEx, NullSourceZeroesEveryField) {
    const _cosDeviceContext all = filledContext();
    _cosDeviceContext expected;
    std::memset(&expected, 0, sizeof(expected));

    _cosDeviceContext cos = all;
    // A null source is not an error; it zeroes every compared field and returns 0.
    EXPECT_EQ(0u, BaseAPIEx::init_cosctx(nullptr, &cos));
    expectSame(expected, cos);

    _deviceContext dev;
    std::memset(&dev, 0xFF, sizeof(dev));
    EXPECT_EQ(0u, BaseAPIEx::init_devctx(nullptr, &dev));
    expectSame(expected, dev);
}

TEST(BaseAPIEx, BaseDefaults) {
    struct Plain : BaseAPIEx {};
    Plain transport;
    // A subclass that overrides nothing gets 0 from initCommunicateMutex and a null protocol.
    EXPECT_EQ(0u, transport.initCommunicateMutex(reinterpret_cast<const unsigned char *>("x"), 1));
    EXPECT_EQ(nullptr, transport.getProtocal());

    // Overrides only wrapCmd and unwrapCmd. The sync-byte calls and getName therefore come from
    // CmdProtocal: NOT_SUPPORTED and an empty name.
    struct Framing : CmdProtocal {
        uint32_t wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *, unsigned char *, size_t *) override {
            return 0;
        }
        uint32_t unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *, size_t, CmdSet *) override {
            return 0;
        }
    };
    Framing framing;
    size_t length = 0;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, framing.getSyncByteLen(&length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, framing.checkSyncBytes(nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, framing.checkSyncByte(0xEF, 0));
    EXPECT_EQ("", framing.getName());
}

// lengthFits is true exactly when offset + length <= received. It must decide this without the sum
// wrapping. For example, {10, SIZE_MAX, 2} wraps to 1 if added naively, which would pass, but the
// expected result is false.
TEST(CmdProtocal, LengthFitsNeverOverflows) {
    struct Row {
        size_t received, offset, length;
        bool fits;
    } rows[] = {
        {10, 0, 10, true},   {10, 2, 8, true},  {10, 2, 9, false}, {10, 10, 0, true},
        {10, 11, 0, false},  {0, 0, 0, true},   {10, SIZE_MAX, 2, false},
        {10, 2, SIZE_MAX, false}, {SIZE_MAX, SIZE_MAX - 1, 1, true}, {SIZE_MAX, SIZE_MAX - 1, 2, false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.fits, CmdProtocal::lengthFits(r.received, r.offset, r.length))
            << r.received << " " << r.offset << " " << r.length;
}

// A new record has zero-filled key and IV buffers of BUFFER_SIZE bytes, zero lengths, and
// algorithm and mode NONE.
TEST(CmdCryptParam, BuiltWithEmptyBuffers) {
    CmdCryptParam p;
    ASSERT_NE(nullptr, p.key());
    ASSERT_NE(nullptr, p.iv());
    EXPECT_EQ(0u, p.m_keyLen);
    EXPECT_EQ(0u, p.m_ivLen);
    EXPECT_EQ(CMDCRYPT_ALG_NONE, p.m_algID);
    EXPECT_EQ(CMDCRYPT_MODE_NONE, p.m_mode);
    EXPECT_EQ(0, p.m_channel);
    for (size_t i = 0; i < CmdCryptParam::BUFFER_SIZE; ++i) ASSERT_EQ(0, p.key()[i]);
}

TEST(CmdCryptParam, SetSymmKeyPartsAndLimits) {
    // big is 129 bytes, one more than the 128-byte limit below.
    const std::vector<unsigned char> key32(32, 0x11), key16(16, 0x22), iv16(16, 0x33), big(129, 0x44);
    CmdCryptParam p;
    ASSERT_EQ(0u, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key32.data(), key32.size(), nullptr, 0));
    EXPECT_EQ(32u, p.m_keyLen);
    EXPECT_EQ(0u, p.m_ivLen);

    // A shorter key wipes the tail of the longer one it replaces.
    ASSERT_EQ(0u, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key16.data(), key16.size(), nullptr, 0));
    EXPECT_EQ(16u, p.m_keyLen);
    EXPECT_EQ(0x22, p.key()[15]);
    for (size_t i = 16; i < 32; ++i) EXPECT_EQ(0, p.key()[i]) << i;

    // An IV alone keeps the key.
    ASSERT_EQ(0u, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0, iv16.data(), iv16.size()));
    EXPECT_EQ(16u, p.m_keyLen);
    EXPECT_EQ(0x22, p.key()[0]);
    EXPECT_EQ(16u, p.m_ivLen);
    EXPECT_EQ(0x33, p.iv()[0]);

    // Too long: refused after an earlier success; algorithm and mode are taken, key kept.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR,
              p.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, big.data(), big.size(), nullptr, 0));
    EXPECT_EQ(CMDCRYPT_ALG_AES256, p.m_algID);
    EXPECT_EQ(16u, p.m_keyLen);
    EXPECT_EQ(0x22, p.key()[0]);
    // A good key with a bad IV: the key step stays done.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR,
              p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key32.data(), 32, big.data(), big.size()));
    EXPECT_EQ(32u, p.m_keyLen);
    EXPECT_EQ(16u, p.m_ivLen);

    // 128 bytes is the limit; the record's own bytes can be passed back.
    const std::vector<unsigned char> key128(128, 0x55);
    EXPECT_EQ(0u, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key128.data(), 128, nullptr, 0));
    EXPECT_EQ(0u, p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, p.key(), 16, nullptr, 0));
    EXPECT_EQ(16u, p.m_keyLen);
    EXPECT_EQ(0x55, p.key()[15]);
    // Shrinking the key from 128 to 16 bytes zeroes every byte from index 16 on.
    EXPECT_EQ(0, p.key()[16]);

    // Clearing zeroes both whole buffers and both lengths.
    p.clearSymmKey();
    EXPECT_EQ(0u, p.m_keyLen);
    EXPECT_EQ(0u, p.m_ivLen);
    for (size_t i = 0; i < CmdCryptParam::BUFFER_SIZE; ++i) {
        ASSERT_EQ(0, p.key()[i]);
        ASSERT_EQ(0, p.iv()[i]);
    }
}

}  // namespace
