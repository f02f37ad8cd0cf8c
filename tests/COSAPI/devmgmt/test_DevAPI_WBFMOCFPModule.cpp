// The USB match-on-chip device API against a module the test answers itself:
// the exact commands, time-outs and channel of every operation, and what it
// does with short, long and failing replies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "ScriptedModule.h"
#include "emulator/module/Sm2Decrypt.h"

namespace {

using devmgmttest::Bytes;
using devmgmttest::Reply;
using devmgmttest::scripted;
using devmgmttest::Traffic;

constexpr unsigned int kAllFlags = 0x369818;

// Bytes a scripted module returns for system information: the firmware id, one capacity byte, one
// first-index byte, then a 32-byte serial of repeating letters 'a' to 'z'. With the four-byte ids
// used throughout, the reply is 38 bytes and the serial starts at offset 6. RepliesOfTheWrongSize
// shows that a 37-byte reply is rejected.
Bytes sysInfo(Bytes firmwareId, unsigned char capacity, unsigned char first, char edition) {
    Bytes b = std::move(firmwareId);
    b.push_back(capacity);
    b.push_back(first);
    for (int i = 0; i < 32; ++i) b.push_back(static_cast<unsigned char>('a' + i % 26));
    // Offset 6 + 22 lands on the serial only when firmwareId has four bytes, as every caller here
    // passes.
    b[6 + 22] = static_cast<unsigned char>(edition);  // serial number byte 22: the edition character
    return b;
}

// Counts up from `from`, wrapping modulo 256 through the cast. For example, counting(4, 0xFE)
// gives FE FF 00 01, and counting(20) gives 01 through 14 hex.
Bytes counting(size_t n, unsigned char from = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(from + i);
    return b;
}

// The IV the scripted module returns for 0xB1, bytes 0x40 to 0x4F. Start-up tests compare the
// host's stored IV with it, and keyChannel gives the module the same IV so both sides agree.
const Bytes kIv = counting(16, 0x40);

// Drops the reply parser, as a construction that could not make one leaves it.
class NoParserDevAPI : public DevAPI_WBFMOCFPModule {
public:
    using DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule;
    // Lets MissingTransportOrParser reach the state in which every method that reads a module
    // reply must answer COSAPI_RECVPARSER_INVALID before sending.
    void dropParser() { m_recvParser.reset(); }
};

class WBFMOCDevAPI : public ::testing::Test {
protected:
    // Every test starts on a started scripted module that answers each command used below with
    // status 0. Tests then overwrite single replies to script failures or other module kinds.
    void SetUp() override {
        scripted().start();
        transport = std::make_unique<BaseAPIEx_WBFKey>();
        api = std::make_unique<NoParserDevAPI>(transport.get(), 198, 0);
        // A Q7 module, build 8, edition '2': channel key and verify by list, no sensor id, edition code 3.
        scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo({0x00, 0x07, 0x00, 0x08}, 80, 1, '2')});
        // A press count of 6, which getDeviceInfo copies into both ulEnrollCount and
        // ulEnrollCountEx.
        scripted().setReply(SMODULE_INS_GET_ENROLL_COUNT, {0, {6}});
        // A 64-byte sensor reply whose first two bytes, 0x12 and 0x34, become product id 0x1234 on
        // a module family that reports its sensor. SensorIdReplyShorterThanSixtyFourBytes shows
        // that 63 bytes are rejected.
        Bytes sensor(64, 0);
        sensor[0] = 0x12;
        sensor[1] = 0x34;
        scripted().setReply(SMODULE_INS_GET_SENSOR_ID, {0, sensor});
        scripted().setReply(SMODULE_INS_GET_VERSION, {0, Bytes({'F', 'W', ' ', '1', '.', '2'})});
        // A 20-byte chip id, which getDeviceInfo pads with 0xFF up to 32 bytes.
        scripted().setReply(SMODULE_INS_GET_UNIQUE_ID, {0, counting(20)});
        scripted().setReply(SMODULE_INS_GET_SESSION_MATERIAL, {0, kIv});
        // Commands whose only needed answer is an empty success reply.
        for (unsigned char c : {SMODULE_INS_SET_COMM_KEY, SMODULE_INS_IMPORT_COMM_KEY, SMODULE_INS_FORMAT,
                                SMODULE_INS_LED_ON, SMODULE_INS_LED_OFF})
            scripted().setReply(c, {0, {}});
        // The 64-byte signature, 0x80 to 0xBF, that FormatAndSignature expects back unchanged.
        scripted().setReply(SMODULE_INS_SM2_SIGN, {0, counting(64, 0x80)});
    }
    // Destroys the API before the transport it points into, then resets the process-wide settings
    // so a channel key set by one test never reaches the next.
    void TearDown() override {
        api.reset();
        transport.reset();
        scripted().stop();
        cosapi::devmgmt::resetSettings();
    }
    void *h() { return scripted().handle(); }
    // Connection start-up, then a clean log.
    void init() {
        // initdevice runs the start-up sequence (0xA1, then 0xB1). Clearing the log afterwards
        // lets each test count only the traffic of the call it checks.
        ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
        scripted().clearTraffic();
    }
    // Keys the channel of host and module alike with a 16-byte key.
    void keyChannel(const Bytes &key) {
        // The module side is keyed first, so it can decipher the packets the host starts
        // enciphering as soon as setCommCryptKey succeeds.
        scripted().setChannel(key, kIv);
        ASSERT_EQ(COSAPI_OK, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));
        scripted().clearTraffic();
    }
    // Keeps host-to-module packets in sending order and drops the reads, so tests can index
    // commands directly.
    static std::vector<Traffic> writes() {
        std::vector<Traffic> w;
        for (const auto &t : scripted().traffic())
            if (t.mode == DEVIO_MODE_WRITE) w.push_back(t);
        return w;
    }

    std::unique_ptr<BaseAPIEx_WBFKey> transport;
    std::unique_ptr<NoParserDevAPI> api;
};

