// Device management of the Tarsk module against the emulated module behind its
// mass-storage interface: the USB classes' behaviour over the Tarsk binding,
// and the Tarsk module's own rules (write-only switch to the loader, the
// channel key refused before anything is sent when it could not be used).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_TarskModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "emulator/module/Sm2Decrypt.h"
#include "tests/COSAPI/api/test/ModuleRigs.h"

namespace {

using modulerigs::Bytes;

// Sixteen key bytes passed to the key calls here; tests compare them byte for byte with the
// module's key and the transport's record.
const Bytes kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

// Builds a module reply of `length` bytes: the firmware ID, then capacity 40 and first index 2,
// then letters from 'A' on. With the default 38 bytes and a 4-byte ID, byte 6 is 'A', and 32
// letters follow.
Bytes sysInfo(Bytes firmwareId, size_t length = 38) {
    Bytes b = std::move(firmwareId);
    b.push_back(40);  // capacity
    b.push_back(2);   // first index
    for (int i = 0; b.size() < length; ++i) b.push_back(static_cast<uint8_t>('A' + i % 26));
    // Also trims the reply when the firmware ID alone is longer than `length`.
    b.resize(length);
    return b;
}

// The fixture's API object runs over the rig's Tarsk transport. The helpers read the module's
// state and the commands that the mass-storage side recorded.
class TarskDevAPI : public modulerigs::TarskRig {
protected:
    // A fatal assertion here returns only from the helper, not from the test.
    void init() { ASSERT_EQ(COSAPI_OK, api.initdevice(handle(), context(), nullptr, 0)); }
    // The mass-storage side takes the key the module was given (as the module itself does).
    void keyStorageLikeTheModule() {
        Bytes key, iv;
        module.withState([&](bvemu::ModuleState &s) {
            key = s.channelKey;
            iv = s.channelIv;
        });
        storage.setKey(key, iv);
    }
    // Returns the enciphered flags only for commands recorded since the previous call, then moves
    // the cursor forward; calling it once discards the backlog before a measurement.
    std::vector<bool> enciphered() {
        std::vector<bool> out;
        const auto all = storage.commands();
        for (size_t i = m_commandsSeen; i < all.size(); ++i) out.push_back(all[i].enciphered);
        m_commandsSeen = all.size();
        return out;
    }

    // 33 is passed as the COS type.
    DevAPI_TarskModule api{&transport, 33};

private:
    size_t m_commandsSeen = 0;
};

TEST_F(TarskDevAPI, StartUpReadsTheModuleAndTakesTheIvInPlain) {
    init();
    EXPECT_EQ((std::vector<Bytes>{{0xA1}, {0xB1}}), sent());
    ASSERT_NE(nullptr, transport.feature());
    const Bytes iv = module.withState([](bvemu::ModuleState &s) { return s.channelIv; });
    ASSERT_EQ(16u, transport.cryptParam().m_ivLen);
    EXPECT_EQ(iv, Bytes(transport.cryptParam().iv(), transport.cryptParam().iv() + 16));
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

TEST_F(TarskDevAPI, DeviceInformationByFlag) {
    _COSAPI_DevInfo info;
    // The 0x5A fill shows whether any byte of the structure is written.
    std::memset(&info, 0x5A, sizeof info);
    _COSAPI_DevInfo untouched = info;
    // Zero flags leave the structure untouched and send nothing.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle(), context(), 0, &info));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(0, std::memcmp(&info, &untouched, sizeof info));

    answer(0xA1, 0x00, sysInfo({0x02, 0x05, 0x00, 0x00}));
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle(), context(), 0x10, &info));
    // The first firmware byte comes back one higher, 0x02 in the reply becoming 0x03.
    EXPECT_EQ((Bytes{0x03, 0x05, 0x00, 0x00}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle(), context(), 0x1808, &info));
    EXPECT_EQ(40u, info.ulCapacity);
    EXPECT_EQ(2u, info.ulFirstIndex);
    // The serial number starts straight after the two counts, at reply byte 6.
    EXPECT_EQ(sysInfo({0x02, 0x05, 0x00, 0x00})[6], info.pbSerialNumber[0]);

