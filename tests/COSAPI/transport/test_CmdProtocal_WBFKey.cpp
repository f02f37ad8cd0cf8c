// Golden-byte tables of the module framing: requests as they go on the wire,
// replies good and bad. Enciphered packets are built and opened here with
// OpenSSL's SM4-CBC directly, so the framing's cipher path is checked against
// an independent one.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/COSCommon.h"

namespace {

using Bytes = std::vector<unsigned char>;

// "42 52 56 4C C0" or with 'BRVL' spelled out as the tag.
Bytes hexBytes(std::string text) {
    // Expands every "BRVL" to the four bytes 42 52 56 4C, then reads the rest as two-digit hex
    // pairs, skipping spaces. Each non-space token must be exactly two hex digits, or the pairing
    // shifts. Example: "BRVL C0 00 03" becomes nine bytes 42 52 56 4C C0 00 03. Empty text gives
    // an empty vector.
    Bytes out;
    // The search restarts from the beginning each time. This ends because the replacement text
    // never contains "BRVL" again.
    for (size_t at = text.find("BRVL"); at != std::string::npos; at = text.find("BRVL")) text.replace(at, 4, "42 52 56 4C");
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Inverse view of hexBytes: uppercase pairs separated by single spaces, with the trailing space
// dropped. An empty vector gives "". Tests compare these strings so a mismatch prints readable
// bytes.
std::string hex(const Bytes &b) {
    std::string s;
    // Two hex digits, a space and the terminating NUL fill the four bytes exactly.
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof(buf), "%02X ", c);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// Pairs the library's text for a return code with its eight-digit hex value. Comparing two such
// strings makes a wrong code readable in the failure output.
std::string rcName(uint32_t rc) {
    char code[16];
    snprintf(code, sizeof(code), " (0x%08X)", rc);
    return COSCommon_GetCOSReturnString(rc) + std::string(code);
}

// Fixed SM4 key and IV shared by the fixture's CmdCryptParam and by the sm4 helper, so both cipher
// paths use the same material.
const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// SM4-CBC straight through EVP (padding as asked).
Bytes sm4(const Bytes &in, bool encrypt, bool pad) {
    // Runs one SM4-CBC pass with kKey/kIv through OpenSSL's provider-fetched cipher. The output
    // has room for one extra block of padding. With padding, three bytes encrypt to 16 and zero
    // bytes to one full 16-byte block. Without padding the input length must be a multiple of 16.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    // The && chain stops at the first failing step, and both objects are freed afterwards either
    // way. A failure is recorded by EXPECT_TRUE and yields an empty vector.
    bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, kKey, kIv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    out.resize(ok ? n1 + n2 : 0);
    return out;
}

// Appends the low 16 bits of v high byte first, the order of the frame's LEN, n and CRC fields.
// Larger values are cut silently.
void putBe16(Bytes &b, size_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// A reply frame around a module packet, built by hand.
Bytes moduleReply(const Bytes &payload, unsigned char flag) {
    // Builds a module packet of EF 01 FF FF 00 and the flag byte, then n (the payload length), the
    // payload and a CRC over the payload bytes only. It wraps the packet in the BRVL C0 header and
    // a 16-bit packet length. Example: payload {E7} gives an 11-byte packet, so LEN is 00 0B. In
    // the tables, flag bit 0 set marks an enciphered payload.
    Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag};
    putBe16(packet, payload.size());
    packet.insert(packet.end(), payload.begin(), payload.end());
    putBe16(packet, CmdProtocal_WBFKey::crc16_calc(payload.data(), payload.size()));
    Bytes frame = hexBytes("BRVL C0");
    putBe16(frame, packet.size());
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

// Each test gets a fresh framing object, default WBF parameters, and a CmdCryptParam keyed for
// SM4-CBC with kKey/kIv.
class WBFFraming : public ::testing::Test {
protected:
    WBFFraming() { crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey, 16, kIv, 16); }

    // Uses the two-call convention. The first call with a null buffer only reports the size and is
    // checked against the expected code. The second call fills a buffer of exactly that size and
    // must report the same size back. On an expected failure it returns an empty vector and skips
    // the second call.
    Bytes wrap(const CmdSet &set, const CmdCryptParam *c = nullptr, uint32_t expect = COSAPI_OK) {
        size_t size = 0;
        uint32_t rc = framing.wrapCmd(c, &param, &set, nullptr, &size);
        EXPECT_EQ(rcName(expect), rcName(rc)) << set.getName();
        if (rc != COSAPI_OK) return {};
        Bytes out(size);
        rc = framing.wrapCmd(c, &param, &set, out.data(), &size);
        EXPECT_EQ(COSAPI_OK, rc);
        EXPECT_EQ(out.size(), size);
        return out;
    }

    // Hands the whole buffer to unwrapCmd with the fixture's parameters. The cipher is used only
    // when c is given.
    uint32_t unwrap(const Bytes &in, CmdSet &set, const CmdCryptParam *c = nullptr) {
        return framing.unwrapCmd(c, &param, in.data(), in.size(), &set);
    }

    CmdProtocal_WBFKey framing;
    ProtocalParam_WBFKey param;
    CmdCryptParam crypt;
};

// 0x2189 is the published CRC-16/KERMIT check value for "123456789". 0x7843 for 33 00 01 is the
// trailer seen in the "module command with data" golden row. Empty input yields the initial value
// 0.
TEST(WBFCrc, KermitCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(0x2189, CmdProtocal_WBFKey::crc16_calc(reinterpret_cast<const unsigned char *>(check.data()), 9));
    const Bytes cmd = {0x33, 0x00, 0x01};
    EXPECT_EQ(0x7843, CmdProtocal_WBFKey::crc16_calc(cmd.data(), cmd.size()));
    EXPECT_EQ(0, CmdProtocal_WBFKey::crc16_calc(nullptr, 0));
    EXPECT_EQ(0x0000, CmdProtocal_WBFKey::crc16_ccitt_table[0]);
    EXPECT_EQ(0x1189, CmdProtocal_WBFKey::crc16_ccitt_table[1]);
    EXPECT_EQ(0x0F78, CmdProtocal_WBFKey::crc16_ccitt_table[255]);
}

// Send and receive headers both default to BRVL C0, with no delay after writing.
TEST_F(WBFFraming, DefaultParameters) {
    EXPECT_EQ("42 52 56 4C C0", hex(param.m_sendHeader));
    EXPECT_EQ("42 52 56 4C C0", hex(param.m_recvHeader));
    EXPECT_EQ(0, param.m_delayAfterWrite);
    EXPECT_EQ("", framing.getName());
}

// Module frames are BRVL C0, the LEN of the packet, then the packet. Example for capture: n = 00
// 03 counts the command byte 33 plus the data 00 01, and the CRC 78 43 covers those three bytes.
// The packet is 8 + 3 + 2 = 13 bytes, so LEN is 00 0D.
TEST_F(WBFFraming, PlainRequestsByteExact) {
    const Bytes two = {0x00, 0x01};
    CmdSet_SModule capture;
    capture.compose(0x33, two.data(), two.size());
    CmdSet_SModule bare;
    bare.compose(0x10, nullptr, 0);

    const Bytes abc = {0x01, 0x02, 0x03};
    CmdSet_BinStream stream;
    stream.compose(abc.data(), abc.size());
    CmdSet_BinStream emptyStream;
    // A zero length with a non-null pointer frames as an empty stream (LEN 00 00). A null pointer
    // is refused in WrapFailures.
    emptyStream.compose(abc.data(), 0);
    CmdSet_PureBinStream pure;
    // A pure stream goes out as its bytes alone, with no header or length; only the first two
    // bytes are composed here.
    pure.compose(abc.data(), 2);

    // The prebuilt packet carries no CRC. The framing appends 8D 43 over the two payload bytes,
    // and LEN becomes 10 + 2 = 0C.
    const Bytes packet = hexBytes("EF 01 FF FF 00 00 00 02 33 01");
    CmdSet_SModuleBin bin;
    bin.compose(packet.data(), packet.size());

    CmdSet_UKeyEx ukeyEx;
    // Per the golden rows, the extended form sends Le as 00 00 08 (seven bytes) and the two-byte
    // form as 00 08 (six bytes).
    ukeyEx.compose(0x00, 0x84, 0x00, 0x00, 0x08);
    CmdSet_UKeyEx2 ukeyEx2;
    ukeyEx2.compose(0x00, 0x84, 0x00, 0x00, 0x08);
    CmdSet_UartUKeyEx uart;
    // This APDU travels as the payload of a module packet, so n is 4 and the module CRC follows.
    uart.compose(0x00, 0xA4, 0x04, 0x00);

    const unsigned char broadcast[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes lockData = {0x01, 0x02};
    CmdSet_LockModule lockCmd, lockData1, lockEnd, lockAck;
    // Lock packages have no BRVL header. The identifier byte after the four address bytes is 01,
    // 02, 08 or 07 for command, data, end or ack. L counts content plus the two checksum bytes.
    // The checksum is the sum from the identifier through the content, e.g. 01+00+05+1D+01+02 =
    // 0x26. Data and end packages drop the 0x99 command byte and carry only data.
    lockCmd.compose_package(CmdSet_LockModule::PACKAGE_TYPE_COMMAND, broadcast, 0x1D, lockData.data(), 2);
    lockData1.compose_package(CmdSet_LockModule::PACKAGE_TYPE_DATA, broadcast, 0x99, lockData.data(), 1);
    lockEnd.compose_package(CmdSet_LockModule::PACKAGE_TYPE_END, broadcast, 0x99, lockData.data(), 1);
    lockAck.compose_package(CmdSet_LockModule::PACKAGE_TYPE_ACK, broadcast, 0x00, nullptr, 0);
    const Bytes lockPackage = hexBytes("EF 01 FF FF FF FF 01 00 03 0D");
    CmdSet_LockModuleBin lockBin;
    // The framing appends only the checksum 01+00+03+0D = 0x11 to the prebuilt package.
    lockBin.compose(lockPackage.data(), lockPackage.size());

    const struct {
        const char *what;
        const CmdSet *set;
        const char *frame;
    } rows[] = {
        {"module command with data", &capture, "BRVL C0 00 0D EF 01 FF FF 00 00 00 03 33 00 01 78 43"},
        {"module command alone", &bare, "BRVL C0 00 0B EF 01 FF FF 00 00 00 01 10 10 81"},
        {"stream", &stream, "BRVL C0 00 03 01 02 03"},
        {"empty stream", &emptyStream, "BRVL C0 00 00"},
        {"pure stream", &pure, "01 02"},
        {"prebuilt module packet", &bin, "BRVL C0 00 0C EF 01 FF FF 00 00 00 02 33 01 8D 43"},
        {"extended APDU", &ukeyEx, "BRVL C0 00 07 00 84 00 00 00 00 08"},
        {"two-byte APDU", &ukeyEx2, "BRVL C0 00 06 00 84 00 00 00 08"},
        {"APDU in a module packet", &uart, "BRVL C0 00 0E EF 01 FF FF 00 00 00 04 00 A4 04 00 0B D6"},
        {"lock command", &lockCmd, "EF 01 FF FF FF FF 01 00 05 1D 01 02 00 26"},
        {"lock data", &lockData1, "EF 01 FF FF FF FF 02 00 03 01 00 06"},
        {"lock last data", &lockEnd, "EF 01 FF FF FF FF 08 00 03 01 00 0C"},
        {"lock acknowledgement", &lockAck, "EF 01 FF FF FF FF 07 00 03 00 00 0A"},
        {"prebuilt lock package", &lockBin, "EF 01 FF FF FF FF 01 00 03 0D 00 11"},
    };
    // Both sides are normalised through hexBytes and hex so the comparison is string to string.
    for (const auto &row : rows) EXPECT_EQ(hex(hexBytes(row.frame)), hex(wrap(*row.set))) << row.what;
}

TEST_F(WBFFraming, KeyedModuleCommandIsOneSm4Block) {
    const Bytes two = {0x00, 0x01};
    CmdSet_SModule capture;
    capture.compose(0x33, two.data(), two.size());
    const Bytes frame = wrap(capture, &crypt);
    // 7 bytes of header and LEN, 8 of packet header, one 16-byte cipher block and 2 CRC bytes. LEN
    // is therefore 8+16+2 = 0x1A, and n becomes 00 10 with flag 01.
    ASSERT_EQ(7u + 8 + 16 + 2, frame.size());
    EXPECT_EQ("42 52 56 4C C0 00 1A EF 01 FF FF 00 01 00 10", hex(Bytes(frame.begin(), frame.begin() + 15)));
    const Bytes cipher(frame.begin() + 15, frame.begin() + 31);
    // On a keyed frame the CRC covers the ciphertext, not the plaintext.
    EXPECT_EQ(CmdProtocal_WBFKey::crc16_calc(cipher.data(), cipher.size()), (frame[31] << 8) | frame[32]);
    // Three bytes padded with thirteen bytes of 0x0D.
    EXPECT_EQ("33 00 01 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D 0D", hex(sm4(cipher, false, false)));

    // APDUs in a module packet are enciphered the same way; bare APDUs never.
    CmdSet_UartUKeyEx uart;
    uart.compose(0x00, 0xA4, 0x04, 0x00);
    const Bytes uartFrame = wrap(uart, &crypt);
    // Byte 12 is the flag: 5 header bytes, 2 LEN bytes, then EF 01 FF FF 00 put the flag at offset
    // 12. The ciphertext runs from offset 15 to the CRC.
    EXPECT_EQ(0x01, uartFrame[12]);
    EXPECT_EQ("00 A4 04 00", hex(sm4(Bytes(uartFrame.begin() + 15, uartFrame.end() - 2), false, true)));
    CmdSet_UKeyEx bareApdu;
    bareApdu.compose(0x00, 0x84, 0x00, 0x00, 0x08);
    // A bare APDU comes out byte-identical to the unkeyed golden row even when a cipher is passed.
    EXPECT_EQ("42 52 56 4C C0 00 07 00 84 00 00 00 00 08", hex(wrap(bareApdu, &crypt)));
}

TEST_F(WBFFraming, WrapFailures) {
    CmdSet_SModule module;
    module.compose(0x33, nullptr, 0);
    size_t size = 0;

    // A null command set, null size pointer, null parameters, a parameter object of the base type,
    // or an empty send header each fail before anything is sized.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, nullptr, nullptr, &size));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &module, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &module, nullptr, &size));
    ProtocalParam other;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &other, &module, nullptr, &size));
    ProtocalParam_WBFKey noHeader;
    noHeader.m_sendHeader.clear();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &noHeader, &module, nullptr, &size));

    // A too-small buffer leaves the length alone and writes nothing.
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof(out));
    // The module command alone needs 18 bytes, so a claimed 11 is too small.
    size = 11;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, &param, &module, out, &size));
    EXPECT_EQ(11u, size);
    EXPECT_EQ(0xEE, out[0]);

    CmdSet_UKey ukey;
    ukey.compose(0x00, 0x84, 0x00, 0x00, 8);
    wrap(ukey, nullptr, COSAPI_CMDSET_NOT_SUPPORT);
    CmdSet_Reader reader;
    wrap(reader, nullptr, COSAPI_CMDSET_NOT_SUPPORT);
    struct Impostor : CmdSet {
        // Carries the module command set's name without being that class, and is still refused, so
        // the name alone does not select the encoding.
        Impostor() : CmdSet("CMDSET_SMODULE") {}
    } impostor;
    wrap(impostor, nullptr, COSAPI_CMDSET_NOT_SUPPORT);

    CmdSet_UartUKeyEx never;
    // An APDU set that was never composed is reported as an invalid command type rather than
    // unsupported.
    wrap(never, nullptr, COSAPI_CMD_TYPE_INVALID);

    // Eight bytes are too short for a prebuilt module packet or lock package. Streams composed
    // from a null pointer, or never composed, are refused as bad arguments.
    const Bytes eight(8, 0x00);
    CmdSet_SModuleBin shortPacket;
    shortPacket.compose(eight.data(), eight.size());
    wrap(shortPacket, nullptr, COSAPI_ARGUMENTBAD);
    CmdSet_LockModuleBin shortPackage;
    shortPackage.compose(eight.data(), eight.size());
    wrap(shortPackage, nullptr, COSAPI_ARGUMENTBAD);
    CmdSet_BinStream nullStream;
    nullStream.compose(nullptr, 0);
    wrap(nullStream, nullptr, COSAPI_ARGUMENTBAD);
    CmdSet_PureBinStream nullPure;
    wrap(nullPure, nullptr, COSAPI_ARGUMENTBAD);

    const unsigned char address[4] = {0, 0, 0, 1};
    CmdSet_LockModule badType;
    // 5 is none of the identifiers used in the lock rows above, so the package type is rejected.
    badType.compose_package(static_cast<CmdSet_LockModule::_PackageType>(5), address, 0, nullptr, 0);
    wrap(badType, nullptr, COSAPI_NOT_SUPPORTED);

    // Lengths that do not fit the 16-bit fields are refused, not cut.
    const Bytes big(0xFFFF, 0x5A);
    CmdSet_SModule huge;
    huge.compose(0x01, big.data(), 0xFFF5);  // payload 0xFFF6 fits n, but LEN would be 0x10000
    wrap(huge, nullptr, COSAPI_DATA_LEN_ERROR);
    // One byte less: payload 0xFFF5, packet 8 + 0xFFF5 + 2 = 0xFFFF, the largest LEN, plus 7
    // header bytes.
    huge.compose(0x01, big.data(), 0xFFF4);
    EXPECT_EQ(7u + 0xFFFF, wrap(huge).size());
    CmdSet_BinStream bigStream;
    bigStream.compose(big.data(), big.size());
    // A stream's LEN is its data length, so 0xFFFF bytes fit and 0x10000 is refused.
    EXPECT_EQ(7u + 0xFFFF, wrap(bigStream).size());
    const Bytes bigger(0x10000, 0x5A);
    bigStream.compose(bigger.data(), bigger.size());
    wrap(bigStream, nullptr, COSAPI_DATA_LEN_ERROR);

    // A keyed channel without key material fails in the cipher, converted.
    CmdCryptParam empty;
    // The key is taken out of the parameter, so the cipher step fails and its failure is reported
    // as ARGUMENTBAD.
    empty.m_key.release();
    wrap(module, &empty, COSAPI_ARGUMENTBAD);
}

