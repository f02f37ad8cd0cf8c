// Device APIs of the USB image modules (MOH160, MOH96, MOH, G3) against a
// module the test answers itself.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../devmgmt/ScriptedModule.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

namespace {

using devmgmttest::Bytes;
using devmgmttest::scripted;
using devmgmttest::Traffic;

// Builds the system-info reply: six header bytes, where the fifth and sixth are the capacity and
// first index the module claims, then a 32-byte tail of letters, 38 bytes in all.
Bytes sysInfo(unsigned char capacity, unsigned char first) {
    // A Q7 module, build 8, edition '2': channel key, no sensor id.
    Bytes b = {0x00, 0x07, 0x00, 0x08, capacity, first};
    // The i % 26 wraps the letters, so tail bytes 26 to 31 repeat 'a' to 'f'.
    for (int i = 0; i < 32; ++i) b.push_back(static_cast<unsigned char>('a' + i % 26));
    // Tail byte 22 sits at index 6 + 22 = 28 of the whole reply.
    b[6 + 22] = '2';
    return b;
}

// One row per module class: how to build it and what the tests expect it to answer.
struct Edition {
    const char *name;
    // Returns a raw pointer that the fixture takes into its unique_ptr; each class is built with
    // type 197, and G3 also with 5 and 9.
    std::function<DevAPI *(BaseAPIEx_WBFKey *)> make;
    // The counts getDeviceInfo must report for flags 0x20000 and 0x100000 without sending any
    // command; for G3 these are 9 and 5.
    uint32_t enrollCount, enrollCountEx;
    // Whether the supported mask carries 0x200000 and a chip-id request succeeds.
    bool chipId;
    // Whether asking for the product id after start-up sends GET_SENSOR_ID.
    bool alwaysSensorId;
    uint64_t ownTimeout;  // 0: the caller's context
};

// Built once on first use and indexed by the test parameter, so the Range(0, 4) at instantiation
// has to match its four rows.
const std::vector<Edition> &editions() {
    static const std::vector<Edition> list = {
        {"MOH160", [](BaseAPIEx_WBFKey *t) { return new DevAPI_WBFMOH160FPModule(t, 197); }, 10, 8, false, false,
         2000},
        {"MOH96", [](BaseAPIEx_WBFKey *t) { return new DevAPI_WBFMOH96FPModule(t, 197); }, 12, 12, false, true, 0},
        {"MOH", [](BaseAPIEx_WBFKey *t) { return new DevAPI_WBFMOHFPModule(t, 197); }, 16, 15, false, false, 0},
        {"G3", [](BaseAPIEx_WBFKey *t) { return new DevAPI_WBFMOHG3FPModule(t, 197, 5, 9); }, 9, 5, true, false,
         0},
    };
    return list;
}

class ImageModuleDevAPI : public ::testing::TestWithParam<size_t> {
protected:
    // Every test gets a fresh scripted module, transport and API, then the replies the module
    // gives unless a test overrides them.
    void SetUp() override {
        scripted().start();
        transport = std::make_unique<BaseAPIEx_WBFKey>();
        api.reset(edition().make(transport.get()));
        // The module claims capacity 80 and first index 3; the capacity test expects the API to
        // report 1000 and 0 instead.
        scripted().setReply(SMODULE_INS_READ_SYSTEM_INFO, {0, sysInfo(80, 3)});
        scripted().setReply(SMODULE_INS_GET_ENROLL_COUNT, {0, {6}});
        // A 64-byte sensor id starting 0x12 0x34, so a product id read from it comes out as
        // 0x1234.
        Bytes sensor(64, 0);
        sensor[0] = 0x12;
        sensor[1] = 0x34;
        scripted().setReply(SMODULE_INS_GET_SENSOR_ID, {0, sensor});
        // 20 bytes of 0x5A; the G3 chip id takes its first 20 bytes from this reply.
        scripted().setReply(SMODULE_INS_GET_UNIQUE_ID, {0, Bytes(20, 0x5A)});
        // A 16-byte session material reply; the short-IV test replaces it with 15 bytes.
        scripted().setReply(SMODULE_INS_GET_SESSION_MATERIAL, {0, Bytes(16, 0x40)});
    }
    void TearDown() override {
        // The API goes before the transport it was built on, and both before the module stops;
        // resetSettings undoes any global setting a test changed.
        api.reset();
        transport.reset();
        scripted().stop();
        cosapi::devmgmt::resetSettings();
    }
    const Edition &edition() const { return editions()[GetParam()]; }
    void *h() { return scripted().handle(); }