// ---- device information ---------------------------------------------------------

TEST_F(WBFMOCDevAPI, SupportedFlags) {
    unsigned int mask = 0;
    EXPECT_EQ(COSAPI_OK, api->getSupportedDevInfo(&mask));
    EXPECT_EQ(kAllFlags, mask);
    // A null mask pointer is an argument error.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->getSupportedDevInfo(nullptr));
    // The Pure class reports the same mask as the full one.
    DevAPI_WBFMOCFPModulePure pure(transport.get());
    EXPECT_EQ(COSAPI_OK, pure.getSupportedDevInfo(&mask));
    EXPECT_EQ(kAllFlags, mask);
    // toLoaderReply is the one difference here: 1 for Pure, 0 for the full class.
    EXPECT_EQ(1, pure.toLoaderReply());
    EXPECT_EQ(0, api->toLoaderReply());
}

TEST_F(WBFMOCDevAPI, EveryGroupFromItsCommandInOrder) {
    init();  // the decoder learns that this module reports no sensor id
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // One call asking every group sends 0xA1, 0xB7, 0xA9 and 0xFC in that order, each with a 2000
    // ms time-out. No 0xA7 is sent, because this Q7 reports no sensor id.
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, kAllFlags, &info));

    EXPECT_EQ((std::vector<int>{0xA1, 0xB7, 0xA9, 0xFC}), scripted().commands());
    for (const Traffic &t : scripted().traffic()) {
        EXPECT_TRUE(t.timeoutValid);
        EXPECT_EQ(2000u, t.timeout);
    }
    const Bytes sys = sysInfo({0x00, 0x07, 0x00, 0x08}, 80, 1, '2');
    // The family byte comes back one higher (0x00 becomes 0x01); the other three firmware bytes
    // are copied as sent.
    EXPECT_EQ(Bytes({0x01, 0x07, 0x00, 0x08}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    // The serial is reply bytes 6 to 37, edition character included.
    EXPECT_EQ(Bytes(sys.begin() + 6, sys.end()), Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
    EXPECT_EQ(80u, info.ulCapacity);
    EXPECT_EQ(1u, info.ulFirstIndex);
    EXPECT_EQ(6u, info.ulEnrollCount);
    EXPECT_EQ(6u, info.ulEnrollCountEx);
    EXPECT_EQ(3u, info.ulProductID);  // the edition code, nothing asked
    EXPECT_STREQ("FW 1.2", info.szVersion);
    Bytes chip = counting(20);
    // The 20 chip-id bytes are padded with 0xFF to fill the 32-byte field.
    chip.resize(32, 0xFF);
    EXPECT_EQ(chip, Bytes(info.pbChipID, info.pbChipID + 32));
}

TEST_F(WBFMOCDevAPI, ProductIdFromTheModuleWhenItReportsItsSensor) {
    // Family 5 (reported as 4): sensor id reported by the module.
    scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo({0x04, 0x01, 0x00, 0x10}, 50, 0, 'X')});
    _COSAPI_DevInfo info{};
    // Before initdevice the product id is 0xFFFF and the module is not asked at all.
    EXPECT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_PRODUCTID, &info));
    EXPECT_EQ(0xFFFFu, info.ulProductID) << "before start-up the decoder knows nothing";
    EXPECT_TRUE(scripted().commands().empty());

    // After start-up the decoder knows this family reports its sensor. The product id is therefore
    // read with 0xA7 alone and taken from the first two sensor bytes.
    init();
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_PRODUCTID, &info));
    EXPECT_EQ(0x1234u, info.ulProductID);
    EXPECT_EQ((std::vector<int>{0xA7}), scripted().commands());
}

