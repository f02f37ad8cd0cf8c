/*
 * Checks the Bluetooth and TF-card framings on their own, then the one-exchange transports and the
 * TF card's block store against fakes reached through the DeviceIo registry. Request tests compare
 * wrapCmd output with literal APDUs or with packets built by the emulator's packet helper, and
 * reply tests feed byte buffers to unwrapCmd and check the return code, status word and received
 * data. Each fixture registers its device types, attaches fakes by name and holds Attached links,
 * so every test connects fresh and disconnects and detaches on teardown. Exchange tests then read
 * back what the fakes recorded: commands, modes and calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/misc/CryptoStore.h"
#include "emulator/misc/OneExchangeDevices.h"
#include "emulator/misc/TarskMassStorage.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace {

using namespace tarsktest;

// Expected packets come from the emulator's own builder, so they carry the device side's CRC.
// packet(body) is 8 header bytes, the body and 2 CRC bytes, so packet({}) is 10 bytes.
Bytes packet(const Bytes &body, bool enciphered = false) { return bvemu::TarskMassStorage::packet(body, enciphered); }

// Wraps into a 256-byte buffer, with len as capacity in and written length out. On failure it
// returns an empty vector, so a test compares with Bytes() and then checks *rc.
Bytes wrap(CmdProtocal &framing, const CmdSet &set, const CmdCryptParam *key, uint32_t *rc) {
    std::vector<unsigned char> out(256);
    size_t len = out.size();
    *rc = framing.wrapCmd(key, nullptr, &set, out.data(), &len);
    return *rc == COSAPI_OK ? Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)) : Bytes();
}

// ---- Bluetooth framing ----------------------------------------------------------------

TEST(BluetoothFraming, Requests) {
    CmdProtocal_Bluetooth framing;
    uint32_t rc;

    const Bytes five = counting(5);
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.compose(five.data(), five.size()));
    // A byte stream passes through the Bluetooth framing unchanged.
    EXPECT_EQ(five, wrap(framing, stream, nullptr, &rc));

    const Bytes raw = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01};
    CmdSet_SModuleBin bin;
    ASSERT_EQ(0u, bin.compose(raw.data(), raw.size()));
    // A raw 9-byte packet gets the two CRC bytes 0x11 0x89 appended; the same bytes end the Tarsk
    // request in test_TarskModule.cpp.
    EXPECT_EQ(concat({raw, {0x11, 0x89}}), wrap(framing, bin, nullptr, &rc));
    ASSERT_EQ(0u, bin.compose(raw.data(), 8));
    // With only 8 bytes, one short of a header plus one body byte, the packet is refused and wrap
    // returns empty.
    EXPECT_EQ(Bytes(), wrap(framing, bin, nullptr, &rc));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, rc);

    const unsigned char text[] = {'a', '=', '1'};
    CmdSet_SModule config;
    ASSERT_EQ(0u, config.compose(0x50, text, sizeof(text)));
    // A module command is framed as a plain packet whose body is the command byte followed by the
    // data.
    EXPECT_EQ(packet({0x50, 'a', '=', '1'}), wrap(framing, config, nullptr, &rc));
    KeyedRecord keyed;
    const Bytes sealed = wrap(framing, config, &keyed.param, &rc);
    ASSERT_EQ(COSAPI_OK, rc);
    // With a key the body is SM4-CBC enciphered under kKey/kIv and the packet is built with its
    // enciphered flag set.
    EXPECT_EQ(packet(sm4Encrypt({0x50, 'a', '=', '1'}), true), sealed);

    CmdSet_UKeyEx apdu;
    // APDU sets have no Bluetooth form.
    EXPECT_EQ(Bytes(), wrap(framing, apdu, nullptr, &rc));
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, rc);
    size_t len = 0;
    // Both a null set and a null length are refused before anything is written.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &stream, nullptr, nullptr));
}

TEST(BluetoothFraming, Replies) {
    CmdProtocal_Bluetooth framing;
    const Bytes good = packet({0x00, 0x01, 0x02});
    Bytes badCrc = good;
    // Flipping the low bit of the last byte corrupts the CRC and leaves the length intact.
    badCrc.back() ^= 0x01;
    struct Case {
        const char *name;
        CmdSet *set;
        Bytes in;
        uint32_t rc;
        Bytes data;
    };
    CmdSet_SModuleBin bin;
    CmdSet_BinStream stream;
    CmdSet_SModule module;
    CmdSet_UKeyEx apdu;
    // Raw replies must match the declared length exactly: one extra byte or one missing byte is
    // refused, unlike the Tarsk framing, which ignores filler. A 10-byte packet falls under the
    // 11-byte minimum of header, one body byte and CRC. The same well-formed packet is refused for
    // a module set.
    const Case cases[] = {
        {"raw packet", &bin, good, COSAPI_OK, Bytes(good.begin(), good.end() - 2)},
        {"raw packet with a tail", &bin, concat({good, {0x00}}), COSAPI_RECEIVE_DATA_INVALID, {}},
        {"raw packet cut short", &bin, Bytes(good.begin(), good.end() - 1),
         COSAPI_RECEIVE_DATA_INVALID, {}},
        {"raw packet, bad CRC", &bin, badCrc, COSAPI_RECEIVE_DATA_INVALID, {}},
        {"raw packet under 11 bytes", &bin, packet({}), COSAPI_ARGUMENTBAD, {}},
        {"byte stream", &stream, {0x90, 0x00}, COSAPI_OK, {0x90, 0x00}},
        {"module reply", &module, good, COSAPI_RECEIVE_DATA_INVALID, {}},
        {"APDU", &apdu, {0x90, 0x00}, COSAPI_CMDSET_NOT_SUPPORT, {}},
    };
    for (const Case &c : cases) {
        CmdSet *set = c.set;
        // The sets are shared across cases, so each case clears what the previous one received.
        set->resetInData();
        EXPECT_EQ(c.rc, framing.unwrapCmd(nullptr, nullptr, c.in.data(), c.in.size(), set)) << c.name;
        // Received data is only compared when the case expects success.
        if (c.rc == COSAPI_OK) {
            EXPECT_EQ(c.data, received(*set)) << c.name;
        }
    }
    // A null input buffer and a null set are both argument errors.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, nullptr, 0, &module));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), nullptr));
}

// ---- TF card framings -----------------------------------------------------------------

TEST(CCoreFraming, ApdusAndStreams) {
    CmdProtocal_CCore framing;
    uint32_t rc;
    const unsigned char aid[] = {0xA0, 0x00, 0x01};
    CmdSet_UKeyEx select;
    ASSERT_EQ(0u, select.compose(0x00, 0xA4, 0x04, 0x00, aid, sizeof(aid)));
    // The data length goes out in the three-byte extended form 00 00 03 ahead of the three AID
    // bytes.
    EXPECT_EQ((Bytes{0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x03, 0xA0, 0x00, 0x01}),
              wrap(framing, select, nullptr, &rc));
    CmdSet_UKey shortApdu;
    ASSERT_EQ(0u, shortApdu.compose(0x00, 0xB0, 0x00, 0x00, 0));
    // The short-APDU set type is not supported by this framing.
    EXPECT_EQ(Bytes(), wrap(framing, shortApdu, nullptr, &rc));
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, rc);

    struct Case {
        const char *name;
        Bytes in;
        uint32_t rc;
        uint16_t sw;
        Bytes data;
    };
    // The last two reply bytes become m_sw and the rest becomes data. A lone byte cannot hold a
    // status word, so it is refused and m_sw stays 0.
    const Case cases[] = {
        {"status word alone", {0x90, 0x00}, COSAPI_OK, 0x9000, {}},
        {"data and status word", {0x01, 0x02, 0x6A, 0x82}, COSAPI_OK, 0x6A82, {0x01, 0x02}},
        {"one byte", {0x90}, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
    };
    for (const Case &c : cases) {
        CmdSet_UKeyEx reply;
        reply.resetInData();
        EXPECT_EQ(c.rc, framing.unwrapCmd(nullptr, nullptr, c.in.data(), c.in.size(), &reply)) << c.name;
        EXPECT_EQ(c.sw, reply.m_sw) << c.name;
        if (c.rc == COSAPI_OK) {
            EXPECT_EQ(c.data, received(reply)) << c.name;
        }
    }
    CmdSet_BinStream stream;
    stream.resetInData();
    const Bytes bytes = {0x01, 0x90, 0x00};
    // A byte-stream reply keeps every byte, the trailing 90 00 included.
    ASSERT_EQ(COSAPI_OK, framing.unwrapCmd(nullptr, nullptr, bytes.data(), bytes.size(), &stream));
    EXPECT_EQ(bytes, received(stream));
}

// The crypt-store framing takes no set of any kind: both directions refuse a byte stream and an
// APDU alike, and a null set is an argument error.
TEST(CCoreFraming, CryptStoreCarriesNoSet) {
    CmdProtocal_CCoreCryptStore framing;
    CmdSet_BinStream stream;
    CmdSet_UKeyEx apdu;
    const unsigned char in[] = {0x90, 0x00};
    size_t len = 0;
    for (CmdSet *set : std::initializer_list<CmdSet *>{&stream, &apdu}) {
        EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, nullptr, set, nullptr, &len));
        EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, in, sizeof(in), set));
    }
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, in, sizeof(in), nullptr));
}

// ---- exchanges with emulated devices ---------------------------------------------------

class OneExchange : public ::testing::Test {
protected:
    // The fakes are attached before Attached connects by name. Each Attached's lambda detaches its
    // fake after disconnecting, and a failed ASSERT here ends the test before any exchange.
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerOneExchangeDeviceTypes());
        bvemu::attachCcidReader(kKeyboard, &keyboard);
        bvemu::attachCcidReader(kCard, &card);
        keyboardLink = std::make_unique<Attached>(bvemu::kBluetoothKeyboardDeviceType, kKeyboard,
                                                  [] { bvemu::detachCcidReader(kKeyboard); });
        cardLink =
            std::make_unique<Attached>(bvemu::kTfCardDeviceType, kCard, [] { bvemu::detachCcidReader(kCard); });
        ASSERT_NE(nullptr, keyboardLink->handle());
        ASSERT_NE(nullptr, cardLink->handle());
    }

    // Both helpers pass no key or protocol record, and they share the fixture's context.
    uint32_t sendBluetooth(const CmdSet &request, CmdSet &reply) {
        return bluetooth.sendCommand(keyboardLink->handle(), &context, nullptr, nullptr, nullptr, &request, &reply);
    }
    uint32_t sendCard(const CmdSet &request, CmdSet &reply) {
        return tfCard.sendCommand(cardLink->handle(), &context, nullptr, nullptr, nullptr, &request, &reply);
    }

    static constexpr const char *kKeyboard = "bt-keyboard-0";
    static constexpr const char *kCard = "tf-card-0";
    bvemu::FakeCcidReader keyboard;
    bvemu::FakeCcidReader card;
    std::unique_ptr<Attached> keyboardLink;
    std::unique_ptr<Attached> cardLink;
    // Mode 0 with a valid 1000 timeout; TheCallersTransferModeStands changes the mode between
    // calls.
    _cosDeviceContext context = contextWithMode(0);
    BaseAPIEx_Bluetooth bluetooth;
    BaseAPIEx_CCore tfCard;
};

TEST_F(OneExchange, FailingExchangeGivesTheConvertedCodeOnBoth) {
    const Bytes command = {0x01, 0x02};
    CmdSet_BinStream request;
    ASSERT_EQ(0u, request.compose(command.data(), command.size()));
    // failNext arms one failure on each fake, so both transports return the same converted
    // DeviceIo code.
    for (uint32_t code : {DEVIO_COMMUNICATE_FAIL, DEVIO_TIMEOUT}) {
        CmdSet_BinStream reply;
        reply.resetInData();
        keyboard.failNext(code);
        card.failNext(code);
        EXPECT_EQ(COSCommon_DeviceIoRetConvert(code), sendBluetooth(request, reply)) << code;
        EXPECT_EQ(COSCommon_DeviceIoRetConvert(code), sendCard(request, reply)) << code;
    }
}

TEST_F(OneExchange, CardApduAnsweredWithTheStatusWordAlone) {
    card.setHandler(bvemu::tfCardAnswering({}, 0x9000));
    CmdSet_UKeyEx request;
    ASSERT_EQ(0u, request.compose(0x80, 0xCA, 0x00, 0x00));
    CmdSet_UKeyEx reply;
    reply.resetInData();
    ASSERT_EQ(COSAPI_OK, sendCard(request, reply));
    EXPECT_EQ(0x9000, reply.m_sw);
    EXPECT_EQ(0u, reply.m_inLen);
    ASSERT_EQ(1u, card.commands().size());
    // compose without data sends only the four header bytes, with no length field.
    EXPECT_EQ((Bytes{0x80, 0xCA, 0x00, 0x00}), card.commands()[0]);

    card.setHandler(bvemu::tfCardAnswering({0x11, 0x22}, 0x6283));
    // The reply set must be cleared before it is reused for the second exchange.
    ASSERT_EQ(COSAPI_OK, reply.resetInData());
    ASSERT_EQ(COSAPI_OK, sendCard(request, reply));
    EXPECT_EQ(0x6283, reply.m_sw);
    EXPECT_EQ((Bytes{0x11, 0x22}), received(reply));
}

TEST_F(OneExchange, TheCallersTransferModeStands) {
    // One queued answer per exchange.
    keyboard.pushAnswer({0x00});
    keyboard.pushAnswer({0x00});
    const Bytes three = counting(3);
    CmdSet_BinStream request;
    ASSERT_EQ(0u, request.compose(three.data(), three.size()));
    CmdSet_BinStream reply;
    reply.resetInData();
    ASSERT_EQ(COSAPI_OK, sendBluetooth(request, reply));
    // The second call runs with mode 3, and the fake records 0 then 3, so the transport forwards
    // the caller's mode rather than choosing its own.
    context.mode = 3;
    ASSERT_EQ(COSAPI_OK, sendBluetooth(request, reply));
    EXPECT_EQ((std::vector<uint32_t>{0, 3}), keyboard.modes());
    EXPECT_EQ(counting(3), keyboard.commands()[0]);
    // The reply holds only the last exchange's answer.
    EXPECT_EQ((Bytes{0x00}), received(reply));
}

TEST_F(OneExchange, ShortRawPacketIsRefusedBeforeAnythingIsWritten) {
    const Bytes eight = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    CmdSet_SModuleBin request;
    ASSERT_EQ(0u, request.compose(eight.data(), eight.size()));
    CmdSet_SModuleBin reply;
    reply.resetInData();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, sendBluetooth(request, reply));
    // The framing refuses the 8-byte packet, so no command ever reaches the fake.
    EXPECT_TRUE(keyboard.commands().empty());
}

TEST_F(OneExchange, RawPacketRoundTrip) {
    const Bytes answer = packet({0x00, 0x33});
    keyboard.pushAnswer(answer);
    const Bytes raw = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01};
    CmdSet_SModuleBin request;
    ASSERT_EQ(0u, request.compose(raw.data(), raw.size()));
    CmdSet_SModuleBin reply;
    reply.resetInData();
    ASSERT_EQ(COSAPI_OK, sendBluetooth(request, reply));
    // On the way out the CRC is appended; on the way back the two CRC bytes are stripped.
    EXPECT_EQ(concat({raw, {0x11, 0x89}}), keyboard.commands()[0]);
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 2), received(reply));
}

TEST_F(OneExchange, NoSeparateWriteOrRead) {
    CmdSet_BinStream set;
    BaseAPIEx_CCoreCryptStore store;
    // The keyboard's handle is used for all three transports, and only the keyboard fake is
    // checked for traffic.
    void *h = keyboardLink->handle();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, bluetooth.sendOutput(h, &context, nullptr, nullptr, nullptr, &set));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, bluetooth.sendInput(h, &context, nullptr, nullptr, nullptr, &set));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, tfCard.sendOutput(h, &context, nullptr, nullptr, nullptr, &set));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, tfCard.sendInput(h, &context, nullptr, nullptr, nullptr, &set));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, store.sendOutput(h, &context, nullptr, nullptr, nullptr, &set));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, store.sendInput(h, &context, nullptr, nullptr, nullptr, &set));
    EXPECT_TRUE(keyboard.commands().empty());
}

// ---- the TF card's block store -------------------------------------------------------------

class CryptoStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerCryptoStoreDeviceType());
        bvemu::attachCryptoStore(kName, &store);
        link = std::make_unique<Attached>(bvemu::kCryptoStoreDeviceType, kName,
                                          [] { bvemu::detachCryptoStore(kName); });
        handle = link->handle();
        ASSERT_NE(nullptr, handle);
    }

    // The disk interface's way: kind and record in the control record, no sets.
    uint32_t request(uint32_t kind, void *record) {
        // Each request builds a fresh mode-0 context that carries only the kind and the record
        // pointer; no sets are passed.
        _cosDeviceContext context = contextWithMode(0);
        context.kind = kind;
        context.argument = record;
        return transport.sendCommand(handle, &context, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    static constexpr const char *kName = "tf-store-0";
    bvemu::CryptoStore store;
    std::unique_ptr<Attached> link;
    DeviceIoHandle *handle = nullptr;
    BaseAPIEx_CCoreCryptStore transport;
};

TEST_F(CryptoStoreTest, NullContextStillCallsTheDeviceWithAZeroedOne) {
    // With a null context the store still gets a call with a zeroed context, timeout and
    // timeoutValid included. It answers kind 0 with DEVIO_COMMAND_INVALID, which comes back
    // converted.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_COMMAND_INVALID),
              transport.sendCommand(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    const auto calls = store.calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0u, calls[0].context.mode);
    EXPECT_EQ(0u, calls[0].context.kind);
    EXPECT_EQ(nullptr, calls[0].context.argument);
    EXPECT_EQ(0u, calls[0].context.timeout);
    EXPECT_EQ(0, calls[0].context.timeoutValid);
    EXPECT_FALSE(calls[0].wroteBytes);
    EXPECT_FALSE(calls[0].gaveBuffer);
}

TEST_F(CryptoStoreTest, BlocksWrittenReadBackEqual) {
    _device_paramter_getsize_sd size = {0};
    // The block size is asked for first, so the write and read below are whole multiples of it.
    ASSERT_EQ(COSAPI_OK, request(DEVIO_KIND_BLOCK_SIZE, &size));
    ASSERT_EQ(bvemu::kDefaultCryptoStoreBlockSize, size.size);

    // Eight whole blocks of counting bytes starting at 0x31.
    const Bytes data = counting(8 * size.size, 0x31);
    _device_paramter_write_sd write = {100, data.data(), data.size()};
    ASSERT_EQ(COSAPI_OK, request(DEVIO_KIND_BLOCK_WRITE, &write));
    // Prefilling with 0xEE makes any byte the read fails to fill show up in the comparison.
    Bytes back(data.size(), 0xEE);
    _device_paramter_read_sd read = {100, back.data(), back.size()};
    ASSERT_EQ(COSAPI_OK, request(DEVIO_KIND_BLOCK_READ, &read));
    EXPECT_EQ(data, back);
    // Eight blocks written from address 100 cover blocks 100 to 107, so block 107 holds the last
    // 512 bytes, starting at offset 7 * 512.
    EXPECT_EQ(Bytes(data.begin() + 7 * 512, data.end()), store.block(107));

    const auto calls = store.calls();
    // The store records exactly three calls. Each receives the caller's own record pointer as
    // context.argument and is given no bytes to write and no receive buffer.
    ASSERT_EQ(3u, calls.size());
    const uint32_t kinds[] = {DEVIO_KIND_BLOCK_SIZE, DEVIO_KIND_BLOCK_WRITE, DEVIO_KIND_BLOCK_READ};
    const void *records[] = {&size, &write, &read};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kinds[i], calls[i].kind) << i;
        EXPECT_EQ(records[i], calls[i].context.argument) << i;
        EXPECT_FALSE(calls[i].wroteBytes) << i;
        EXPECT_FALSE(calls[i].gaveBuffer) << i;
    }
    EXPECT_EQ(100u, calls[1].address);
    // Address is in blocks and length is in bytes: 8 blocks of 512 are 4096 bytes.
    EXPECT_EQ(8u * 512, calls[1].length);
    EXPECT_EQ(100u, calls[2].address);
    EXPECT_EQ(8u * 512, calls[2].length);
}

TEST_F(CryptoStoreTest, BlockSizeSettingAndConvertedFailures) {
    // The setting applies only to stores constructed afterwards. It is restored at once, so the
    // fixture's store, built earlier, and later tests keep the default.
    bvemu::setCryptoStoreBlockSize(4096);
    bvemu::CryptoStore big;
    bvemu::setCryptoStoreBlockSize(bvemu::kDefaultCryptoStoreBlockSize);
    EXPECT_EQ(4096u, big.blockSize());

    store.failNext(DEVIO_TIMEOUT);
    _device_paramter_getsize_sd size = {0};
    // One armed timeout comes back through COSCommon_DeviceIoRetConvert.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_TIMEOUT), request(DEVIO_KIND_BLOCK_SIZE, &size));
    // Half a block is refused by the store.
    Bytes half(256, 0x00);
    _device_paramter_write_sd write = {0, half.data(), half.size()};
    // 256 bytes is half a 512-byte block; the store's argument error comes back converted.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_ARGUMENTBAD), request(DEVIO_KIND_BLOCK_WRITE, &write));
}

}  // namespace
