/*
 * Tests DevAPI_HIDEWallet over an emulated HID e-wallet, mostly its agreement of a channel key.
 * Agreement sends 80 4A, 80 4E and 80 7A in plain form on the plain channel, checks the device's
 * signed transport modulus against the signing-modulus setting, then sends a 128-byte key block.
 * On success the transport switches to AES-256-CBC on a channel derived from the device's answer.
 * Other tests cover dropping the key with 80 7B, uninitdevice closing the handle, raw command
 * passthrough, limits and refusals, and the device model's own APDU checks. The fixture reconnects
 * under a function list that counts disconnects so handle closes can be asserted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_HIDEWallet.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "emulator/hid/Aes256Cbc.h"
#include "emulator/hid/EWalletDevice.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

namespace dm = cosapi::devmgmt;
using hidtest::Bytes;
using hidtest::concat;
using hidtest::counting;

// The device type of COS type 0.
constexpr int kEWalletType = 5;
// The channel byte used while no key is in force; agreement frames travel on it, and the transport
// keeps it when an agreement fails.
constexpr uint8_t kPlainChannel = 0xD0;

// Counts the closes of the e-wallet's device type.
int g_closes = 0;
// The e-wallet type's own function list, kept so the counting wrapper can forward to the real
// disconnect.
DeviceIoFuncList g_hidFunctions;
// Counts a close and then closes through the real function list, which lets tests see whether the
// API closed the handle.
uint32_t countingDisconnect(void *handle, void *context) {
    ++g_closes;
    return g_hidFunctions.disconnect(handle, context);
}

Bytes ins(std::initializer_list<uint8_t> list) { return Bytes(list); }

class HIDEWalletAPI : public hidtest::HidDeviceTest {
protected:
    HIDEWalletAPI() : HIDEWalletAPI(bvemu::EWalletDevice::Config()) {}
    explicit HIDEWalletAPI(bvemu::EWalletDevice::Config config)
        : HidDeviceTest(bvemu::HidWire::standard(), kEWalletType), wallet(config) {}

    // Points the emulated device at the wallet model and sets the signing modulus to the wallet's
    // own, so agreement verifies by default. The handle is then reopened under a list whose
    // disconnect is wrapped.
    void SetUp() override {
        HidDeviceTest::SetUp();
        device.setHandler(wallet.model().asHandler());
        const Bytes signer = wallet.signingModulus();
        ASSERT_TRUE(dm::setEWalletSigningModulus(signer.data(), signer.size()));
        // Connected again under a function list that counts the closes (a
        // handle keeps the list it was opened with).
        ASSERT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        // The real list is fetched first, so the wrapper has something to forward to and the copy
        // keeps every other entry.
        ASSERT_EQ(DEVIO_OK, DeviceIo_GetUserDevFuncList(kEWalletType, &g_hidFunctions));
        DeviceIoFuncList counted = g_hidFunctions;
        counted.disconnect = countingDisconnect;
        ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kEWalletType, &counted));
        handle = serialtest::connectByName(kEWalletType, kName);
        ASSERT_NE(nullptr, handle);
        // The reconnect itself does not count, so every test starts at zero closes.
        g_closes = 0;
    }
    void TearDown() override {
        // Settings are reset after the base teardown, so a modulus a test has set cannot leak into
        // the next test.
        HidDeviceTest::TearDown();
        dm::resetSettings();
    }

    // Every agreement uses the fixture's handle and context; a key of length zero drops the
    // channel instead.
    uint32_t agree(const Bytes &key) { return api.setCommCryptKey(handle, &context, key.data(), key.size()); }

    // The key as the channel uses it: 32 bytes, zeros after a shorter one.
    static Bytes aesKey(Bytes key) {
        // A 16-byte key becomes 32 bytes, with the last 16 bytes zero.
        key.resize(32, 0x00);
        return key;
    }

    // The handle is closed by the API under test; TearDown must not close it again.
    void handleClosedByTest() { handle = nullptr; }

    bvemu::EWalletDevice wallet;
    BaseAPIEx_HIDEWallet transport;
    DevAPI_HIDEWallet api{&transport};
    // 32 bytes produced by counting from 0x40.
    const Bytes key32 = counting(32, 0x40);
};

TEST(EWalletSigningModulus, OnlyWholeModuliAreTakenAndResetRestoresTheDefault) {
    unsigned char original[dm::kEWalletSigningModulusMax];
    const size_t originalLength = dm::eWalletSigningModulus(original);
    // The default signing modulus is 128 bytes, a 1024-bit key.
    EXPECT_EQ(128u, originalLength);
    const Bytes modulus(256, 0xC3);
    // Lengths that are not whole 128-byte blocks are refused, and so is 640 even though it is one,
    // so a length limit also applies.
    for (size_t bad : {size_t{0}, size_t{127}, size_t{200}, size_t{640}}) {
        const Bytes other(bad, 0x11);
        EXPECT_FALSE(dm::setEWalletSigningModulus(other.data(), other.size())) << bad;
    }
    EXPECT_FALSE(dm::setEWalletSigningModulus(nullptr, 128));
    ASSERT_TRUE(dm::setEWalletSigningModulus(modulus.data(), modulus.size()));
    unsigned char now[dm::kEWalletSigningModulusMax];
    ASSERT_EQ(256u, dm::eWalletSigningModulus(now));
    EXPECT_EQ(modulus, Bytes(now, now + 256));
    dm::resetSettings();
    // Reset brings back both the default length and the default bytes.
    ASSERT_EQ(originalLength, dm::eWalletSigningModulus(now));
    EXPECT_EQ(0, std::memcmp(now, original, originalLength));
}

TEST_F(HIDEWalletAPI, TheAgreedKeyEnciphersEveryLaterFrame) {
    ASSERT_EQ(COSAPI_OK, agree(key32));
    // A successful agreement sends three commands, 4A, 4E and 7A, and no others.
    EXPECT_EQ(ins({0x4A, 0x4E, 0x7A}), wallet.commands());
    EXPECT_EQ(key32, wallet.key());
    // The agreement itself went plain on the plain channel.
    for (const auto &seen : wallet.model().seen()) {
        EXPECT_FALSE(seen.enciphered);
        EXPECT_EQ(kPlainChannel, seen.channel);
    }

    ASSERT_EQ(&transport.cryptParam(), transport.activeCryptParam());
    const CmdCryptParam &record = transport.cryptParam();
    EXPECT_EQ(CMDCRYPT_ALG_AES256, record.m_algID);
    EXPECT_EQ(CMDCRYPT_MODE_CBC, record.m_mode);
    EXPECT_EQ(0x10, record.m_channel);  // the device answered 0x50
    // The IV is sixteen zero bytes.
    EXPECT_EQ(Bytes(16, 0x00), Bytes(record.iv(), record.iv() + record.m_ivLen));

    // A raw command now travels AES-256-CBC under the key with a zero IV, on the key's channel.
    const Bytes command = {0x00, 0x99, 0x01, 0x02};
    unsigned char answer[32];
    size_t length = sizeof(answer);
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, &context, command.data(), command.size(), answer, &length));
    // The model answers a raw command with its INS byte followed by 90 00.
    EXPECT_EQ((Bytes{0x99, 0x90, 0x00}), Bytes(answer, answer + length));
    const auto last = wallet.model().seen().back();
    EXPECT_TRUE(last.enciphered);
    EXPECT_EQ(0x10, last.channel);
    Bytes plain;
    // Deciphering the last frame with the zero-padded key and a zero IV gives the model's sealed
    // form of the command.
    ASSERT_TRUE(bvemu::aes256CbcDecrypt(aesKey(key32), Bytes(16, 0x00), last.body, &plain));
    EXPECT_EQ(bvemu::EWalletModel::seal(command), plain);
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDEWalletAPI, TheChannelByteIsTheAnswerLessForty) {
    const struct {
        uint8_t answer;
        uint8_t channel;
    } cases[] = {{0x50, 0x10}, {0x20, 0xE0}, {0x40, 0x00}};
    // The channel is the answer byte minus 0x40, taken modulo 256: 0x50 gives 0x10, 0x40 gives
    // 0x00, and 0x20 wraps round to 0xE0.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        wallet.setChannelAnswer(c.answer);
        ASSERT_EQ(COSAPI_OK, agree(key32));
        EXPECT_EQ(c.channel, transport.cryptParam().m_channel);
        // And the device is reached on it.
        const unsigned char ping[] = {0x00, 0x11, 0x00, 0x00};
        size_t length = 0;
        ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, &context, ping, sizeof(ping), nullptr, &length));
        EXPECT_EQ(c.channel, wallet.model().seen().back().channel);
    }
}

TEST_F(HIDEWalletAPI, TheKeyBlockIsZeroLengthKeyAndFill) {
    const Bytes key16 = counting(16, 0xA0);
    ASSERT_EQ(COSAPI_OK, agree(key16));
    ASSERT_EQ(1u, wallet.keyBlocks().size());
    // The block is always 128 bytes: two length bytes (00 10), the 16-byte key, then 110 bytes of
    // 0xBB fill.
    EXPECT_EQ(concat({{0x00, 0x10}, key16, Bytes(110, 0xBB)}), wallet.keyBlocks()[0]);
    // The channel uses the 16 bytes with zeros after them.
    const unsigned char ping[] = {0x00, 0x12, 0x00, 0x00};
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, &context, ping, sizeof(ping), nullptr, &length));
    EXPECT_TRUE(wallet.model().seen().back().enciphered);

    // A key that fills the block leaves no fill; one byte more does not fit.
    const Bytes full = counting(126, 0x01);
    ASSERT_EQ(COSAPI_OK, agree(full));
    // 2 + 126 = 128, so a 126-byte key leaves no room for fill; a 127-byte key is refused, as
    // shown below.
    EXPECT_EQ(concat({{0x00, 0x7E}, full}), wallet.keyBlocks().back());
}

TEST_F(HIDEWalletAPI, ABadSignatureLeavesTheChannelAsItWas) {
    wallet.signWithOtherKey(true);
    // A signature that does not verify against the setting stops the agreement before 80 7A, so
    // the device never receives a key block.
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, agree(key32));
    EXPECT_EQ(ins({0x4A, 0x4E}), wallet.commands());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
    // With no parameters active the transport stays on the plain channel, and no key length is
    // recorded.
    EXPECT_EQ(kPlainChannel, transport.m_channel);
    EXPECT_EQ(0u, transport.cryptParam().m_keyLen);

    // Nor is the key of an earlier agreement given up.
    wallet.signWithOtherKey(false);
    ASSERT_EQ(COSAPI_OK, agree(key32));
    wallet.signWithOtherKey(true);
    // A failed second agreement keeps the first key active on both the host and the device.
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, agree(counting(32, 0x77)));
    EXPECT_EQ(&transport.cryptParam(), transport.activeCryptParam());
    EXPECT_EQ(key32, wallet.key());
}

TEST_F(HIDEWalletAPI, SigningKeysOfOtherSizesAreASetting) {
    // A model signing with 2048 bits, its modulus set as the setting.
    bvemu::EWalletDevice::Config config;
    config.signingBits = 2048;
    bvemu::EWalletDevice big(config);
    device.setHandler(big.model().asHandler());
    // The default 128-byte setting cannot verify a 2048-bit signature, so agreement fails until
    // the matching modulus is set.
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, agree(key32));  // the 1024-bit setting does not know it
    const Bytes signer = big.signingModulus();
    ASSERT_TRUE(dm::setEWalletSigningModulus(signer.data(), signer.size()));
    ASSERT_EQ(COSAPI_OK, agree(key32));
    EXPECT_EQ(key32, big.key());
    ASSERT_EQ(1u, big.keyBlocks().size());
    // A larger signing key leaves the key block at 128 bytes.
    EXPECT_EQ(128u, big.keyBlocks().back().size());
}

TEST_F(HIDEWalletAPI, ADeviceModulusNoShortApduCarriesIsRefusedBeforeTheKeyBlock) {
    // 80 7A is a short APDU: a block over 255 bytes has no Lc, so the
    // agreement stops after 80 4A and the channel stays as it was.
    for (int bits : {2048, 3072, 4096}) {
        SCOPED_TRACE(bits);
        bvemu::EWalletDevice::Config config;
        config.transportBits = bits;
        bvemu::EWalletDevice big(config);
        device.setHandler(big.model().asHandler());
        // Once the modulus answered to 80 4A is too long for a short Lc, the API returns
        // ARGUMENTBAD, sends nothing after 80 4A, and leaves no key recorded.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, agree(key32));
        EXPECT_EQ(ins({0x4A}), big.commands());
        EXPECT_TRUE(big.keyBlocks().empty());
        EXPECT_EQ(nullptr, transport.activeCryptParam());
        EXPECT_EQ(0u, transport.cryptParam().m_keyLen);
    }
}

TEST_F(HIDEWalletAPI, TheDeviceRefusesItsCommandsWithOtherHeadersOrLengths) {
    // Sent raw, as the host never sends them: every header byte and length is checked.
    const Bytes modulus = wallet.transportModulus();
    const struct {
        const char *what;
        Bytes command;
        uint16_t sw;
    } cases[] = {
        {"4A P1", {0x80, 0x4A, 0x01, 0x00, 0x00}, 0x6A86},
        {"4A P2", {0x80, 0x4A, 0x00, 0x80, 0x00}, 0x6A86},
        {"4E P1", {0x80, 0x4E, 0x01, 0x00, 0x00}, 0x6A86},
        {"4E P2", {0x80, 0x4E, 0x00, 0x01, 0x00}, 0x6A86},
        {"7B P1", {0x80, 0x7B, 0x02, 0x00, 0x00}, 0x6A86},
        {"7A P1", concat({{0x80, 0x7A, 0x01, 0x00, 0x80}, modulus}), 0x6A86},
        {"4A class", {0x00, 0x4A, 0x00, 0x00, 0x00}, 0x6E00},
        {"7A class", concat({{0x84, 0x7A, 0x00, 0x00, 0x80}, modulus}), 0x6E00},
        {"4A without Le", {0x80, 0x4A, 0x00, 0x00}, 0x6700},
        {"4A with Le 80", {0x80, 0x4A, 0x00, 0x00, 0x80}, 0x6700},
        {"4E with data", {0x80, 0x4E, 0x00, 0x00, 0x01, 0x00}, 0x6700},
        {"7A short of the modulus", concat({{0x80, 0x7A, 0x00, 0x00, 0x7F}, Bytes(modulus.begin(), modulus.end() - 1)}),
         0x6700},
        {"7A with Le", concat({{0x80, 0x7A, 0x00, 0x00, 0x80}, modulus, {0x00}}), 0x6700},
        {"Lc over the data", {0x80, 0x7A, 0x00, 0x00, 0x81, 0x01}, 0x6700},
        // The extended form, and a short Lc that counts only the low byte of 256 bytes.
        {"extended 7A", concat({{0x80, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x80}, modulus}), 0x6700},
        {"Lc low byte", concat({{0x80, 0x7A, 0x00, 0x00, 0x00}, modulus, modulus}), 0x6700},
    };
    // Each malformed command goes through sendCommand unchanged; the call itself succeeds, and the
    // model's status word comes back as the whole answer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char answer[600];
        size_t length = sizeof(answer);
        ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, &context, c.command.data(), c.command.size(), answer, &length));
        EXPECT_EQ((Bytes{static_cast<uint8_t>(c.sw >> 8), static_cast<uint8_t>(c.sw)}), Bytes(answer, answer + length));
    }
    // None of the malformed 7A commands was accepted as a key block.
    EXPECT_TRUE(wallet.keyBlocks().empty());
    EXPECT_TRUE(wallet.key().empty());
    // The same commands as the host sends them are taken.
    ASSERT_EQ(COSAPI_OK, agree(key32));
    EXPECT_EQ(key32, wallet.key());
}

TEST_F(HIDEWalletAPI, KeysAndAnswersBeyondTheLimitsAreRefused) {
    // Keys longer than the record holds go nowhere; longer than the block holds, not past 80 4A.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, agree(counting(129)));
    EXPECT_TRUE(wallet.commands().empty());
    EXPECT_EQ(COSAPI_ARGUMENTBAD, agree(counting(127)));
    EXPECT_EQ(ins({0x4A}), wallet.commands());

    // Answers over 512 bytes end the agreement there.
    wallet.replace4A(Bytes(513, 0x5A));
    // An oversized 4A answer ends the agreement before 4E, so only a further 4A is recorded.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, agree(key32));
    EXPECT_EQ(ins({0x4A, 0x4A}), wallet.commands());
    wallet.replace4A(wallet.transportModulus());
    wallet.replace4E(Bytes(513, 0x5A));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, agree(key32));
    // With 4A restored, an oversized 4E answer ends the agreement right after 4E.
    EXPECT_EQ(ins({0x4A, 0x4A, 0x4A, 0x4E}), wallet.commands());

    // A signed modulus that is no multiple of 128 bytes, or none at all.
    bvemu::EWalletDevice odd;
    device.setHandler(odd.model().asHandler());
    Bytes modulus = odd.transportModulus();
    modulus.resize(200, 0x33);
    odd.replace4A(modulus);
    // The 200-byte modulus gets through 4A and 4E and is refused after them; the empty modulus is
    // refused right after 4A, which gives the recorded 4A 4E 4A.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, agree(key32));
    odd.replace4A({});
    EXPECT_EQ(COSAPI_ARGUMENTBAD, agree(key32));
    EXPECT_EQ(ins({0x4A, 0x4E, 0x4A}), odd.commands());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

TEST_F(HIDEWalletAPI, RefusedCommandsAndAnEmptyKeyAnswer) {
    const struct {
        uint8_t ins;
        uint16_t sw;
        uint32_t code;
        size_t sent;
    } cases[] = {
        {0x4A, 0x6A82, COSAPI_FILE_NOT_FOUND, 1},
        {0x4E, 0x6985, COSAPI_DEV_STATE_INVALID, 2},
        {0x7A, 0x6A80, COSAPI_IN_DATA_INVALID, 3},
    };
    // Each refusing status word maps to its own COSAPI code, and the agreement stops at the
    // refused command, so the count sent is that command's position.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ins);
        bvemu::EWalletDevice refusing;
        refusing.refuse(c.ins, c.sw);
        device.setHandler(refusing.model().asHandler());
        EXPECT_EQ(c.code, agree(key32));
        EXPECT_EQ(c.sent, refusing.commands().size());
        EXPECT_EQ(nullptr, transport.activeCryptParam());
    }
    bvemu::EWalletDevice terse;
    terse.emptyKeyAnswer(true);
    device.setHandler(terse.model().asHandler());
    // A key answer with no data is treated as an invalid reply, and no channel is set up.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, agree(key32));
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

TEST_F(HIDEWalletAPI, NoKeyDropsTheChannelAndWipesTheKey) {
    // A length of zero drops the key whether the pointer is null or not.
    for (const unsigned char *none : {static_cast<const unsigned char *>(nullptr), key32.data()}) {
        ASSERT_EQ(COSAPI_OK, agree(key32));
        const size_t before = wallet.commands().size();
        ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle, &context, none, 0));
        ASSERT_EQ(before + 1, wallet.commands().size());
        EXPECT_EQ(0x7B, wallet.commands().back());
        EXPECT_FALSE(wallet.model().seen().back().enciphered);
        EXPECT_EQ(nullptr, transport.activeCryptParam());
        EXPECT_EQ(0u, transport.cryptParam().m_keyLen);
        // The whole 128-byte key store is zeroed, not only the bytes of the 32-byte key.
        EXPECT_EQ(Bytes(128, 0x00), Bytes(transport.cryptParam().key(), transport.cryptParam().key() + 128));
        EXPECT_TRUE(wallet.key().empty());
    }
    // A refused 80 7B keeps the channel.
    ASSERT_EQ(COSAPI_OK, agree(key32));
    wallet.refuse(0x7B, 0x6985);
    // When 80 7B is refused, the status code is returned and both the active parameters and the
    // stored key stay.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, api.setCommCryptKey(handle, &context, nullptr, 0));
    EXPECT_EQ(&transport.cryptParam(), transport.activeCryptParam());
    EXPECT_EQ(key32, Bytes(transport.cryptParam().key(), transport.cryptParam().key() + 32));
}

TEST_F(HIDEWalletAPI, AnotherKeyIsAgreedInPlainOverAKeyedChannel) {
    ASSERT_EQ(COSAPI_OK, agree(key32));
    const size_t before = wallet.model().seen().size();
    const Bytes second = counting(32, 0x90);
    ASSERT_EQ(COSAPI_OK, agree(second));
    const auto seen = wallet.model().seen();
    // Re-agreement while keyed sends exactly three frames, all of them plain; only later commands
    // use the new key.
    ASSERT_EQ(before + 3, seen.size());
    for (size_t i = before; i < seen.size(); ++i) EXPECT_FALSE(seen[i].enciphered) << i;
    EXPECT_EQ(second, wallet.key());
    const unsigned char ping[] = {0x00, 0x13, 0x00, 0x00};
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, &context, ping, sizeof(ping), nullptr, &length));
    EXPECT_TRUE(wallet.model().seen().back().enciphered);
}

TEST_F(HIDEWalletAPI, UninitdeviceClosesTheHandleWhateverTheDeviceSays) {
    // Without a key nothing is sent.
    EXPECT_EQ(COSAPI_OK, api.uninitdevice(handle, &context));
    handleClosedByTest();
    EXPECT_TRUE(wallet.commands().empty());
    EXPECT_EQ(1, g_closes);

    // With a key: 80 7B, and the key wiped; a refused 80 7B still closes.
    for (uint16_t sw : {uint16_t{0x9000}, uint16_t{0x6985}}) {
        SCOPED_TRACE(sw);
        handle = serialtest::connectByName(kEWalletType, kName);
        ASSERT_NE(nullptr, handle);
        ASSERT_EQ(COSAPI_OK, agree(key32));
        // A refused 80 7B is reported as DEV_STATE_INVALID, yet the handle is still closed and the
        // key is still wiped.
        if (sw != 0x9000) wallet.refuse(0x7B, sw);
        const int closes = g_closes;
        EXPECT_EQ(sw == 0x9000 ? COSAPI_OK : COSAPI_DEV_STATE_INVALID, api.uninitdevice(handle, &context));
        handleClosedByTest();
        EXPECT_EQ(0x7B, wallet.commands().back());
        EXPECT_EQ(closes + 1, g_closes);
        EXPECT_EQ(nullptr, transport.activeCryptParam());
        EXPECT_EQ(Bytes(128, 0x00), Bytes(transport.cryptParam().key(), transport.cryptParam().key() + 128));
    }
}

TEST_F(HIDEWalletAPI, RawCommandsAndTheFixedAnswers) {
    const unsigned char command[] = {0x00, 0x21, 0x00, 0x00};
    size_t length = 0;
    // With no answer buffer, the call reports the answer length, 3.
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, &context, command, sizeof(command), nullptr, &length));
    EXPECT_EQ(3u, length);
    unsigned char small[2];
    length = sizeof(small);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.sendCommand(handle, &context, command, sizeof(command), small, &length));
    // A two-byte buffer gives BUFFER_TOO_SMALL, and length keeps the caller's 2 instead of the
    // needed size.
    EXPECT_EQ(2u, length);
    EXPECT_FALSE(wallet.model().seen().back().enciphered);
    // The variadic slot reads the same four arguments.
    DevAPI &dev = api;
    unsigned char answer[8];
    length = sizeof(answer);
    // The call through the base DevAPI reference takes the same arguments and returns the same
    // answer.
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(handle, &context, command, size_t{4}, answer, &length));
    EXPECT_EQ((Bytes{0x21, 0x90, 0x00}), Bytes(answer, answer + length));

    // A null command, a null length pointer or a missing transport each give BASEAPI_INVALID;
    // without a transport, agreement and initdevice fail the same way.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api.sendCommand(handle, &context, nullptr, 4, answer, &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api.sendCommand(handle, &context, command, 4, answer, nullptr));
    DevAPI_HIDEWallet bare(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.sendCommand(handle, &context, command, 4, answer, &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.setCommCryptKey(handle, &context, key32.data(), key32.size()));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.initdevice(handle, &context, nullptr, 0));

    unsigned int mask = 7;
    // The supported mask is set to zero, overwriting the 7 passed in; a null mask pointer is
    // ARGUMENTBAD.
    EXPECT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getSupportedDevInfo(nullptr));
    _COSAPI_DevInfo info;
    for (unsigned int flags : {0u, COSAPI_DEVINFO_SERIALNUMBER})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, flags, &info)) << flags;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.clearCOS(handle, &context));

    const std::string name = "hid-0001";
    // initdevice with a device name leaves the transport's communication lock with a handle.
    EXPECT_EQ(COSAPI_OK, api.initdevice(handle, &context, reinterpret_cast<const unsigned char *>(name.data()),
                                        name.size()));
    EXPECT_NE(nullptr, transport.m_commLock.handle());
}

}  // namespace