TEST_F(WBFMOCDevAPI, FlagsOutsideTheMaskSendNothing) {
    _COSAPI_DevInfo info{};
    // Each value has a bit outside kAllFlags. The last one adds one such bit to every supported
    // flag and is still refused whole, with nothing sent.
    for (unsigned int flags : {0x2u, 0x10000u, 0x80000u, 0x1u, 0x80000000u, kAllFlags | 0x4u}) {
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getDeviceInfo(h(), nullptr, flags, &info)) << std::hex << flags;
    }
    // Zero flags succeed without any command.
    EXPECT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, 0, &info));
    EXPECT_TRUE(scripted().traffic().empty());
    // A null record is an argument error even for the supported flag 0x10.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->getDeviceInfo(h(), nullptr, 0x10, nullptr));
}

TEST_F(WBFMOCDevAPI, RepliesOfTheWrongSize) {
    const struct {
        const char *what;
        unsigned char command;
        Bytes data;
        unsigned int flags;
        uint32_t result;
    } cases[] = {
        {"system information of 37 bytes", 0xA1, Bytes(37, 1), 0x10, COSAPI_RECEIVE_DATA_INVALID},
        {"no press count", 0xB7, {}, 0x20000, COSAPI_RECEIVE_DATA_INVALID},
        {"version of 128 bytes", 0xA9, Bytes(128, 'v'), 0x8000, COSAPI_RECEIVE_DATA_INVALID},
        {"version of 127 bytes", 0xA9, Bytes(127, 'v'), 0x8000, COSAPI_OK},
        {"chip id of 33 bytes", 0xFC, Bytes(33, 7), 0x200000, COSAPI_RECEIVE_DATA_INVALID},
        {"chip id of 32 bytes", 0xFC, Bytes(32, 7), 0x200000, COSAPI_OK},
        {"empty chip id", 0xFC, {}, 0x200000, COSAPI_OK},
    };
    // Each case runs on a freshly set-up module and API and is torn down at the end of its
    // iteration, so one case's scripted reply is gone before the next.
    for (const auto &c : cases) {
        SetUp();
        scripted().setReply(c.command, {0, c.data});
        _COSAPI_DevInfo info;
        // Filling with 0x5A shows whether a rejected reply wrote any byte.
        std::memset(&info, 0x5A, sizeof(info));
        EXPECT_EQ(c.result, api->getDeviceInfo(h(), nullptr, c.flags, &info)) << c.what;
        // A rejected reply leaves the whole record untouched.
        if (c.result != COSAPI_OK) {
            _COSAPI_DevInfo untouched;
            std::memset(&untouched, 0x5A, sizeof(untouched));
            EXPECT_EQ(0, std::memcmp(&info, &untouched, sizeof(info))) << c.what << " filled something";
        } else if (c.command == 0xA9) {
            // A 127-byte version arrives whole and terminated.
            EXPECT_EQ(127u, std::strlen(info.szVersion));
        } else {
            // An accepted chip id is padded with 0xFF, so an empty one yields 32 bytes of 0xFF.
            Bytes expected = c.data;
            expected.resize(32, 0xFF);
            EXPECT_EQ(expected, Bytes(info.pbChipID, info.pbChipID + 32)) << c.what;
        }
        TearDown();
    }
}

TEST_F(WBFMOCDevAPI, SensorIdReplyShorterThanSixtyFourBytes) {
    scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo({0x04, 0x01, 0x00, 0x10}, 50, 0, 'X')});
    init();
    // Only the sensor reply is shortened, after start-up, so this family still needs 0xA7. Its 63
    // bytes fall one short of 64.
    scripted().setReply(SMODULE_INS_GET_SENSOR_ID, {0, Bytes(63, 1)});
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_PRODUCTID, &info));
}