    // No decoder features read yet: the product id is the unknown edition, nothing sent.
    sent();
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle(), context(), 0x40000, &info));
    EXPECT_EQ(0xFFFFu, info.ulProductID);
    EXPECT_TRUE(sent().empty());

    std::memset(&info, 0x5A, sizeof info);
    answer(0xA1, 0x00, sysInfo({0x02, 0x05, 0x00, 0x00}, 37));
    // A reply one byte short of 38 is refused, and none of the info is written.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.getDeviceInfo(handle(), context(), 0x18, &info));
    EXPECT_EQ(0, std::memcmp(&info, &untouched, sizeof info));

    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x161818u, mask);
    sent();
    // Each set is refused as a whole and nothing is sent, including the supported mask with one
    // unsupported bit added.
    for (unsigned int flags : {0x200000u, 0x80000u, 0x4u, 0x161818u | 0x8000u})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle(), context(), flags, &info)) << std::hex << flags;
    EXPECT_TRUE(sent().empty());
}

TEST_F(TarskDevAPI, EnrolmentCountsAndProductIdAfterStartUp) {
    init();
    sent();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle(), context(), 0x160000, &info));
    // These flags send two commands, 0xB7 then 0xA7.
    EXPECT_EQ((std::vector<Bytes>{{0xB7}, {0xA7}}), sent());
    const auto state = module.withState([](bvemu::ModuleState &s) { return std::make_pair(s.enrollPresses, s.sensorId); });
    EXPECT_EQ(state.first, info.ulEnrollCount);
    EXPECT_EQ(state.first, info.ulEnrollCountEx);
    EXPECT_EQ(state.second, info.ulProductID);
}

TEST_F(TarskDevAPI, TheWrappedKeyReachesTheModuleAndKeysTheChannel) {
    init();
    sent();
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle(), context(), kKey.data(), kKey.size()));
    const std::vector<Bytes> keyCommand = sent();
    ASSERT_EQ(1u, keyCommand.size());
    EXPECT_EQ(0xB5, keyCommand[0][0]);
    // The key command is 113 bytes, the code byte followed by 112 bytes, for a 16-byte key.
    EXPECT_EQ(1u + 64 + 32 + 16, keyCommand[0].size());
    EXPECT_EQ(kKey, module.withState([](bvemu::ModuleState &s) { return s.channelKey; }));
    // The active record is the transport's own crypt record, not a copy.
    EXPECT_EQ(&transport.cryptParam(), transport.activeCryptParam());
    enciphered();

    keyStorageLikeTheModule();
    ASSERT_EQ(COSAPI_OK, api.formatDevice(handle(), context(), 0, nullptr, 0));
    // Once the storage side holds the key, the next command is seen as enciphered.
    EXPECT_EQ(std::vector<bool>{true}, enciphered());
    sent();

    // No key: plain again, nothing sent.
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle(), context(), nullptr, 0));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
    ASSERT_EQ(COSAPI_OK, api.formatDevice(handle(), context(), 0, nullptr, 0));
    EXPECT_EQ(std::vector<bool>{false}, enciphered());
    // Both formats reached the module, the enciphered one and the plain one.
    EXPECT_EQ(2u, module.withState([](bvemu::ModuleState &s) { return s.image.formats; }));
}

TEST_F(TarskDevAPI, AKeyTheChannelCouldNotUseIsRefusedBeforeSending) {
    // Before initdevice the channel has no IV.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle(), context(), kKey.data(), kKey.size()));
    EXPECT_TRUE(sent().empty());

    // An IV shorter than one SM4 block.
    for (const size_t length : {size_t{8}, size_t{15}}) {
        // Each pass scripts a short IV and starts up again, so every refusal follows a fresh
        // start-up.
        answer(0xB1, 0x00, Bytes(length, 0x42));
        init();
        sent();
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle(), context(), kKey.data(), kKey.size())) << length;
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(nullptr, transport.activeCryptParam());
    }
}

TEST_F(TarskDevAPI, AnIvLongerThanOneBlockKeysTheChannelWithItsFirstBlock) {
    answer(0xB1, 0x00, Bytes(17, 0x42));
    init();
    sent();
    // The whole 17-byte IV is stored, and the key is still accepted.
    ASSERT_EQ(17u, transport.cryptParam().m_ivLen);
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle(), context(), kKey.data(), kKey.size()));
    EXPECT_EQ(1u, sent().size());
    EXPECT_EQ(&transport.cryptParam(), transport.activeCryptParam());
}

