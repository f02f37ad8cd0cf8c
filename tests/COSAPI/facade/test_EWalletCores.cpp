/*
 * Checks that COS types 0 and 1 map to HIDEWalletCore and ten loader types map to
 * EWalletLoaderCore, each Core keeping its own type. It also checks that each built instance
 * offers only a device API over the expected transport, with the loader's transport overriding its
 * trailer with 0. The facade tests run over an emulated HID device: SetUp registers both HID
 * device types with connect and disconnect wrapped by counters, and installs the wallet's signing
 * modulus. TearDown undoes all of this and requires opens to equal closes. The two facade tests
 * drop the wallet's key against a refusing device, and show the loader leaving a trailing report
 * unread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/EWalletCores.h"
#include "COSAPI/api/devmgmt/DevAPI_EWalletLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDEWallet.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/hid/EWalletDevice.h"
#include "emulator/hid/EWalletLoaderModel.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace {

using bvemu::Bytes;

// Parallel to kLoaderDevTypes: entry k of each describes the same loader, so both must keep the
// same length and order.
const _COSAPI_COSTYPE kLoaderTypes[] = {31, 35, 38, 65, 68, 72, 116, 135, 145, 163};
const _DEV_DEVTYPE kLoaderDevTypes[] = {6, 36, 37, 56, 59, 62, 83, 90, 96, 103};

// True when p points to a T or a class derived from it; a null p gives false.
template <class T, class U>
bool is(const U *p) {
    return dynamic_cast<const T *>(p) != nullptr;
}

// Builds the instance of a COS type; the check runs on it.
template <class Check>
void withInstance(_COSAPI_COSTYPE cos, Check check) {
    COSInstance *instance = nullptr;
    ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cos, &instance)) << cos;
    std::unique_ptr<COSInstance> owned(instance);
    check(*instance);
}

// Only the device API: no other interface is offered.
bool deviceAPIOnly(const COSInstance &i) {
    return i.m_devAPI && !i.m_ewalletAPI && !i.m_fpAPI && !i.m_authAPI && !i.m_skfAPI && !i.m_diskAPI &&
           !i.m_testAPI && !i.m_readerAPI && !i.m_qelmAPI && !i.m_taxAPI && !i.m_printerAPI && !i.m_kvrnAPI &&
           !i.m_spiAPI;
}

TEST(EWalletCores, TheTwoEWalletTypesShareOneCoreThatKeepsItsType) {
    for (_COSAPI_COSTYPE cos : {0u, 1u}) {
        const cosapi::COSTypeRow *row = COSFactory::row(cos);
        // Type 0 sits on device type 5 and type 1 on device type 6.
        EXPECT_EQ(cos == 0 ? 5u : 6u, row->devType);
        EXPECT_STREQ("HIDEWalletCore", row->coreName);
        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(cos, &made));
        std::unique_ptr<CommonCore> core(made);
        EXPECT_TRUE(is<HIDEWalletCore>(core.get()));
        EXPECT_EQ(cos, core->getCOSType());
        withInstance(cos, [](const COSInstance &i) {
            EXPECT_TRUE(is<BaseAPIEx_HIDEWallet>(i.m_baseAPI.get()));
            EXPECT_TRUE(is<DevAPI_HIDEWallet>(i.m_devAPI.get()));
            EXPECT_TRUE(deviceAPIOnly(i));
            // The e-wallet transport as its default constructor makes it.
            const auto *t = static_cast<const BaseAPIEx_HIDEWallet *>(i.m_baseAPI.get());
            EXPECT_FALSE(t->m_overrideTrailer);
            EXPECT_EQ(nullptr, t->activeCryptParam());
        });
    }
}

TEST(EWalletCores, TheTenLoaderTypesShareOneCoreWithoutTrailingReports) {
    for (size_t k = 0; k < sizeof(kLoaderTypes) / sizeof(kLoaderTypes[0]); ++k) {
        const _COSAPI_COSTYPE cos = kLoaderTypes[k];
        const cosapi::COSTypeRow *row = COSFactory::row(cos);
        EXPECT_EQ(kLoaderDevTypes[k], row->devType) << cos;
        EXPECT_STREQ("EWalletLoaderCore", row->coreName) << cos;
        EXPECT_TRUE(row->enumerated) << cos;
        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(cos, &made)) << cos;
        std::unique_ptr<CommonCore> core(made);
        EXPECT_TRUE(is<EWalletLoaderCore>(core.get())) << cos;
        EXPECT_EQ(cos, core->getCOSType());
        withInstance(cos, [cos](const COSInstance &i) {
            const auto *t = dynamic_cast<const BaseAPIEx_HIDKey *>(i.m_baseAPI.get());
            ASSERT_NE(nullptr, t) << cos;
            // The loader's transport overrides the trailer with value 0, unlike the wallet
            // transport checked above.
            EXPECT_TRUE(t->m_overrideTrailer) << cos;
            EXPECT_EQ(0, t->m_trailerValue) << cos;
            EXPECT_TRUE(is<DevAPI_EWalletLoader>(i.m_devAPI.get())) << cos;
            EXPECT_TRUE(deviceAPIOnly(i)) << cos;
        });
    }
}

TEST(EWalletCores, EachGetterCallBuildsANewObjectOverTheOneTransport) {
    // The Cores are built directly, here with COS types 1 and 116, without the factory.
    HIDEWalletCore wallet(1);
    EWalletLoaderCore loader(116);
    for (CommonCore *core : {static_cast<CommonCore *>(&wallet), static_cast<CommonCore *>(&loader)}) {
        BaseAPIEx *transport = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getBaseAPI(&transport));
        std::unique_ptr<BaseAPIEx> owned(transport);
        DevAPI *first = nullptr;
        DevAPI *second = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getDevAPI(&first));
        ASSERT_EQ(COSAPI_OK, core->getDevAPI(&second));
        std::unique_ptr<DevAPI> a(first), b(second);
        EXPECT_NE(nullptr, first);
        EXPECT_NE(first, second);
        BaseAPIEx *again = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getBaseAPI(&again));
        // getBaseAPI hands back the same transport each time, while getDevAPI builds a new object,
        // so only the first transport pointer is owned and freed.
        EXPECT_EQ(transport, again);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, core->getDevAPI(nullptr));
        EXPECT_EQ(COSAPI_ARGUMENTBAD, core->getUserBaseAPI(nullptr));
    }
}

// ---- through the facade, over the emulated devices --------------------------------------

int g_opens = 0;
int g_closes = 0;
// Overwritten for each type in SetUp, so the wrappers forward to the list fetched for the last
// type in the loop.
DeviceIoFuncList g_hid;
// Counts only successful opens, so a refused open needs no matching close.
uint32_t countConnect(const char *name, void *context, void **handle) {
    const uint32_t rc = g_hid.connect(name, context, handle);
    if (rc == DEVIO_OK) ++g_opens;
    return rc;
}
// Counts every close, whatever the underlying disconnect returns.
uint32_t countDisconnect(void *handle, void *context) {
    ++g_closes;
    return g_hid.disconnect(handle, context);
}

class EWalletsThroughTheFacade : public ::testing::Test {
protected:
    void SetUp() override {
        g_opens = g_closes = 0;
        // Each type is re-registered with a copy of its function list in which only connect and
        // disconnect are replaced by the counting wrappers.
        for (int type : {kWalletType, kLoaderType}) {
            ASSERT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(type));
            ASSERT_EQ(DEVIO_OK, DeviceIo_GetUserDevFuncList(type, &g_hid));
            DeviceIoFuncList counted = g_hid;
            counted.connect = countConnect;
            counted.disconnect = countDisconnect;
            ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(type, &counted));
        }
        // Installs the emulated wallet's signing modulus before any connect; the test fails if the
        // setting is rejected.
        const Bytes signer = wallet.signingModulus();
        ASSERT_TRUE(cosapi::devmgmt::setEWalletSigningModulus(signer.data(), signer.size()));
    }
    void TearDown() override {
        bvemu::detachHidDevice(kName);
        for (int type : {kWalletType, kLoaderType}) DeviceIo_DeleteUserDeviceType(type);
        cosapi::devmgmt::resetSettings();
        cosapi::transport::resetSettings();
        // Every successful open needs a close, even when a disconnect reports an error.
        EXPECT_EQ(g_opens, g_closes) << "a device was left open";
    }

    // Sets the handler and attaches the device before connecting. A failed connect is only an
    // EXPECT, so callers get null back and assert on it.
    _COSAPIContext *connect(_COSAPI_COSTYPE cos, bvemu::FakeHidDevice::Handler handler) {
        device.setHandler(std::move(handler));
        bvemu::attachHidDevice(kName, &device);
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::strncpy(e.devName, kName, sizeof(e.devName) - 1);
        _COSAPIContext *context = nullptr;
        EXPECT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context)) << cos;
        return context;
    }

    static constexpr int kWalletType = 5;
    static constexpr int kLoaderType = 36;  // COS type 35
    static constexpr const char *kName = "ewallet-0001";
    bvemu::FakeClock clock;
    // Members initialise in declaration order, so clock exists before clockHook and device refer
    // to it.
    serialtest::ScopedFakeClock clockHook{clock};
    bvemu::FakeHidDevice device{clock};
    bvemu::EWalletDevice wallet;
    bvemu::EWalletLoaderModel loader;
};

TEST_F(EWalletsThroughTheFacade, TheEWalletAgreesItsKeyAndDropsItOnDisconnect) {
    _COSAPIContext *context = connect(0, wallet.model().asHandler());
    ASSERT_NE(nullptr, context);
    // A 32-byte key is agreed over the channel before any command is sent.
    const Bytes key(32, 0x5C);
    ASSERT_EQ(COSAPI_OK, COSAPI_SetCommCryptKey(context, nullptr, key.data(), key.size()));
    const unsigned char command[] = {0x00, 0x31, 0x00, 0x00};
    unsigned char answer[8];
    size_t length = sizeof(answer);
    ASSERT_EQ(COSAPI_OK, COSAPI_SendCommand(context, nullptr, command, sizeof(command), answer, &length));
    EXPECT_EQ((Bytes{0x31, 0x90, 0x00}), Bytes(answer, answer + length));
    // The last command the model saw must have been enciphered under that key.
    EXPECT_TRUE(wallet.model().seen().back().enciphered);
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info));

    // The device refuses to drop the key: the error comes back and the device is closed all the same.
    wallet.refuse(0x7B, 0x6985);
    // The refusal set for command 0x7B with status 0x6985 surfaces as COSAPI_DEV_STATE_INVALID.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(0x7B, wallet.commands().back());
    // The device is closed exactly once despite the error.
    EXPECT_EQ(1, g_closes);
}

TEST_F(EWalletsThroughTheFacade, TheLoaderNeverReadsATrailingReport) {
    loader.trailing(true);  // the device sends one all the same
    _COSAPIContext *context = connect(35, loader.handler());
    ASSERT_NE(nullptr, context);
    const Bytes image = {0x80, 0xD0, 0x00, 0x00, 0x00, 0x02, 0x00, 0xAA, 0xBB};
    // The device is set to send a trailing report, yet the update must still succeed with no
    // progress callback.
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), nullptr, nullptr));
    ASSERT_EQ(1u, loader.commands().size());
    // The loader receives exactly one command whose data is the image's last two bytes.
    EXPECT_EQ((Bytes{0xAA, 0xBB}), loader.commands()[0].data);
    // The reply was taken and the trailing report left where it was.
    EXPECT_EQ(1u, device.pendingReports());
    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
}

}  // namespace
