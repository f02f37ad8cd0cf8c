/*
 * Implements the libusb transport behind the device-type function lists. Enumeration scans the bus
 * for devices whose vendor and product pair is in a table and that have a vendor-class interface,
 * naming each one "bus:address:interface" in hex. Connect finds the device with the given name,
 * opens it, claims its interface and hands back a heap USB_WBF_LIBUSB_DEVICE as the transport
 * handle. Every exchange runs through exchange(), which chooses write, read, interrupt read or
 * write-then-read from the control record and first reopens a closed handle. All objects of one
 * path share a write mutex and a read mutex; the handle is closed or replaced only while both are
 * held, taken write first. A monitor thread, started by a selective-suspend control, closes the
 * handle after an idle period.
 */
#include "COSAPI/DeviceIo/USBWBF.h"

#include <libusb.h>
#include <openssl/crypto.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/DeviceIoSettings.h"

// Maps a lock name to its mutex by weak pointer, so an entry expires once the last device object
// of that path lets go; m_static_mutex guards every access to the map.
std::map<std::string, std::weak_ptr<std::recursive_mutex>> USB_WBF_LIBUSB_DEVICE::m_mutex_table;
std::recursive_mutex USB_WBF_LIBUSB_DEVICE::m_static_mutex;

namespace {

// The lock names are these prefixes followed by the device path, which gives each path its own
// write and read mutex.
constexpr const char *kOutLockPrefix = "USBWBF_Lock_out_";
constexpr const char *kInLockPrefix = "USBWBF_Lock_in_";
// Equal to DEVIO_ENUM_BUFFER_SIZE, the size of the buffer DeviceIo_EnumDevice_Ex hands each
// enumerate function; kNameBufferSize likewise equals DEVIO_NAME_SIZE.
constexpr size_t kEnumBufferSize = 131072;
constexpr size_t kNameBufferSize = 512;
constexpr uint8_t kVendorClass = 0xFF;

// The pair tables of the three device lists.
constexpr uint16_t kCommon96Vendors[] = {
    USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID,
    USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID,
    USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID,
    USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID};
// The product ids are consecutive, and the assertion below checks that the table has one entry per
// id in the Common96 range.
constexpr uint16_t kCommon96Products[] = {0x8050, 0x8051, 0x8052, 0x8053, 0x8054, 0x8055, 0x8056, 0x8057,
                                          0x8058, 0x8059, 0x805A, 0x805B, 0x805C, 0x805D, 0x805E, 0x805F};
constexpr int kCommon96Types[] = {116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116};
static_assert(sizeof kCommon96Products / sizeof kCommon96Products[0] ==
                  USBWBF_COMMON96_LAST_PID - USBWBF_COMMON96_FIRST_PID + 1,
              "one pair per product id");

constexpr uint16_t kEgisVendors[] = {USBWBF_EGIS_VENDOR_ID, USBWBF_EGIS_VENDOR_ID};
constexpr uint16_t kEgisProducts[] = {USBWBF_EGIS_BOOTLOADER_PID_1, USBWBF_EGIS_BOOTLOADER_PID_2};
constexpr int kEgisTypes[] = {95, 95};

constexpr uint16_t kLegacyVendors[] = {USBWBF_MAKER_VENDOR_ID};
constexpr uint16_t kLegacyProducts[] = {USBWBF_LEGACY_PID};
constexpr int kLegacyTypes[] = {30};

// Runs a flat entry point's body; nothing thrown gets out.
template <typename Body>
uint32_t guarded(Body &&body) noexcept {
    return commutil::guardEntry(DEVIO_HOST_MEMORY, DEVIO_UNKOWN, static_cast<Body &&>(body));
}

// The time-out of one libusb transfer (where 0 would wait without limit):
// the control record's, or the transfer limit setting when it gives none.
unsigned int libusbTimeout(const _deviceContext *control) {
    // A valid nonzero time-out from the control record wins; a null record, an invalid one or 0
    // falls back to the setting (60000 ms by default). The setting is never 0, so a transfer
    // always has a bound.
    const uint64_t milliseconds = control && control->timeoutValid && control->timeout != 0
                                      ? control->timeout
                                      : cosapi::deviceio::usbTransferLimitMs();
    // libusb takes an unsigned int, so a longer time-out is clamped: 2^33 ms becomes UINT_MAX.
    return milliseconds > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(milliseconds);
}

// Owns a libusb context and its device list for one enumeration or connect.
struct LibusbSession {
    libusb_context *context = nullptr;
    libusb_device **list = nullptr;
    ssize_t count = 0;
    // The list is freed with its devices unreferenced before the context it came from is ended;
    // connect clears both pointers to keep them alive in the device object.
    ~LibusbSession() {
        if (list) libusb_free_device_list(list, 1);
        if (context) libusb_exit(context);
    }
    // 0, or the DeviceIo code of the failure.
    uint32_t open() {
        // On a failed init, context is reset to null so the destructor does not end a context that
        // was never made.
        int r = libusb_init(&context);
        if (r != 0) {
            context = nullptr;
            return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
        }
        count = libusb_get_device_list(context, &list);
        // A negative count is a libusb error; list is cleared so the destructor frees nothing, and
        // the loops over count do not run.
        if (count < 0) {
            list = nullptr;
            return DEVIO_ENUM_FAIL;
        }
        return DEVIO_OK;
    }
};

struct ConfigFree {
    // The deleter lets every early return after libusb_get_config_descriptor free the descriptor.
    void operator()(libusb_config_descriptor *config) const { libusb_free_config_descriptor(config); }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

// Both of a device's mutexes, taken write then read, released read then write.
class BothLocks {
public:
    // Null mutexes are skipped, which matters for an object destroyed before init_mutex ran (a
    // connect that fails after opening the device).
    explicit BothLocks(USB_WBF_LIBUSB_DEVICE *device)
        : m_out(device->m_outMutex.get()), m_in(device->m_inMutex.get()) {
        // Write before read on every path that needs both; exchange() drops its read lock before
        // taking the write lock, so two threads can never each hold one mutex while waiting for
        // the other.
        if (m_out) m_out->lock();
        if (m_in) m_in->lock();
    }
    ~BothLocks() {
        if (m_in) m_in->unlock();
        if (m_out) m_out->unlock();
    }
    BothLocks(const BothLocks &) = delete;
    BothLocks &operator=(const BothLocks &) = delete;

private:
    std::recursive_mutex *m_out;
    std::recursive_mutex *m_in;
};

}  // namespace

// ---- internal operations ------------------------------------------------------

extern "C" uint32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int result) {
    switch (result) {
        case LIBUSB_SUCCESS: return DEVIO_OK;
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
        case LIBUSB_ERROR_PIPE:
        case LIBUSB_ERROR_INTERRUPTED: return DEVIO_COMMUNICATE_FAIL;
        case LIBUSB_ERROR_INVALID_PARAM: return DEVIO_ARGUMENTBAD;
        case LIBUSB_ERROR_ACCESS: return DEVIO_PERMISSION_INVALID;
        case LIBUSB_ERROR_BUSY: return DEVIO_DEV_BUSY;
        case LIBUSB_ERROR_TIMEOUT: return DEVIO_TIMEOUT;
        case LIBUSB_ERROR_NO_MEM: return DEVIO_HOST_MEMORY;
        case LIBUSB_ERROR_NOT_SUPPORTED: return DEVIO_CALL_NOT_SUPPORTED;
        // Any code not listed, including a positive value, becomes DEVIO_UNKOWN.
        default: return DEVIO_UNKOWN;  // overflow, other, and anything outside libusb's range
    }
}

