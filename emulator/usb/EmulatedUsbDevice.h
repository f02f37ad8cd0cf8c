// One emulated USB device on the process's testbed, answered live.
//
// The device appears in the fake sysfs (busnum, devnum, speed,
// bConfigurationValue and the binary "descriptors") with a device node under
// /dev/bus/usb, and a usbfs ioctl handler answers what libusb asks of the node:
// capabilities, driver queries, claim and release, and the URBs. Data the host
// writes to an OUT endpoint goes to the device's UsbFunction; IN transfers
// complete with the bytes the function queues.
//
// Unplugging goes in the kernel's order: the device node and the descriptors
// go first, so an open fails from then on; then transfers in flight end as
// they do on a real disconnect and the old node answers ENODEV; then the
// "remove" uevent goes out and the rest of the device leaves the testbed.
// Plugging it back gives it the next free bus address, hence a new device name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/usb/Gate.h"
#include "emulator/usb/UsbDeviceShape.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace bvemu {

class UsbTestbed;

// The device's behaviour behind its endpoints.
class UsbFunction {
public:
    virtual ~UsbFunction() = default;
    // One OUT transfer the host wrote. Runs on the testbed's ioctl thread: it
    // must not block (queue replies, schedule slow work on a timer).
    virtual void onOut(uint8_t endpoint, const uint8_t *data, size_t length) = 0;
};

class EmulatedUsbDevice {
public:
    // The device is created unplugged; `function` must outlive it.
    EmulatedUsbDevice(UsbTestbed &testbed, UsbDeviceShape shape, UsbFunction *function);
    // Unplugs the device if it is plugged.
    ~EmulatedUsbDevice();

    // Adds the device at the next bus address. False, with the reason, when
    // umockdev refuses; true without change when already plugged.
    bool plug(std::string *error = nullptr);
    // Removes the device now. Must not be called from UsbFunction::onOut.
    void unplug();
    // Removes the device from the device's own timer thread after `delay`;
    // safe from UsbFunction::onOut.
    void unplugLater(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    bool isPlugged() const;

    uint8_t busNumber() const;
    // The current (or, while unplugged, the last) bus address.
    uint8_t address() const;
    // "/dev/bus/usb/BBB/DDD" and the sysfs path of the device.
    std::string devnode() const;
    std::string syspath() const;
    const UsbDeviceShape &shape() const;

    // Queues the bytes of one IN transfer on the endpoint; they complete the
    // next IN URB there, at once or after `delay`. A URB shorter than the
    // bytes gets what fits and ends with an overflow, as a babbling device does.
    void queueIn(uint8_t endpoint, std::vector<uint8_t> bytes,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The same, held back at a gate until the test opens it: a transfer that
    // waits for these bytes stays pending, and so do the bytes queued after
    // them. The gate counts the held bytes as an arrival once they are queued.
    void queueIn(uint8_t endpoint, std::vector<uint8_t> bytes, const Gate::Hold &release,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The pending (or else the next) IN transfer on the endpoint ends with a
    // stall; queued bytes stay for the transfer after it.
    void stallIn(uint8_t endpoint);
    // Drops the bytes queued on the endpoint.
    void clearIn(uint8_t endpoint);
    // The next OUT transfer on the endpoint ends with a stall; its bytes are lost.
    void stallOut(uint8_t endpoint);
    // The device does not take the next OUT transfer on the endpoint: it stays
    // pending until the host gives up on it (a write that times out).
    void holdOut(uint8_t endpoint);
    // A kernel driver bound to the interface makes the first claim answer
    // busy until the host detaches the driver.
    void setKernelDriverBound(uint8_t interfaceNumber, bool bound);
    bool kernelDriverBound(uint8_t interfaceNumber) const;

    // How often the host issued an ioctl ("SUBMITURB", "CLAIMINTERFACE",
    // "REAPURBNDELAY" ...), over the device's whole life.
    unsigned ioctlCount(const std::string &name) const;
    // IN transfers the host has submitted and that wait for data.
    size_t pendingInTransfers(uint8_t endpoint) const;
    // IN data on the endpoint the host has not collected yet: queued bytes no
    // transfer has taken, and completed transfers it has not reaped.
    size_t undeliveredIn(uint8_t endpoint) const;

    // Runs an action on the device's timer thread.
    void runLater(std::chrono::milliseconds delay, std::function<void()> action);

    EmulatedUsbDevice(const EmulatedUsbDevice &) = delete;
    EmulatedUsbDevice &operator=(const EmulatedUsbDevice &) = delete;

    class Core;

private:
    std::shared_ptr<Core> m_core;
    UMockdevIoctlBase *m_handler;
    unsigned long m_signal = 0;
};

}  // namespace bvemu
