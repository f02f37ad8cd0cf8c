/*
 * Tests the SafeDisk and Vesk secure-disk transports. The framing classes put a command set into a
 * 512-byte block behind a length byte and a command block, and take reply blocks apart again. The
 * BaseAPIEx transports run write-then-read exchanges against a fake disk. Framing tests call
 * wrapCmd and unwrapCmd directly and compare the results with blocks built by hand or by
 * replyBlock. Transport tests share a fixture holding a SafeDisk and a Vesk fake connection, and
 * each fake records its exchanges. That lets tests check the command blocks sent, the read sizes
 * asked for, busy polling and keyed AES-256 ECB traffic. Keys come from process-wide settings, so
 * the key test resets them before and after it runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/disk/DiskDeviceMath.h"
#include "emulator/disk/FakeSecureDisk.h"
#include "support/LogCapture.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"

namespace {

using disktest::Bytes;
using disktest::concat;
using disktest::hex;
using disktest::text;
using bvemu::disk::FakeDiskConnection;
using bvemu::disk::FakeSecureDisk;

const Bytes kWriteCdb = hex("3B 02 05 00 00 00 00 00 00 00 00 00 00 01 4F 00");
const Bytes kReadCdb = hex("3C 01 05 00 00 00 00 00 00 00 00 00 00 01 4F 00");
const Bytes kTrailer = hex("F6 28 55 AA");
const std::string kSafeDiskKey = "QUMBEROVTALISNEDWORFKAPLUGHZ4817";
const std::string kVeskKey = "MOLTUGAPHIREKNOBVELSTYJU52630748";

// Copies the set's received data, m_inLen bytes from m_inData, so tests can compare it as a byte
// vector.
Bytes inData(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

// A reply block as the disk builds it.
Bytes replyBlock(unsigned char cmd, unsigned char status, const Bytes &data, long announced = -1) {
    // The Unwrap rows read this layout: three zero bytes, cmd, a zero, status, a big-endian
    // length, the data, a Kermit CRC over every byte before it, then zero padding to 512. For data
    // 0A 0B 0C the length field is 00 03 and the CRC sits at bytes 11 and 12.
    Bytes b = {0x00, 0x00, 0x00, cmd, 0x00, status};
    // A non-negative announced value replaces the true data length in the length field, so tests
    // can build replies whose length reaches past their bytes.
    bvemu::disk::pushBe16(b, announced < 0 ? static_cast<unsigned>(data.size()) : static_cast<unsigned>(announced));
    b.insert(b.end(), data.begin(), data.end());
    bvemu::disk::pushBe16(b, bvemu::disk::crc16Kermit(b.data(), b.size()));
    b.resize(512, 0);
    return b;
}

// Runs AES-256 ECB over a copy of data with the 32-byte key. EXPECT rather than ASSERT lets the
// helper return a value while a failure still marks the test.
Bytes aes(const std::string &key, Bytes data, bool encrypt) {
    EXPECT_TRUE(bvemu::disk::aes256Ecb(reinterpret_cast<const unsigned char *>(key.data()), data, encrypt));
    return data;
}

// ASSERT inside a void helper returns only from the helper on failure; the failure is recorded but
// the calling test goes on.
void setKey(CmdCryptParam &crypt, const std::string &key) {
    ASSERT_EQ(0u, crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB,
                                   reinterpret_cast<const unsigned char *>(key.data()), key.size(), nullptr, 0));
}

// ---- framing ----

class SecureDiskFraming : public ::testing::Test {
protected:
    // Uses the two-call pattern: wrapCmd with a null buffer reports the needed length, then a
    // second call fills a buffer of that size. When the first call returns the expected error, an
    // empty vector comes back and no second call is made.
    Bytes wrap(CmdProtocal &framing, const CmdSet &set, uint32_t expected = COSAPI_OK,
               const CmdCryptParam *crypt = nullptr) {
        // The ref wraps the fixture's param, so changes a test makes to param reach the next wrap.
        ProtocalParamRef<ProtocalParam_SafeDisk> ref(param);
        size_t len = 0;
        const uint32_t rc = framing.wrapCmd(crypt, &ref, &set, nullptr, &len);
        EXPECT_EQ(expected, rc);
        if (rc != COSAPI_OK) return {};
        Bytes out(len);
        EXPECT_EQ(0u, framing.wrapCmd(crypt, &ref, &set, out.data(), &len));
        return out;
    }
    // The block of a framed output phase.
    Bytes block(const Bytes &transfer) { return Bytes(transfer.begin() + 17, transfer.end()); }

    CmdProtocal_SafeDisk safeDisk;
    CmdProtocal_Vesk vesk;
    // The framing tests' record names the 16-byte third-party write command block; tests change
    // its members in place.
    ProtocalParam_SafeDisk param{0, 0, 0, BaseAPIEx_SafeDisk::m_thirdPartyWrite, 16, 1};
};

// The block is traced as follows. Length 00 0D counts the 11 bytes 55 AA 00 42 00 00 00 03 01 02
// 03 plus the 2 CRC bytes 98 04. Zeros pad to byte 508, and the 4-byte trailer ends the block. The
// transfer is 1 length byte (10), the 16-byte command block, then the block.
TEST_F(SecureDiskFraming, GoldenQuorinBlock) {
    const Bytes body = hex("01 02 03");
    CmdSet_Quorin set;
    ASSERT_EQ(0u, set.compose(0x42, body.data(), body.size()));
    const Bytes transfer = wrap(safeDisk, set);
    ASSERT_EQ(1u + 16u + 512u, transfer.size());
    EXPECT_EQ(concat({hex("10"), kWriteCdb}), Bytes(transfer.begin(), transfer.begin() + 17));
    EXPECT_EQ(concat({hex("00 0D 55 AA 00 42 00 00 00 03 01 02 03 98 04"), Bytes(493, 0), kTrailer}),
              block(transfer));
    EXPECT_EQ(transfer, wrap(vesk, set));  // the same block on a Vesk disk
}

// The Quorin body limit works out as 8 header bytes plus 496 body bytes = 504, plus 2 CRC bytes,
// giving L = 506 (01 FA). With the 2-byte length and the 4-byte trailer the block is exactly 512
// bytes. One more body byte fails.
TEST_F(SecureDiskFraming, BlockLimits) {
    Bytes big(505, 0x77);
    CmdSet_Quorin quorin;
    ASSERT_EQ(0u, quorin.compose(0x01, big.data(), 496));
    const Bytes full = block(wrap(safeDisk, quorin));
    EXPECT_EQ(hex("01 FA"), Bytes(full.begin(), full.begin() + 2));  // L = 506
    EXPECT_EQ(kTrailer, Bytes(full.begin() + 508, full.end()));
    // The CRC covers the 504 bytes between the length field and the CRC itself.
    EXPECT_EQ(bvemu::disk::crc16Kermit(full.data() + 2, 504), bvemu::disk::readBe16(&full[506]));
    ASSERT_EQ(0u, quorin.compose(0x01, big.data(), 497));
    wrap(safeDisk, quorin, COSAPI_DATA_LEN_ERROR);

    // A stream carries raw bytes with no header, so its limit is 504 data bytes and its CRC covers
    // the data alone.
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(big.data(), 504));
    const Bytes streamBlock = block(wrap(safeDisk, stream));
    EXPECT_EQ(hex("01 FA"), Bytes(streamBlock.begin(), streamBlock.begin() + 2));  // L = m + 2
    EXPECT_EQ(bvemu::disk::crc16Kermit(big.data(), 504), bvemu::disk::readBe16(&streamBlock[506]));
    ASSERT_EQ(0u, stream.compose(big.data(), 505));
    wrap(safeDisk, stream, COSAPI_DATA_LEN_ERROR);
    CmdSet_BinStream empty;
    // An uncomposed stream is refused as a bad argument, not as a length error.
    wrap(safeDisk, empty, COSAPI_ARGUMENTBAD);

    // A short stream: length, bytes, CRC, zeros, trailer.
    const Bytes abc = text("abc");
    ASSERT_EQ(0u, stream.compose(abc.data(), abc.size()));
    // The block is 2 length bytes + 3 data bytes + 2 CRC bytes = 7, then 501 zeros, then the
    // 4-byte trailer: 512 in all.
    EXPECT_EQ(concat({hex("00 05 61 62 63 58 E9"), Bytes(501, 0), kTrailer}), block(wrap(safeDisk, stream)));
}

// The APDU block gives L = 0F = 15, made of 8 header bytes (55 AA through 00 05), 5 APDU bytes and
// 2 CRC bytes. The binary set built from the same 5 bytes must yield the same block.
TEST_F(SecureDiskFraming, ApduSets) {
    CmdSet_UKey apdu;
    ASSERT_EQ(0u, apdu.compose(0x00, 0x84, 0x00, 0x00, 8));
    const Bytes apduBlock = block(wrap(safeDisk, apdu));
    EXPECT_EQ(hex("00 0F 55 AA 00 00 00 00 00 05 00 84 00 00 08"), Bytes(apduBlock.begin(), apduBlock.begin() + 15));
    CmdSet_UKeyBin bin;
    ASSERT_EQ(0u, bin.compose(hex("00 84 00 00 08").data(), 5));
    EXPECT_EQ(block(wrap(safeDisk, apdu)), block(wrap(safeDisk, bin)));
    // Vesk framing refuses the binary APDU set, while SafeDisk framing takes it.
    wrap(vesk, bin, COSAPI_CMDSET_NOT_SUPPORT);

    // An APDU body past 496 bytes does not fit one block.
    Bytes data(490, 1);
    CmdSet_UKeyEx large;
    ASSERT_EQ(0u, large.compose(0x00, 0xD6, 0x00, 0x00, data.data(), data.size()));  // 4 + 3 + 490 = 497
    wrap(safeDisk, large, COSAPI_DATA_LEN_ERROR);
    CmdSet_UKeyEx never;  // a set never composed
    // An uncomposed extended APDU set fails as COSAPI_CMD_TYPE_INVALID, unlike the empty stream,
    // which is a bad argument.
    wrap(safeDisk, never, COSAPI_CMD_TYPE_INVALID);
}

TEST_F(SecureDiskFraming, InputPhaseRawModeAndArguments) {
    const Bytes body = hex("01 02 03");
    CmdSet_Quorin set;
    ASSERT_EQ(0u, set.compose(0x42, body.data(), body.size()));

    // For an input phase the transfer is only the length byte and the read command block; no data
    // block follows.
    param.isWrite = 0;
    param.cdb = BaseAPIEx_SafeDisk::m_thirdPartyRead;
    EXPECT_EQ(concat({hex("10"), kReadCdb}), wrap(safeDisk, set));

    // Raw mode: the caller's block and data as they are.
    const Bytes cdb = hex("28 00 00 00 00 10 00 00 01 00");
    param.isWrite = 1;
    param.rawMode = 1;
    param.cdb = cdb.data();
    param.cdbLength = cdb.size();
    // In raw mode the length byte is the caller's cdbLength (0A for 10 bytes). The body follows
    // unframed, with no header, CRC or trailer.
    EXPECT_EQ(concat({hex("0A"), cdb, body}), wrap(safeDisk, set));

    // Keyed raw data is enciphered and must be whole 16-byte blocks.
    CmdCryptParam crypt;
    setKey(crypt, kSafeDiskKey);
    const Bytes sixteen(16, 0x3C);
    ASSERT_EQ(0u, set.compose(0x42, sixteen.data(), sixteen.size()));
    // 16 bytes are one whole AES block, so the body is enciphered as is; 17 bytes leave a partial
    // block and fail with COSAPI_CRYPTO_FAIL.
    EXPECT_EQ(concat({hex("0A"), cdb, aes(kSafeDiskKey, sixteen, true)}), wrap(safeDisk, set, COSAPI_OK, &crypt));
    const Bytes seventeen(17, 0x3C);
    ASSERT_EQ(0u, set.compose(0x42, seventeen.data(), seventeen.size()));
    wrap(safeDisk, set, COSAPI_CRYPTO_FAIL, &crypt);
    // The raw flag is the Quorin set's alone: a stream is still framed.
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(body.data(), body.size()));
    // The size is 1 + 10 + 512: the stream keeps its framed block even though the command block is
    // still the caller's raw one.
    EXPECT_EQ(1u + cdb.size() + 512u, wrap(safeDisk, stream).size());

    // A null command block and a cdbLength of 256 are both refused before any framing.
    param.cdb = nullptr;
    wrap(safeDisk, set, COSAPI_ARGUMENTBAD);
    param.cdb = cdb.data();
    param.cdbLength = 256;  // does not fit the length byte
    wrap(safeDisk, set, COSAPI_ARGUMENTBAD);

    ProtocalParamRef<ProtocalParam_SafeDisk> ref(param);
    size_t len = 0;
    // A null set and a null param each fail as a bad argument.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.wrapCmd(nullptr, &ref, nullptr, nullptr, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.wrapCmd(nullptr, nullptr, &set, nullptr, &len));
    CmdSet_QuorinEx other;
    // SafeDisk framing does not accept CmdSet_QuorinEx.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, safeDisk.wrapCmd(nullptr, &ref, &other, nullptr, &len));
    param.cdbLength = cdb.size();
    param.rawMode = 0;
    ASSERT_EQ(0u, set.compose(0x42, body.data(), body.size()));
    // A buffer smaller than the needed size is refused, and len keeps the caller's capacity rather
    // than the needed length.
    unsigned char small[100];
    len = sizeof(small);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, safeDisk.wrapCmd(nullptr, &ref, &set, small, &len));
    EXPECT_EQ(sizeof(small), len);
}

// Keying enciphers the whole 512-byte block, trailer included, so deciphering the sealed block
// gives back the plain one.
TEST_F(SecureDiskFraming, KeyedBlockIsEncipheredWithItsTrailer) {
    const Bytes body = hex("01 02 03");
    CmdSet_Quorin set;
    ASSERT_EQ(0u, set.compose(0x42, body.data(), body.size()));
    const Bytes plain = block(wrap(safeDisk, set));
    CmdCryptParam crypt;
    setKey(crypt, kSafeDiskKey);
    const Bytes sealed = block(wrap(safeDisk, set, COSAPI_OK, &crypt));
    EXPECT_NE(plain, sealed);
    EXPECT_EQ(plain, aes(kSafeDiskKey, sealed, false));  // trailer included
}

TEST_F(SecureDiskFraming, Unwrap) {
    // Kind values index the sets array in the loop, so their order must match it.
    enum Kind { QUORIN, APDU, APDUBIN, STREAM };
    struct Row {
        const char *what;
        Kind kind;
        Bytes in;
        uint32_t expected;
        Bytes data;
        unsigned extra;  // Quorin: cmd << 8 | status; APDU: status word
    };
    // Its first 13 bytes are 8 header bytes, 3 data bytes and 2 CRC bytes.
    const Bytes good = replyBlock(0x42, 0x90, hex("0A 0B 0C"));
    Bytes badCrc = good;
    // Byte 11 is the first CRC byte (8 header + 3 data), so one flipped bit gives a CRC mismatch.
    badCrc[11] ^= 1;
    // The 13-byte prefix is enough to unwrap, 9 bytes fall short, and 12 bytes cut the CRC. The
    // busy marker 00 D0 00 01 gives COSAPI_DEV_RETURN_IDLE whether alone or padded. An APDU reply
    // splits its last 2 data bytes off as the status word and needs at least 2. The binary APDU
    // and stream sets keep more of the reply.
    const std::vector<Row> rows = {
        {"quorin", QUORIN, good, COSAPI_OK, hex("0A 0B 0C"), 0x4290},
        {"quorin reply of ten bytes", QUORIN, Bytes(good.begin(), good.begin() + 13), COSAPI_OK, hex("0A 0B 0C"),
         0x4290},
        {"busy marker", QUORIN, concat({hex("00 D0 00 01"), Bytes(508, 0xEE)}), COSAPI_DEV_RETURN_IDLE, {}, 0},
        {"busy marker alone", APDU, hex("00 D0 00 01"), COSAPI_DEV_RETURN_IDLE, {}, 0},
        {"nine bytes", QUORIN, Bytes(good.begin(), good.begin() + 9), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"length past the bytes", QUORIN, Bytes(good.begin(), good.begin() + 12), COSAPI_RECEIVE_DATA_INVALID, {},
         0},
        {"length far past the block", STREAM, replyBlock(0, 0, Bytes(), 0xFFFF), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"bad CRC", QUORIN, badCrc, COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"apdu", APDU, replyBlock(0, 0, hex("01 02 90 00")), COSAPI_OK, hex("01 02"), 0x9000},
        {"apdu status word only", APDU, replyBlock(0, 0, hex("63 C2")), COSAPI_OK, Bytes(), 0x63C2},
        {"apdu one byte", APDU, replyBlock(0, 0, hex("90")), COSAPI_RECEIVE_DATA_INVALID, {}, 0},
        {"apdu bin keeps the status word", APDUBIN, replyBlock(0, 0, hex("01 90 00")), COSAPI_OK, hex("01 90 00"),
         0},
        {"stream returns its header", STREAM, replyBlock(0x11, 0x22, hex("AA")), COSAPI_OK,
         hex("00 00 00 11 00 22 00 01 AA"), 0},
    };
    // Fresh sets each row keep data received in one row out of the next.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CmdSet_Quorin quorin;
        CmdSet_UKey apdu;
        CmdSet_UKeyBin apduBin;
        CmdSet_BinStream stream;
        CmdSet *sets[] = {&quorin, &apdu, &apduBin, &stream};
        CmdSet &set = *sets[r.kind];
        ASSERT_EQ(0u, set.resetInData());
        ProtocalParamRef<ProtocalParam_SafeDisk> ref(param);
        EXPECT_EQ(r.expected, safeDisk.unwrapCmd(nullptr, &ref, r.in.data(), r.in.size(), &set));
        // Failing rows check only the return code.
        if (r.expected != COSAPI_OK) continue;
        EXPECT_EQ(r.data, inData(set));
        // extra packs cmd and status as cmd << 8 | status, e.g. 0x4290 for cmd 42 and status 90.
        if (r.kind == QUORIN) {
            EXPECT_EQ(r.extra, static_cast<unsigned>(quorin.m_cmd << 8 | quorin.m_status));
        }
        if (r.kind == APDU) {
            EXPECT_EQ(r.extra, apdu.m_sw);
        }
    }
}

TEST_F(SecureDiskFraming, KeyedAndRawUnwrap) {
    ProtocalParamRef<ProtocalParam_SafeDisk> ref(param);
    CmdCryptParam crypt;
    setKey(crypt, kSafeDiskKey);
    CmdSet_Quorin set;
    ASSERT_EQ(0u, set.resetInData());

    // The busy marker is looked for after deciphering.
    const Bytes busy = concat({hex("00 D0 00 01"), Bytes(508, 0)});
    const Bytes sealedBusy = aes(kSafeDiskKey, busy, true);
    EXPECT_EQ(COSAPI_DEV_RETURN_IDLE, safeDisk.unwrapCmd(&crypt, &ref, sealedBusy.data(), sealedBusy.size(), &set));
    // The plain busy block, deciphered with the key, no longer starts with the marker, so it fails
    // as invalid data.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, safeDisk.unwrapCmd(&crypt, &ref, busy.data(), busy.size(), &set));

    const Bytes sealed = aes(kSafeDiskKey, replyBlock(0x01, 0x00, hex("55")), true);
    ASSERT_EQ(0u, safeDisk.unwrapCmd(&crypt, &ref, sealed.data(), sealed.size(), &set));
    EXPECT_EQ(hex("55"), inData(set));
    // 20 bytes are not whole 16-byte AES blocks, so deciphering fails.
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, safeDisk.unwrapCmd(&crypt, &ref, sealed.data(), 20, &set));

    // Raw mode hands the whole (deciphered) reply over, busy marker or not.
    param.rawMode = 1;
    ASSERT_EQ(0u, set.resetInData());
    // Only the first 32 bytes are passed. Raw mode returns them deciphered without looking for the
    // marker or a frame.
    ASSERT_EQ(0u, safeDisk.unwrapCmd(&crypt, &ref, sealedBusy.data(), 32, &set));
    EXPECT_EQ(Bytes(busy.begin(), busy.begin() + 32), inData(set));
    CmdSet_BinStream stream;  // only the Quorin set knows raw mode
    EXPECT_EQ(COSAPI_DEV_RETURN_IDLE, safeDisk.unwrapCmd(&crypt, &ref, sealedBusy.data(), 32, &stream));

    // Null reply data and a null param are bad arguments. Vesk does not unwrap the binary APDU
    // set.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.unwrapCmd(nullptr, &ref, nullptr, 0, &set));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.unwrapCmd(nullptr, nullptr, busy.data(), busy.size(), &set));
    CmdSet_UKeyBin bin;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, vesk.unwrapCmd(nullptr, &ref, busy.data(), busy.size(), &bin));
}

// ---- transports ----

std::string keyOf(const CmdCryptParam &crypt) {
    // Reads m_keyLen bytes from the key the crypt parameter holds.
    return std::string(reinterpret_cast<const char *>(crypt.key()), crypt.m_keyLen);
}

// Each transport takes its key from the process settings when it is constructed. SafeDisk and
// VeskBV share the SafeDisk key and Vesk has its own, all AES-256 ECB with no IV.
TEST(SecureDiskKeys, DefaultKeysComeFromTheSettings) {
    // Resetting first keeps keys changed elsewhere from leaking into this test.
    cosapi::transport::resetSettings();
    BaseAPIEx_SafeDisk safeDisk;
    BaseAPIEx_Vesk vesk;
    BaseAPIEx_VeskBV veskBV;
    EXPECT_EQ(kSafeDiskKey, keyOf(safeDisk.m_cryptParam));
    EXPECT_EQ(kVeskKey, keyOf(vesk.m_cryptParam));
    EXPECT_EQ(kSafeDiskKey, keyOf(veskBV.m_cryptParam));
    for (const CmdCryptParam *c : {&safeDisk.m_cryptParam, &vesk.m_cryptParam, &veskBV.m_cryptParam}) {
        EXPECT_EQ(CMDCRYPT_ALG_AES256, c->m_algID);
        EXPECT_EQ(CMDCRYPT_MODE_ECB, c->m_mode);
        EXPECT_EQ(0u, c->m_ivLen);
    }

    const Bytes other(32, 0x5A);
    // Keys must be 32 bytes: 31 is refused and 32 accepted.
    EXPECT_FALSE(cosapi::transport::setSecureDiskKey(cosapi::transport::SecureDiskKey::Vesk, other.data(), 31));
    ASSERT_TRUE(cosapi::transport::setSecureDiskKey(cosapi::transport::SecureDiskKey::Vesk, other.data(), 32));
    BaseAPIEx_Vesk rekeyed;
    BaseAPIEx_VeskBV stillSafeDisk;
    // 0x5A is ASCII 'Z'. Changing the Vesk key leaves VeskBV alone, since it uses the SafeDisk
    // key.
    EXPECT_EQ(std::string(32, 'Z'), keyOf(rekeyed.m_cryptParam));
    EXPECT_EQ(kSafeDiskKey, keyOf(stillSafeDisk.m_cryptParam));
    EXPECT_EQ(kVeskKey, keyOf(vesk.m_cryptParam));  // transports built before keep theirs
    // Restores the default settings for later tests.
    cosapi::transport::resetSettings();
}

// The fixture holds two fake disks, one per device type, each with its own connection, plus one
// transport per type. command and reply are Quorin sets reused by every test.
class SecureDiskTransport : public disktest::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        ASSERT_NE(nullptr, connection.handle());
        ASSERT_NE(nullptr, veskConnection.handle());
        ASSERT_EQ(0u, command.compose(0x42, body.data(), body.size()));
        ASSERT_EQ(0u, reply.resetInData());
    }
    // Counts only read exchanges; each busy poll costs one read.
    size_t reads(const FakeSecureDisk &disk) const {
        size_t n = 0;
        for (const auto &e : disk.exchanges()) n += e.mode == DEVIO_MODE_READ;
        return n;
    }

    const Bytes body = hex("01 02 03");
    FakeSecureDisk disk;
    FakeDiskConnection connection{bvemu::disk::kSafeDiskDeviceType, "safedisk-0", disk};
    FakeSecureDisk veskDisk;
    FakeDiskConnection veskConnection{bvemu::disk::kVeskDeviceType, "vesk-0", veskDisk};
    BaseAPIEx_SafeDisk safeDisk;
    BaseAPIEx_Vesk vesk;
    // The transport tests' record has no command block and no read length, so the transports
    // supply their own.
    ProtocalParam_SafeDisk param{0, 0, 0, nullptr, 0, 0};
    CmdSet_Quorin command;
    CmdSet_Quorin reply;
};

// One keyed exchange is one write then one 512-byte read. The fake records whether the deciphered
// write was framed and had a good trailer and CRC.
TEST_F(SecureDiskTransport, KeyedExchange) {
    disk.setKey(text(kSafeDiskKey));
    disk.setReply(0x42, 0x90, hex("AA BB"));
    bvtest::LogCapture::clear();
    ASSERT_EQ(0u, safeDisk.sendCommand(connection.handle(), nullptr, &safeDisk.m_cryptParam, nullptr, &param, &command,
                                       &reply));
    EXPECT_EQ(0x42, reply.m_cmd);
    EXPECT_EQ(0x90, reply.m_status);
    EXPECT_EQ(hex("AA BB"), inData(reply));

    const auto c = disk.lastCommand();
    EXPECT_TRUE(c.framed);
    EXPECT_TRUE(c.trailerOk);
    EXPECT_TRUE(c.crcOk);
    EXPECT_EQ(hex("00 0D 55 AA 00 42 00 00 00 03 01 02 03 98 04"), Bytes(c.plain.begin(), c.plain.begin() + 15));

    const auto seen = disk.exchanges();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(DEVIO_MODE_WRITE, seen[0].mode);
    EXPECT_EQ(concat({hex("10"), kWriteCdb}), Bytes(seen[0].out.begin(), seen[0].out.begin() + 17));
    EXPECT_EQ(DEVIO_MODE_READ, seen[1].mode);
    EXPECT_EQ(concat({hex("10"), kReadCdb}), seen[1].out);
    EXPECT_EQ(512u, seen[1].asked);
    // The caller's record is left as it was.
    EXPECT_EQ(nullptr, param.cdb);
    EXPECT_EQ(0u, param.readLength);

    // No captured log line may carry the key text.
    for (const auto &line : bvtest::LogCapture::lines()) {
        EXPECT_EQ(std::string::npos, line.text.find(kSafeDiskKey));
    }
}

// A disk holding the other key sees a bad trailer, and the host fails to unwrap its reply.
TEST_F(SecureDiskTransport, WrongKeyIsAReceiveFailure) {
    disk.setKey(text(kVeskKey));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, safeDisk.sendCommand(connection.handle(), nullptr, &safeDisk.m_cryptParam,
                                                                nullptr, &param, &command, &reply));
    EXPECT_FALSE(disk.lastCommand().trailerOk);
}

// The fake answers busy three times before replying. With no control record, or with
// m_waitWhileIdle 1, the transport polls: 4 reads with 3 pauses between them. With 0, the first
// busy reply comes back as COSAPI_DEV_RETURN_IDLE after 1 read and no pause.
TEST_F(SecureDiskTransport, BusyIsPolledUnlessTheCallerSaysNotToWait) {
    disk.setKey(text(kSafeDiskKey));
    disk.setReply(0x42, 0x00, Bytes());
    const CmdCryptParam *crypt = &safeDisk.m_cryptParam;

    struct Row {
        const char *what;
        bool withControl;
        unsigned char wait;
        uint32_t expected;
        size_t reads;
    };
    const Row rows[] = {
        {"no control record", false, 0, COSAPI_OK, 4},
        {"wait flag 1", true, 1, COSAPI_OK, 4},
        {"wait flag 0", true, 0, COSAPI_DEV_RETURN_IDLE, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        disk.clearExchanges();
        disk.setBusyReads(3);
        // Resetting the pause count lets each row count only its own pauses.
        clock.pauses = 0;
        CmdControlParam control;
        control.m_waitWhileIdle = r.wait;
        EXPECT_EQ(r.expected, safeDisk.sendCommand(connection.handle(), nullptr, crypt,
                                                   r.withControl ? &control : nullptr, &param, &command, &reply));
        EXPECT_EQ(r.reads, reads(disk));
        EXPECT_EQ(r.reads - 1, clock.pauses);
    }
}

// Both transports stop after 16 reads and 16 pauses under the default limit.
TEST_F(SecureDiskTransport, BusyPastTheLimitTimesOut) {
    disk.setBusyReads(1000000);
    veskDisk.setBusyReads(1000000);
    // Default limit 15000 ms: a clock moving 1 s per pause gets past it in 16 pauses.
    clock.extraPerPause = 999;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT,
              safeDisk.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &command, &reply));
    EXPECT_EQ(16u, reads(disk));
    clock.pauses = 0;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT,
              vesk.sendCommand(veskConnection.handle(), nullptr, nullptr, nullptr, &param, &command, &reply));
    EXPECT_EQ(16u, reads(veskDisk));
    EXPECT_EQ(16u, clock.pauses);

    // The bound is a setting.
    clock.extraPerPause = 0;
    disk.clearExchanges();
    // With a 20 ms limit and no extra time per pause, the transport makes 21 reads before timing
    // out.
    cosapi::transport::setSecureDiskBusyLimitMs(20);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT,
              safeDisk.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &command, &reply));
    EXPECT_EQ(21u, reads(disk));
}

TEST_F(SecureDiskTransport, ReadLengths) {
    // SafeDisk's exchange reads 512 whatever the record says.
    param.readLength = 100;
    ASSERT_EQ(0u, safeDisk.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &command, &reply));
    EXPECT_EQ(512u, disk.exchanges().back().asked);

    // Vesk reads readLength when told to, else 512.
    const struct {
        uint8_t has;
        uint64_t length;
        size_t asked;
    } rows[] = {{0, 100, 512}, {1, 1024, 1024}, {0, 0, 512}};
    for (const auto &r : rows) {
        veskDisk.clearExchanges();
        param.hasReadLength = r.has;
        param.readLength = r.length;
        ASSERT_EQ(0u, vesk.sendCommand(veskConnection.handle(), nullptr, nullptr, nullptr, &param, &command, &reply));
        EXPECT_EQ(r.asked, veskDisk.exchanges().back().asked);
    }
}

// Raw transfers skip the frame. The write carries 1 length byte and the 10-byte command block
// before the enciphered sector, hence 512 + 11 bytes.
TEST_F(SecureDiskTransport, RawTransfers) {
    disk.setKey(text(kSafeDiskKey));
    const Bytes writeCdb = hex("2A 00 00 00 00 10 00 00 01 00");
    const Bytes readCdb = hex("28 00 00 00 00 10 00 00 01 00");
    const Bytes sector(512, 0x6D);
    CmdSet_Quorin raw;
    ASSERT_EQ(0u, raw.compose(0x00, sector.data(), sector.size()));
    ProtocalParam_SafeDisk p{1, 0, 512, writeCdb.data(), writeCdb.size(), 0};
    const CmdCryptParam *crypt = &safeDisk.m_cryptParam;
    ASSERT_EQ(0u, safeDisk.sendOutput(connection.handle(), nullptr, crypt, nullptr, &p, &raw));
    EXPECT_EQ(1, p.isWrite);
    EXPECT_FALSE(disk.lastCommand().framed);
    EXPECT_EQ(writeCdb, disk.lastCommand().cdb);
    EXPECT_EQ(sector, disk.lastCommand().plain);
    const Bytes written = disk.exchanges().back().out;
    EXPECT_EQ(sector.size() + 11, written.size());
    EXPECT_EQ(aes(kSafeDiskKey, sector, true), Bytes(written.begin() + 11, written.end()));

    // A raw read: the data comes back deciphered, whole.
    disk.setRawData(Bytes(512, 0x11));
    p.cdb = readCdb.data();
    ASSERT_EQ(0u, safeDisk.sendInput(connection.handle(), nullptr, crypt, nullptr, &p, &reply));
    // sendInput clears the write flag that the record came in with.
    EXPECT_EQ(0, p.isWrite);
    EXPECT_EQ(Bytes(512, 0x11), inData(reply));

    // One read without unframing, into the caller's buffer.
    Bytes buffer(512);
    size_t length = buffer.size();
    // sendInputCore hands back the bytes as read, still enciphered, and needs the full 512.
    ASSERT_EQ(0u, safeDisk.sendInputCore(connection.handle(), nullptr, crypt, nullptr, &p, &reply, buffer.data(),
                                         &length));
    EXPECT_EQ(512u, length);
    EXPECT_EQ(aes(kSafeDiskKey, Bytes(512, 0x11), true), buffer);
    // 511 bytes is too small. With a null buffer the call succeeds and reports 512 as the length.
    length = 511;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, safeDisk.sendInputCore(connection.handle(), nullptr, crypt, nullptr, &p,
                                                              &reply, buffer.data(), &length));
    length = 0;
    ASSERT_EQ(0u, safeDisk.sendInputCore(connection.handle(), nullptr, crypt, nullptr, &p, &reply, nullptr, &length));
    EXPECT_EQ(512u, length);

    // Keyed raw writes need whole 16-byte blocks.
    ASSERT_EQ(0u, raw.compose(0x00, sector.data(), 500));
    p.cdb = writeCdb.data();
    // 500 is not a multiple of 16.
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, safeDisk.sendOutput(connection.handle(), nullptr, crypt, nullptr, &p, &raw));
}

// Argument errors are caught before any exchange, as the empty exchange lists show.
TEST_F(SecureDiskTransport, Failures) {
    void *h = connection.handle();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.sendCommand(h, nullptr, nullptr, nullptr, nullptr, &command, &reply));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.sendOutput(h, nullptr, nullptr, nullptr, &param, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.sendInput(h, nullptr, nullptr, nullptr, nullptr, &reply));
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              safeDisk.sendInputCore(h, nullptr, nullptr, nullptr, &param, &reply, nullptr, nullptr));
    // A read length one past COSAPI_TRANSPORT_BUFFER_SIZE is refused.
    ProtocalParam_SafeDisk big{0, 0, COSAPI_TRANSPORT_BUFFER_SIZE + 1, BaseAPIEx_SafeDisk::m_thirdPartyRead, 16, 0};
    EXPECT_EQ(COSAPI_ARGUMENTBAD, safeDisk.sendInput(h, nullptr, nullptr, nullptr, &big, &reply));
    CmdSet_UKeyBin bin;
    ASSERT_EQ(0u, bin.compose(hex("00 84 00 00 08").data(), 5));
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT,
              vesk.sendCommand(veskConnection.handle(), nullptr, nullptr, nullptr, &param, &bin, &reply));
    EXPECT_TRUE(disk.exchanges().empty());
    EXPECT_TRUE(veskDisk.exchanges().empty());

    // A device timeout on the write ends the command after that one exchange, reported as
    // COSAPI_DEV_TIMEOUT.
    disk.failNext(DEVIO_TIMEOUT);
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, safeDisk.sendCommand(h, nullptr, nullptr, nullptr, &param, &command, &reply));
    EXPECT_EQ(1u, disk.exchanges().size());
    disk.clearExchanges();
    // A read marked by overstateReads fails as invalid data.
    disk.overstateReads(1);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              safeDisk.sendCommand(h, nullptr, nullptr, nullptr, &param, &command, &reply));

    // A reply whose length field reaches past the block.
    disk.overstateReads(0);
    // A length field of 600 cannot fit in a 512-byte block.
    disk.setReplyBlock(replyBlock(0x42, 0, Bytes(), 600));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              safeDisk.sendCommand(h, nullptr, nullptr, nullptr, &param, &command, &reply));
}

// VeskBV carries an extended APDU in a block keyed with the SafeDisk key. The reply's last two
// data bytes become the status word 0x9000.
TEST_F(SecureDiskTransport, ApduExchangeOnVeskBV) {
    FakeSecureDisk bvDisk;
    FakeDiskConnection bvConnection{bvemu::disk::kVeskBVDeviceType, "veskbv-0", bvDisk};
    ASSERT_NE(nullptr, bvConnection.handle());
    BaseAPIEx_VeskBV veskBV;
    bvDisk.setKey(text(kSafeDiskKey));
    bvDisk.setReply(0, 0, hex("12 34 90 00"));
    CmdSet_UKeyEx apdu, answer;
    ASSERT_EQ(0u, apdu.compose(0x00, 0xB0, 0x00, 0x00, 0x02));
    ASSERT_EQ(0u, answer.resetInData());
    ASSERT_EQ(0u, veskBV.sendCommand(bvConnection.handle(), nullptr, &veskBV.m_cryptParam, nullptr, &param, &apdu,
                                     &answer));
    EXPECT_EQ(hex("12 34"), inData(answer));
    EXPECT_EQ(0x9000, answer.m_sw);
    const Bytes plain = bvDisk.lastCommand().plain;
    // The APDU starts at byte 10 of the plain block, after the 2-byte length and the 8-byte
    // header.
    EXPECT_EQ(hex("00 B0 00 00 00 00 02"), Bytes(plain.begin() + 10, plain.begin() + 17));
}

}  // namespace