static uint32_t USBWBF_Inner_IsEWalletDevice(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                                             const uint16_t *productIds, size_t count) {
    if (!descriptor || !vendorIds || !productIds || count == 0) return DEVIO_ARGUMENTBAD;
    for (size_t i = 0; i < count; ++i) {
        // Entries are matched pairwise: vendorIds[i] must go with productIds[i], not with any
        // product in the table.
        if (descriptor->idVendor == vendorIds[i] && descriptor->idProduct == productIds[i]) return DEVIO_OK;
    }
    // DEVIO_UNKOWN here just means the device is not in the table, and callers skip it.
    return DEVIO_UNKOWN;
}

static uint32_t USBWBF_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer,
                                      size_t *length) {
    char name[kNameBufferSize];
    // Bus 1, address 5 and interface 0 give "0001:0005:00", 12 characters, so need is 13 with the
    // terminating NUL.
    const int written = std::snprintf(name, sizeof name, "%04x:%04x:%02x", libusb_get_bus_number(device) & 0xFFu,
                                      libusb_get_device_address(device) & 0xFFu, interfaceNumber & 0xFFu);
    if (!length) return DEVIO_ARGUMENTBAD;
    const size_t need = static_cast<size_t>(written) + 1;
    // A null buffer turns the call into a size query: only *length is set.
    if (buffer) {
        // On a short buffer *length reports the size needed and nothing is copied.
        if (*length < need) {
            *length = need;
            return DEVIO_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, name, need);
    }
    *length = need;
    return DEVIO_OK;
}