TEST_F(WBFMOCDevAPI, FamilyByteWrapsAndSerialIsCopiedWhole) {
    // Family byte 0xFF wraps to 0x00 when raised by one.
    scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo({0xFF, 0x01, 0x02, 0x03}, 1, 2, 'Q')});
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_FIRMWAREID, &info));
    EXPECT_EQ(Bytes({0x00, 0x01, 0x02, 0x03}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    // The record was zeroed, so capacity and serial staying 0 show that only
    // COSAPI_DEVINFO_FIRMWAREID was filled.
    EXPECT_EQ(0u, info.ulCapacity) << "only the groups asked for are filled";
    EXPECT_EQ(0, info.pbSerialNumber[0]);
}

TEST_F(WBFMOCDevAPI, FirstFailureEndsTheCallAndKeepsWhatCameBefore) {
    // The module answers the version command with status 0xE2.
    scripted().setReply(SMODULE_INS_GET_VERSION, {0xE2, {}});
    _COSAPI_DevInfo info{};
    // Asks every group except 0x40000.
    const uint32_t rc = api->getDeviceInfo(h(), nullptr, kAllFlags & ~0x40000u, &info);
    EXPECT_NE(COSAPI_OK, rc);
    // The result is the module status mapped through receiveData2COSRet.
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xE2), rc);
    // Groups read before the failure stay filled.
    EXPECT_EQ(80u, info.ulCapacity);
    EXPECT_EQ(6u, info.ulEnrollCount);
    EXPECT_EQ((std::vector<int>{0xA1, 0xB7, 0xA9}), scripted().commands()) << "nothing after the failure";
}

// ---- connection start-up ----------------------------------------------------------

TEST_F(WBFMOCDevAPI, StartUpDrainsThenReadsTheDeviceThenTakesTheIv) {
    // A reply left over from an earlier connection must not be taken for 0xA1's.
    scripted().queueRaw(scripted().replyFrame({0, Bytes(40, 0xEE)}, false));
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));

    // Five entries in order: a drain read with a 32 ms time-out that swallows the stale frame, the
    // 0xA1 write (2000 ms), its reply read, the plain 0xB1 write (2000 ms), and its reply read.
    const auto t = scripted().traffic();
    ASSERT_EQ(5u, t.size());
    EXPECT_EQ(DEVIO_MODE_READ, t[0].mode);
    EXPECT_TRUE(t[0].timeoutValid);
    EXPECT_EQ(32u, t[0].timeout);
    EXPECT_EQ(0xA1, t[1].command);
    EXPECT_EQ(2000u, t[1].timeout);
    EXPECT_EQ(DEVIO_MODE_READ, t[2].mode);
    EXPECT_EQ(0xB1, t[3].command);
    EXPECT_FALSE(t[3].enciphered);
    EXPECT_EQ(2000u, t[3].timeout);

    // initdevice stores the decoded module as the transport's feature, and the API hands out the
    // same object. For Q7 build 8 with edition '2', it records a channel key as supported and
    // edition code 3.
    const COSFeature_FPModule *feature = COSFeature_FPModule::of(transport->feature());
    ASSERT_EQ(api->feature(), feature);
    EXPECT_EQ(1, feature->m_commKey);
    EXPECT_EQ(3u, feature->m_editionCode);

    // The transport's record is set to SM4-CBC with the IV from 0xB1, but holds no key yet.
    const CmdCryptParam &own = transport->cryptParam();
    EXPECT_EQ(CMDCRYPT_ALG_SM4, own.m_algID);
    EXPECT_EQ(CMDCRYPT_MODE_CBC, own.m_mode);
    ASSERT_EQ(16u, own.m_ivLen);
    EXPECT_EQ(kIv, Bytes(own.iv(), own.iv() + 16));
    EXPECT_EQ(0u, own.m_keyLen);
    EXPECT_EQ(nullptr, transport->activeCryptParam()) << "the channel stays plain";
}

TEST_F(WBFMOCDevAPI, StartUpWithoutAStaleReply) {
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    // With nothing stale to drain, the same two commands are sent.
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1}), scripted().commands());
}

TEST_F(WBFMOCDevAPI, StartUpFailuresAndShortIvs) {
    const std::vector<int> ivAsked = {0xA1, 0xB1}, informationOnly = {0xA1};
    const struct {
        const char *what;
        unsigned char command;
        unsigned char status;
        size_t length;  // reply bytes, each 1
        uint32_t result;
        const std::vector<int> &commands;
        size_t ivHeld;
    } cases[] = {
        // A short IV connects; only a channel key is refused later.
        {"IV of 15 bytes", 0xB1, 0, 15, COSAPI_OK, ivAsked, 15},
        {"empty IV", 0xB1, 0, 0, COSAPI_OK, ivAsked, 0},
        {"IV refused", 0xB1, 0xE2, 0, RecvParser_SModule::receiveData2COSRet(0xE2), ivAsked, 0},
        {"short system information", 0xA1, 0, 37, COSAPI_RECEIVE_DATA_INVALID, informationOnly, 0},
        {"system information refused", 0xA1, 0xFC, 0, RecvParser_SModule::receiveData2COSRet(0xFC),
         informationOnly, 0},
    };
    // Each case is a fresh start-up with one command's reply replaced, and length bytes all 1.
    for (const auto &c : cases) {
        SetUp();
        scripted().setReply(c.command, {c.status, Bytes(c.length, 1)});
        EXPECT_EQ(c.result, api->initdevice(h(), nullptr, nullptr, 512)) << c.what;
        EXPECT_EQ(c.commands, scripted().commands()) << c.what;
        // The stored IV length is whatever 0xB1 returned, and 0 when 0xB1 failed or was never
        // sent.
        EXPECT_EQ(c.ivHeld, transport->cryptParam().m_ivLen) << c.what;
        TearDown();
    }
}