TEST_F(WBFFraming, ModuleRepliesGoldenTable) {
    struct Row {
        const char *what;
        std::string frame;
        bool keyed;
        uint32_t rc;
        // A status of -1 means the reply's status must keep the 0x5A it had before unwrapping.
        int status;  // -1: not written
        const char *data;
    };
    // Plaintext is status 00 followed by data AA BB.
    const Bytes enciphered = sm4(hexBytes("00 AA BB"), true, true);
    // Padding alone makes this one full block.
    const Bytes encipheredEmpty = sm4(Bytes{}, true, true);  // deciphers to nothing
    // The first payload byte is the status and the rest is data. LEN bounds the packet, so bytes
    // after it are ignored. On a keyed transport the enciphered flag is required, except that in
    // these rows a plain one-byte failure status (FF, FA, 7E) is accepted. Success-like statuses
    // 00, E0, E1, E4, or any status with data, are refused. The extra " 00" on empty-payload rows
    // keeps the input length from being the only problem.
    const Row rows[] = {
        {"good", "BRVL C0 00 0D EF 01 FF FF 00 00 00 03 00 AA BB 59 D7", false, 0, 0x00, "AA BB"},
        {"status alone", hex(moduleReply({0xE7}, 0)), false, 0, 0xE7, ""},
        {"trailing bytes after the frame", hex(moduleReply({0x00, 0x01}, 0)) + " 00 00 00", false, 0, 0x00, "01"},
        {"bad CRC", "BRVL C0 00 0D EF 01 FF FF 00 00 00 03 00 AA BB 59 D8", false, COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"truncated", "BRVL C0 00 0D EF 01 FF FF 00 00 00 03 00 AA BB DD", false, COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"header only", "BRVL C0", false, COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"wrong header", "BRVL C1 00 0D EF 01 FF FF 00 00 00 03 00 AA BB 59 D7", false, COSAPI_RECEIVE_DATA_INVALID, -1,
         ""},
        {"LEN 10", "BRVL C0 00 0A EF 01 FF FF 00 00 00 00 00 00", false, COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"LEN past the end", "BRVL C0 00 20 EF 01 FF FF 00 00 00 03 00 AA BB 59 D7", false,
         COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"n past LEN", "BRVL C0 00 0D EF 01 FF FF 00 00 00 04 00 AA BB 59 D7", false, COSAPI_RECEIVE_DATA_INVALID, -1,
         ""},
        {"n 0x100 in 20 bytes", "BRVL C0 00 0D EF 01 FF FF 00 00 01 00 00 AA BB 59 D7", false,
         COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"empty payload", hex(moduleReply({}, 0)) + " 00", false, COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"enciphered reply, unkeyed transport", hex(moduleReply(enciphered, 1)), false, COSAPI_ARGUMENTBAD, -1, ""},
        {"enciphered reply, keyed transport", hex(moduleReply(enciphered, 1)), true, 0, 0x00, "AA BB"},
        {"flag read from bit 0 only", hex(moduleReply(enciphered, 0x81)), true, 0, 0x00, "AA BB"},
        {"flag bits above bit 0 ignored", hex(moduleReply({0x00, 0xAA}, 0x80)), false, 0, 0x00, "AA"},
        {"plain reply, keyed transport", hex(moduleReply({0x00, 0xAA}, 0)), true, COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        // A module that could not decipher the request answers its failure status alone, in plain.
        {"plain CRC-error status alone, keyed transport", hex(moduleReply({0xFF}, 0)), true, 0, 0xFF, ""},
        {"plain state-invalid status alone, keyed transport", hex(moduleReply({0xFA}, 0)), true, 0, 0xFA, ""},
        {"plain unknown status alone, keyed transport", hex(moduleReply({0x7E}, 0)), true, 0, 0x7E, ""},
        {"plain failure status with data, keyed transport", hex(moduleReply({0xFF, 0x01}, 0)), true,
         COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"plain success status alone, keyed transport", hex(moduleReply({0x00}, 0)), true, COSAPI_RECEIVE_DATA_INVALID,
         -1, ""},
        {"plain finished status alone, keyed transport", hex(moduleReply({0xE1}, 0)), true,
         COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"plain good-finger status alone, keyed transport", hex(moduleReply({0xE4}, 0)), true,
         COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"plain waiting status alone, keyed transport", hex(moduleReply({0xE0}, 0)), true, COSAPI_RECEIVE_DATA_INVALID,
         -1, ""},
        {"enciphered reply, bad padding", hex(moduleReply(Bytes(16, 0x00), 1)), true, COSAPI_CRYPTO_FAIL, -1, ""},
        {"enciphered reply, ragged length", hex(moduleReply(Bytes(5, 0x00), 1)), true, COSAPI_CRYPTO_FAIL, -1, ""},
        {"enciphered reply, empty", hex(moduleReply({}, 1)) + " 00", true, COSAPI_RECEIVE_DATA_INVALID, -1, ""},
        {"enciphered reply, nothing inside", hex(moduleReply(encipheredEmpty, 1)), true, COSAPI_RECEIVE_DATA_INVALID,
         -1, ""},
    };
    for (const Row &row : rows) {
        CmdSet_SModule reply;
        // The sentinel values show what a failed unwrap leaves. m_inLen must stay at the buffer
        // size set by resetInData, and m_status must stay 0x5A.
        reply.resetInData();
        reply.m_status = 0x5A;
        const uint32_t rc = unwrap(hexBytes(row.frame), reply, row.keyed ? &crypt : nullptr);
        EXPECT_EQ(rcName(row.rc), rcName(rc)) << row.what;
        EXPECT_EQ(row.status < 0 ? 0x5A : row.status, reply.m_status) << row.what;
        if (rc == COSAPI_OK) {
            EXPECT_EQ(row.data, hex(Bytes(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen))) << row.what;
        } else {
            EXPECT_EQ(COSAPI_TRANSPORT_BUFFER_SIZE, reply.m_inLen) << row.what;
        }
    }
}

TEST_F(WBFFraming, KeyedRoundTripThroughTheFraming) {
    const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    CmdSet_SModule request;
    // The command byte plus 15 data bytes make 16 plain bytes. Padding adds a full block, so 32
    // bytes of ciphertext.
    request.compose(0x00, data.data(), data.size());  // 16 plain bytes: two blocks with padding
    const Bytes frame = wrap(request, &crypt);
    EXPECT_EQ(7u + 8 + 32 + 2, frame.size());
    CmdSet_SModule reply;
    reply.resetInData();
    // The framing reads its own request back as a reply. The command byte 0x00 becomes the status,
    // and the data comes back unchanged.
    ASSERT_EQ(0u, unwrap(frame, reply, &crypt));
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ(hex(data), hex(Bytes(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen)));

    // Another key cannot open it.
    CmdCryptParam otherKey;
    // Only the first key byte is set and the other fifteen are zero. Any nonzero return code
    // counts as failing to open the frame.
    const unsigned char key2[16] = {0x02};
    otherKey.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key2, 16, kIv, 16);
    CmdSet_SModule wrong;
    wrong.resetInData();
    EXPECT_NE(0u, unwrap(frame, wrong, &otherKey));
}

