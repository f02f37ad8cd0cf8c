// Emulated disks behind the device I/O registry.
//
// A FakeDisk is the device side of one disk: it receives what a transport hands
// to DeviceIo_SendCmd_Ex (transfer mode 1 writes, mode 2 reads) and answers as
// the disk family does. Attaching a fake registers its device type as a user
// device type with a function list whose connect finds the fake by name, so a
// test reaches it through DeviceIo_Connect_Ex like any device.
//
// The device side is written apart from the library's framing code: its own
// parsers, checksums and ciphers (OpenSSL directly).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace bvemu {
namespace disk {

using Bytes = std::vector<unsigned char>;

// One exchange as the device saw it.
struct Exchange {
    uint32_t mode = 0;   // transfer mode of the control record
    unsigned char timeoutValid = 0;  // the control record's time-out group
    uint64_t timeout = 0;
    Bytes out;           // bytes written (command block, data)
    size_t asked = 0;    // bytes asked for (0 without a receive buffer)
    size_t answered = 0; // bytes delivered
};

class FakeDisk {
public:
    FakeDisk() = default;
    virtual ~FakeDisk() = default;
    FakeDisk(const FakeDisk &) = delete;
    FakeDisk &operator=(const FakeDisk &) = delete;

    // The registered sendCmd lands here.
    uint32_t handle(const _deviceContext *control, const unsigned char *out, size_t outLen, unsigned char *in,
                    size_t *inLen);

    std::vector<Exchange> exchanges() const;
    void clearExchanges();
    // Faults on request: the next exchange fails with a DeviceIo code; every
    // read reports `extra` more bytes than it delivered (a lying back end).
    void failNext(uint32_t devioCode);
    void overstateReads(size_t extra);

    // Connections opened through the registry and not closed yet.
    size_t openConnections() const;
    // The registry's connect and disconnect land here.
    void noteConnect();
    void noteDisconnect();

protected:
    // Transfer mode 1: the bytes written. A DeviceIo code.
    virtual uint32_t onWrite(const Bytes &out) = 0;
    // Transfer mode 2: the bytes written with the read (a command block or
    // nothing) and the count asked; reply receives what the device sends
    // (cut to the count asked by the caller of this function).
    virtual uint32_t onRead(const Bytes &out, size_t asked, Bytes &reply) = 0;

    mutable std::mutex m_lock;

private:
    std::vector<Exchange> m_exchanges;
    uint32_t m_failNext = DEVIO_OK;
    size_t m_overstate = 0;
    size_t m_open = 0;
};

// Registers deviceType as a user device type (once) and makes the fake
// reachable under name. False for a device type the emulator does not serve or
// a name in use. The fake must outlive its attachment.
bool attach(int deviceType, const std::string &name, FakeDisk *disk);
// Removes the name; the device type goes when its last fake goes.
void detach(const std::string &name);

// Attaches a fake and connects it for the life of the object.
class FakeDiskConnection {
public:
    FakeDiskConnection(int deviceType, const std::string &name, FakeDisk &disk);
    ~FakeDiskConnection();
    FakeDiskConnection(const FakeDiskConnection &) = delete;
    FakeDiskConnection &operator=(const FakeDiskConnection &) = delete;

    // The DeviceIo handle (null when attaching or connecting failed).
    DeviceIoHandle *handle() const { return m_handle; }

private:
    std::string m_name;
    DeviceIoHandle *m_handle = nullptr;
    bool m_attached = false;
};

// The disks' device types.
constexpr int kSafeDiskDeviceType = 24;
constexpr int kVeskDeviceType = 17;
constexpr int kVeskBVDeviceType = 23;
constexpr int kCommMassExDeviceType = 130;
constexpr int kDiskBV206DeviceType = 129;
constexpr int kCustomerDiskDeviceType = 114;
constexpr int kSimpleDiskDeviceType = 28;
// The fingerprint disks of the Type family, the test COS, the tax disk and the Alcor edition.
constexpr int kFPDiskType1DeviceType = 27;
constexpr int kFPDiskTestCOSDeviceType = 31;
constexpr int kFPDiskType2DeviceType = 32;
constexpr int kFPDiskType3DeviceType = 33;
constexpr int kTaxDiskDeviceType = 50;
constexpr int kSafe2DiskDeviceType = 107;
constexpr int kFPDiskAlcorDeviceType = 108;

}  // namespace disk
}  // namespace bvemu