    std::unique_ptr<BaseAPIEx_WBFKey> transport;
    std::unique_ptr<DevAPI> api;
};

TEST_P(ImageModuleDevAPI, CapacityAndFirstIndexAreFixed) {
    _COSAPI_DevInfo info{};
    // Only the system-info read goes out, and its capacity and first index are not taken over.
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, 0x800 | 0x1000 | 0x10, &info));
    EXPECT_EQ(1000u, info.ulCapacity);
    EXPECT_EQ(0u, info.ulFirstIndex);
    EXPECT_EQ(0x01, info.pbFirmwareID[0]);
    EXPECT_EQ(std::vector<int>({SMODULE_INS_READ_SYSTEM_INFO}), scripted().commands());
}

TEST_P(ImageModuleDevAPI, EnrolmentCountsAreFixedAndSendNothing) {
    // Both flags answer from the edition row; the enroll-count reply set in SetUp is never asked
    // for.
    for (unsigned int flag : {0x20000u, 0x100000u}) {
        _COSAPI_DevInfo info{};
        ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, flag, &info));
        EXPECT_EQ(edition().enrollCount, info.ulEnrollCount);
        EXPECT_EQ(edition().enrollCountEx, info.ulEnrollCountEx);
    }
    EXPECT_TRUE(scripted().traffic().empty());
}

TEST_P(ImageModuleDevAPI, ChipIdOnlyOnG3) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api->getSupportedDevInfo(&mask));
    // The two masks differ only in 0x200000, the chip-id flag asked for below.
    EXPECT_EQ(edition().chipId ? 0x369818u : 0x169818u, mask);
    _COSAPI_DevInfo info{};
    if (!edition().chipId) {
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getDeviceInfo(h(), nullptr, 0x200000, &info));
        EXPECT_TRUE(scripted().traffic().empty());
        return;
    }
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, 0x200000, &info));
    // Bytes 0 to 19 come from the 20-byte unique id, and byte 20 is 0xFF.
    EXPECT_EQ(0x5A, info.pbChipID[19]);
    EXPECT_EQ(0xFF, info.pbChipID[20]);
}

TEST_P(ImageModuleDevAPI, ProductIdAfterStartUp) {
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    // Start-up traffic is cleared so only the product-id query's commands are counted.
    scripted().clearTraffic();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api->getDeviceInfo(h(), nullptr, 0x40000, &info));
    if (edition().alwaysSensorId) {
        // The decoder says this module reports no sensor id; the MOH96 editions ask anyway.
        EXPECT_EQ(0x1234u, info.ulProductID);
        EXPECT_EQ(std::vector<int>({SMODULE_INS_GET_SENSOR_ID}), scripted().commands());
    } else {
        // Without the sensor id, the product id is anything but the 0x1234 the module would give.
        EXPECT_NE(0x1234u, info.ulProductID);
        EXPECT_TRUE(scripted().commands().empty());
    }
}

TEST_P(ImageModuleDevAPI, NoLedNoSelectiveSuspend) {
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->controlLED(h(), nullptr, 0, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->setUSBSelectiveSuspend(h(), nullptr, 1000));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->formatDevice(h(), nullptr, 0, nullptr, 0));
    // Each refusal happens before anything reaches the module.
    EXPECT_TRUE(scripted().traffic().empty());
}

