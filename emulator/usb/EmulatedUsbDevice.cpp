/*
 * Emulates a USB device behind a umockdev testbed. Each EmulatedUsbDevice owns a Core, which it
 * shares with the ioctl handler's binding, and the Core answers the usbfs ioctls for the device
 * node. Plugging attaches the handler and adds the sysfs record; unplugging removes them and ends
 * the transfers in flight with -ESHUTDOWN. IN URBs wait in m_pendingIn until matchInLocked pairs
 * them with bytes queued by the test. OUT URBs go to the UsbFunction at once unless stalled or
 * held, and every finished URB sits in its client's m_done list until REAPURB returns it. m_mutex
 * guards the device state; the function and the timer each have their own mutex.
 */
#include "emulator/usb/EmulatedUsbDevice.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "emulator/usb/ActionTimer.h"
#include "emulator/usb/UsbTestbed.h"

namespace bvemu {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one GObject reference.
template <typename T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T *object) : m_object(object) {}
    // share adds a reference for an object the caller does not own, while the explicit constructor
    // adopts a reference already owned; null stays null either way.
    static GRef share(T *object) { return GRef(object ? static_cast<T *>(g_object_ref(object)) : nullptr); }
    // A move leaves the source empty, so exactly one GRef drops the reference.
    GRef(GRef &&other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    GRef &operator=(GRef &&other) noexcept {
        if (this != &other) {
            reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;
    ~GRef() { reset(); }
    void reset() {
        if (m_object) g_object_unref(m_object);
        m_object = nullptr;
    }
    T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

// One URB the host submitted, in the handler's copy of the host's memory.
struct Urb {
    // Holds a reference to the client, so the URB can be finished and reaped after the SUBMITURB
    // ioctl has completed.
    GRef<UMockdevIoctlClient> client;
    GRef<UMockdevIoctlData> urb;     // struct usbdevfs_urb
    GRef<UMockdevIoctlData> buffer;  // its data; null for an empty transfer

    // Points into the handler's copy; status and actual_length written through it are what a later
    // reap hands back.
    usbdevfs_urb *header() const { return reinterpret_cast<usbdevfs_urb *>(urb.get()->data); }
};

// Bytes the test queued for an IN endpoint. They are sent only once due has passed and hold is 0.
struct QueuedIn {
    std::vector<uint8_t> bytes;
    Clock::time_point due;
    uint64_t hold = 0;  // while not 0: held back until the gate of this hold opens
};

// Gives the keys for m_stats and ioctlCount; every request not listed counts under "other".
const char *requestName(unsigned long request) {
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: return "GET_CAPABILITIES";
        case USBDEVFS_CLAIMINTERFACE: return "CLAIMINTERFACE";
        case USBDEVFS_RELEASEINTERFACE: return "RELEASEINTERFACE";
        case USBDEVFS_SETINTERFACE: return "SETINTERFACE";
        case USBDEVFS_SETCONFIGURATION: return "SETCONFIGURATION";
        case USBDEVFS_CLEAR_HALT: return "CLEAR_HALT";
        case USBDEVFS_RESET: return "RESET";
        case USBDEVFS_RESETEP: return "RESETEP";
        case USBDEVFS_GETDRIVER: return "GETDRIVER";
        case USBDEVFS_IOCTL: return "IOCTL";
        case USBDEVFS_DISCONNECT_CLAIM: return "DISCONNECT_CLAIM";
        case USBDEVFS_SUBMITURB: return "SUBMITURB";
        case USBDEVFS_DISCARDURB: return "DISCARDURB";
        case USBDEVFS_REAPURB: return "REAPURB";
        case USBDEVFS_REAPURBNDELAY: return "REAPURBNDELAY";
        case USBDEVFS_CONNECTINFO: return "CONNECTINFO";
        case USBDEVFS_GET_SPEED: return "GET_SPEED";
        default: return "other";
    }
}

// Two lowercase hex digits per byte with no separators: {0x12, 0xab} gives "12ab".
std::string hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The name of the kernel driver an emulated interface pretends to have.
constexpr const char *kBoundDriverName = "usbhid";

}  // namespace

// Held by shared_ptr: the ioctl binding keeps it alive during a call, and gate callbacks reach it
// only through a weak_ptr.
class EmulatedUsbDevice::Core : public std::enable_shared_from_this<EmulatedUsbDevice::Core> {
public:
    // The port comes from the testbed, so each device gets its own path: bus 1, port 3 gives
    // .../usb1/1-3, and the syspath is the same path with /sys in front.
    Core(UsbTestbed &testbed, UsbDeviceShape shape, UsbFunction *function)
        : m_testbed(testbed),
          m_shape(std::move(shape)),
          m_function(function),
          m_port(testbed.nextPort()),
          m_timer(new ActionTimer()) {
        char path[128];
        std::snprintf(path, sizeof path, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", m_bus, m_bus, m_port);
        m_devpath = path;
        m_syspath = std::string("/sys") + path;
    }

    // Called once by the owner: no more calls into the function, no timer.
    void shutdown() {
        {
            // Clearing the function under its mutex waits for a running onOut to return and stops
            // later calls into the function.
            std::lock_guard<std::mutex> guard(m_functionMutex);
            m_function = nullptr;
        }
        // Destroying the timer joins its thread and drops the actions not yet due, so no delayed
        // unplug or match runs after this. unplugLater and runLater then find null and do nothing.
        m_timer.reset();
        unplug();
        std::set<std::string> nodes;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            nodes.swap(m_attachedNodes);
        }
        // Also detaches any node left in the set, such as one from a plug whose addFromString
        // failed after the attach.
        for (const auto &node : nodes) m_testbed.detachIoctl(node);
    }

    bool plug(UMockdevIoctlBase *handler, std::string *error) {
        // m_plugMutex keeps plug and unplug from interleaving. m_mutex is taken only in short
        // pieces, so the testbed calls run without it.
        std::lock_guard<std::mutex> plugGuard(m_plugMutex);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Plugging a plugged device does nothing and reports success.
            if (m_plugged) return true;
        }
        // Each plug takes a fresh address, so the node changes across replugs: bus 1, address 5
        // gives /dev/bus/usb/001/005. A client still on the old node then fails currentLocked.
        const uint8_t address = m_testbed.nextAddress();
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", m_bus, address);
        const std::string devnode = node;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_address = address;
            m_devnode = devnode;
            // Marked plugged before the handler is attached, so ioctls arriving on this node from
            // then on count as current.
            m_plugged = true;
        }
        // The handler is in place before the device appears, so a host that
        // reacts to the "add" uevent at once can open it.
        bool attached = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // A node already in m_attachedNodes is not attached a second time.
            attached = m_attachedNodes.count(devnode) != 0;
        }
        if (!attached) {
            if (!m_testbed.attachIoctl(devnode, handler, error)) {
                std::lock_guard<std::mutex> guard(m_mutex);
                // On failure the device counts as unplugged again, though m_address and m_devnode
                // keep their new values.
                m_plugged = false;
                return false;
            }
            std::lock_guard<std::mutex> guard(m_mutex);
            m_attachedNodes.insert(devnode);
        }
        if (!m_testbed.addFromString(record(address), error)) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_plugged = false;
            return false;
        }
        if (!m_testbed.inMockEnvironment()) m_testbed.uevent(m_syspath, "add");
        return true;
    }

    void unplug() {
        std::lock_guard<std::mutex> plugGuard(m_plugMutex);
        std::string node;
        unsigned minor = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Unplugging an unplugged device does nothing.
            if (!m_plugged) return;
            node = m_devnode;
            // The minor is computed here, under the lock, from the address this plug used.
            minor = minorOf(m_address);
        }
        // In the kernel's order: the device is no longer there for an open or
        // an enumeration before the transfers in flight end, so a host that
        // reopens the device because a transfer failed finds it gone, never
        // half there. The descriptors go too: a listener may enumerate as
        // soon as it hears "remove", and such an enumeration skips the device.
        m_testbed.removeAttribute(m_syspath, "descriptors");
        m_testbed.removeNode(node);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_plugged = false;
            // Transfers in flight end as the kernel ends them on a disconnect.
            for (auto *pending : {&m_pendingIn, &m_pendingOut}) {
                for (auto &entry : *pending) {
                    while (!entry.second.empty()) {
                        // Each waiting URB moves to its client's m_done with no bytes, so the host
                        // can still reap it after the disconnect.
                        finishLocked(std::move(entry.second.front()), -ESHUTDOWN, 0);
                        entry.second.pop_front();
                    }
                }
            }
            // Queued bytes and the stall and hold counts are dropped, so a replug starts clean.
            // Bound drivers, stats and unreaped URBs are kept.
            m_queuedIn.clear();
            m_stalls.clear();
            m_outStalls.clear();
            m_outHolds.clear();
            m_attachedNodes.erase(node);
        }
        // Sent whether or not the testbed is a mock environment, unlike the add uevent in plug.
        // The sysfs device, its 189:minor link and the handler go after it.
        m_testbed.uevent(m_syspath, "remove");
        m_testbed.removeDevice(m_syspath);
        m_testbed.removeCharDeviceLink("189:" + std::to_string(minor));
        m_testbed.detachIoctl(node);
    }

    void unplugLater(std::chrono::milliseconds delay) {
        std::lock_guard<std::mutex> guard(m_timerMutex);
        // Runs unplug later on the timer thread, outside any ioctl callback. After shutdown there
        // is no timer and nothing is scheduled.
        if (m_timer) m_timer->runAfter(delay, [this] { unplug(); });
    }

    void runLater(std::chrono::milliseconds delay, std::function<void()> action) {
        std::lock_guard<std::mutex> guard(m_timerMutex);
        // Same as unplugLater but for any action; dropped silently once the timer is gone.
        if (m_timer) m_timer->runAfter(delay, std::move(action));
    }

    bool isPlugged() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_plugged;
    }
    uint8_t busNumber() const { return static_cast<uint8_t>(m_bus); }
    uint8_t address() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_address;
    }
    std::string devnode() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_devnode;
    }
    const std::string &syspath() const { return m_syspath; }
    const UsbDeviceShape &shape() const { return m_shape; }

    void queueIn(uint8_t endpoint, std::vector<uint8_t> bytes, std::chrono::milliseconds delay,
                 const Gate::Hold *release) {
        // due is fixed before the lock is taken, so the delay counts from the call.
        const Clock::time_point due = Clock::now() + delay;
        uint64_t hold = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_plugged) return;  // a disconnected device sends nothing
            // Hold ids start at 1 and only grow, so 0 can mean "not held" and letGo finds just
            // this entry.
            if (release) hold = ++m_lastHold;
            m_queuedIn[endpoint].push_back({std::move(bytes), due, hold});
            // Matches at once: with no delay and no hold, the bytes go straight to a waiting URB.
            matchInLocked(endpoint);
        }
        if (release) {
            // Outside the lock: an open gate lets the bytes go at once.
            std::weak_ptr<Core> self = weak_from_this();
            // Through a weak_ptr, so the callback does nothing once the core is gone.
            release->arrive([self, endpoint, hold] {
                if (auto core = self.lock()) core->letGo(endpoint, hold);
            });
        }
        // A delayed entry needs a rematch when it falls due, because no other call may run
        // matchInLocked then. shutdown destroys the timer before the core goes away.
        if (delay.count() > 0) {
            std::lock_guard<std::mutex> guard(m_timerMutex);
            if (m_timer) {
                m_timer->runAt(due, [this, endpoint] {
                    std::lock_guard<std::mutex> inner(m_mutex);
                    matchInLocked(endpoint);
                });
            }
        }
    }

    // The gate of a hold opened: its bytes go out as soon as they are due.
    void letGo(uint8_t endpoint, uint64_t hold) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Hold ids are unique, so at most one entry is freed. An entry that is held and also
        // delayed still waits for its timer.
        for (QueuedIn &in : m_queuedIn[endpoint]) {
            if (in.hold == hold) in.hold = 0;
        }
        matchInLocked(endpoint);
    }

    void stallIn(uint8_t endpoint) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Each stall ends one waiting or later IN URB with -EPIPE, ahead of any queued bytes.
        m_stalls[endpoint] += 1;
        matchInLocked(endpoint);
    }

    void clearIn(uint8_t endpoint) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Drops only the bytes not yet matched. Waiting URBs stay pending, and bytes already
        // copied into finished URBs stay there.
        m_queuedIn[endpoint].clear();
    }

    void stallOut(uint8_t endpoint) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The next OUT submit on this endpoint ends with -EPIPE. Counts add up, one per URB.
        m_outStalls[endpoint] += 1;
    }

    void holdOut(uint8_t endpoint) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The next OUT submit stays in m_pendingOut unfinished until it is discarded or the device
        // is unplugged.
        m_outHolds[endpoint] += 1;
    }

    void setKernelDriverBound(uint8_t interfaceNumber, bool bound) {
        // A bound interface makes CLAIMINTERFACE fail with EBUSY and makes GETDRIVER report
        // kBoundDriverName.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (bound)
            m_boundDrivers.insert(interfaceNumber);
        else
            m_boundDrivers.erase(interfaceNumber);
    }

    bool kernelDriverBound(uint8_t interfaceNumber) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_boundDrivers.count(interfaceNumber) != 0;
    }

    // name is a requestName key such as "SUBMITURB"; a name never seen gives 0.
    unsigned ioctlCount(const std::string &name) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_stats.find(name);
        return it == m_stats.end() ? 0 : it->second;
    }

    size_t pendingInTransfers(uint8_t endpoint) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_pendingIn.find(endpoint);
        return it == m_pendingIn.end() ? 0 : it->second.size();
    }

    size_t undeliveredIn(uint8_t endpoint) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Counts the queued entries not yet matched, held ones included, plus the unreaped
        // finished URBs on this endpoint that carry bytes. Stalled or empty completions are not
        // counted.
        size_t count = 0;
        auto queued = m_queuedIn.find(endpoint);
        if (queued != m_queuedIn.end()) count += queued->second.size();
        for (const auto &entry : m_done) {
            for (const Urb &urb : entry.second) {
                if (urb.header()->endpoint == endpoint && urb.header()->actual_length > 0) ++count;
            }
        }
        return count;
    }

    // The usbfs ioctls, on the testbed's ioctl thread.
    gboolean ioctl(UMockdevIoctlClient *client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        // Counted first, so every request shows in ioctlCount, even one refused with ENODEV.
        bool current = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stats[requestName(request)] += 1;
            // Read once here; submit checks again under the lock before it queues a URB.
            current = currentLocked(client);
        }

        // URB requests are handled before the currency check, so URBs finished by an unplug can
        // still be reaped from the old node.
        switch (request) {
            case USBDEVFS_SUBMITURB:
                submit(client, arg, current);
                return TRUE;
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY:
                reap(client, arg, current);
                return TRUE;
            case USBDEVFS_DISCARDURB:
                discard(client, arg);
                return TRUE;
            default:
                break;
        }
        // Every other request on a stale or unplugged node fails with ENODEV.
        if (!current) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                GRef<UMockdevIoctlData> data(umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr));
                // A caller pointer that cannot be resolved gets EFAULT.
                if (!data) return fault(client);
                // Scatter-gather lets libusb hand over each transfer as one URB,
                // as on a host controller that supports it.
                const uint32_t caps = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                                      USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET |
                                      USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                // Written into the handler's copy of the caller's uint32_t, which completing the
                // ioctl passes back to the caller.
                std::memcpy(data.get()->data, &caps, sizeof caps);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_CLAIMINTERFACE: {
                GRef<UMockdevIoctlData> data(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr));
                if (!data) return fault(client);
                unsigned int number = 0;
                std::memcpy(&number, data.get()->data, sizeof number);
                int error = 0;
                // A number above 0xFF cannot be an interface and would wrap in the uint8_t cast,
                // so it gets ENOENT before the lookup.
                if (number > 0xFF || !m_shape.interfaceByNumber(static_cast<uint8_t>(number))) {
                    error = ENOENT;
                } else {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    if (m_boundDrivers.count(static_cast<uint8_t>(number))) error = EBUSY;
                }
                umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
                return TRUE;
            }
            case USBDEVFS_GETDRIVER: {
                GRef<UMockdevIoctlData> data(
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_getdriver), nullptr));
                if (!data) return fault(client);
                auto *query = reinterpret_cast<usbdevfs_getdriver *>(data.get()->data);
                // An interface without a bound driver answers ENODATA.
                if (!kernelDriverBound(static_cast<uint8_t>(query->interface))) {
                    umockdev_ioctl_client_complete(client, -1, ENODATA);
                    return TRUE;
                }
                // Zeroed first, so the name ends with a NUL inside the fixed-size field.
                std::memset(query->driver, 0, sizeof query->driver);
                std::memcpy(query->driver, kBoundDriverName, std::strlen(kBoundDriverName));
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_IOCTL: {
                GRef<UMockdevIoctlData> data(
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_ioctl), nullptr));
                if (!data) return fault(client);
                const auto *command = reinterpret_cast<const usbdevfs_ioctl *>(data.get()->data);
                const auto number = static_cast<uint8_t>(command->ifno);
                int error = 0;
                // Only the disconnect and connect codes are emulated; they flip m_boundDrivers,
                // and any other code gets ENOTTY.
                if (static_cast<unsigned long>(command->ioctl_code) == USBDEVFS_DISCONNECT) {
                    if (kernelDriverBound(number))
                        setKernelDriverBound(number, false);
                    else
                        error = ENODATA;
                } else if (static_cast<unsigned long>(command->ioctl_code) == USBDEVFS_CONNECT) {
                    if (kernelDriverBound(number)) {
                        error = EBUSY;
                    } else {
                        setKernelDriverBound(number, true);
                        // The kernel answers how many drivers it bound.
                        umockdev_ioctl_client_complete(client, 1, 0);
                        return TRUE;
                    }
                } else {
                    error = ENOTTY;
                }
                umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
                return TRUE;
            }
            // Accepted with no effect; CLEAR_HALT leaves m_stalls and m_outStalls as they are.
            case USBDEVFS_RELEASEINTERFACE:
            case USBDEVFS_SETINTERFACE:
            case USBDEVFS_SETCONFIGURATION:
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESET:
            case USBDEVFS_RESETEP:
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            default:
                umockdev_ioctl_client_complete(client, -1, ENOTTY);
                return TRUE;
        }
    }

