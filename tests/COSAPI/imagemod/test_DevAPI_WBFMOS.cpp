// The secure-sensor module's authenticated start-up against a module the test
// answers itself: the module takes the session key SM2-encrypted to its channel
// key pair and signs the challenge with its authentication key pair.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "../devmgmt/ScriptedModule.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOSFPModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/ModuleAuthKeys.h"
#include "emulator/module/Sm2Decrypt.h"

namespace {

using devmgmttest::Bytes;
using devmgmttest::Reply;
using devmgmttest::scripted;

// The IV both sides key the channel with; 16 bytes is the length the start-up accepts.
const Bytes kIv(16, 0x40);

// Firmware family Q7, edition '2', takes a channel key; family 9 has no features at all.
Bytes sysInfo(char edition, unsigned char reportedFamily = 0x00) {
    // The reportedFamily value fills byte 0; the default 0x00 gives the reply most tests use, and
    // 0x08 makes the API skip the channel key.
    Bytes b = {reportedFamily, 0x07, 0x00, 0x08, 50, 0};
    for (int i = 0; i < 32; ++i) b.push_back(static_cast<unsigned char>('a' + i % 26));
    // The edition byte lands at index 6 + 22 = 28.
    b[6 + 22] = static_cast<unsigned char>(edition);
    return b;
}

// Signs the bytes as given with an SM2 private key into a 64-byte buffer. The length goes in as
// the capacity and comes back as the bytes written, and sig is cut to it; a non-zero result fails
// the test but the buffer is still returned.
Bytes sign(const std::vector<uint8_t> &privateKey, const Bytes &digest) {
    Bytes sig(64);
    uint64_t length = sig.size();
    EXPECT_EQ(0u, CommUtil_sm2_signature_core(privateKey.data(), privateKey.size(), digest.data(), digest.size(),
                                              sig.data(), &length));
    sig.resize(length);
    return sig;
}

class SecureSensorStartUp : public ::testing::Test {
protected:
    void SetUp() override {
        scripted().start();
        transport = std::make_unique<BaseAPIEx_WBFKey>();
        // Built with type 197 on the fixture's transport.
        api = std::make_unique<DevAPI_WBFMOSFPModule>(transport.get(), 197);
        scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo('2')});
        scripted().setReply(SMODULE_INS_GET_SESSION_MATERIAL, {0, kIv});
        // The module takes the session key and keys its side of the channel.
        scripted().setHandler(SMODULE_INS_SET_COMM_KEY, [this](const Bytes &cipher) {
            Bytes key;
            // A ciphertext that does not decrypt with the channel test key pair is answered with
            // status 0xE2, and no key is recorded.
            if (!bvemu::sm2Decrypt(bvemu::channelTestPrivateKey(), bvemu::channelTestPublicKey(), cipher, &key))
                return Reply{0xE2, {}};
            sessionKeys.push_back(key);
            // From here on the scripted module enciphers and deciphers with this key and kIv, so
            // the SM2_SIGN that follows travels enciphered.
            scripted().setChannel(key, kIv);
            return Reply{0, {}};
        });
        // By default the module signs with the authentication test key, which the API accepts
        // without any setting.
        signWith(bvemu::moduleAuthTestPrivateKey());
    }
    void TearDown() override {
        // The API goes before its transport, and both before the module stops; resetSettings
        // undoes an authentication key a test changed.
        api.reset();
        transport.reset();
        scripted().stop();
        cosapi::devmgmt::resetSettings();
    }
    // The module signs each challenge with this key; extra bytes are appended to the signature.
    void signWith(std::vector<uint8_t> key, size_t extra = 0) {
        // Replaces any earlier SM2_SIGN handler. The key and extra are captured by value, so a
        // case loop's values outlive each iteration, and each challenge is recorded before it is
        // signed.
        scripted().setHandler(SMODULE_INS_SM2_SIGN, [this, key, extra](const Bytes &challenge) {
            challenges.push_back(challenge);
            Bytes sig = sign(key, challenge);
            // The extra zero bytes make, for example, a 64-byte signature 65 bytes long.
            sig.resize(sig.size() + extra, 0x00);
            return Reply{0, sig};
        });
    }
    void *h() { return scripted().handle(); }

    std::unique_ptr<BaseAPIEx_WBFKey> transport;
    std::unique_ptr<DevAPI_WBFMOSFPModule> api;
    // Both lists grow across every initdevice in one test, one entry per accepted SET_COMM_KEY and
    // per SM2_SIGN.
    std::vector<Bytes> sessionKeys, challenges;
};