TEST_F(WBFMOCDevAPI, LongIvKeepsWhatTheChannelRecordHolds) {
    scripted().setReply(SMODULE_INS_GET_SESSION_MATERIAL, {0, counting(200)});
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    // A 200-byte IV is cut to CmdCryptParam::BUFFER_SIZE bytes, and its first 16 bytes are the
    // reply's first 16.
    EXPECT_EQ(CmdCryptParam::BUFFER_SIZE, transport->cryptParam().m_ivLen);
    EXPECT_EQ(counting(16), Bytes(transport->cryptParam().iv(), transport->cryptParam().iv() + 16));
}

// ---- channel key ------------------------------------------------------------------------

TEST_F(WBFMOCDevAPI, ChannelKeyGoesSM2EncryptedAndKeysLaterPackets) {
    init();
    const Bytes key = counting(16, 0xA0);
    scripted().setChannel(key, kIv);
    ASSERT_EQ(COSAPI_OK, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));

    // Exactly one write: a plain 0xB5 with a 3000 ms time-out, carrying the key SM2-encrypted to
    // the channel public key. 16 key bytes plus 96 bytes of SM2 overhead make 112.
    auto w = writes();
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(0xB5, w[0].command);
    EXPECT_FALSE(w[0].enciphered);
    EXPECT_EQ(3000u, w[0].timeout);
    ASSERT_EQ(16u + 96u, w[0].data.size());
    Bytes plain;
    // The matching test private key recovers the key, so the default channel public key was used.
    ASSERT_TRUE(bvemu::sm2Decrypt(bvemu::channelTestPrivateKey(), bvemu::channelTestPublicKey(), w[0].data, &plain));
    EXPECT_EQ(key, plain);

    // Success makes the transport's own record the active one and stores the 16 key bytes in it.
    ASSERT_EQ(&transport->cryptParam(), transport->activeCryptParam());
    EXPECT_EQ(key, Bytes(transport->cryptParam().key(), transport->cryptParam().key() + 16));

    // Later packets travel enciphered (LED, information); key import stays plain.
    scripted().clearTraffic();
    ASSERT_EQ(COSAPI_OK, api->controlLED(h(), nullptr, 0, 1));
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_VERSION, &info));
    EXPECT_STREQ("FW 1.2", info.szVersion);
    const Bytes material = {1, 2, 3};
    ASSERT_EQ(COSAPI_OK, api->importCommCryptKey(h(), nullptr, material.data(), material.size()));
    w = writes();
    // Three writes: LED on (0xF3) and the version read both enciphered, then 0xB0 plain with the
    // material unchanged.
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ(0xF3, w[0].command);
    EXPECT_TRUE(w[0].enciphered);
    EXPECT_TRUE(w[1].enciphered);
    EXPECT_EQ(0xB0, w[2].command);
    EXPECT_FALSE(w[2].enciphered);
    EXPECT_EQ(material, w[2].data);

    // An empty key makes the channel plain again and sends nothing.
    scripted().clearTraffic();
    EXPECT_EQ(COSAPI_OK, api->setCommCryptKey(h(), nullptr, nullptr, 0));
    EXPECT_TRUE(scripted().traffic().empty());
    EXPECT_EQ(nullptr, transport->activeCryptParam());
    ASSERT_EQ(COSAPI_OK, api->controlLED(h(), nullptr, 0, 0));
    EXPECT_FALSE(writes().at(0).enciphered);
}

TEST_F(WBFMOCDevAPI, ChannelKeyUsesTheKeySetting) {
    init();
    // A key setting that is no point of the curve: the encryption fails, nothing is sent.
    Bytes other(64, 0);
    other[63] = 1;
    ASSERT_TRUE(cosapi::devmgmt::setChannelPublicKey(other.data(), other.size()));
    const Bytes key = counting(16);
    // The encryption fails on the host, so the module never sees 0xB5 and the channel stays plain.
    EXPECT_NE(COSAPI_OK, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));
    EXPECT_TRUE(scripted().traffic().empty());
    EXPECT_EQ(nullptr, transport->activeCryptParam());
}