private:
    static gboolean fault(UMockdevIoctlClient *client) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }

    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg, bool current) {
        if (!current) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        Urb urb;
        urb.client = GRef<UMockdevIoctlClient>::share(client);
        // The Urb keeps the resolved header, so the same copy is handed back to the client on
        // reap.
        urb.urb = GRef<UMockdevIoctlData>(umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_urb), nullptr));
        if (!urb.urb) {
            fault(client);
            return;
        }
        usbdevfs_urb *header = urb.header();
        // A negative length is refused with EINVAL before it is cast to gsize.
        if (header->buffer_length < 0) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        if (header->buffer_length > 0) {
            // Resolves the data pointer inside the header, so matchInLocked can fill it and OUT
            // data can be read. A zero-length URB has no buffer.
            urb.buffer = GRef<UMockdevIoctlData>(umockdev_ioctl_data_resolve(
                urb.urb.get(), offsetof(struct usbdevfs_urb, buffer), static_cast<gsize>(header->buffer_length),
                nullptr));
            if (!urb.buffer) {
                fault(client);
                return;
            }
        }
        const uint8_t endpoint = header->endpoint;

        if (header->type == USBDEVFS_URB_TYPE_CONTROL) {
            // The modules answer no control requests on endpoint 0.
            std::lock_guard<std::mutex> guard(m_mutex);
            // The submit itself succeeds; the host sees the stall only when it reaps the URB.
            finishLocked(std::move(urb), -EPIPE, 0);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        // An endpoint that no interface lists is refused with ENOENT.
        if (!m_shape.interfaceOfEndpoint(endpoint)) {
            umockdev_ioctl_client_complete(client, -1, ENOENT);
            return;
        }
        // Bit 0x80 marks IN: 0x81 waits here for bytes, while 0x01 goes the OUT way below.
        if (endpoint & 0x80) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                // Checked again with the queue in hand: an unplug since the
                // first check has already ended every transfer it could see.
                if (!currentLocked(client)) {
                    umockdev_ioctl_client_complete(client, -1, ENODEV);
                    return;
                }
                // Waits until matched, discarded or ended by an unplug.
                m_pendingIn[endpoint].push_back(std::move(urb));
                matchInLocked(endpoint);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }

        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!currentLocked(client)) {
                umockdev_ioctl_client_complete(client, -1, ENODEV);
                return;
            }
            // A stall comes before a hold: with both counted, this URB ends with -EPIPE and the
            // hold waits for the next URB.
            if (m_outStalls[endpoint] > 0) {
                m_outStalls[endpoint] -= 1;
                finishLocked(std::move(urb), -EPIPE, 0);
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
            if (m_outHolds[endpoint] > 0) {
                m_outHolds[endpoint] -= 1;
                m_pendingOut[endpoint].push_back(std::move(urb));
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
        }

        // OUT: the device takes the whole buffer at once.
        std::vector<uint8_t> bytes;
        // Copied before finishLocked moves the Urb and its buffer away.
        if (urb.buffer) bytes.assign(urb.buffer.get()->data, urb.buffer.get()->data + header->buffer_length);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            const int length = header->buffer_length;
            // Finished before onOut runs, and m_mutex is released first, so the function can call
            // back into queueIn or stallIn, which take it.
            finishLocked(std::move(urb), 0, length);
        }
        {
            std::lock_guard<std::mutex> guard(m_functionMutex);
            if (m_function) m_function->onOut(endpoint, bytes.data(), bytes.size());
        }
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // Handles both REAPURB and REAPURBNDELAY, and neither blocks: with nothing finished, a current
    // node gets EAGAIN.
    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg, bool current) {
        // arg points to the caller's pointer slot, which is filled with the address of the URB's
        // own struct.
        GRef<UMockdevIoctlData> slot(umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr));
        if (!slot) {
            fault(client);
            return;
        }
        Urb urb;
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            auto it = m_done.find(client);
            // Each client gets its URBs back in the order they finished, across all endpoints.
            if (it != m_done.end() && !it->second.empty()) {
                urb = std::move(it->second.front());
                it->second.pop_front();
                found = true;
            }
        }
        if (!found) {
            // Completed URBs can be reaped after a disconnect; then ENODEV.
            umockdev_ioctl_client_complete(client, -1, current ? EAGAIN : ENODEV);
            return;
        }
        // Hands the client its own URB back; completing the ioctl writes the
        // status, the length and the received bytes into the client's memory.
        umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.urb.get());
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
        gulong address = 0;
        // The URB's address in the client's memory, read from the raw argument, as many bytes of
        // it as fit.
        std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<size_t>(arg->data_len)));
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (auto *pending : {&m_pendingIn, &m_pendingOut}) {
                for (auto &entry : *pending) {
                    auto &queue = entry.second;
                    for (auto it = queue.begin(); it != queue.end(); ++it) {
                        // Matched on both client and client address, so two clients whose URBs
                        // share an address are kept apart.
                        if (it->client.get() == client && it->urb.get()->client_addr == address) {
                            Urb urb = std::move(*it);
                            queue.erase(it);
                            // A discarded URB finishes with -ENOENT and stays reapable like any
                            // other.
                            finishLocked(std::move(urb), -ENOENT, 0);
                            found = true;
                            break;
                        }
                    }
                    if (found) break;
                }
                if (found) break;
            }
        }
        // A URB not found, because it already finished or was never submitted, gives EINVAL.
        umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
    }

    // True when the client talks to the device as it is plugged now, not to a
    // node it had before an unplug; with m_mutex held.
    bool currentLocked(UMockdevIoctlClient *client) const {
        return m_plugged && m_devnode == umockdev_ioctl_client_get_devnode(client);
    }

    // With m_mutex held.
    void finishLocked(Urb urb, int status, int actualLength) {
        // status is 0 or a negative errno such as -EPIPE for a stall. The URB is queued only for
        // the client that submitted it.
        usbdevfs_urb *header = urb.header();
        header->status = status;
        header->actual_length = actualLength;
        UMockdevIoctlClient *owner = urb.client.get();
        m_done[owner].push_back(std::move(urb));
    }

    // Pairs queued IN bytes with waiting IN URBs; with m_mutex held.
    void matchInLocked(uint8_t endpoint) {
        auto &pending = m_pendingIn[endpoint];
        unsigned &stalls = m_stalls[endpoint];
        // Stalls are spent first, one per waiting URB; stalls left over wait for later URBs.
        while (!pending.empty() && stalls > 0) {
            finishLocked(std::move(pending.front()), -EPIPE, 0);
            pending.pop_front();
            --stalls;
        }
        auto &queued = m_queuedIn[endpoint];
        const Clock::time_point now = Clock::now();
        // Strict order: a held or not-yet-due front entry blocks every entry behind it, even ones
        // already due.
        while (!pending.empty() && !queued.empty() && queued.front().due <= now && queued.front().hold == 0) {
            Urb urb = std::move(pending.front());
            pending.pop_front();
            QueuedIn in = std::move(queued.front());
            queued.pop_front();
            const size_t capacity = static_cast<size_t>(urb.header()->buffer_length);
            const size_t length = std::min(capacity, in.bytes.size());
            if (length > 0) std::memcpy(urb.buffer.get()->data, in.bytes.data(), length);
            // Bytes past the buffer are cut off: 10 bytes into an 8-byte URB copy 8 and end with
            // -EOVERFLOW. An empty entry finishes with status 0 and length 0, and its null buffer
            // is never touched.
            finishLocked(std::move(urb), in.bytes.size() > capacity ? -EOVERFLOW : 0, static_cast<int>(length));
        }
    }

    // The device number's minor part, as the kernel numbers USB devices.
    unsigned minorOf(uint8_t address) const { return (m_bus - 1) * 128 + (address - 1u); }

    // Builds the umockdev record: P is the devpath, N the node, E the properties and A the
    // attributes, each attribute value ending in an escaped newline. The descriptors follow as a
    // hex H line. Bus 1, address 5 gives minor 4 and dev=189:4.
    std::string record(uint8_t address) const {
        const unsigned minor = minorOf(address);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "P: %s\n"
                      "N: bus/usb/%03u/%03u\n"
                      "E: DEVNAME=/dev/bus/usb/%03u/%03u\n"
                      "E: DEVTYPE=usb_device\n"
                      "E: DRIVER=usb\n"
                      "E: PRODUCT=%x/%x/%x\n"
                      "E: TYPE=0/0/0\n"
                      "E: BUSNUM=%03u\n"
                      "E: DEVNUM=%03u\n"
                      "E: MAJOR=189\n"
                      "E: MINOR=%u\n"
                      "E: SUBSYSTEM=usb\n"
                      "A: busnum=%u\\n\n"
                      "A: devnum=%u\\n\n"
                      "A: speed=%u\\n\n"
                      "A: bConfigurationValue=1\\n\n"
                      "A: bNumConfigurations=1\\n\n"
                      "A: idVendor=%04x\\n\n"
                      "A: idProduct=%04x\\n\n"
                      "A: dev=189:%u\\n\n",
                      m_devpath.c_str(), m_bus, address, m_bus, address, m_shape.vendorId, m_shape.productId,
                      m_shape.bcdDevice, m_bus, address, minor, m_bus, address, m_shape.speedMbps, m_shape.vendorId,
                      m_shape.productId, minor);
        return std::string(text) + "H: descriptors=" + hex(m_shape.descriptors()) + "\n";
    }

    UsbTestbed &m_testbed;
    const UsbDeviceShape m_shape;
    // Every device sits on bus 1, which fixes the start of its devpath, node and minor numbers.
    const unsigned m_bus = 1;

    std::mutex m_functionMutex;  // held while the function runs
    UsbFunction *m_function;

    std::mutex m_plugMutex;  // one plug or unplug at a time
    mutable std::mutex m_mutex;
    bool m_plugged = false;
    uint8_t m_address = 0;
    const unsigned m_port;
    std::string m_devpath;  // the path under /sys
    std::string m_syspath;
    std::string m_devnode;
    // Nodes where the handler is attached. Entries are removed by unplug and emptied by shutdown.
    std::set<std::string> m_attachedNodes;
    std::map<uint8_t, std::deque<Urb>> m_pendingIn;
    std::map<uint8_t, std::deque<Urb>> m_pendingOut;  // held OUT transfers
    std::map<uint8_t, unsigned> m_outStalls;
    std::map<uint8_t, unsigned> m_outHolds;
    std::map<uint8_t, std::deque<QueuedIn>> m_queuedIn;
    // The last hold id handed out by queueIn.
    uint64_t m_lastHold = 0;
    std::map<uint8_t, unsigned> m_stalls;
    // Finished URBs per client, waiting for REAPURB. Kept across unplug so the host can still reap
    // them.
    std::map<UMockdevIoctlClient *, std::deque<Urb>> m_done;
    std::set<uint8_t> m_boundDrivers;
    std::map<std::string, unsigned> m_stats;

    std::mutex m_timerMutex;
    // Guarded by m_timerMutex; null after shutdown.
    std::unique_ptr<ActionTimer> m_timer;

    friend class EmulatedUsbDevice;
};