TEST_F(SecureSensorStartUp, GoodSignatureConnectsOverTheKeyedChannel) {
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    // Start-up order: system info, session material, the channel key, then the signature; one
    // 16-byte session key and one 32-byte challenge go out.
    EXPECT_EQ(std::vector<int>({SMODULE_INS_READ_SYSTEM_INFO, SMODULE_INS_GET_SESSION_MATERIAL,
                                SMODULE_INS_SET_COMM_KEY, SMODULE_INS_SM2_SIGN}),
              scripted().commands());
    ASSERT_EQ(1u, sessionKeys.size());
    EXPECT_EQ(16u, sessionKeys[0].size());
    ASSERT_EQ(1u, challenges.size());
    EXPECT_EQ(32u, challenges[0].size());
    EXPECT_NE(nullptr, transport->activeCryptParam());
    for (const auto &t : scripted().traffic()) {
        if (t.command == SMODULE_INS_SM2_SIGN) {
            // Signing follows the channel key, so it travels enciphered.
            EXPECT_TRUE(t.enciphered);
        }
        if (t.mode == DEVIO_MODE_WRITE) {
            EXPECT_FALSE(t.timeoutValid) << "the caller's context, no time-out of its own";
        }
    }
}

TEST_F(SecureSensorStartUp, SignatureFaults) {
    struct Case {
        const char *what;
        std::vector<uint8_t> key;
        size_t extra;
        uint32_t result;
    };
    // 32 bytes of 0x11, a private key other than either test key.
    std::vector<uint8_t> other(32, 0x11);
    // A signature one byte too long is refused as too small; a valid signature from a key other
    // than the authentication key fails as a crypto error.
    const Case cases[] = {
        {"a 65-byte signature", bvemu::moduleAuthTestPrivateKey(), 1, COSAPI_BUFFER_TOO_SMALL},
        {"signed by another key", other, 0, COSAPI_CRYPTO_FAIL},
        {"signed by the channel key", bvemu::channelTestPrivateKey(), 0, COSAPI_CRYPTO_FAIL},
    };
    for (const Case &c : cases) {
        // Each case replaces the signer, then connects once.
        signWith(c.key, c.extra);
        EXPECT_EQ(c.result, api->initdevice(h(), nullptr, nullptr, 512)) << c.what;
        // The session key stays active on the transport.
        EXPECT_NE(nullptr, transport->activeCryptParam()) << c.what;
        // Clearing the active parameter and the scripted channel makes the next case start
        // unkeyed, as a fresh connection would.
        transport->setActiveCryptParam(nullptr);
        scripted().setChannel({}, {});
    }
}

TEST_F(SecureSensorStartUp, AuthenticationKeyIsASetting) {
    std::vector<uint8_t> otherPublic = bvemu::channelTestPublicKey();
    // The API now checks signatures against the channel test public key while the module still
    // signs with the authentication key, so start-up fails.
    ASSERT_TRUE(cosapi::devmgmt::setModuleAuthPublicKey(otherPublic.data(), otherPublic.size()));
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, api->initdevice(h(), nullptr, nullptr, 512));
    transport->setActiveCryptParam(nullptr);
    scripted().setChannel({}, {});
    // Once the module signs with the matching channel private key, start-up succeeds.
    signWith(bvemu::channelTestPrivateKey());
    EXPECT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    // The setter refuses a 63-byte public key.
    EXPECT_FALSE(cosapi::devmgmt::setModuleAuthPublicKey(otherPublic.data(), 63));
}