TEST_F(TarskDevAPI, KeysLongerThanTheChannelRecordAreRefused) {
    init();
    sent();
    const Bytes tooLong(129, 0x01);
    // A 129-byte key is refused locally with COSAPI_ARGUMENTBAD.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.setCommCryptKey(handle(), context(), tooLong.data(), tooLong.size()));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

// The key goes to the module whatever its features say; its answer decides.
TEST_F(TarskDevAPI, AModuleWithoutTheChannelKeyFeatureIsAskedAllTheSame) {
    // Changing the firmware family does not stop the key command from being sent.
    module.withState([](bvemu::ModuleState &s) { s.firmwareId[0] = 0x08; });  // a family without features
    init();
    sent();
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle(), context(), kKey.data(), kKey.size()));
    const std::vector<Bytes> keyCommand = sent();
    ASSERT_EQ(1u, keyCommand.size());
    EXPECT_EQ(0xB5, keyCommand[0][0]);
    EXPECT_EQ(&transport.cryptParam(), transport.activeCryptParam());

    // Clearing first means the refusal below starts from a plain channel, so it must leave the
    // channel plain.
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle(), context(), nullptr, 0));
    answer(0xB5, 0xE2, Bytes());  // the module refuses the key
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, api.setCommCryptKey(handle(), context(), kKey.data(), kKey.size()));
    EXPECT_EQ(1u, sent().size());
    // One command was sent, and the refusal left no active record.
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

// A key the module refuses comes back as the module's status says, and the
// channel stays as it was: on the key it had, which the record still holds.
TEST_F(TarskDevAPI, AKeyTheModuleRefusesLeavesTheChannelOnTheKeyItHad) {
    // Sets kKey as the current key before the refusals.
    init();
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle(), context(), kKey.data(), kKey.size()));
    keyStorageLikeTheModule();
    const Bytes otherKey(16, 0x77);
    struct Refusal {
        uint8_t status;
        uint32_t code;
    };
    for (const Refusal &refusal : {Refusal{0xE2, COSAPI_DEV_FP_COMMON_ERROR}, Refusal{0xE3, COSAPI_DEV_OP_CANCEL},
                                   Refusal{0xFA, COSAPI_DEV_STATE_INVALID}}) {
        SCOPED_TRACE(static_cast<int>(refusal.status));
        // Statuses 0xE2, 0xE3 and 0xFA map to three different results, and each refusal costs
        // exactly one command.
        answer(0xB5, refusal.status, Bytes());
        sent();
        EXPECT_EQ(refusal.code, api.setCommCryptKey(handle(), context(), otherKey.data(), otherKey.size()));
        EXPECT_EQ(1u, sent().size());
        EXPECT_EQ(&transport.cryptParam(), transport.activeCryptParam());
        // The record still holds kKey, not otherKey.
        ASSERT_EQ(kKey.size(), transport.cryptParam().m_keyLen);
        EXPECT_EQ(kKey, Bytes(transport.cryptParam().key(), transport.cryptParam().key() + kKey.size()));
    }
    // The module and the host still talk on the old key.
    enciphered();
    ASSERT_EQ(COSAPI_OK, api.formatDevice(handle(), context(), 0, nullptr, 0));
    EXPECT_EQ(std::vector<bool>{true}, enciphered());
}

TEST_F(TarskDevAPI, KeyImportAndSignature) {
    init();
    sent();
    enciphered();
    const Bytes imported = {1, 2, 3, 4, 5};
    ASSERT_EQ(COSAPI_OK, api.importCommCryptKey(handle(), context(), imported.data(), imported.size()));
    // The import sends 0xB0 followed by the caller's bytes unchanged, and in plain.
    EXPECT_EQ((std::vector<Bytes>{{0xB0, 1, 2, 3, 4, 5}}), sent());
    EXPECT_EQ(std::vector<bool>{false}, enciphered());
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.importCommCryptKey(handle(), context(), nullptr, 4));

    const Bytes digest(32, 0x3C);
    unsigned char signature[80];
    size_t length = 0;
    // With a null buffer the call only reports the signature length, 64 bytes.
    ASSERT_EQ(COSAPI_OK, api.signWithSM2(handle(), context(), digest.data(), digest.size(), nullptr, &length));
    EXPECT_EQ(64u, length);
    length = sizeof signature;
    ASSERT_EQ(COSAPI_OK, api.signWithSM2(handle(), context(), digest.data(), digest.size(), signature, &length));
    EXPECT_EQ(64u, length);
    // A null length pointer is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.signWithSM2(handle(), context(), digest.data(), digest.size(), signature, nullptr));
}