TEST_F(WBFFraming, ReplyConventionOnModuleReplies) {
    // 301 payload bytes: status E4 plus 300 data bytes.
    Bytes payload(301, 0x42);
    payload[0] = 0xE4;
    const Bytes frame = moduleReply(payload, 0);

    CmdSet_SModule noBuffer;
    // With no buffer supplied the unwrap still succeeds and sets the status. m_inLen reports the
    // 300 bytes needed and m_inData stays null, so a caller can size a buffer and retry.
    EXPECT_EQ(0u, unwrap(frame, noBuffer));
    EXPECT_EQ(300u, noBuffer.m_inLen);
    EXPECT_EQ(nullptr, noBuffer.m_inData);
    EXPECT_EQ(0xE4, noBuffer.m_status);

    CmdSet_SModule small;
    small.resetInData();
    small.m_inLen = 100;
    // A buffer smaller than the data is refused, but the status is still set and m_inLen keeps the
    // caller's 100.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, unwrap(frame, small));
    EXPECT_EQ(0xE4, small.m_status);
    EXPECT_EQ(100u, small.m_inLen);
}

TEST_F(WBFFraming, ApduRepliesGoldenTable) {
    // Plaintext is data AA followed by status word 90 00.
    const Bytes encipheredSw = sm4(hexBytes("AA 90 00"), true, true);
    const struct {
        const char *what;
        const char *set;
        std::string frame;
        bool keyed;
        uint32_t rc;
        uint16_t sw;
        const char *data;
    } rows[] = {
        {"extended", "CMDSET_UKEYEX", "BRVL C0 00 04 AA BB 90 00", false, 0, 0x9000, "AA BB"},
        {"two-byte", "CMDSET_UKEYEX2", "BRVL C0 00 02 6A 82", false, 0, 0x6A82, ""},
        {"trailing bytes", "CMDSET_UKEYEX", "BRVL C0 00 03 AA 90 00 FF FF", false, 0, 0x9000, "AA"},
        {"LEN 1", "CMDSET_UKEYEX", "BRVL C0 00 01 90 00", false, COSAPI_RECEIVE_DATA_INVALID, 0x1111, ""},
        {"LEN past the end", "CMDSET_UKEYEX", "BRVL C0 00 05 AA BB 90 00", false, COSAPI_RECEIVE_DATA_INVALID, 0x1111,
         ""},
        {"wrong header", "CMDSET_UKEYEX2", "BRVL C1 00 02 90 00", false, COSAPI_RECEIVE_DATA_INVALID, 0x1111, ""},
        {"one byte", "CMDSET_UKEYEX", "42", false, COSAPI_RECEIVE_DATA_INVALID, 0x1111, ""},
        {"module packet", "CMDSET_UARTUKEYEX", hex(moduleReply({0xAA, 0xBB, 0x90, 0x00}, 0)), false, 0, 0x9000,
         "AA BB"},
        {"module packet, status word only", "CMDSET_UARTUKEYEX", hex(moduleReply({0x63, 0xC2}, 0)), false, 0, 0x63C2,
         ""},
        {"module packet, one byte", "CMDSET_UARTUKEYEX", hex(moduleReply({0x90}, 0)), false,
         COSAPI_RECEIVE_DATA_INVALID, 0x1111, ""},
        {"module packet, header cut", "CMDSET_UARTUKEYEX", "BRVL C0 00 03 EF 01 FF", false, COSAPI_RECEIVE_DATA_INVALID,
         0x1111, ""},
        {"module packet, LEN short of n", "CMDSET_UARTUKEYEX", "BRVL C0 00 0B EF 01 FF FF 00 00 00 02 90 00 19 5D",
         false, COSAPI_RECEIVE_DATA_INVALID, 0x1111, ""},
        {"module packet, bad CRC", "CMDSET_UARTUKEYEX", "BRVL C0 00 0C EF 01 FF FF 00 00 00 02 90 00 00 00", false,
         COSAPI_RECEIVE_DATA_INVALID, 0x1111, ""},
        {"module packet, keyed", "CMDSET_UARTUKEYEX", hex(moduleReply(encipheredSw, 1)), true, 0, 0x9000, "AA"},
        {"module packet, plain on keyed", "CMDSET_UARTUKEYEX", hex(moduleReply({0x90, 0x00}, 0)), true,
         COSAPI_RECEIVE_DATA_INVALID, 0x1111, ""},
        {"module packet, enciphered on unkeyed", "CMDSET_UARTUKEYEX", hex(moduleReply(encipheredSw, 1)), false,
         COSAPI_ARGUMENTBAD, 0x1111, ""},
    };
    for (const auto &row : rows) {
        std::unique_ptr<CmdSet_Apdu> set;
        if (std::string(row.set) == "CMDSET_UKEYEX") set.reset(new CmdSet_UKeyEx);
        else if (std::string(row.set) == "CMDSET_UKEYEX2") set.reset(new CmdSet_UKeyEx2);
        else set.reset(new CmdSet_UartUKeyEx);
        set->resetInData();
        // Pre-set so failing rows can show the status word was left untouched.
        set->m_sw = 0x1111;
        const uint32_t rc = unwrap(hexBytes(row.frame), *set, row.keyed ? &crypt : nullptr);
        EXPECT_EQ(rcName(row.rc), rcName(rc)) << row.what;
        EXPECT_EQ(row.sw, set->m_sw) << row.what;
        if (rc == COSAPI_OK) {
            EXPECT_EQ(row.data, hex(Bytes(set->m_inData.get(), set->m_inData.get() + set->m_inLen))) << row.what;
        }
    }
}