TEST_F(SecureSensorStartUp, NoChannelKeyFeatureSignsInTheClear) {
    // With 0x08 as the first system-info byte, no channel key goes out, the challenge is signed in
    // the clear and no crypt parameter is active.
    scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo('2', 0x08)});
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    EXPECT_EQ(std::vector<int>({SMODULE_INS_READ_SYSTEM_INFO, SMODULE_INS_GET_SESSION_MATERIAL,
                                SMODULE_INS_SM2_SIGN}),
              scripted().commands());
    EXPECT_EQ(nullptr, transport->activeCryptParam());
    for (const auto &t : scripted().traffic()) EXPECT_FALSE(t.enciphered);
}

TEST_F(SecureSensorStartUp, EveryConnectDrawsFreshKeyAndChallenge) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
        // A reset between connects makes each one start unkeyed.
        transport->setActiveCryptParam(nullptr);
        scripted().setChannel({}, {});
    }
    // Three distinct entries in each set mean no session key and no challenge repeated across the
    // three connects.
    EXPECT_EQ(3u, std::set<Bytes>(sessionKeys.begin(), sessionKeys.end()).size());
    EXPECT_EQ(3u, std::set<Bytes>(challenges.begin(), challenges.end()).size());
}

TEST_F(SecureSensorStartUp, StartUpFailures) {
    // A short IV cannot key the channel the start-up needs: no session key goes out.
    scripted().setReply(SMODULE_INS_GET_SESSION_MATERIAL, {0, Bytes(15, 0x40)});
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->initdevice(h(), nullptr, nullptr, 512));
    EXPECT_TRUE(sessionKeys.empty());
    EXPECT_EQ(nullptr, transport->activeCryptParam());
    BaseAPIEx_WBFKey *none = nullptr;
    DevAPI_WBFMOSFPModule orphan(none, 197);
    // An API built without a transport answers BASEAPI_INVALID.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.initdevice(h(), nullptr, nullptr, 512));
}

TEST_F(SecureSensorStartUp, DeviceInformationAndRawPackets) {
    _COSAPI_DevInfo info{};
    // Enroll counts are fixed at 6 and answered without traffic; chip id, LED and selective
    // suspend are refused.
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, 0x20000, &info));
    EXPECT_EQ(6u, info.ulEnrollCount);
    EXPECT_EQ(6u, info.ulEnrollCountEx);
    EXPECT_TRUE(scripted().traffic().empty());
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getDeviceInfo(h(), nullptr, 0x200000, &info));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->controlLED(h(), nullptr, 0, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->setUSBSelectiveSuspend(h(), nullptr, 100));

    size_t length = 16;
    const unsigned char packet[] = {0xA9};
    // A null packet or a null length pointer is refused as a bad argument.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->sendCommand(h(), nullptr, nullptr, size_t{1}, nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->sendCommand(h(), nullptr, packet, size_t{1}, nullptr, nullptr));
    // Calls through the DevAPI reference reach the variadic interface; the casts and size_t{1}
    // give each variadic argument the type the callee reads with va_arg.
    DevAPI &slot = *api;
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              slot.sendCommand(h(), nullptr, static_cast<const unsigned char *>(nullptr), size_t{1},
                               static_cast<unsigned char *>(nullptr), &length));
    // Through sendCommandEx the same null arguments answer BASEAPI_INVALID instead.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              slot.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_SMODULE, static_cast<const unsigned char *>(nullptr),
                                 size_t{1}, static_cast<unsigned char *>(nullptr), &length));
}

TEST(SecureSensorPure, StartUpIsTheInterfaceDefault) {
    scripted().start();
    {
        BaseAPIEx_WBFKey transport;
        // The pure variant's start-up is the interface default and succeeds without any command.
        DevAPI_WBFMOSFPModulePure pure(&transport, 197);
        EXPECT_EQ(COSAPI_OK, pure.initdevice(scripted().handle(), nullptr, nullptr, 512));
        EXPECT_TRUE(scripted().traffic().empty());
    }
    scripted().stop();
}

}  // namespace