static uint32_t USBWBF_Inner_ComparePath(libusb_device *device, const char *name, uint16_t *vendorId,
                                         uint16_t *productId, uint8_t *interfaceNumber, uint8_t *bulkIn,
                                         uint8_t *bulkOut, uint8_t *interruptIn) {
    // An empty name is rejected before any descriptor is read.
    if (!device || !name || !*name) return DEVIO_ARGUMENTBAD;
    libusb_device_descriptor descriptor{};
    int r = libusb_get_device_descriptor(device, &descriptor);
    if (r != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
    libusb_config_descriptor *raw = nullptr;
    // Only the first configuration (index 0) is examined, the same one enumeration names.
    r = libusb_get_config_descriptor(device, 0, &raw);
    if (r != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
    ConfigPtr config(raw);
    if (config->bNumInterfaces == 0) return DEVIO_ENUM_FAIL;

    bool matched = false;
    bool haveIn = false, haveOut = false, haveInterrupt = false;
    uint8_t in = 0, out = 0, interrupt = 0, number = 0;
    // The first vendor-class setting whose rebuilt name equals name decides the match, and the
    // remaining interfaces are not searched.
    for (int i = 0; i < config->bNumInterfaces && !matched; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &setting = interface.altsetting[a];
            if (setting.bInterfaceClass != kVendorClass) continue;
            char path[kNameBufferSize];
            size_t length = sizeof path;
            if (USBWBF_Inner_MakePath(device, setting.bInterfaceNumber, path, &length) != DEVIO_OK) continue;
            if (std::strcmp(path, name) != 0) continue;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
                const bool isIn = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
                const int type = endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                // The first IN and the first OUT endpoint that are not interrupt endpoints become
                // the bulk pipes; later ones are ignored.
                if (type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
                    if (isIn && !haveIn) {
                        in = endpoint.bEndpointAddress;
                        haveIn = true;
                    } else if (!isIn && !haveOut) {
                        out = endpoint.bEndpointAddress;
                        haveOut = true;
                    }
                } else if (!haveInterrupt && endpoint.bEndpointAddress == USBWBF_INTERRUPT_ENDPOINT) {
                    interrupt = USBWBF_INTERRUPT_ENDPOINT;
                    haveInterrupt = true;
                }
            }
            number = setting.bInterfaceNumber;
            matched = true;
            break;
        }
    }
    // Both bulk directions are required; a matched setting lacking one still fails with
    // DEVIO_ENUM_FAIL and leaves the outputs untouched.
    if (!matched || !haveIn || !haveOut) return DEVIO_ENUM_FAIL;
    if (vendorId) *vendorId = descriptor.idVendor;
    if (productId) *productId = descriptor.idProduct;
    if (interfaceNumber) *interfaceNumber = number;
    if (bulkIn) *bulkIn = in;
    if (bulkOut) *bulkOut = out;
    if (interruptIn) *interruptIn = interrupt;
    return DEVIO_OK;
}

static uint32_t USBWBF_Inner_claim_interface(libusb_device_handle *handle, uint8_t interfaceNumber,
                                             uint8_t *detachedInterface) {
    if (!detachedInterface || !handle) return DEVIO_ARGUMENTBAD;
    *detachedInterface = USBWBF_NO_DETACHED_INTERFACE;
    int r = libusb_claim_interface(handle, interfaceNumber);
    // A busy interface is usually held by a kernel driver: it is detached, remembered in
    // *detachedInterface, and the claim is tried once more; the result is that of the last claim.
    if (r == LIBUSB_ERROR_BUSY) {
        if (libusb_detach_kernel_driver(handle, interfaceNumber) == 0) *detachedInterface = interfaceNumber;
        r = libusb_claim_interface(handle, interfaceNumber);
    }
    return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
}

