// Enumeration and connection through the facade, against an emulated module
// that the USB transport reaches through libusb.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

// Each test gets a fresh emulated module on the shared umockdev testbed, with the maker's vendor
// id, product 0x8050 and an interrupt endpoint. Without the preload, SetUp fails.
class ConnectModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "facade";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8050;
        config.interruptEndpoint = true;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
    }

    // This builds an enumeration element for any COS type, naming the emulated device, so tests
    // can connect with types that enumeration never lists. snprintf cuts a long name to devName.
    _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cos) const {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        return e;
    }
    // The count of GET_CAPABILITIES ioctls on the emulated device serves as the number of times it
    // was opened.
    long opens() const { return module->usb().ioctlCount("GET_CAPABILITIES"); }
    // A live connection holds both the output and the input named lock of the device, giving 2;
    // after a disconnect the sum is 0.
    long mutexUsers() const {
        return usbwbf::mutexUsers("USBWBF_Lock_out_" + module->deviceName()) +
               usbwbf::mutexUsers("USBWBF_Lock_in_" + module->deviceName());
    }

    std::unique_ptr<bvemu::FingerModule> module;
};

TEST_F(ConnectModuleTest, EnumerationListsTheModuleUnderItsFiveCOSTypes) {
    size_t count = 0;
    // The first call, with a null list, only reports the count; the second fills the list.
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    ASSERT_EQ(5u, count);
    std::vector<_COSAPI_ENUM_ELEMENT> list(count);
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, list.data(), &count));
    std::vector<_COSAPI_COSTYPE> types;
    for (const auto &e : list) {
        types.push_back(e.cosType);
        EXPECT_EQ(module->deviceName(), std::string(e.devName));
    }
    // The five entries come in the order 198, 197, 199, 200, 205, and every one names the same
    // device.
    EXPECT_EQ((std::vector<_COSAPI_COSTYPE>{198, 197, 199, 200, 205}), types);
}

TEST_F(ConnectModuleTest, ConnectThenDisconnectLeavesNoHandleOrMutexBehind) {
    const _COSAPI_ENUM_ELEMENT e = element(198);
    const long before = opens();
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    ASSERT_NE(nullptr, context);
    // One connect opens the device exactly once.
    EXPECT_EQ(before + 1, opens());
    EXPECT_EQ(2, mutexUsers());

    auto *transport = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
    ASSERT_NE(nullptr, transport);
    // A type-198 connection pauses 10 and does not wait for the interrupt before input.
    EXPECT_EQ(10u, transport->pause());
    EXPECT_FALSE(transport->waitInterruptBeforeInput());
    EXPECT_NE(nullptr, context->instance->m_fpAPI);
    EXPECT_NE(nullptr, context->instance->m_devAPI);
    EXPECT_NE(nullptr, context->instance->m_testAPI);

    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(0, mutexUsers());

    // The module can be opened again at once.
    ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
    EXPECT_EQ(0, mutexUsers());
}

TEST_F(ConnectModuleTest, EachCOSTypeBuildsItsOwnStack) {
    struct Case {
        _COSAPI_COSTYPE cos;
        unsigned long pause;
        bool waitInterrupt;
        bool fingerprint;
    } cases[] = {
        {198, 10, false, true}, {197, 10, false, true}, {199, 10, false, false},
        {200, 1, false, false}, {205, 10, false, true}, {234, 10, false, true},
    };
    for (const auto &c : cases) {
        const _COSAPI_ENUM_ELEMENT e = element(c.cos);
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context)) << c.cos;
        auto *transport = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
        ASSERT_NE(nullptr, transport) << c.cos;
        EXPECT_EQ(c.pause, transport->pause()) << c.cos;
        EXPECT_EQ(c.waitInterrupt, transport->waitInterruptBeforeInput()) << c.cos;
        EXPECT_EQ(c.fingerprint, context->instance->m_fpAPI != nullptr) << c.cos;
        EXPECT_EQ(c.cos, context->cosType);
        EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr)) << c.cos;
    }
    EXPECT_EQ(0, mutexUsers());
}

TEST_F(ConnectModuleTest, RefusedCOSTypesOpenNothingOrCloseWhatTheyOpened) {
    const long before = opens();
    for (_COSAPI_COSTYPE cos : {2u, 228u}) {
        const _COSAPI_ENUM_ELEMENT e = element(cos);
        // The 0x1 sentinel shows that a refused connect leaves the caller's output pointer
        // untouched.
        _COSAPIContext *context = reinterpret_cast<_COSAPIContext *>(0x1);
        EXPECT_EQ(COSAPI_DEV_TYPE_UNSUPPORT, COSAPI_Connect(&e, nullptr, &context)) << cos;
        EXPECT_EQ(reinterpret_cast<_COSAPIContext *>(0x1), context);
    }
    // After both refusals the open count is unchanged and no lock is held.
    EXPECT_EQ(before, opens());
    EXPECT_EQ(0, mutexUsers());
}

}  // namespace