TEST_F(WBFFraming, StreamAndPacketRepliesGoldenTable) {
    const struct {
        const char *what;
        const char *set;
        std::string frame;
        uint32_t rc;
        const char *data;
    } rows[] = {
        {"stream", "CMDSET_BINSTREAM", "BRVL C0 00 03 01 02 03", 0, "01 02 03"},
        {"empty stream", "CMDSET_BINSTREAM", "BRVL C0 00 00", 0, ""},
        {"stream with trailing bytes", "CMDSET_BINSTREAM", "BRVL C0 00 01 01 02 03", 0, "01"},
        {"stream LEN past the end", "CMDSET_BINSTREAM", "BRVL C0 00 04 01 02 03", COSAPI_RECEIVE_DATA_INVALID, ""},
        {"stream wrong header", "CMDSET_BINSTREAM", "BRVL C1 00 01 01", COSAPI_RECEIVE_DATA_INVALID, ""},
        {"stream header cut", "CMDSET_BINSTREAM", "BRVL C0 00", COSAPI_RECEIVE_DATA_INVALID, ""},
        {"stream one byte", "CMDSET_BINSTREAM", "42", COSAPI_RECEIVE_DATA_INVALID, ""},
        {"pure stream", "CMDSET_PUREBINSTREAM", "42 52 00", 0, "42 52 00"},
        {"pure stream empty", "CMDSET_PUREBINSTREAM", "", 0, ""},
        {"module packet", "CMDSET_SMODULEBIN", "BRVL C0 00 0C EF 01 FF FF 00 00 00 02 33 01 8D 43", 0,
         "EF 01 FF FF 00 00 00 02 33 01"},
        {"module packet bad CRC", "CMDSET_SMODULEBIN", "BRVL C0 00 0C EF 01 FF FF 00 00 00 02 33 01 8D 44",
         COSAPI_RECEIVE_DATA_INVALID, ""},
        {"module packet n past LEN", "CMDSET_SMODULEBIN", "BRVL C0 00 0C EF 01 FF FF 00 00 00 03 33 01 8D 43",
         COSAPI_RECEIVE_DATA_INVALID, ""},
        {"module packet LEN past the end", "CMDSET_SMODULEBIN", "BRVL C0 00 0D EF 01 FF FF 00 00 00 02 33 01 8D 43",
         COSAPI_RECEIVE_DATA_INVALID, ""},
        {"module packet LEN below a packet", "CMDSET_SMODULEBIN", "BRVL C0 00 04 EF 01 FF FF 00 00 00 02 33 01 8D 43",
         COSAPI_RECEIVE_DATA_INVALID, ""},
        {"module packet wrong header", "CMDSET_SMODULEBIN", "BRVL C1 00 0C EF 01 FF FF 00 00 00 02 33 01 8D 43",
         COSAPI_RECEIVE_DATA_INVALID, ""},
        {"module packet too short", "CMDSET_SMODULEBIN", "BRVL C0 00 0A EF 01 FF FF 00 00 00 00 00", COSAPI_ARGUMENTBAD,
         ""},
    };
    for (const auto &row : rows) {
        std::unique_ptr<CmdSet> set;
        if (std::string(row.set) == "CMDSET_BINSTREAM") set.reset(new CmdSet_BinStream);
        else if (std::string(row.set) == "CMDSET_PUREBINSTREAM") set.reset(new CmdSet_PureBinStream);
        else set.reset(new CmdSet_SModuleBin);
        set->resetInData();
        const Bytes in = hexBytes(row.frame);
        const unsigned char dummy = 0;
        // An empty vector may give a null data pointer, which unwrapCmd refuses. A non-null dummy
        // with length 0 tests the empty pure stream instead.
        const uint32_t rc = framing.unwrapCmd(nullptr, &param, in.empty() ? &dummy : in.data(), in.size(), set.get());
        EXPECT_EQ(rcName(row.rc), rcName(rc)) << row.what;
        if (rc == COSAPI_OK) {
            EXPECT_EQ(row.data, hex(Bytes(set->m_inData.get(), set->m_inData.get() + set->m_inLen))) << row.what;
        }
    }
}