TEST_F(TarskDevAPI, TheLoaderSwitchIsWrittenOnlyAndVersionOneOnly) {
    init();
    sent();
    const size_t transfers = storage.transfers().size();
    ASSERT_EQ(COSAPI_OK, api.toLoader(handle(), context(), uintptr_t{0}, uintptr_t{0}, 1));
    unsigned char guard[cosapi::devmgmt::kToLoaderGuardLength];
    // The guard for version 1 is built here and must match the bytes the API sends after 0xFD.
    ASSERT_TRUE(cosapi::devmgmt::toLoaderGuard(1, guard));
    Bytes expected{0xFD};
    expected.insert(expected.end(), guard, guard + sizeof guard);
    EXPECT_EQ(std::vector<Bytes>{expected}, sent());
    // One more transfer means the command was written and no reply was read.
    EXPECT_EQ(transfers + 1, storage.transfers().size());  // no read
    EXPECT_EQ(bvemu::ModuleMode::Loader, module.withState([](bvemu::ModuleState &s) { return s.mode; }));

    for (int mode : {2, 3, 4})
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(handle(), context(), uintptr_t{0}, uintptr_t{0}, mode)) << mode;
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.clearCOS(handle(), context()));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.controlLED(handle(), context(), 0, 1));
    EXPECT_TRUE(sent().empty());
}

TEST_F(TarskDevAPI, RawPacketsComeBackUnmapped) {
    // An error status from the module is still returned as raw data; the call itself reports
    // COSAPI_OK.
    answer(0xA9, 0xE2, {7, 8});
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), context(), packet.data(), packet.size(), nullptr, &length));
    // The whole reply packet without its CRC: 8 header bytes, then status and data.
    EXPECT_EQ(8u + 3u, length);
    unsigned char reply[11];
    length = 10;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              api.sendCommand(handle(), context(), packet.data(), packet.size(), reply, &length));
    // A 10-byte buffer is refused, and the length stays at 10.
    EXPECT_EQ(10u, length);
    length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), context(), packet.data(), packet.size(), reply, &length));
    EXPECT_EQ((Bytes{0xE2, 7, 8}), Bytes(reply + 8, reply + length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(handle(), context(), COSAPI_CMDSET_TYPE_SMODULE, packet.data(),
                                                      packet.size(), reply, &length));
}

TEST_F(TarskDevAPI, ThePureClassOnlyPassesPackets) {
    DevAPI_TarskModulePure pure(&transport);
    // The mask starts at 7 to show that the call overwrites it with 0.
    unsigned int mask = 7;
    ASSERT_EQ(COSAPI_OK, pure.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, pure.getSupportedDevInfo(nullptr));
    _COSAPI_DevInfo info{};
    for (unsigned int flags : {0u, 0x8u, 0x10u, 0x40000u, 0x161818u})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.getDeviceInfo(handle(), context(), flags, &info)) << flags;
    // initdevice succeeds and sends nothing.
    EXPECT_EQ(COSAPI_OK, pure.initdevice(handle(), context(), nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.toLoader(handle(), context(), uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.setCommCryptKey(handle(), context(), kKey.data(), kKey.size()));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.formatDevice(handle(), context(), 0, nullptr, 0));
    EXPECT_TRUE(sent().empty());

    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    unsigned char reply[64];
    size_t length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, pure.sendCommand(handle(), context(), packet.data(), packet.size(), reply, &length));
    // The module's reply is 47 bytes: 8 header bytes, 1 status byte and 38 bytes of data.
    EXPECT_EQ(8u + 1u + 38u, length);
    // A null length pointer gives COSAPI_BASEAPI_INVALID here, not COSAPI_ARGUMENTBAD.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, pure.sendCommand(handle(), context(), packet.data(), packet.size(), reply, nullptr));
}

}  // namespace