// Not called by connect, disconnect or destruction: the interface stays claimed
// until the handle closes.
[[maybe_unused]] static uint32_t USBWBF_Inner_release_interface(libusb_device_handle *handle,
                                                                uint8_t interfaceNumber,
                                                                uint8_t *detachedInterface) {
    if (!handle || !detachedInterface) return DEVIO_ARGUMENTBAD;
    int r = libusb_release_interface(handle, interfaceNumber);
    if (r != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
    // The kernel driver is reattached only where claiming detached one, and the marker is cleared
    // only when the reattach succeeds.
    if (*detachedInterface != USBWBF_NO_DETACHED_INTERFACE) {
        if (libusb_attach_kernel_driver(handle, *detachedInterface) == 0)
            *detachedInterface = USBWBF_NO_DETACHED_INTERFACE;
    }
    return DEVIO_OK;
}

static uint32_t USBWBF_Inner_sendcmd_out(USB_WBF_LIBUSB_DEVICE *device, const unsigned char *data, size_t length,
                                         unsigned int timeout) {
    if (!device || !data) return DEVIO_ARGUMENTBAD;
    // No handle: the device could not be opened again (it is gone).
    if (!device->m_handle) return DEVIO_COMMUNICATE_FAIL;
    size_t sent = 0;
    // A do-while, so a zero-length write still issues one transfer.
    do {
        const size_t rest = length - sent;
        // libusb takes an int length, so very large writes go out in pieces of at most INT_MAX
        // bytes; a short transfer loops too: 10 bytes of which the device takes 8 leads to a
        // second transfer of 2.
        const int chunk = rest > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
        int transferred = 0;
        const int r = libusb_bulk_transfer(device->m_handle, device->m_bulkOut, const_cast<unsigned char *>(data + sent),
                                           chunk, &transferred, timeout);
        if (r != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
        // A device that takes nothing would keep this loop going for ever.
        if (rest > 0 && transferred <= 0) return DEVIO_COMMUNICATE_FAIL;
        sent += static_cast<size_t>(transferred);
    } while (sent < length);
    return DEVIO_OK;
}

static uint32_t USBWBF_Inner_sendcmd_in(USB_WBF_LIBUSB_DEVICE *device, unsigned char *buffer, size_t *length,
                                        size_t capacity, unsigned int timeout) {
    if (!device || !buffer || !length) return DEVIO_ARGUMENTBAD;
    if (!device->m_handle) return DEVIO_COMMUNICATE_FAIL;  // not reopened: the device is gone
    int transferred = 0;
    const int size = capacity > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
    // A single transfer: a reply shorter than capacity is returned as it is, with *length set to
    // the bytes received.
    const int r = libusb_bulk_transfer(device->m_handle, device->m_bulkIn, buffer, size, &transferred, timeout);
    if (r != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
    *length = static_cast<size_t>(transferred);
    return DEVIO_OK;
}

static uint32_t USBWBF_Inner_sendcmd_interrupt_in(USB_WBF_LIBUSB_DEVICE *device, unsigned char *buffer,
                                                  size_t *length, size_t capacity, unsigned int timeout) {
    if (!device || !buffer || !length) return DEVIO_ARGUMENTBAD;
    if (!device->m_handle) return DEVIO_COMMUNICATE_FAIL;  // not reopened: the device is gone
    // A device with no interrupt endpoint answers an interrupt read with 0 bytes and DEVIO_OK
    // rather than an error.
    if (device->m_interrupt != USBWBF_INTERRUPT_ENDPOINT) {
        *length = 0;
        return DEVIO_OK;
    }
    int transferred = 0;
    const int size = capacity > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
    const int r = libusb_interrupt_transfer(device->m_handle, device->m_interrupt, buffer, size, &transferred, timeout);
    if (r != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(r);
    *length = static_cast<size_t>(transferred);
    return DEVIO_OK;
}

namespace {

// The tick stamped here is what the monitor compares against the idle time.
void touch(USB_WBF_LIBUSB_DEVICE *device) { device->m_lastUse = CommUtil_GetTickCount(); }

// With both mutexes held: open the device again if it is closed and claim
// its interface. A failed open leaves it closed.
void reopenLocked(USB_WBF_LIBUSB_DEVICE *device) {
    if (device->m_handle) return;
    libusb_device_handle *handle = nullptr;
    // On a failed open the handle stays null, so the transfer functions then report
    // DEVIO_COMMUNICATE_FAIL; the claim result is not checked.
    if (libusb_open(device->m_device, &handle) != 0) return;
    device->m_handle = handle;
    USBWBF_Inner_claim_interface(device->m_handle, device->m_interface, &device->m_detachedInterface);
}

void closeLocked(USB_WBF_LIBUSB_DEVICE *device) {
    // Closing does not release the interface or reattach a detached kernel driver.
    if (device->m_handle) libusb_close(device->m_handle);
    device->m_handle = nullptr;
}

// After a transfer failed: close, pause, reopen. The caller holds both mutexes.
void recoverLocked(USB_WBF_LIBUSB_DEVICE *device) {
    closeLocked(device);
    // Stamping the use time here gives the reopened handle a full idle period before the monitor
    // may close it.
    touch(device);
    CommUtil_Sleep(usbwbf::kRecoveryPauseMs);
    reopenLocked(device);
}

// One write with its re-claim retry.
uint32_t writeOnce(USB_WBF_LIBUSB_DEVICE *device, const unsigned char *data, size_t length, unsigned int timeout) {
    uint32_t r = USBWBF_Inner_sendcmd_out(device, data, length, timeout);
    // Only a failure or time-out retries, once, after claiming the interface again on the current
    // handle; a null handle makes both the claim and the retry fail.
    if (r == DEVIO_COMMUNICATE_FAIL || r == DEVIO_TIMEOUT) {
        USBWBF_Inner_claim_interface(device->m_handle, device->m_interface, &device->m_detachedInterface);
        r = USBWBF_Inner_sendcmd_out(device, data, length, timeout);
    }
    return r;
}

// Hands the received bytes to the caller, or asks for more room.
// Hands the received bytes to the caller, or only their length when the caller's
// buffer is too small (the bytes are dropped then). Either way the device's copy is
// wiped: it held channel data.
uint32_t deliver(USB_WBF_LIBUSB_DEVICE *device, unsigned char *in, size_t *inLength) {
    const size_t received = device->m_recvLength;
    uint32_t r = DEVIO_OK;
    // Example: a 64-byte reply with *inLength 32 returns DEVIO_BUFFER_TOO_SMALL and sets *inLength
    // to 64, and the reply is gone, so the command has to be sent again.
    if (*inLength < received) {
        r = DEVIO_BUFFER_TOO_SMALL;
    } else if (received) {
        std::memcpy(in, device->m_recvBuffer.data(), received);
    }
    *inLength = received;
    if (received) OPENSSL_cleanse(device->m_recvBuffer.data(), received);
    // Clearing the count means each reply is handed out at most once.
    device->m_recvLength = 0;
    return r;
}

uint32_t startMonitor(USB_WBF_LIBUSB_DEVICE *device, const void *argument) {
    std::lock_guard<std::mutex> guard(device->m_monitorMutex);
    // One monitor per device: a second start returns DEVIO_OK and keeps the first idle time.
    if (device->m_autosuspendThread) return DEVIO_OK;
    device->m_stop = false;
    // argument, when given, must point to a uint64_t idle time in milliseconds.
    device->m_idleTime = argument ? *static_cast<const uint64_t *>(argument) : usbwbf::kDefaultIdleMs;
    touch(device);
    // The thread keeps a raw device pointer; the destructor stops and joins it before anything it
    // uses is torn down.
    device->m_autosuspendThread.reset(new std::thread([device] { device->autosuspend_monitor(); }));
    return DEVIO_OK;
}

uint32_t exchange(USB_WBF_LIBUSB_DEVICE *device, _deviceContext *control, const unsigned char *out, size_t outLength,
                  unsigned char *in, size_t *inLength) {
    if (!device) return DEVIO_ARGUMENTBAD;
    touch(device);
    const unsigned int timeout = libusbTimeout(control);
    // A null control record gives mode 0, which falls through to the write-then-read path.
    const uint32_t mode = control ? control->mode : 0;
    // The handle is closed and reopened only under both mutexes, so one side
    // holding its own mutex and finding the handle open can go ahead: a write
    // is not held up by a read in flight on another thread. A closed handle is
    // reopened under both mutexes (write, then read).

    if (control && control->kind == DEVIO_KIND_SELECTIVE_SUSPEND) {
        {
            // The device is opened before monitoring starts; the monitor mutex is taken only after
            // both device mutexes are released.
            BothLocks locks(device);
            reopenLocked(device);
        }
        return startMonitor(device, control->argument);
    }

    if (mode == DEVIO_MODE_WRITE) {
        std::lock_guard<std::recursive_mutex> writeLock(*device->m_outMutex);
        // A closed handle is reopened with the read mutex taken as well, after the write mutex,
        // keeping the one lock order.
        if (!device->m_handle) {
            std::lock_guard<std::recursive_mutex> readLock(*device->m_inMutex);
            reopenLocked(device);
        }
        // out is checked after the reopen, so a null buffer still reopens a closed device before
        // failing.
        if (!out) return DEVIO_ARGUMENTBAD;
        uint32_t r = writeOnce(device, out, outLength, timeout);
        // Only DEVIO_COMMUNICATE_FAIL leads to close, pause and reopen; with the retry inside
        // writeOnce, one write may be attempted up to four times.
        if (r == DEVIO_COMMUNICATE_FAIL) {
            {
                // The read side must not be using the handle while it is replaced.
                std::lock_guard<std::recursive_mutex> readLock(*device->m_inMutex);
                recoverLocked(device);
            }
            // Still under the write mutex only: the read side may use the new handle again.
            r = writeOnce(device, out, outLength, timeout);
        }
        return r;
    }

    if (mode == DEVIO_MODE_READ || mode == DEVIO_MODE_INTERRUPT_READ) {
        std::unique_lock<std::recursive_mutex> readLock(*device->m_inMutex);
        if (!device->m_handle) {
            // The read mutex is dropped before the write mutex is taken, since taking write while
            // holding read would reverse the order and could deadlock against a writer.
            readLock.unlock();
            std::unique_lock<std::recursive_mutex> writeLock(*device->m_outMutex);
            readLock.lock();
            // reopenLocked returns at once if another thread reopened the handle in the gap; the
            // write lock is released at the end of this block, so the transfer runs under the read
            // mutex alone.
            reopenLocked(device);
        }
        if (!in || !inLength) return DEVIO_ARGUMENTBAD;
        size_t received = 0;
        // Both reads fill the device's own buffer to its full size whatever the caller's buffer
        // holds; deliver() then copies out or reports the size.
        uint32_t r = mode == DEVIO_MODE_READ
                         ? USBWBF_Inner_sendcmd_in(device, device->m_recvBuffer.data(), &received,
                                                   USBWBF_RECEIVE_BUFFER_SIZE, timeout)
                         : USBWBF_Inner_sendcmd_interrupt_in(device, device->m_recvBuffer.data(), &received,
                                                             USBWBF_RECEIVE_BUFFER_SIZE, timeout);
        // A failed read is not retried: the handle is replaced and the failure reported, so the
        // caller decides whether to read again.
        if (r == DEVIO_COMMUNICATE_FAIL) {
            // Reopen under both mutexes, taken in their order (write, then read).
            readLock.unlock();
            BothLocks locks(device);
            recoverLocked(device);
            return DEVIO_COMMUNICATE_FAIL;
        }
        // Time-outs and other errors are returned with the handle left as it is.
        if (r != DEVIO_OK) return r;
        device->m_recvLength = received;
        return deliver(device, in, inLength);
    }

    // Both mutexes are held for the whole command and reply, so no other write or read on this
    // path can come between them.
    BothLocks locks(device);
    reopenLocked(device);
    if (!out || !in || !inLength) return DEVIO_ARGUMENTBAD;
    // Unlike write mode, a failure here gives no close and reopen, only writeOnce's single retry.
    uint32_t r = writeOnce(device, out, outLength, timeout);
    if (r != DEVIO_OK) return r;
    size_t received = 0;
    r = USBWBF_Inner_sendcmd_in(device, device->m_recvBuffer.data(), &received, USBWBF_RECEIVE_BUFFER_SIZE, timeout);
    if (r != DEVIO_OK) return r;
    device->m_recvLength = received;
    return deliver(device, in, inLength);
}

}  // namespace

// ---- the device object --------------------------------------------------------

uint32_t USB_WBF_LIBUSB_DEVICE::init_mutex() {
    std::lock_guard<std::recursive_mutex> guard(m_static_mutex);
    auto take = [](const std::string &name) {
        // operator[] creates an empty weak pointer for a new name; a slot that expired is refilled
        // the same way.
        std::weak_ptr<std::recursive_mutex> &slot = m_mutex_table[name];
        std::shared_ptr<std::recursive_mutex> mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::recursive_mutex>();
            slot = mutex;
        }
        return mutex;
    };
    // Two objects connected to the same path get the same pair of mutexes, so their transfers are
    // serialized.
    m_outMutex = take(kOutLockPrefix + std::string(m_path));
    m_inMutex = take(kInLockPrefix + std::string(m_path));
    return DEVIO_OK;
}

void USB_WBF_LIBUSB_DEVICE::autosuspend_monitor() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_monitorMutex);
            // Wakes every kMonitorPeriodMs, or at once when the destructor sets m_stop and
            // notifies.
            m_monitorWake.wait_for(lock, std::chrono::milliseconds(usbwbf::kMonitorPeriodMs), [this] { return m_stop; });
            if (m_stop) return;
        }
        // Device mutexes are taken only after the monitor mutex is released, so the destructor can
        // set m_stop even while this loop waits on a transfer.
        BothLocks locks(this);
        // Tick arithmetic is unsigned: with an idle time of 5000 ms and a last use at t, the check
        // made at t+5000 closes the handle, and the next exchange reopens it.
        if (m_handle && CommUtil_GetTickCount() - m_lastUse >= m_idleTime) closeLocked(this);
    }
}

