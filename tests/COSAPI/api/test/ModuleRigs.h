// One fingerprint module of each kind for the tests of the API objects that
// every module kind carries (self-tests, KVRN): an emulated module behind its
// link, the transport the host reaches it with, and what the module received.
//
//   UsbRig     a USB module (bvemu::FingerModule under umockdev) connected
//              through the facade as COS type 198 (UsbRigAs<type>: another
//              USB module COS type); its transport is the one
//              the facade's Core built, with the feature decoder initdevice set
//   HidRig     bvemu::HidModule behind a FakeHidDevice, BaseAPIEx_HIDKey
//   SerialRig  bvemu::SerialModule on a serial line, BaseAPIEx_SerialFPModule
//   TarskRig   bvemu::TarskFingerModule behind a TarskMassStorage, BaseAPIEx_TarskModule
//
// Each gives: handle(), context() (the caller's context, 500 or 1000 ms),
// link() (the transport behind the module-command seam), sent() (the request
// payloads, command byte then data, since the last call), answer(command,
// status, data) (the module's handler of that byte replaced) and the
// feature decoder the tests set on the link (feature).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/misc/TarskFingerModule.h"
#include "emulator/misc/TarskMassStorage.h"
#include "emulator/module/FingerModule.h"
#include "emulator/serial/SerialModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/api/fingerprint/hid/HidModuleFixture.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace modulerigs {

using Bytes = std::vector<uint8_t>;

using hidmodule::answering;

// An API object whose parser is dropped, as a construction that could not make one leaves it.
template <class Api>
class NoParser : public Api {
public:
    using Api::Api;
    void dropParser() { this->m_recvParser.reset(); }
};

// The payloads of `all` after the first *seen, which moves on.
inline std::vector<Bytes> fresh(const std::vector<Bytes> &all, size_t *seen) {
    std::vector<Bytes> out(all.begin() + static_cast<std::ptrdiff_t>(*seen), all.end());
    *seen = all.size();
    return out;
}

template <_COSAPI_COSTYPE kCosType>
class UsbRigAs : public ::testing::Test {
public:

    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        bvemu::ModuleConfig config;
        config.name = "rig";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8052;
        config.firmwareId = {0x04, 0x01, 0x00, 0x10};  // family 5: every feature
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = kCosType;
        std::snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &m_context));
        ASSERT_NE(nullptr, transport());
        module->clearCommandLog();
    }
    void TearDown() override {
        if (m_context) {
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(m_context, nullptr));
        }
        m_context = nullptr;
        module.reset();
    }

    void *handle() { return m_context->deviceHandle; }
    void *context() { return &m_caller; }
    COSInstance &instance() { return *m_context->instance; }
    BaseAPIEx_WBFKey *transport() { return dynamic_cast<BaseAPIEx_WBFKey *>(m_context->instance->m_baseAPI.get()); }
    ModuleExchange &link() { return *transport(); }
    std::vector<Bytes> sent() {
        std::vector<Bytes> all;
        for (const auto &r : module->commandLog()) {
            Bytes p{static_cast<uint8_t>(r.command)};
            p.insert(p.end(), r.data.begin(), r.data.end());
            all.push_back(p);
        }
        return fresh(all, &m_seen);
    }
    void answer(uint8_t command, uint8_t status, Bytes data = {}) {
        module->addCommand(command, answering(status, std::move(data)));
    }

    std::unique_ptr<bvemu::FingerModule> module;
    COSFeature_FPModule feature;

private:
    _COSAPIContext *m_context = nullptr;
    _cosDeviceContext m_caller = hidtest::timedContext(1000);
    size_t m_seen = 0;
};

// A USB match-on-chip module of the plain Core; KVRN editions name their COS type.
using UsbRig = UsbRigAs<198>;

class HidRig : public hidmodule::HidModuleTest {
public:
    void *handle() { return hidtest::HidDeviceTest::handle; }
    void *context() { return &(hidtest::HidDeviceTest::context); }
    ModuleExchange &link() { return transport; }
    std::vector<Bytes> sent() { return HidModuleTest::sent(); }
    void answer(uint8_t command, uint8_t status, Bytes data = {}) {
        module.addCommand(command, answering(status, std::move(data)));
    }

    BaseAPIEx_HIDKey transport;
};

class SerialRig : public serialtest::SerialLineTest {
public:
    void SetUp() override {
        serialtest::SerialLineTest::SetUp();
        line.setPeer(&module.peer());
    }
    void TearDown() override {
        line.setPeer(nullptr);
        serialtest::SerialLineTest::TearDown();
    }

    void *handle() { return serialtest::SerialLineTest::handle; }
    void *context() { return &(serialtest::SerialLineTest::context); }
    ModuleExchange &link() { return transport; }
    std::vector<Bytes> sent() {
        std::vector<Bytes> all;
        for (const auto &r : module.peer().requests()) all.push_back(r.payload);
        return fresh(all, &m_seen);
    }
    void answer(uint8_t command, uint8_t status, Bytes data = {}) {
        module.addCommand(command, answering(status, std::move(data)));
    }

    bvemu::SerialModule module{[] {
        bvemu::ModuleConfig config;
        config.name = "serial";
        return config;
    }()};
    BaseAPIEx_SerialFPModule transport;
    COSFeature_FPModule feature;

private:
    size_t m_seen = 0;
};

class TarskRig : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, m_registered);
        ASSERT_NE(nullptr, m_attached.handle());
    }

    void *handle() { return m_attached.handle(); }
    void *context() { return &m_context; }
    ModuleExchange &link() { return transport; }
    std::vector<Bytes> sent() { return fresh(module.payloads(), &m_seen); }
    void answer(uint8_t command, uint8_t status, Bytes data = {}) {
        module.addCommand(command, answering(status, std::move(data)));
    }

    bvemu::TarskFingerModule module{[] {
        bvemu::ModuleConfig config;
        config.name = "tarsk";
        return config;
    }()};
    bvemu::TarskMassStorage storage{module.handler()};
    BaseAPIEx_TarskModule transport;
    COSFeature_FPModule feature;

private:
    uint32_t m_registered = [this] {
        const uint32_t rc = bvemu::registerTarskDeviceType();
        bvemu::attachTarsk("tarsk-rig", &storage);
        return rc;
    }();
    tarsktest::Attached m_attached{bvemu::kTarskDeviceType, "tarsk-rig", [] { bvemu::detachTarsk("tarsk-rig"); }};
    _cosDeviceContext m_context = tarsktest::contextWithMode(0);
    size_t m_seen = 0;
};

}  // namespace modulerigs
