// The process's umockdev testbed: the fake /sys and /dev that libusb sees when
// the process (or a child it starts) runs under libumockdev-preload.
//
// There is one testbed per process. umockdev points the preload at it through
// the UMOCKDEV_DIR environment variable, and libusb's hotplug monitor stays
// bound to the testbed it first saw, so the testbed is created on first use and
// lives until the process exits. Emulated devices are added to it and removed
// from it as they are plugged and unplugged.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace bvemu {

class UsbTestbed {
public:
    // The testbed of this process; created on the first call. Null, with the
    // reason in *error, when the testbed cannot be made.
    static UsbTestbed *shared(std::string *error = nullptr);

    // True when libumockdev-preload is loaded into this process, which libusb
    // needs to meet the emulated devices from inside the same process, and
    // which umockdev needs to send uevents.
    static bool preloadActive();

    // Starts the program again with libumockdev-preload added to LD_PRELOAD
    // (after a sanitizer runtime, which must come first) unless it is there
    // already. Returns only when nothing needed doing, or with false when the
    // new start failed. Call it first thing in main().
    static bool reexecWithPreload(char **argv);

    // The folder UMOCKDEV_DIR names; children started with it (and the
    // preload) see the same devices.
    std::string rootDir() const;

    // Bus addresses are handed out like a host controller does: every plug
    // gets the next address, so a device that comes back has a new one.
    uint8_t nextAddress();
    // A port number per device, kept over unplug and replug.
    unsigned nextPort();

    // Serialised access to the testbed.
    bool addFromString(const std::string &record, std::string *error);
    bool attachIoctl(const std::string &devnode, UMockdevIoctlBase *handler, std::string *error);
    void detachIoctl(const std::string &devnode);
    void uevent(const std::string &syspath, const char *action);
    void removeDevice(const std::string &syspath);
    // Deletes one sysfs attribute file of a device.
    void removeAttribute(const std::string &syspath, const std::string &name);
    // Deletes a device node ("/dev/bus/usb/BBB/DDD"): opening it fails from then on.
    void removeNode(const std::string &devnode);
    // Deletes the /sys/dev/char link ("189:N") that removing a device leaves
    // behind: once bus addresses wrap, a later device of the same number could
    // not be added.
    void removeCharDeviceLink(const std::string &devNumber);
    // True when the testbed emits uevents by itself when a device is added.
    bool inMockEnvironment() const;

    UsbTestbed(const UsbTestbed &) = delete;
    UsbTestbed &operator=(const UsbTestbed &) = delete;

private:
    UsbTestbed() = default;

    UMockdevTestbed *m_testbed = nullptr;
    std::string m_rootDir;
    mutable std::mutex m_mutex;
    unsigned m_nextAddress = 2;  // address 1 belongs to the root hub
    unsigned m_nextPort = 1;
    bool m_inMockEnvironment = false;
};

}  // namespace bvemu