namespace {

// A heap box for the shared_ptr, because GLib signal data is a plain pointer. releaseBinding
// deletes it when the signal handler goes.
struct HandlerBinding {
    std::shared_ptr<EmulatedUsbDevice::Core> core;
};

gboolean onHandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data) {
    // The binding keeps the core alive while a call runs, even when the
    // device is being destroyed on another thread.
    std::shared_ptr<EmulatedUsbDevice::Core> core = static_cast<HandlerBinding *>(data)->core;
    return core->ioctl(client);
}

void releaseBinding(gpointer data, GClosure *) { delete static_cast<HandlerBinding *>(data); }

}  // namespace

EmulatedUsbDevice::EmulatedUsbDevice(UsbTestbed &testbed, UsbDeviceShape shape, UsbFunction *function)
    : m_core(std::make_shared<Core>(testbed, std::move(shape), function)), m_handler(umockdev_ioctl_base_new()) {
    // The binding's lifetime is handed to the signal connection, which frees it through
    // releaseBinding on disconnect.
    m_signal = g_signal_connect_data(m_handler, "handle-ioctl", G_CALLBACK(onHandleIoctl), new HandlerBinding{m_core},
                                     releaseBinding, GConnectFlags(0));
}

// shutdown comes first, so the core stops calling the function and the timer. Disconnecting then
// frees the binding, and the core dies once no running ioctl still holds it.
EmulatedUsbDevice::~EmulatedUsbDevice() {
    m_core->shutdown();
    g_signal_handler_disconnect(m_handler, m_signal);
    g_object_unref(m_handler);
}

