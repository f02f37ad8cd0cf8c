// An emulated vendor-command disk attached under a device type and connected
// for one test, with the keys the library holds by default, and a readable
// view of what the host sent (command block and data phase, deciphered when
// the disk is keyed and the block is one the host keys).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DiskDevSettings.h"
#include "COSAPI/api/disk/DiskVendorCommands.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/disk/DiskDeviceMath.h"
#include "emulator/disk/VendorDisk.h"
#include "tests/COSAPI/transport/disk/DiskTestSupport.h"

namespace disktest {

using bvemu::disk::VendorDisk;
using bvemu::disk::VendorDiskState;
using bvemu::disk::VendorLun;

enum class Keyed { Plain, SafeDiskKey, VeskKey };

// A command block as the bytes on the wire.
inline Bytes bytesOf(const cosapi::disk::Cdb &cdb) { return Bytes(cdb.begin(), cdb.end()); }

inline Bytes libraryKey(Keyed which) {
    Bytes key(cosapi::transport::kSecureDiskKeyLength);
    cosapi::transport::secureDiskKey(
        which == Keyed::VeskKey ? cosapi::transport::SecureDiskKey::Vesk : cosapi::transport::SecureDiskKey::SafeDisk,
        key.data());
    return key;
}

// A disk that knows the library's default authentication keys and Vesk texts.
inline VendorDiskState diskState(Keyed keyed) {
    VendorDiskState s;
    if (keyed != Keyed::Plain) s.channelKey = libraryKey(keyed);
    for (int i = 0; i < cosapi::diskdev::kAuthKeyCount; ++i) {
        s.authKeys[i].resize(cosapi::diskdev::kAuthKeyLength);
        cosapi::diskdev::authKey(i, s.authKeys[i].data());
    }
    s.platformId = cosapi::diskdev::veskPlatformId();
    s.vendorId = cosapi::diskdev::veskVendorId();
    return s;
}

// One exchange as the disk saw it.
struct Seen {
    uint32_t mode;
    Bytes cdb;
    Bytes data;  // the data phase as it travelled
    size_t asked;
};

class VendorDiskRig {
public:
    VendorDiskRig(int deviceType, const std::string &name, VendorDiskState state)
        : disk(std::move(state)), connection(deviceType, name, disk), m_deviceType(deviceType), m_name(name) {}

    void *handle() const { return connection.handle(); }
    // A second connection to the disk, for an operation that closes its handle.
    DeviceIoHandle *openAnother() const {
        DeviceIoEnumElement element{};
        element.deviceType = m_deviceType;
        std::strncpy(element.name, m_name.c_str(), DEVIO_NAME_SIZE - 1);
        DeviceIoHandle *handle = nullptr;
        EXPECT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
        return handle;
    }

    std::vector<Seen> seen() const {
        std::vector<Seen> out;
        for (const auto &e : disk.exchanges()) {
            Seen s{e.mode, {}, {}, e.asked};
            if (!e.out.empty() && e.out.size() >= 1u + e.out[0]) {
                s.cdb.assign(e.out.begin() + 1, e.out.begin() + 1 + e.out[0]);
                s.data.assign(e.out.begin() + 1 + e.out[0], e.out.end());
            }
            out.push_back(s);
        }
        return out;
    }
    // The data phase of exchange i deciphered under the disk's channel key.
    Bytes plainData(size_t i) const {
        Bytes data = seen().at(i).data;
        const Bytes key = disk.state().channelKey;
        if (key.size() == 32) {
            EXPECT_TRUE(bvemu::disk::aes256Ecb(key.data(), data, false));
        }
        return data;
    }
    size_t exchangeCount() const { return disk.exchanges().size(); }

    VendorDisk disk;
    bvemu::disk::FakeDiskConnection connection;

private:
    int m_deviceType;
    std::string m_name;
};

// Resets the transport and disk-device settings around every test and puts a
// fake clock under the pauses.
class VendorDiskTest : public DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        cosapi::diskdev::resetSettings();
    }
    void TearDown() override {
        cosapi::diskdev::resetSettings();
        DiskTest::TearDown();
    }
};

inline Bytes sector(std::initializer_list<unsigned char> head) {
    Bytes s(head);
    s.resize(512, 0);
    return s;
}

inline Bytes trailerSector(std::initializer_list<unsigned char> head) {
    Bytes s = sector(head);
    s[508] = 0xF6;
    s[509] = 0x28;
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

}  // namespace disktest