TEST_F(WBFFraming, LockModuleRepliesGoldenTable) {
    const struct {
        const char *what;
        const char *frame;
        uint32_t rc;
        uint32_t type;
        int cmd;
        const char *data;
    } rows[] = {
        {"acknowledgement", "EF 01 FF FF FF FF 07 00 03 00 00 0A", 0, CmdSet_LockModule::PACKAGE_TYPE_ACK, 0x00, ""},
        {"acknowledgement with data", "EF 01 FF FF FF FF 07 00 05 00 01 02 00 0F", 0,
         CmdSet_LockModule::PACKAGE_TYPE_ACK, 0x00, "01 02"},
        {"command", "EF 01 FF FF FF FF 01 00 05 1D 01 02 00 26", 0, CmdSet_LockModule::PACKAGE_TYPE_COMMAND, 0x1D,
         "01 02"},
        {"data", "EF 01 FF FF FF FF 02 00 04 AA BB 01 6B", 0, CmdSet_LockModule::PACKAGE_TYPE_DATA, 0, "AA BB"},
        {"last data", "EF 01 FF FF FF FF 08 00 03 AA 00 B5", 0, CmdSet_LockModule::PACKAGE_TYPE_END, 0, "AA"},
        {"trailing bytes", "EF 01 FF FF FF FF 07 00 03 00 00 0A 55", 0, CmdSet_LockModule::PACKAGE_TYPE_ACK, 0, ""},
        {"bad checksum", "EF 01 FF FF FF FF 07 00 03 00 00 0B", COSAPI_RECEIVE_DATA_INVALID, 9, 0x77, ""},
        {"wrong start", "EF 02 FF FF FF FF 07 00 03 00 00 0A", COSAPI_RECEIVE_DATA_INVALID, 9, 0x77, ""},
        {"ten bytes", "EF 01 FF FF FF FF 07 00 03 00", COSAPI_RECEIVE_DATA_INVALID, 9, 0x77, ""},
        {"L past the end", "EF 01 FF FF FF FF 07 00 09 00 00 0A", COSAPI_RECEIVE_DATA_INVALID, 9, 0x77, ""},
        {"L below its checksum", "EF 01 FF FF FF FF 07 00 01 00 00 08", COSAPI_RECEIVE_DATA_INVALID, 9, 0x77, ""},
        {"command without content", "EF 01 FF FF FF FF 01 00 02 00 03 00", COSAPI_RECEIVE_DATA_INVALID, 9, 0x77, ""},
        {"unknown identifier", "EF 01 FF FF FF FF 03 00 03 00 00 06", COSAPI_RECEIVE_DATA_INVALID, 9, 0x77, ""},
    };
    const unsigned char before[4] = {1, 2, 3, 4};
    for (const auto &row : rows) {
        CmdSet_LockModule set;
        // Type 9, address 01 02 03 04 and command 0x77 are markers no successful parse would
        // produce.
        set.compose_package(static_cast<CmdSet_LockModule::_PackageType>(9), before, 0x77, nullptr, 0);
        const uint32_t rc = unwrap(hexBytes(row.frame), set);
        EXPECT_EQ(rcName(row.rc), rcName(rc)) << row.what;
        EXPECT_EQ(row.type, static_cast<uint32_t>(set.m_packageType)) << row.what;
        EXPECT_EQ(row.cmd, set.m_cmd) << row.what;
        EXPECT_EQ(row.data, hex(Bytes(set.m_ownedData.begin(), set.m_ownedData.end()))) << row.what;
        if (rc == COSAPI_OK) {
            // Successful rows carry broadcast address FF FF FF FF, which overwrites the marker
            // address.
            EXPECT_EQ(0xFF, set.m_address[0]) << row.what;
        }
    }

    const struct {
        const char *what;
        const char *frame;
        uint32_t rc;
        const char *data;
    } binRows[] = {
        {"good", "EF 01 FF FF FF FF 07 00 03 00 00 0A", 0, "EF 01 FF FF FF FF 07 00 03 00"},
        {"bad checksum", "EF 01 FF FF FF FF 07 00 03 00 00 0B", COSAPI_RECEIVE_DATA_INVALID, ""},
        {"L past the end", "EF 01 FF FF FF FF 07 00 04 00 00 0B", COSAPI_RECEIVE_DATA_INVALID, ""},
        {"ten bytes", "EF 01 FF FF FF FF 07 00 03 00", COSAPI_ARGUMENTBAD, ""},
    };
    for (const auto &row : binRows) {
        CmdSet_LockModuleBin set;
        set.resetInData();
        const uint32_t rc = unwrap(hexBytes(row.frame), set);
        EXPECT_EQ(rcName(row.rc), rcName(rc)) << row.what;
        if (rc == COSAPI_OK) {
            EXPECT_EQ(row.data, hex(Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen))) << row.what;
        }
    }
}

