// The 6802Corvane device for the device-management and self-test tests: the
// emulated customer disk (FakeCustomerDisk) serving its own commands behind
// the DeviceIo registry, and the link the host reaches it with.
#pragma once

#include <gtest/gtest.h>

#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "emulator/disk/FakeCustomerDisk.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"

namespace corvanerig {

using disktest::Bytes;

// The host's erase guard (a setting).
inline Bytes hostEraseGuard() {
    Bytes guard(cosapi::devmgmt::kTokenEraseGuardLength);
    cosapi::devmgmt::tokenEraseGuard(guard.data());
    return guard;
}

class CorvaneRig : public disktest::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        ASSERT_NE(nullptr, connection.handle());
        disk.serveDeviceCommands(hostEraseGuard());
    }
    void *handle() { return connection.handle(); }

    bvemu::disk::FakeCustomerDisk disk;
    bvemu::disk::FakeDiskConnection connection{bvemu::disk::kCustomerDiskDeviceType, "corvane-0", disk};
    BaseAPIEx_6802Corvane transport;
};

}  // namespace corvanerig