TEST_F(WBFMOCDevAPI, ChannelKeyRefusedWithoutDecoderOrWhenTheModuleTakesNone) {
    const Bytes key = counting(16);
    // Before start-up the transport has no decoder.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));
    EXPECT_TRUE(scripted().traffic().empty());
    EXPECT_EQ(nullptr, transport->activeCryptParam());

    // A Q7 build 1 module takes no channel key.
    scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo({0x00, 0x00, 0x00, 0x01}, 10, 0, '0')});
    init();
    // A module that takes no channel key is refused on the host, with nothing sent.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));
    EXPECT_TRUE(scripted().traffic().empty());
    EXPECT_EQ(nullptr, transport->activeCryptParam());
}

TEST_F(WBFMOCDevAPI, RefusedChannelKeyLeavesTheChannelAsItWas) {
    init();
    const Bytes first = counting(16, 0x10);
    keyChannel(first);
    // The module refuses the second key with status 0xE2.
    scripted().setReply(SMODULE_INS_SET_COMM_KEY, {0xE2, {}});
    const Bytes second = counting(16, 0x70);
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xE2),
              api->setCommCryptKey(h(), nullptr, second.data(), second.size()));
    // The first key stays active and unchanged, because the host keys its side only after the
    // module accepts.
    EXPECT_EQ(&transport->cryptParam(), transport->activeCryptParam());
    EXPECT_EQ(first, Bytes(transport->cryptParam().key(), transport->cryptParam().key() + 16));
}

TEST_F(WBFMOCDevAPI, KeyTheHostCannotStoreIsRefusedBeforeTheModuleTakesIt) {
    init();
    const Bytes key = counting(129);
    // A 129-byte key is refused as an argument error before any command, and the channel is never
    // keyed.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));
    EXPECT_TRUE(scripted().commands().empty());
    EXPECT_EQ(nullptr, transport->activeCryptParam()) << "no half-stored key may key the channel";
}

TEST_F(WBFMOCDevAPI, RestartKeepsAnActiveKeyAndTakesTheNewIv) {
    init();
    keyChannel(counting(16, 0x33));
    const Bytes iv2 = counting(16, 0x90);
    scripted().setReply(SMODULE_INS_GET_SESSION_MATERIAL, {0, iv2});
    // A restart while keyed keeps the key active and replaces the IV with 0x90 to 0x9F.
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    EXPECT_EQ(&transport->cryptParam(), transport->activeCryptParam());
    EXPECT_EQ(iv2, Bytes(transport->cryptParam().iv(), transport->cryptParam().iv() + 16));
    // The information read and the IV request of the restart travel as their commands say.
    for (const Traffic &t : writes()) {
        // With the key active, 0xA1 travels enciphered while 0xB1 stays plain.
        if (t.command == 0xA1 || t.command == 0xB1) {
            EXPECT_EQ(t.command == 0xA1, t.enciphered);
        }
    }
}

// ---- other commands -------------------------------------------------------------------------

TEST_F(WBFMOCDevAPI, LedStatesAndTheUnusedLedArgument) {
    const struct {
        unsigned int led, state;
        std::vector<int> commands;
    } cases[] = {{0, 0, {0xF4}}, {0, 1, {0xF3}}, {7, 0, {0xF4}}, {7, 1, {0xF3}}, {0, 2, {}}, {1, 255, {}}};
    for (const auto &c : cases) {
        scripted().clearTraffic();
        EXPECT_EQ(COSAPI_OK, api->controlLED(h(), nullptr, c.led, c.state));
        EXPECT_EQ(c.commands, scripted().commands()) << c.led << "/" << c.state;
        for (const Traffic &t : scripted().traffic()) EXPECT_EQ(2000u, t.timeout);
    }
    scripted().setReply(SMODULE_INS_LED_ON, {0xE2, {}});
    // A module error for the LED comes back mapped through receiveData2COSRet.
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xE2), api->controlLED(h(), nullptr, 0, 1));
}

TEST_F(WBFMOCDevAPI, SelectiveSuspendPutsNothingOnTheWire) {
    _cosDeviceContext caller{};
    caller.timeoutValid = 1;
    caller.timeout = 777;
    // One transport request of selective-suspend kind with idle 4000 and the caller's time-out of
    // 777, and no module command. It works on a copy, so the caller's record keeps its plain kind.
    EXPECT_EQ(COSAPI_OK, api->setUSBSelectiveSuspend(h(), &caller, 4000));
    const auto t = scripted().traffic();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(DEVIO_KIND_SELECTIVE_SUSPEND, t[0].kind);
    EXPECT_EQ(4000u, t[0].idle);
    EXPECT_EQ(777u, t[0].timeout) << "the caller's context, no time-out of its own";
    EXPECT_TRUE(scripted().commands().empty());
    EXPECT_EQ(DEVIO_KIND_PLAIN, caller.kind) << "the caller's record is not changed";
}

