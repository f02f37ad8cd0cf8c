// A connection to an emulated device on the shared USB testbed, opened as one
// of the maker's USB modules, with a caller's context of 10 s a transfer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "emulator/token/UsbTokenKey.h"
#include "emulator/usb/UsbTestbed.h"

namespace usblink {

// The shared testbed, in `*testbed`; a fatal failure when there is none.
inline void findTestbed(bvemu::UsbTestbed **testbed) {
    ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
    std::string error;
    *testbed = bvemu::UsbTestbed::shared(&error);
    ASSERT_NE(nullptr, *testbed) << error;
}

// SetUp finds the testbed; a test's own SetUp makes its device on it and
// connects to it by name.
class UsbLinkTest : public ::testing::Test {
protected:
    void SetUp() override { findTestbed(&testbed); }
    void TearDown() override {
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    void connect(const std::string &deviceName) {
        DeviceIoEnumElement element{};
        element.deviceType = DEVTYPE_USB_116;
        std::snprintf(element.name, sizeof element.name, "%s", deviceName.c_str());
        ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
        context.timeoutValid = 1;
        context.timeout = 10000;
    }

    bvemu::UsbTestbed *testbed = nullptr;
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context{};
};

// A token key of the given product id on the testbed, not connected yet.
class UsbTokenLinkTest : public UsbLinkTest {
protected:
    explicit UsbTokenLinkTest(uint16_t productId) : m_productId(productId) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UsbLinkTest::SetUp());
        std::string error;
        key = bvemu::token::UsbTokenKey::create(*testbed, BV_USB_VENDOR_ID, m_productId, token, &error);
        ASSERT_NE(nullptr, key) << error;
    }

    bvemu::token::SkfToken token;
    std::unique_ptr<bvemu::token::UsbTokenKey> key;

private:
    uint16_t m_productId;
};

}  // namespace usblink
