// A token class on a device of the DeviceIo registry (the in-process WBF key,
// the BV206 disk, the CommMassEx disk, the customer device) with the emulated token inside: the device attached under
// the COS type's device type and connected, the class as its Core builds it
// (COSFactory), and what the transport wrote and read, exchange by exchange.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "emulator/disk/FakeCustomerDisk.h"
#include "emulator/disk/FakeMassStorage.h"
#include "emulator/token/FakeWbfTokenKey.h"
#include "emulator/token/TokenLinks.h"
#include "tests/COSAPI/api/skf/TokenRig.h"

namespace skftest {

template <class Device>
class RegistryTokenRig : public TokenRig {
public:
    // make builds the device around the rig's token.
    RegistryTokenRig(_COSAPI_COSTYPE cosType, int deviceType,
                     const std::function<Device *(bvemu::token::SkfToken &)> &make)
        : m_device(make(m_token)), m_connection(deviceType, nextName(), *m_device) {
        m_handle = m_connection.handle();
        EXPECT_NE(nullptr, m_handle);
        COSInstance *instance = nullptr;
        EXPECT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cosType, &instance));
        m_instance.reset(instance);
        m_context.timeoutValid = 1;
        m_context.timeout = 1000;
    }
    ~RegistryTokenRig() override { m_instance.reset(); }

    Device &device() { return *m_device; }

    // What each write carried.
    std::vector<Bytes> writes() const {
        std::vector<Bytes> out;
        for (const auto &e : m_device->exchanges()) {
            if (e.mode == DEVIO_MODE_WRITE) out.push_back(e.out);
        }
        return out;
    }
    size_t reads() const {
        size_t n = 0;
        for (const auto &e : m_device->exchanges()) n += e.mode == DEVIO_MODE_READ ? 1 : 0;
        return n;
    }
    void forgetExchanges() { m_device->clearExchanges(); }

private:
    static std::string nextName() {
        static std::atomic<int> count{0};
        return "registry-token-" + std::to_string(count++);
    }

    std::unique_ptr<Device> m_device;
    bvemu::disk::FakeDiskConnection m_connection;
};

using WbfKeyRig = RegistryTokenRig<bvemu::token::FakeWbfTokenKey>;
using DiskBV206Rig = RegistryTokenRig<bvemu::disk::FakeDiskBV206>;
using CommMassExRig = RegistryTokenRig<bvemu::disk::FakeCommMassEx>;

// The customer device's class (COS 188): the token answers the payload of
// each "SAFE" frame. It sends a digest signature of any length as it stands.
class CustomerTokenRig : public RegistryTokenRig<bvemu::disk::FakeCustomerDisk> {
public:
    CustomerTokenRig()
        : RegistryTokenRig(188, bvemu::disk::kCustomerDiskDeviceType, [](bvemu::token::SkfToken &token) {
              auto *disk = new bvemu::disk::FakeCustomerDisk;
              disk->setResponder(bvemu::token::apduEntry(token));
              return disk;
          }) {}

    bool refusesShortDigestSignature() const override { return false; }
};

// A USB key's class (COS 169, 196, 254, 255, 217, 220: whole frames; 193,
// 218: module packets in 53-byte pieces) on the in-process key.
inline std::unique_ptr<WbfKeyRig> wbfKeyRig(_COSAPI_COSTYPE cosType, int deviceType) {
    return std::make_unique<WbfKeyRig>(cosType, deviceType, [](bvemu::token::SkfToken &token) {
        return new bvemu::token::FakeWbfTokenKey(token);
    });
}

// The BV206 disk's class (COS 248) with the token as the disk's responder.
inline std::unique_ptr<DiskBV206Rig> diskBV206Rig() {
    return std::make_unique<DiskBV206Rig>(248, bvemu::disk::kDiskBV206DeviceType, [](bvemu::token::SkfToken &token) {
        auto *disk = new bvemu::disk::FakeDiskBV206;
        disk->setResponder(bvemu::token::apduEntry(token));
        return disk;
    });
}

// The mass-storage class (COS 249, 253) with the token as the disk's responder.
inline std::unique_ptr<CommMassExRig> commMassExRig(_COSAPI_COSTYPE cosType) {
    return std::make_unique<CommMassExRig>(cosType, bvemu::disk::kCommMassExDeviceType,
                                           [](bvemu::token::SkfToken &token) {
                                               auto *disk = new bvemu::disk::FakeCommMassEx;
                                               disk->setResponder(bvemu::token::apduEntry(token));
                                               return disk;
                                           });
}

}  // namespace skftest