TEST_F(WBFFraming, UnwrapArgumentsAndUnknownSets) {
    const Bytes frame = hexBytes("BRVL C0 00 03 01 02 03");
    CmdSet_BinStream stream;
    // A null input, a null command set, null parameters or an empty receive header is each refused
    // before any parsing.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, nullptr, 3, &stream));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &param, frame.data(), frame.size(), nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, frame.data(), frame.size(), &stream));
    ProtocalParam_WBFKey noHeader;
    noHeader.m_recvHeader.clear();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, &noHeader, frame.data(), frame.size(), &stream));

    CmdSet_Reader reader;
    // These command sets cannot be framed and cannot be unframed either.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, unwrap(frame, reader));
    CmdSet_UKey ukey;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, unwrap(frame, ukey));

    // A receive header of another length moves every offset with it.
    ProtocalParam_WBFKey custom;
    custom.m_recvHeader = {0xAB};
    // Header AB, LEN 00 02, then data 07 08.
    const Bytes shortHeaded = hexBytes("AB 00 02 07 08");
    stream.resetInData();
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, &custom, shortHeaded.data(), shortHeaded.size(), &stream));
    EXPECT_EQ("07 08", hex(Bytes(stream.m_inData.get(), stream.m_inData.get() + stream.m_inLen)));
}

}  // namespace