USB_WBF_LIBUSB_DEVICE::~USB_WBF_LIBUSB_DEVICE() {
    std::unique_ptr<std::thread> monitor;
    {
        std::lock_guard<std::mutex> guard(m_monitorMutex);
        m_stop = true;
        monitor = std::move(m_autosuspendThread);
    }
    // The thread is notified and joined outside the monitor mutex, which it needs to see m_stop;
    // it must end before the handle and mutexes go away.
    m_monitorWake.notify_all();
    if (monitor && monitor->joinable()) monitor->join();
    m_recvBuffer = commutil::SecureBytes();
    {
        BothLocks locks(this);
        closeLocked(this);
    }
    // The device list is freed after the handle is closed, and the context last, because the
    // handle and m_device come from them.
    if (m_deviceList) libusb_free_device_list(m_deviceList, 1);
    if (m_context) libusb_exit(m_context);

    // The last device object of the path takes the mutexes with it.
    std::lock_guard<std::recursive_mutex> guard(m_static_mutex);
    // This object's own references are dropped first, so expired() below is true only when no
    // other object of the path still holds the mutex.
    m_outMutex.reset();
    m_inMutex.reset();
    for (const char *prefix : {kOutLockPrefix, kInLockPrefix}) {
        auto it = m_mutex_table.find(prefix + std::string(m_path));
        if (it != m_mutex_table.end() && it->second.expired()) m_mutex_table.erase(it);
    }
}