TEST_P(ImageModuleDevAPI, StartUpWithoutDrainOnTheEditionsContext) {
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    // Start-up sends exactly the system-info read, then the session-material request, all
    // unenciphered; MOH160 sets a 2000 time-out on every transfer, while the others leave it to
    // the caller's context.
    const auto t = scripted().traffic();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(DEVIO_MODE_WRITE, t[0].mode) << "no drain read before the first command";
    EXPECT_EQ(std::vector<int>({SMODULE_INS_READ_SYSTEM_INFO, SMODULE_INS_GET_SESSION_MATERIAL}),
              scripted().commands());
    for (const Traffic &x : t) {
        EXPECT_EQ(edition().ownTimeout != 0, x.timeoutValid);
        if (edition().ownTimeout) {
            EXPECT_EQ(edition().ownTimeout, x.timeout);
        }
        EXPECT_FALSE(x.enciphered);
    }
    // After start-up the transport holds a feature object, unlike the pure MOH96 below.
    EXPECT_EQ(transport.get()->feature() != nullptr, true);
}

TEST_P(ImageModuleDevAPI, AShortIvConnectsButTakesNoChannelKey) {
    // With a 15-byte IV, start-up still succeeds and stores the length, but the channel key is
    // refused without traffic and no crypt parameter becomes active.
    scripted().setReply(SMODULE_INS_GET_SESSION_MATERIAL, {0, Bytes(15, 0x40)});
    EXPECT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    EXPECT_EQ(15u, transport->cryptParam().m_ivLen);
    scripted().clearTraffic();
    const Bytes key(16, 0x21);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));
    EXPECT_TRUE(scripted().traffic().empty());
    EXPECT_EQ(nullptr, transport->activeCryptParam());
}

TEST_P(ImageModuleDevAPI, ChannelKeyTravelsOnTheCallersContext) {
    ASSERT_EQ(COSAPI_OK, api->initdevice(h(), nullptr, nullptr, 512));
    scripted().setReply(SMODULE_INS_SET_COMM_KEY, {0, {}});
    scripted().clearTraffic();
    const Bytes key(16, 0x21);
    ASSERT_EQ(COSAPI_OK, api->setCommCryptKey(h(), nullptr, key.data(), key.size()));
    const auto t = scripted().traffic();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(SMODULE_INS_SET_COMM_KEY, t[0].command);
    // Even MOH160, which times its start-up itself, sends the key on the caller's context.
    EXPECT_FALSE(t[0].timeoutValid);
    // For a 16-byte key the command carries 16 + 96 = 112 bytes.
    EXPECT_EQ(16u + 96u, t[0].data.size());
    EXPECT_NE(nullptr, transport->activeCryptParam());
}

// The name generator turns each index into the edition name, so the four instances are told apart
// by MOH160, MOH96, MOH and G3.
INSTANTIATE_TEST_SUITE_P(Editions, ImageModuleDevAPI, ::testing::Range<size_t>(0, 4),
                         [](const ::testing::TestParamInfo<size_t> &p) { return std::string(editions()[p.param].name); });

TEST(ImageModulePureDevAPI, PureMOH96ConnectsWithoutTraffic) {
    scripted().start();
    {
        // The inner scope destroys the API and transport before the module stops.
        BaseAPIEx_WBFKey transport;
        DevAPI_WBFMOH96FPModulePure pure(&transport);
        // The pure variant connects without any command and sets no feature, and it refuses both
        // the channel key and SM2 signing.
        EXPECT_EQ(COSAPI_OK, pure.initdevice(scripted().handle(), nullptr, nullptr, 512));
        EXPECT_TRUE(scripted().traffic().empty());
        EXPECT_EQ(nullptr, transport.feature());
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.setCommCryptKey(scripted().handle(), nullptr, nullptr, 0));
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.signWithSM2(scripted().handle(), nullptr, nullptr, 0, nullptr, nullptr));
    }
    scripted().stop();
}

}  // namespace