TEST_F(WBFMOCDevAPI, FormatAndSignature) {
    init();
    keyChannel(counting(16, 0x21));
    // Mode 9 and the null data are not sent: 0xB2 goes empty, enciphered once keyed, with a 3000
    // ms time-out.
    EXPECT_EQ(COSAPI_OK, api->formatDevice(h(), nullptr, 9, nullptr, 0));
    auto w = writes();
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(0xB2, w[0].command);
    EXPECT_TRUE(w[0].data.empty()) << "mode and data are not sent";
    EXPECT_TRUE(w[0].enciphered);
    EXPECT_EQ(3000u, w[0].timeout);

    const Bytes data = counting(32);
    const Bytes signature = counting(64, 0x80);
    size_t length = 0;
    // A null output buffer asks for the length, which is 64.
    EXPECT_EQ(COSAPI_OK, api->signWithSM2(h(), nullptr, data.data(), data.size(), nullptr, &length));
    EXPECT_EQ(64u, length);
    Bytes out(64);
    // A buffer one byte short gives COSAPI_BUFFER_TOO_SMALL and leaves the length at 63.
    length = 63;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api->signWithSM2(h(), nullptr, data.data(), data.size(), out.data(), &length));
    EXPECT_EQ(63u, length);
    length = out.size();
    EXPECT_EQ(COSAPI_OK, api->signWithSM2(h(), nullptr, data.data(), data.size(), out.data(), &length));
    EXPECT_EQ(signature, out);
    // The data to sign is sent unchanged and enciphered.
    EXPECT_EQ(data, writes().back().data);
    EXPECT_TRUE(writes().back().enciphered);

    scripted().clearTraffic();
    // A null length, null data, zero-length data, and an import of zero length or null material
    // are all refused before sending.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->signWithSM2(h(), nullptr, data.data(), data.size(), out.data(), nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->signWithSM2(h(), nullptr, nullptr, 4, out.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->signWithSM2(h(), nullptr, data.data(), 0, out.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->importCommCryptKey(h(), nullptr, data.data(), 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->importCommCryptKey(h(), nullptr, nullptr, 3));
    EXPECT_TRUE(scripted().traffic().empty());
}

TEST_F(WBFMOCDevAPI, RawPacketsPassThroughUnmapped) {
    // A whole module packet without its CRC: EF 01 FF FF 00 00, length 1, command 0xA9.
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    scripted().setReply(SMODULE_INS_GET_VERSION, {0xE2, Bytes({'x', 'y'})});
    // The reply keeps the same header with length 3 (status plus two data bytes). Status 0xE2 is
    // left in place rather than mapped, so the call still returns COSAPI_OK.
    const Bytes expected = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0xE2, 'x', 'y'};

    size_t length = 0;
    DevAPI &base = *api;
    unsigned char *const noReply = nullptr;
    // A null output buffer asks for the whole reply frame's length, 11.
    EXPECT_EQ(COSAPI_OK, base.sendCommand(h(), nullptr, packet.data(), packet.size(), noReply, &length));
    EXPECT_EQ(expected.size(), length);
    Bytes out(expected.size());
    length = out.size() - 1;
    // A buffer one byte short is refused and the length is left unchanged.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, base.sendCommand(h(), nullptr, packet.data(), packet.size(), out.data(), &length));
    EXPECT_EQ(out.size() - 1, length);
    length = out.size();
    // The module command set through sendCommandEx behaves like sendCommand.
    EXPECT_EQ(COSAPI_OK, base.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_SMODULE, packet.data(), packet.size(),
                                            out.data(), &length));
    EXPECT_EQ(expected, out);
    EXPECT_EQ(expected.size(), length);

    // A raw stream: the frame body as it is, both ways.
    scripted().setStreamReply({9, 8, 7});
    const Bytes stream = {1, 2, 3, 4};
    length = out.size();
    scripted().clearTraffic();
    EXPECT_EQ(COSAPI_OK, base.sendCommandEx(h(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, stream.data(), stream.size(),
                                            out.data(), &length));
    EXPECT_EQ(Bytes({9, 8, 7}), Bytes(out.begin(), out.begin() + static_cast<long>(length)));
    EXPECT_EQ(stream, writes().at(0).data);

    scripted().clearTraffic();
    // Any other command-set type is refused.
    for (_COSAPI_CMDSET_TYPE type : {0u, 3u, 4u, 9u}) {
        EXPECT_EQ(COSAPI_NOT_SUPPORTED,
                  base.sendCommandEx(h(), nullptr, type, packet.data(), packet.size(), out.data(), &length));
    }
    const unsigned char *const noCommand = nullptr;
    size_t *const noLength = nullptr;
    // A null command or a null length is refused as COSAPI_BASEAPI_INVALID, with nothing sent.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, base.sendCommand(h(), nullptr, noCommand, size_t{0}, out.data(), &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, base.sendCommand(h(), nullptr, packet.data(), packet.size(), out.data(), noLength));
    EXPECT_TRUE(scripted().traffic().empty());
}

