/*
 * Tests the fingerprint module's serial framing and its transport. wrapCmd builds a packet of EF
 * 01 FF FF, two zero bytes, a two-byte payload length, the payload (command byte and data) and a
 * two-byte CRC. Under a channel key the payload is SM4-CBC enciphered. unwrapCmd checks the length
 * and CRC, deciphers when keyed, and splits the status byte from the data. The line tests run
 * BaseAPIEx_SerialFPModule over the fake serial line against a ModulePacketPeer. They cover sync
 * hunting, split replies, the low-power prefix, repeats on silence and on the CRC-error status,
 * and the ModuleExchange seam.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/module/Sm4Cbc.h"
#include "emulator/serial/SerialPeers.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace {

using serialtest::Bytes;

// Key and IV shared by KeyedRecord, the enciphered() helper and the peer, so both ends agree on
// the cipher.
const Bytes kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kIv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// A module packet as the device side builds it (its own CRC).
Bytes packet(const Bytes &body, bool enciphered = false) { return bvemu::ModulePacketPeer::packet(body, enciphered); }

// SM4-CBC encipherment as the device side does it. A failure is reported through EXPECT and leaves
// `out` as it was.
Bytes enciphered(const Bytes &plain) {
    Bytes out;
    EXPECT_TRUE(bvemu::sm4CbcEncrypt(kKey, kIv, plain, &out));
    return out;
}

// The m_inLen bytes that unwrap left in the set's receive buffer.
Bytes received(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

// A channel-key record built from kKey/kIv, for the framing calls that take a CmdCryptParam.
struct KeyedRecord {
    CmdCryptParam param;
    KeyedRecord() {
        EXPECT_EQ(0u, param.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey.data(), kKey.size(), kIv.data(),
                                       kIv.size()));
    }
};

// ---- framing ---------------------------------------------------------------------------

Bytes wrap(const CmdSet &set, const CmdCryptParam *key, uint32_t *rc) {
    // Frames `set` into a 256-byte buffer. On failure it returns no bytes and leaves the code in
    // *rc.
    CmdProtocal_SerialFPModule framing;
    ProtocalParam_SerialFPModule param;
    std::vector<unsigned char> out(256);
    size_t len = out.size();
    *rc = framing.wrapCmd(key, &param, &set, out.data(), &len);
    return *rc == COSAPI_OK ? Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)) : Bytes();
}

TEST(SerialFPModuleFraming, PlainRequests) {
    uint32_t rc;
    CmdSet_SModule getInfo;
    ASSERT_EQ(0u, getInfo.compose(0x01, nullptr, 0));
    // Command 01 with no data: length 00 01, payload 01, then the CRC.
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x89}), wrap(getInfo, nullptr, &rc));

    const unsigned char two[] = {0x00, 0x01};
    CmdSet_SModule withData;
    ASSERT_EQ(0u, withData.compose(0x33, two, sizeof(two)));
    // Length 00 03 covers the command byte 33 and its two data bytes. The CRC is not counted.
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x33, 0x00, 0x01, 0x78, 0x43}),
              wrap(withData, nullptr, &rc));

    const unsigned char raw[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01};
    CmdSet_SModuleBin prebuilt;
    ASSERT_EQ(0u, prebuilt.compose(raw, sizeof(raw)));
    // A prebuilt packet without a CRC gets the same CRC appended as the composed getInfo.
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x89}), wrap(prebuilt, nullptr, &rc));

    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(two, sizeof(two)));
    // A byte stream is written as it stands, with no packet around it.
    EXPECT_EQ((Bytes{0x00, 0x01}), wrap(stream, nullptr, &rc));

    const Bytes apduBytes = {0x00, 0x84, 0x00, 0x00, 0x08};
    CmdSet_UKeyBin encoded;
    ASSERT_EQ(0u, encoded.compose(apduBytes.data(), apduBytes.size()));
    // APDUs, encoded or composed, travel as the payload of a plain packet.
    EXPECT_EQ(packet(apduBytes), wrap(encoded, nullptr, &rc));

    CmdSet_UKeyEx select;
    ASSERT_EQ(0u, select.compose(0x00, 0xA4, 0x04, 0x00));
    EXPECT_EQ(packet({0x00, 0xA4, 0x04, 0x00}), wrap(select, nullptr, &rc));
}

TEST(SerialFPModuleFraming, RequestErrors) {
    uint32_t rc;
    // Eight bytes declaring length 0 with no payload: refused as a prebuilt packet.
    const unsigned char eight[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    CmdSet_SModuleBin shortPacket;
    ASSERT_EQ(0u, shortPacket.compose(eight, sizeof(eight)));
    wrap(shortPacket, nullptr, &rc);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, rc);

    CmdSet_SModule dangling;
    // A data length with no data buffer behind it is an argument error.
    dangling.m_dataLen = 3;
    wrap(dangling, nullptr, &rc);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, rc);

    CmdSet_UKeyEx never;
    wrap(never, nullptr, &rc);
    EXPECT_EQ(COSAPI_CMD_TYPE_INVALID, rc);

    CmdSet_UKey shortForm;
    ASSERT_EQ(0u, shortForm.compose(0x00, 0xA4, 0x04, 0x00));
    wrap(shortForm, nullptr, &rc);
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, rc);

    CmdProtocal_SerialFPModule framing;
    CmdSet_SModule getInfo;
    ASSERT_EQ(0u, getInfo.compose(0x01, nullptr, 0));
    size_t len = 0;
    // Size query: 4 sync + 2 zero + 2 length + 1 payload + 2 CRC = 11. A 10-byte buffer fails and
    // len stays at 10.
    EXPECT_EQ(0u, framing.wrapCmd(nullptr, nullptr, &getInfo, nullptr, &len));
    EXPECT_EQ(11u, len);
    unsigned char out[10];
    len = sizeof(out);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, nullptr, &getInfo, out, &len));
    EXPECT_EQ(10u, len);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &getInfo, out, nullptr));
}

TEST(SerialFPModuleFraming, KeyedRequestIsEncipheredUnderTheChannelKey) {
    KeyedRecord key;
    const unsigned char data[] = {0x10, 0x20, 0x30};
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x07, data, sizeof(data)));
    uint32_t rc;
    const Bytes out = wrap(request, &key.param, &rc);
    ASSERT_EQ(0u, rc);
    // Only the payload (07 10 20 30) is enciphered, and the packet is marked as enciphered.
    EXPECT_EQ(packet(enciphered({0x07, 0x10, 0x20, 0x30}), true), out);

    // Raw packets and streams never are.
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(data, sizeof(data)));
    EXPECT_EQ((Bytes{0x10, 0x20, 0x30}), wrap(stream, &key.param, &rc));
}

TEST(SerialFPModuleFraming, SyncBytes) {
    CmdProtocal_SerialFPModule framing;
    size_t n = 0;
    // Four sync bytes. checkSyncBytes needs at least four matching from the start and ignores what
    // follows. checkSyncByte checks one byte at a given position, and position 4 is past the sync.
    EXPECT_EQ(0u, framing.getSyncByteLen(&n));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.getSyncByteLen(nullptr));
    const unsigned char sync[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(0u, framing.checkSyncBytes(sync, 5));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.checkSyncBytes(sync, 3));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.checkSyncBytes(sync + 1, 4));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.checkSyncBytes(nullptr, 4));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(0u, framing.checkSyncByte(sync[i], i));
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.checkSyncByte(0x00, i));
    }
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.checkSyncByte(0xEF, 4));
}

struct ReplyCase {
    const char *what;
    Bytes in;
    bool keyed;
    uint32_t rc;
    unsigned char status;
    Bytes data;
};

// Flips the low bit of the last byte, which lies in the CRC.
Bytes withBadCrc(Bytes p) {
    p.back() ^= 0x01;
    return p;
}
// Drops n trailing bytes, so the declared length runs past the data.
Bytes cut(Bytes p, size_t n) {
    p.resize(p.size() - n);
    return p;
}
// One extra byte after the CRC, which unwrapCmd also refuses.
Bytes padded(Bytes p) {
    p.push_back(0x00);
    return p;
}

TEST(SerialFPModuleFraming, ModuleReplies) {
    // Without a key, an enciphered packet is an argument error. With a key, a plain packet is a
    // data error, and a cipher text that yields nothing, not even a status, is also a data error.
    // Sixteen bytes that are not a valid cipher text give COSAPI_CRYPTO_FAIL.
    const ReplyCase cases[] = {
        {"status and data", packet({0x00, 0xAA, 0xBB}), false, 0, 0x00, {0xAA, 0xBB}},
        {"status alone", packet({0xE7}), false, 0, 0xE7, {}},
        {"L = 0", packet({}), false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"bad CRC", withBadCrc(packet({0x00, 0xAA})), false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"truncated", cut(packet({0x00, 0xAA, 0xBB}), 1), false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"padded", padded(packet({0x00, 0xAA})), false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"enciphered, no key", packet(enciphered({0x00, 0x01}), true), false, COSAPI_ARGUMENTBAD, 0, {}},
        {"enciphered, keyed", packet(enciphered({0x00, 0x01, 0x02}), true), true, 0, 0x00, {0x01, 0x02}},
        {"plain on a keyed channel", packet({0x00, 0x01}), true, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"padding alone", packet(enciphered({}), true), true, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"not a cipher text", packet(Bytes(16, 0x5A), true), true, COSAPI_CRYPTO_FAIL, 0, {}},
    };
    KeyedRecord key;
    CmdProtocal_SerialFPModule framing;
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_SModule reply;
        ASSERT_EQ(0u, reply.resetInData());
        // Preset so that a status unwrapCmd failed to write would show up.
        reply.m_status = 0x5A;
        EXPECT_EQ(c.rc, framing.unwrapCmd(c.keyed ? &key.param : nullptr, nullptr, c.in.data(), c.in.size(), &reply));
        if (c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.status, reply.m_status);
        EXPECT_EQ(c.data, received(reply));
    }
}

TEST(SerialFPModuleFraming, OtherReplies) {
    CmdProtocal_SerialFPModule framing;
    const Bytes apduReply = packet({0x01, 0x02, 0x90, 0x00});

    CmdSet_UKeyEx ex;
    ASSERT_EQ(0u, ex.resetInData());
    // The last two payload bytes become the status word and the rest the data. A single-byte
    // payload cannot hold a status word.
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, apduReply.data(), apduReply.size(), &ex));
    EXPECT_EQ(0x9000, ex.m_sw);
    EXPECT_EQ((Bytes{0x01, 0x02}), received(ex));
    const Bytes oneByte = packet({0x90});
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, oneByte.data(), oneByte.size(), &ex));

    CmdSet_UKeyBin bin;
    ASSERT_EQ(0u, bin.resetInData());
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, apduReply.data(), apduReply.size(), &bin));
    // An encoded APDU reply keeps the whole payload, status word included.
    EXPECT_EQ((Bytes{0x01, 0x02, 0x90, 0x00}), received(bin));

    CmdSet_SModuleBin raw;
    ASSERT_EQ(0u, raw.resetInData());
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, apduReply.data(), apduReply.size(), &raw));
    // A raw module set gets the packet minus its CRC, but the CRC is still checked. An input
    // length of 10, shorter than the packet, is an argument error.
    EXPECT_EQ(cut(apduReply, 2), received(raw));
    const Bytes bad = withBadCrc(apduReply);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, bad.data(), bad.size(), &raw));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, apduReply.data(), 10, &raw));

    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.resetInData());
    // A stream takes the bytes as they arrived, bad CRC and all.
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, bad.data(), bad.size(), &stream));
    EXPECT_EQ(bad, received(stream));

    CmdSet_SModule lengthOnly;  // no receive buffer
    const Bytes reply = packet({0x00, 0x01, 0x02, 0x03});
    // With no receive buffer, only the data length is reported: 3 bytes after the status byte. A
    // buffer set to 2 bytes is too small.
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &lengthOnly));
    EXPECT_EQ(3u, lengthOnly.m_inLen);
    CmdSet_SModule tooSmall;
    ASSERT_EQ(0u, tooSmall.resetInData());
    tooSmall.m_inLen = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &tooSmall));

    CmdSet_LockModule lock;
    // Lock module sets are not taken by this framing.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &lock));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, nullptr, 0, &stream));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), nullptr));
}

// ---- the transport on the fake line --------------------------------------------------------

class SerialFPModuleLine : public serialtest::SerialLineTest {
protected:
    // Puts the echoing module on the line and composes command 01 with no data as the default
    // request.
    void SetUp() override {
        SerialLineTest::SetUp();
        line.setPeer(&module);
        ASSERT_EQ(0u, request.compose(0x01, nullptr, 0));
        ASSERT_EQ(0u, reply.resetInData());
    }
    uint32_t moduleExchange(const CmdCryptParam *key = nullptr) {
        // The parser is required: the Arguments test shows a null parser is refused before
        // anything is sent.
        return transport.sendCommand(handle, &context, key, nullptr, &param, &request, &reply, &parser);
    }
    // Each write on the line counts as one send, so repeats show up here.
    size_t sends() const { return line.writes().size(); }

    // The module answers status 00 and echoes the data after the command byte.
    Bytes nextStatus = {0x00};
    // The reply payload is nextStatus followed by the request's data, so a test can predict the
    // received bytes and pick the status.
    bvemu::ModulePacketPeer module{[this](const Bytes &payload) {
        Bytes out = nextStatus;
        out.insert(out.end(), payload.begin() + 1, payload.end());
        return out;
    }};
    BaseAPIEx_SerialFPModule transport;
    ProtocalParam_SerialFPModule param;
    RecvParser_SModule parser;
    CmdSet_SModule request, reply;
};

TEST_F(SerialFPModuleLine, WritesThePacketAndReadsTheReply) {
    const unsigned char data[] = {0xAB, 0xCD};
    ASSERT_EQ(0u, request.compose(0x01, data, sizeof(data)));
    EXPECT_EQ(0u, moduleExchange());
    EXPECT_EQ(packet({0x01, 0xAB, 0xCD}), written());
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ((Bytes{0xAB, 0xCD}), received(reply));
    // The line picks up the context's 115200 baud, and every read carries its 500 ms time-out.
    EXPECT_EQ(115200u, line.baudRate());
    for (uint64_t timeout : line.readTimeouts()) EXPECT_EQ(500u, timeout);
}

TEST_F(SerialFPModuleLine, LowPowerPrefix) {
    transport.setLowPowerPrefix(true);
    module.expectLowPowerPrefix(true);
    EXPECT_EQ(0u, moduleExchange());
    // Two FF bytes ahead of the same 11-byte packet as an unprefixed getInfo. The peer, told to
    // expect them, counts no bad packet.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x89}), written());
    EXPECT_EQ(0u, module.badPackets());

    // The prefix takes two bytes of the work buffer.
    const Bytes big(COSAPI_TRANSPORT_BUFFER_SIZE - 1, 0x00);
    CmdSet_BinStream stream, streamReply;
    ASSERT_EQ(0u, stream.compose(big.data(), big.size()));
    // COSAPI_TRANSPORT_BUFFER_SIZE - 1 bytes plus the two prefix bytes overflow the work buffer.
    // Without the prefix the same stream is written whole.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &stream));
    transport.setLowPowerPrefix(false);
    EXPECT_EQ(0u, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &stream));
    EXPECT_EQ(big.size(), line.writes().back().size());
}

TEST_F(SerialFPModuleLine, NoiseAheadOfTheSync) {
    struct Case {
        const char *what;
        Bytes noise;
        uint32_t rc;
    };
    const Case cases[] = {
        {"none", {}, 0},
        {"a few bytes", {0x00, 0x55, 0xAA}, 0},
        {"a partial sync", {0xEF, 0x01, 0xFF}, 0},
        {"a stray first sync byte", {0xEF}, 0},
        {"1023 bytes", Bytes(1023, 0x00), 0},
        // The reader stops hunting and takes the sync as the header: L = 0xFFFF.
        {"1024 bytes", Bytes(1024, 0x00), COSAPI_RECEIVE_DATA_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        module.faults().noise = c.noise;
        ASSERT_EQ(0u, reply.resetInData());
        EXPECT_EQ(c.rc, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
        if (c.rc == COSAPI_OK) {
            EXPECT_EQ(0u, line.pendingBytes());
        }
        // Lets any reply still in flight arrive, then reads the line dry in read mode so the next
        // case starts on an empty line.
        clock.advance(10000);
        while (line.pendingBytes() != 0) {  // drop what is left on the line
            unsigned char sink[64];
            size_t n = sizeof(sink);
            _deviceContext ctx{};
            ctx.mode = DEVIO_MODE_READ;
            DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, sink, &n);
        }
    }
}

TEST_F(SerialFPModuleLine, ReplySplitOverReads) {
    // The reply comes in two parts: six bytes, then the rest 300 ms later. It is read as one
    // reply, with no repeat.
    module.faults().splitAt = 6;
    module.faults().splitGapMs = 300;  // within the 500 ms time-out
    EXPECT_EQ(0u, moduleExchange());
    EXPECT_EQ(1u, sends());
}

TEST_F(SerialFPModuleLine, MalformedReplies) {
    struct Case {
        const char *what;
        Bytes reply;
        uint32_t rc;
    };
    const Case cases[] = {
        {"L = 0", packet({}), COSAPI_RECEIVE_DATA_INVALID},
        {"enciphered reply to a plain request", packet(enciphered({0x00}), true), COSAPI_ARGUMENTBAD},
        {"bad CRC", withBadCrc(packet({0x00})), COSAPI_RECEIVE_DATA_INVALID},
        {"declared length past the bytes sent", cut(packet({0x00, 0x01, 0x02}), 2), COSAPI_RECEIVE_DATA_INVALID},
    };
    // The scripted peer answers each write with the next pushed reply, whatever was sent.
    serialtest::ScriptedPeer scripted;
    line.setPeer(&scripted);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scripted.push(c.reply);
        ASSERT_EQ(0u, reply.resetInData());
        const size_t before = sends();
        EXPECT_EQ(c.rc, moduleExchange());
        EXPECT_EQ(before + 1, sends());  // none of these is repeated
    }
}

TEST_F(SerialFPModuleLine, KeyedChannel) {
    // Keys the transport's own crypt record and makes it active. The module gets the same key, so
    // both directions are enciphered.
    transport.cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey.data(), kKey.size(), kIv.data(),
                                   kIv.size());
    transport.setActiveCryptParam(&transport.cryptParam());
    module.setKey(kKey, kIv);
    const unsigned char data[] = {0x42};
    ASSERT_EQ(0u, request.compose(0x09, data, sizeof(data)));
    EXPECT_EQ(0u, moduleExchange(transport.activeCryptParam()));
    ASSERT_EQ(1u, module.requests().size());
    EXPECT_TRUE(module.requests()[0].enciphered);
    // The module deciphers command 09 with data 42 and echoes 42 back.
    EXPECT_EQ((Bytes{0x09, 0x42}), module.requests()[0].payload);
    EXPECT_EQ((Bytes{0x42}), received(reply));

    // A plain answer on the keyed channel is refused, not repeated.
    module.setReplyCipher(bvemu::ModulePacketPeer::ReplyCipher::Plain);
    ASSERT_EQ(0u, reply.resetInData());
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, moduleExchange(transport.activeCryptParam()));
    EXPECT_EQ(2u, sends());

    // But a module that could not decipher the request answers its CRC-error
    // status alone, in plain: that is taken, and repeated on as on a plain channel.
    nextStatus = {0xFF};
    ASSERT_EQ(0u, request.compose(0x09, nullptr, 0));
    ASSERT_EQ(0u, reply.resetInData());
    EXPECT_EQ(0u, moduleExchange(transport.activeCryptParam()));
    EXPECT_EQ(0xFF, reply.m_status);
    // Eleven sends for the CRC-error status, the same count as on a plain channel, on top of the
    // two before.
    EXPECT_EQ(2u + 11u, sends());
}

TEST_F(SerialFPModuleLine, RepeatsOnCrcErrorStatus) {
    nextStatus = {0xFF};  // the module's CRC-error status, every time
    EXPECT_EQ(0u, moduleExchange());
    // The first send plus ten repeats. The last answer's status is kept and the call reports
    // success.
    EXPECT_EQ(11u, sends());
    EXPECT_EQ(0xFF, reply.m_status);
}

TEST_F(SerialFPModuleLine, RepeatsOnSilence) {
    module.faults().silentReplies = bvemu::LineFaults::kAlways;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, moduleExchange());
    // Five sends and then a time-out. With four silent replies the fifth send is answered, taking
    // the total to 10.
    EXPECT_EQ(5u, sends());

    module.faults().silentReplies = 4;  // the fifth send is answered
    EXPECT_EQ(0u, moduleExchange());
    EXPECT_EQ(10u, sends());
}

TEST_F(SerialFPModuleLine, BothRepeatCountsTogether) {
    // Two silent sends, then nothing but CRC errors: 2 + 1 + 10 sends.
    int calls = 0;
    bvemu::ModulePacketPeer flaky{[&calls](const Bytes &) {
        // The count of 13 is never passed within these sends, so every answer carries the FF
        // status.
        return ++calls <= 13 ? Bytes{0xFF} : Bytes{0x00};
    }};
    flaky.faults().silentReplies = 2;
    line.setPeer(&flaky);
    EXPECT_EQ(0u, moduleExchange());
    EXPECT_EQ(13u, sends());
    EXPECT_EQ(0xFF, reply.m_status);
}

TEST_F(SerialFPModuleLine, CrcErrorThenGoodReplyResetsTheReceiveBuffer) {
    int calls = 0;
    bvemu::ModulePacketPeer once{[&calls](const Bytes &) {
        // The first answer has the CRC-error status and three data bytes. The second, good answer
        // must replace them, not be added after them.
        return ++calls == 1 ? Bytes{0xFF, 0x01, 0x02, 0x03} : Bytes{0x00, 0x09};
    }};
    line.setPeer(&once);
    EXPECT_EQ(0u, moduleExchange());
    EXPECT_EQ(2u, sends());
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ((Bytes{0x09}), received(reply));
}

TEST_F(SerialFPModuleLine, Arguments) {
    // A null parser, a null request or a null reply fails before any byte is written or read.
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(handle, &context, nullptr, nullptr, &param, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(handle, &context, nullptr, nullptr, &param, nullptr));
    EXPECT_EQ(0u, sends());
    EXPECT_EQ(0u, line.readCalls());
}

}  // namespace

// ---- the serial binding of the module-command seam -----------------------------------------

namespace {

TEST_F(SerialFPModuleLine, ModuleCommandSeam) {
    // The seam is reached through the ModuleExchange base that the transport implements.
    ModuleExchange &seam = transport;
    const unsigned char data[] = {0xAB, 0xCD};

    // A copy of the context with the call's time-out; the caller's record untouched.
    CmdSet_SModule answer;
    ASSERT_EQ(0u, seam.moduleCommand(handle, &context, ModuleCall::within(300), 0x09, data, sizeof data, &answer));
    EXPECT_EQ((Bytes{0xAB, 0xCD}), received(answer));
    EXPECT_EQ(packet({0x09, 0xAB, 0xCD}), written());
    ASSERT_FALSE(line.readTimeouts().empty());
    // Every read uses the call's 300 ms, while the caller's context keeps its 500 ms.
    for (uint64_t timeout : line.readTimeouts()) EXPECT_EQ(300u, timeout);
    EXPECT_EQ(500u, context.timeout);

    // The single exchange maps a CRC-error answer at once; the transport's
    // repeating form, when the call asks for it, sends it 11 times.
    nextStatus = {0xFF};
    // One send, and the CRC-error status comes back as an error code at once.
    EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, seam.moduleCommand(handle, &context, ModuleCall::asIs(), 0x01));
    EXPECT_EQ(2u, sends());
    ModuleCall repeating = ModuleCall::asIs();
    repeating.transportRepeats = true;
    EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, seam.moduleCommand(handle, &context, repeating, 0x01));
    // With transportRepeats the CRC-error status is repeated 11 times, and the status is still
    // turned into the error code.
    EXPECT_EQ(13u, sends());

    // The halves, as the status workers use them.
    nextStatus = {0x00};
    // The write half sends once and reads nothing. The read half then takes the module's echo of
    // data's first byte, AB, with status 00.
    ASSERT_EQ(0u, seam.moduleWrite(handle, &context, ModuleCall::asIs(), 0x0A, data, 1));
    EXPECT_EQ(14u, sends());
    CmdSet_SModule half;
    ASSERT_EQ(0u, seam.moduleRead(handle, &context, ModuleCall::asIs(), half));
    EXPECT_EQ(0x00, half.m_status);
    EXPECT_EQ((Bytes{0xAB}), received(half));
}

TEST_F(SerialFPModuleLine, ModuleCommandSeamChannel) {
    transport.cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey.data(), kKey.size(), kIv.data(),
                                      kIv.size());
    transport.setActiveCryptParam(&transport.cryptParam());
    module.setKey(kKey, kIv);
    ModuleExchange &seam = transport;
    // The first command goes out enciphered on the active channel. plainChannel() makes the second
    // go out plain, and its plain answer is accepted.
    ASSERT_EQ(0u, seam.moduleCommand(handle, &context, ModuleCall::asIs(), 0x01));
    module.setReplyCipher(bvemu::ModulePacketPeer::ReplyCipher::Plain);
    ASSERT_EQ(0u, seam.moduleCommand(handle, &context, ModuleCall::asIs().plainChannel(), 0x02));
    ASSERT_EQ(2u, module.requests().size());
    EXPECT_TRUE(module.requests()[0].enciphered);
    EXPECT_FALSE(module.requests()[1].enciphered);
}

}  // namespace
