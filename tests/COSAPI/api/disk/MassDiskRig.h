// The mass-storage disks for one test: an emulated QuorinEx disk or SKF disk
// token behind the CommMassEx or the BV206 fake, attached under a device type
// and connected, with the values the library holds by default; and the twin
// API classes of the two transports, built over the transport of the wire.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/disk/MassDiskSettings.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "emulator/disk/FakeMassStorage.h"
#include "emulator/disk/MassStorageToken.h"
#include "emulator/disk/QuorinExDisk.h"
#include "emulator/token/SkfToken.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"

namespace massdisktest {

using disktest::Bytes;
using disktest::hex;
using bvemu::disk::QuorinCommand;
using bvemu::disk::QuorinExDisk;
using bvemu::disk::QuorinFingerStep;

// Which transport carries the disk.
enum class Wire { CommMassEx, DiskBV206 };

inline std::string wireName(const ::testing::TestParamInfo<Wire> &info) {
    return info.param == Wire::CommMassEx ? "CommMassEx" : "DiskBV206";
}

inline int deviceTypeOf(Wire wire) {
    return wire == Wire::CommMassEx ? bvemu::disk::kCommMassExDeviceType : bvemu::disk::kDiskBV206DeviceType;
}

// A QuorinEx disk that knows the library's selection tables.
inline bvemu::disk::QuorinExDiskConfig quorinConfig() {
    bvemu::disk::QuorinExDiskConfig c;
    const auto pinTable = cosapi::massdisk::pinBlockTable();
    const auto changeTable = cosapi::massdisk::changeBlockTable();
    std::copy(pinTable.begin(), pinTable.end(), c.pinBlockTable.begin());
    std::copy(changeTable.begin(), changeTable.end(), c.changeBlockTable.begin());
    return c;
}

// A disk token that knows the library's guards.
inline bvemu::disk::MassStorageTokenConfig tokenConfig() {
    bvemu::disk::MassStorageTokenConfig c;
    c.formatGuard.resize(cosapi::massdisk::kFormatGuardLength);
    cosapi::massdisk::formatGuard(c.formatGuard.data());
    c.clearGuard.resize(cosapi::massdisk::kClearGuardLength);
    cosapi::massdisk::clearGuard(c.clearGuard.data());
    c.loaderGuard.resize(cosapi::massdisk::kLoaderGuardLength);
    cosapi::massdisk::loaderGuard(c.loaderGuard.data());
    return c;
}

// The fakes of both wires; the one of the rig's wire is attached.
class WireRig {
public:
    WireRig(Wire wire, int deviceType, const std::string &name) : m_wire(wire) {
        bvemu::disk::FakeDisk &disk = fake();
        connection = std::make_unique<bvemu::disk::FakeDiskConnection>(deviceType, name, disk);
    }
    virtual ~WireRig() = default;

    void *handle() const { return connection->handle(); }
    bvemu::disk::FakeDisk &fake() {
        if (m_wire == Wire::CommMassEx) return commMassEx;
        return bv206;
    }
    size_t exchanges() { return fake().exchanges().size(); }
    // The body of the last command frame (an APDU, a stream or a Quorin block).
    Bytes lastBody() const {
        const auto last = m_wire == Wire::CommMassEx ? commMassEx.lastCommand() : bv206.lastCommand();
        return bvemu::disk::declaredBody(last);
    }
    // The reply body of every later command, without a responder.
    void replyWith(const Bytes &body) {
        commMassEx.setResponder([body](const Bytes &) { return body; });
        bv206.setResponder([body](const Bytes &) { return body; });
        bv206.setFramesResponder(nullptr);
    }
    Wire wire() const { return m_wire; }

    bvemu::disk::FakeCommMassEx commMassEx;
    bvemu::disk::FakeDiskBV206 bv206;
    std::unique_ptr<bvemu::disk::FakeDiskConnection> connection;

private:
    Wire m_wire;
};

class QuorinRig : public WireRig {
public:
    explicit QuorinRig(Wire wire, const std::string &name = "quorin", int deviceType = 0)
        : WireRig(wire, deviceType != 0 ? deviceType : deviceTypeOf(wire), name), disk(quorinConfig()) {
        commMassEx.setResponder(disk.responder());
        bv206.setFramesResponder(disk.framesResponder());
    }
    // The commands the disk read, by code.
    std::vector<QuorinCommand> commandsOf(uint8_t cmd) const {
        std::vector<QuorinCommand> out;
        for (const QuorinCommand &c : disk.commands()) {
            if (c.cmd == cmd) out.push_back(c);
        }
        return out;
    }
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> out;
        for (const QuorinCommand &c : disk.commands()) out.push_back(c.cmd);
        return out;
    }

    QuorinExDisk disk;
};

class TokenRig : public WireRig {
public:
    explicit TokenRig(Wire wire, const std::string &name = "skfdisk", int deviceType = 0)
        : WireRig(wire, deviceType != 0 ? deviceType : deviceTypeOf(wire), name), disk(token, tokenConfig()) {
        commMassEx.setResponder(disk.responder());
        bv206.setResponder(disk.responder());
    }

    bvemu::token::SkfToken token;
    bvemu::disk::MassStorageToken disk;
};

// One API class of the twin pair over a transport of the wire.
template <class Base, class OverCommMassEx, class OverDiskBV206>
struct Twin {
    explicit Twin(Wire wire) {
        if (wire == Wire::CommMassEx) {
            auto *t = new BaseAPIEx_CommMassEx;
            transport.reset(t);
            api = std::make_unique<OverCommMassEx>(t);
        } else {
            auto *t = new BaseAPIEx_DiskBV206;
            transport.reset(t);
            api = std::make_unique<OverDiskBV206>(t);
        }
    }
    Base *operator->() const { return api.get(); }

    std::unique_ptr<BaseAPIEx> transport;
    std::unique_ptr<Base> api;
};

// The same classes without a transport.
template <class Base, class OverCommMassEx, class OverDiskBV206>
std::unique_ptr<Base> withoutTransport(Wire wire) {
    if (wire == Wire::CommMassEx) return std::make_unique<OverCommMassEx>(nullptr);
    return std::make_unique<OverDiskBV206>(nullptr);
}

// Puts the transport and mass-storage disk settings back around every test and
// puts a fake clock under the transports' pauses.
class MassDiskTest : public disktest::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        cosapi::massdisk::resetSettings();
    }
    void TearDown() override {
        cosapi::massdisk::resetSettings();
        DiskTest::TearDown();
    }
};

// A test over both wires.
class MassDiskWireTest : public MassDiskTest, public ::testing::WithParamInterface<Wire> {};

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace massdisktest