// ---- checks before anything is sent -----------------------------------------------------------

TEST_F(WBFMOCDevAPI, MissingTransportOrParser) {
    // Without a transport, every listed method answers COSAPI_BASEAPI_INVALID. This includes
    // controlLED with state 2 and setUSBSelectiveSuspend, neither of which sends a module command.
    DevAPI_WBFMOCFPModule orphan(nullptr, 198);
    unsigned char b[64] = {};
    size_t n = sizeof(b);
    _COSAPI_DevInfo info{};
    const std::vector<std::pair<const char *, uint32_t>> noTransport = {
        {"getDeviceInfo", orphan.getDeviceInfo(h(), nullptr, 0x10, &info)},
        {"initdevice", orphan.initdevice(h(), nullptr, nullptr, 512)},
        {"formatDevice", orphan.formatDevice(h(), nullptr, 0, nullptr, 0)},
        {"signWithSM2", orphan.signWithSM2(h(), nullptr, b, 4, b, &n)},
        {"setCommCryptKey", orphan.setCommCryptKey(h(), nullptr, b, 16)},
        {"importCommCryptKey", orphan.importCommCryptKey(h(), nullptr, b, 4)},
        {"controlLED", orphan.controlLED(h(), nullptr, 0, 2)},
        {"setUSBSelectiveSuspend", orphan.setUSBSelectiveSuspend(h(), nullptr, 100)},
        {"sendCommand", orphan.sendCommand(h(), nullptr, b, size_t{9}, b, &n)},
    };
    for (const auto &c : noTransport) EXPECT_EQ(COSAPI_BASEAPI_INVALID, c.second) << c.first;

    // With the parser dropped, the six methods that read module replies fail before sending.
    api->dropParser();
    const std::vector<std::pair<const char *, uint32_t>> noParser = {
        {"getDeviceInfo", api->getDeviceInfo(h(), nullptr, 0x10, &info)},
        {"initdevice", api->initdevice(h(), nullptr, nullptr, 512)},
        {"formatDevice", api->formatDevice(h(), nullptr, 0, nullptr, 0)},
        {"signWithSM2", api->signWithSM2(h(), nullptr, b, 4, b, &n)},
        {"setCommCryptKey", api->setCommCryptKey(h(), nullptr, b, 16)},
        {"importCommCryptKey", api->importCommCryptKey(h(), nullptr, b, 4)},
    };
    for (const auto &c : noParser) EXPECT_EQ(COSAPI_RECVPARSER_INVALID, c.second) << c.first;
    EXPECT_TRUE(scripted().traffic().empty());
}

TEST_F(WBFMOCDevAPI, PureClassKeepsTheDefaultsOfTheFullOnes) {
    DevAPI_WBFMOCFPModulePure pure(transport.get(), 0);
    unsigned char b[16] = {};
    size_t n = sizeof(b);
    // Pure start-up succeeds without traffic and sets no transport feature. Key, format, sign and
    // challenge keep the NOT_SUPPORTED of the base class.
    EXPECT_EQ(COSAPI_OK, pure.initdevice(h(), nullptr, nullptr, 512));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.setCommCryptKey(h(), nullptr, b, 16));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.importCommCryptKey(h(), nullptr, b, 16));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.formatDevice(h(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.signWithSM2(h(), nullptr, b, 4, b, &n));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.getChallenge(h(), nullptr, b, &n));
    EXPECT_TRUE(scripted().traffic().empty());
    EXPECT_EQ(nullptr, transport->feature());
    // The Pure class serves the LED and the information all the same.
    EXPECT_EQ(COSAPI_OK, pure.controlLED(h(), nullptr, 0, 0));
    // LED off still sends 0xF4 from the Pure class.
    EXPECT_EQ((std::vector<int>{0xF4}), scripted().commands());
}

}  // namespace