long usbwbf::mutexUsers(const std::string &lockName) {
    std::lock_guard<std::recursive_mutex> guard(USB_WBF_LIBUSB_DEVICE::m_static_mutex);
    auto it = USB_WBF_LIBUSB_DEVICE::m_mutex_table.find(lockName);
    // Each live object of a path holds one reference to each of its mutexes, so this counts the
    // objects; a name not in the table gives 0.
    return it == USB_WBF_LIBUSB_DEVICE::m_mutex_table.end() ? 0 : it->second.use_count();
}

// ---- function-list entries ------------------------------------------------------

extern "C" {

uint32_t USBWBF_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const int *deviceTypes,
                                    size_t pairCount, void *context, char *names, size_t *bytes, size_t *count) {
    (void)deviceTypes;
    (void)context;
    return guarded([&]() -> uint32_t {
        if (!vendorIds || !productIds || !bytes || !count) return DEVIO_ARGUMENTBAD;
        // Names are collected one after another, each ending in NUL, and copied out only at the
        // end, so a failed scan writes nothing to names.
        std::vector<char> collected(kEnumBufferSize, 0);
        LibusbSession session;
        uint32_t r = session.open();
        if (r != DEVIO_OK) return r;

        size_t used = 0;
        size_t found = 0;
        for (ssize_t i = 0; i < session.count; ++i) {
            libusb_device *device = session.list[i];
            libusb_device_descriptor descriptor{};
            int lr = libusb_get_device_descriptor(device, &descriptor);
            // A descriptor failure on any device ends the whole scan with that error, not just the
            // skip of one device.
            if (lr != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(lr);
            if (USBWBF_Inner_IsEWalletDevice(&descriptor, vendorIds, productIds, pairCount) != DEVIO_OK) continue;
            libusb_config_descriptor *raw = nullptr;
            lr = libusb_get_config_descriptor(device, 0, &raw);
            if (lr != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(lr);
            ConfigPtr config(raw);
            bool vendorSetting = false;
            uint8_t number = 0;
            // The first vendor-class setting supplies the interface number, the same rule
            // ComparePath uses, so the name given to connect matches it again.
            for (int k = 0; k < config->bNumInterfaces && !vendorSetting; ++k) {
                const libusb_interface &interface = config->interface[k];
                for (int a = 0; a < interface.num_altsetting; ++a) {
                    if (interface.altsetting[a].bInterfaceClass == kVendorClass) {
                        number = interface.altsetting[a].bInterfaceNumber;
                        vendorSetting = true;
                        break;
                    }
                }
            }
            config.reset();
            if (!vendorSetting) continue;
            size_t room = kEnumBufferSize - used;
            // On success room holds the bytes written including the NUL: two devices
            // "0001:0005:00" and "0001:0006:00" take 26 bytes, plus the closing NUL added below.
            if (USBWBF_Inner_MakePath(device, number, collected.data() + used, &room) != DEVIO_OK)
                return DEVIO_BUFFER_TOO_SMALL;
            used += room;
            ++found;
        }
        // A second NUL ends the list; 0x1FFFF is kEnumBufferSize - 1, so the write stays inside
        // the buffer.
        if (found > 0 && used < 0x1FFFF) collected[used++] = '\0';

        r = DEVIO_OK;
        // With names null only the sizes are reported; a short buffer gets DEVIO_BUFFER_TOO_SMALL
        // together with the bytes and count needed.
        if (names) {
            if (*bytes < used)
                r = DEVIO_BUFFER_TOO_SMALL;
            else
                std::memcpy(names, collected.data(), used);
        }
        *bytes = used;
        *count = found;
        return r;
    });
}

uint32_t USBWBF_EnumDevice_Common96_Ex(void *context, char *names, size_t *bytes, size_t *count) {
    return USBWBF_Inner_EnumDevice_Ex(kCommon96Vendors, kCommon96Products, kCommon96Types,
                                      sizeof kCommon96Products / sizeof kCommon96Products[0], context, names, bytes,
                                      count);
}

uint32_t USBWBF_EnumDevice_EgisBootloader_Ex(void *context, char *names, size_t *bytes, size_t *count) {
    return USBWBF_Inner_EnumDevice_Ex(kEgisVendors, kEgisProducts, kEgisTypes,
                                      sizeof kEgisProducts / sizeof kEgisProducts[0], context, names, bytes, count);
}

uint32_t USBWBF_EnumDevice_Ex(void *context, char *names, size_t *bytes, size_t *count) {
    return USBWBF_Inner_EnumDevice_Ex(kLegacyVendors, kLegacyProducts, kLegacyTypes,
                                      sizeof kLegacyProducts / sizeof kLegacyProducts[0], context, names, bytes,
                                      count);
}

uint32_t USBWBF_Connect_Ex(const char *name, void *context, void **transportHandle) {
    (void)context;
    return guarded([&]() -> uint32_t {
        if (!name || !*name || !transportHandle) return DEVIO_ARGUMENTBAD;
        auto session = std::make_unique<LibusbSession>();
        uint32_t r = session->open();
        if (r != DEVIO_OK) return r;

        libusb_device *device = nullptr;
        libusb_device_handle *handle = nullptr;
        uint16_t vendorId = 0, productId = 0;
        uint8_t number = 0, in = 0, out = 0, interrupt = 0;
        // The first device whose name matches and that opens is used; one that libusb cannot open
        // as unsupported is skipped, while any other open error ends the search.
        for (ssize_t i = 0; i < session->count; ++i) {
            if (USBWBF_Inner_ComparePath(session->list[i], name, &vendorId, &productId, &number, &in, &out,
                                         &interrupt) != DEVIO_OK)
                continue;
            const int lr = libusb_open(session->list[i], &handle);
            if (lr == LIBUSB_ERROR_NOT_SUPPORTED) continue;
            if (lr != 0) return USBWBF_Inner_Ret_Libusb2DeviceIo(lr);
            device = session->list[i];
            break;
        }
        // No matching device that could be opened gives DEVIO_UNKOWN.
        if (!device) return DEVIO_UNKOWN;

        std::unique_ptr<USB_WBF_LIBUSB_DEVICE> object(new (std::nothrow) USB_WBF_LIBUSB_DEVICE());
        if (object) {
            try {
                // Resizing may throw; the exception is caught here so the open handle can be
                // closed before DEVIO_HOST_MEMORY is returned.
                object->m_recvBuffer.resize(USBWBF_RECEIVE_BUFFER_SIZE);
            } catch (const std::bad_alloc &) {
                object.reset();
            }
        }
        if (!object) {
            libusb_close(handle);
            return DEVIO_HOST_MEMORY;
        }
        // The context and the list now belong to the object.
        object->m_context = session->context;
        object->m_deviceList = session->list;
        session->context = nullptr;
        session->list = nullptr;
        object->m_recvLength = USBWBF_RECEIVE_BUFFER_SIZE;
        // The name is copied as a string and cut to fit m_path; the lock names are built from this
        // copy.
        std::snprintf(object->m_path, sizeof object->m_path, "%s", name);
        object->m_device = device;
        object->m_handle = handle;
        object->m_vendorId = vendorId;
        object->m_productId = productId;
        object->m_interface = number;
        object->m_bulkIn = in;
        object->m_bulkOut = out;
        object->m_interrupt = interrupt;
        object->m_detachedInterface = USBWBF_NO_DETACHED_INTERFACE;

        // If this or a later step fails, the object is destroyed on return, which closes the
        // handle and frees the list and context.
        r = DEVComm_CommUtilRetConvert(static_cast<uint32_t>(CommUtil_Sleep(usbwbf::kConnectSettleMs)));
        if (r != DEVIO_OK) return r;
        // A failed claim is not reported: the transfers fail later.
        USBWBF_Inner_claim_interface(object->m_handle, object->m_interface, &object->m_detachedInterface);
        // init_mutex runs last and always returns DEVIO_OK.
        r = object->init_mutex();
        if (r != DEVIO_OK) return r;
        *transportHandle = object.release();
        return DEVIO_OK;
    });
}

uint32_t USBWBF_DisConnect_Ex(void *transportHandle, void *context) {
    (void)context;
    return guarded([&]() -> uint32_t {
        if (!transportHandle) return DEVIO_ARGUMENTBAD;
        auto *device = static_cast<USB_WBF_LIBUSB_DEVICE *>(transportHandle);
        {
            // The handle is closed under both mutexes, so no transfer of another object on the
            // same path can be using it; the destructor then stops the monitor and frees the
            // libusb context.
            BothLocks locks(device);
            closeLocked(device);
        }
        delete device;
        return DEVIO_OK;
    });
}

uint32_t USBWBF_SendCmd_Ex(void *transportHandle, _deviceContext *control, const unsigned char *out, size_t outLength,
                           unsigned char *in, size_t *inLength) {
    return guarded([&]() -> uint32_t {
        // A null transportHandle reaches exchange() and returns DEVIO_ARGUMENTBAD.
        return exchange(static_cast<USB_WBF_LIBUSB_DEVICE *>(transportHandle), control, out, outLength, in, inLength);
    });
}

uint32_t USBWBF_Reset_Ex(void *transportHandle, void *context, unsigned char *answer, size_t *answerLength) {
    (void)transportHandle;
    (void)context;
    (void)answer;
    (void)answerLength;
    // Returns DEVIO_OK without touching the device, answer or answerLength.
    return DEVIO_OK;
}

// The entries follow the field order of DeviceIoFuncList: enumerate, connect, disconnect, sendCmd,
// reset. DeviceIo.cpp places the Egis list in registry slot 0 and the Common96 list in slot 1.
const DeviceIoFuncList g_USBWBF_EgisBootloader_FuncList = {USBWBF_EnumDevice_EgisBootloader_Ex, USBWBF_Connect_Ex,
                                                           USBWBF_DisConnect_Ex, USBWBF_SendCmd_Ex, USBWBF_Reset_Ex};
const DeviceIoFuncList g_USBWBF_Common96_FuncList = {USBWBF_EnumDevice_Common96_Ex, USBWBF_Connect_Ex,
                                                     USBWBF_DisConnect_Ex, USBWBF_SendCmd_Ex, USBWBF_Reset_Ex};
const DeviceIoFuncList g_USBWBF_FuncList = {USBWBF_EnumDevice_Ex, USBWBF_Connect_Ex, USBWBF_DisConnect_Ex,
                                            USBWBF_SendCmd_Ex, USBWBF_Reset_Ex};

}  // extern "C"