// Passes the handler so plug can attach it to the new node.
bool EmulatedUsbDevice::plug(std::string *error) { return m_core->plug(m_handler, error); }

void EmulatedUsbDevice::unplug() { m_core->unplug(); }
void EmulatedUsbDevice::unplugLater(std::chrono::milliseconds delay) { m_core->unplugLater(delay); }
bool EmulatedUsbDevice::isPlugged() const { return m_core->isPlugged(); }
uint8_t EmulatedUsbDevice::busNumber() const { return m_core->busNumber(); }
uint8_t EmulatedUsbDevice::address() const { return m_core->address(); }
std::string EmulatedUsbDevice::devnode() const { return m_core->devnode(); }
std::string EmulatedUsbDevice::syspath() const { return m_core->syspath(); }
const UsbDeviceShape &EmulatedUsbDevice::shape() const { return m_core->shape(); }
void EmulatedUsbDevice::queueIn(uint8_t endpoint, std::vector<uint8_t> bytes, std::chrono::milliseconds delay) {
    // A null hold means the bytes wait only for their delay.
    m_core->queueIn(endpoint, std::move(bytes), delay, nullptr);
}
void EmulatedUsbDevice::queueIn(uint8_t endpoint, std::vector<uint8_t> bytes, const Gate::Hold &release,
                                std::chrono::milliseconds delay) {
    // The Hold is passed by address; queueIn uses it only during the call, to register its
    // callback.
    m_core->queueIn(endpoint, std::move(bytes), delay, &release);
}
void EmulatedUsbDevice::stallIn(uint8_t endpoint) { m_core->stallIn(endpoint); }
void EmulatedUsbDevice::clearIn(uint8_t endpoint) { m_core->clearIn(endpoint); }
void EmulatedUsbDevice::stallOut(uint8_t endpoint) { m_core->stallOut(endpoint); }
void EmulatedUsbDevice::holdOut(uint8_t endpoint) { m_core->holdOut(endpoint); }
void EmulatedUsbDevice::setKernelDriverBound(uint8_t interfaceNumber, bool bound) {
    m_core->setKernelDriverBound(interfaceNumber, bound);
}
bool EmulatedUsbDevice::kernelDriverBound(uint8_t interfaceNumber) const {
    return m_core->kernelDriverBound(interfaceNumber);
}
unsigned EmulatedUsbDevice::ioctlCount(const std::string &name) const { return m_core->ioctlCount(name); }
size_t EmulatedUsbDevice::pendingInTransfers(uint8_t endpoint) const { return m_core->pendingInTransfers(endpoint); }
size_t EmulatedUsbDevice::undeliveredIn(uint8_t endpoint) const { return m_core->undeliveredIn(endpoint); }
void EmulatedUsbDevice::runLater(std::chrono::milliseconds delay, std::function<void()> action) {
    m_core->runLater(delay, std::move(action));
}

}  // namespace bvemu
