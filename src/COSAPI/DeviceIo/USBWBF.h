// USB transport of the fingerprint modules: finds them by vendor and product
// id, names each by its bus position ("%04x:%04x:%02x": bus, address,
// interface), opens it with libusb, claims its vendor-class interface and moves
// whole buffers over bulk OUT, bulk IN or interrupt IN 0x83 as each exchange's
// control record asks. A transfer waits as long as the record's time-out, or,
// when it gives none, the transfer limit setting (DeviceIoSettings.h). Device
// types 95 and 116 of the device I/O registry use these functions; every
// result is a DeviceIo code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/DeviceIo/DeviceIo.h"

#ifndef BV_USB_VENDOR_ID
#error "BV_USB_VENDOR_ID (the maker's USB vendor id) comes from the build"
#endif

/* The maker's USB vendor id, shared by the device lists of types 116 and 30. */
#define USBWBF_MAKER_VENDOR_ID ((uint16_t)(BV_USB_VENDOR_ID))
/* Product ids of the maker's fingerprint modules (device type 116). */
#define USBWBF_COMMON96_FIRST_PID 0x8050u
#define USBWBF_COMMON96_LAST_PID 0x805Fu
/* The sensor vendor's boot loader (device type 95). */
#define USBWBF_EGIS_VENDOR_ID 0x1C7Au
#define USBWBF_EGIS_BOOTLOADER_PID_1 0x1000u
#define USBWBF_EGIS_BOOTLOADER_PID_2 0x1002u
/* The unregistered device list (device type 30). */
#define USBWBF_LEGACY_PID 0x0201u

#define USBWBF_RECEIVE_BUFFER_SIZE 102400u
#define USBWBF_PATH_SIZE 1024u
#define USBWBF_INTERRUPT_ENDPOINT 0x83u
#define USBWBF_NO_DETACHED_INTERFACE 255u

#ifdef __cplusplus
extern "C" {
#endif

/* Function-list entries (signatures of the device I/O registry). */
uint32_t USBWBF_EnumDevice_Common96_Ex(void *context, char *names, size_t *bytes, size_t *count);
uint32_t USBWBF_EnumDevice_EgisBootloader_Ex(void *context, char *names, size_t *bytes, size_t *count);
uint32_t USBWBF_EnumDevice_Ex(void *context, char *names, size_t *bytes, size_t *count);
uint32_t USBWBF_Connect_Ex(const char *name, void *context, void **transportHandle);
uint32_t USBWBF_DisConnect_Ex(void *transportHandle, void *context);
uint32_t USBWBF_SendCmd_Ex(void *transportHandle, _deviceContext *control, const unsigned char *out, size_t outLength,
                           unsigned char *in, size_t *inLength);
uint32_t USBWBF_Reset_Ex(void *transportHandle, void *context, unsigned char *answer, size_t *answerLength);

/* Device types 95 and 116 (registered), and 30 (not registered). */
extern const DeviceIoFuncList g_USBWBF_EgisBootloader_FuncList;
extern const DeviceIoFuncList g_USBWBF_Common96_FuncList;
extern const DeviceIoFuncList g_USBWBF_FuncList;

/* A libusb result as a DeviceIo code. */
uint32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int libusbResult);

/* Enumerates the devices whose (vendor, product) pair is in the table; the
   device types and the context are not used. */
uint32_t USBWBF_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const int *deviceTypes,
                                    size_t pairCount, void *context, char *names, size_t *bytes, size_t *count);

#ifdef __cplusplus
}

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// One open device; the transport handle of a DeviceIoHandle.
class USB_WBF_LIBUSB_DEVICE {
public:
    USB_WBF_LIBUSB_DEVICE() = default;
    // Stops the idle monitor, closes the handle, frees the device list and
    // the context, and lets go of the path's mutexes (the last device object
    // of a path destroys them).
    ~USB_WBF_LIBUSB_DEVICE();

    // Gets or creates the path's write and read mutexes.
    uint32_t init_mutex();
    // The idle monitor's thread body.
    void autosuspend_monitor();

    USB_WBF_LIBUSB_DEVICE(const USB_WBF_LIBUSB_DEVICE &) = delete;
    USB_WBF_LIBUSB_DEVICE &operator=(const USB_WBF_LIBUSB_DEVICE &) = delete;

    libusb_context *m_context = nullptr;
    libusb_device **m_deviceList = nullptr;  // keeps m_device valid for reopening
    libusb_device *m_device = nullptr;
    libusb_device_handle *m_handle = nullptr;  // null while the idle monitor has it closed
    std::shared_ptr<std::recursive_mutex> m_outMutex;
    std::shared_ptr<std::recursive_mutex> m_inMutex;
    char m_path[USBWBF_PATH_SIZE] = {};
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;
    uint8_t m_interface = 0;
    uint8_t m_detachedInterface = USBWBF_NO_DETACHED_INTERFACE;
    uint8_t m_bulkIn = 0;
    uint8_t m_bulkOut = 0;
    uint8_t m_interrupt = 0;
    commutil::SecureBytes m_recvBuffer;  // USBWBF_RECEIVE_BUFFER_SIZE bytes, wiped once delivered
    size_t m_recvLength = 0;
    std::unique_ptr<std::thread> m_autosuspendThread;
    uint64_t m_idleTime = 0;
    std::atomic<uint64_t> m_lastUse{0};
    bool m_stop = false;  // guarded by m_monitorMutex
    std::mutex m_monitorMutex;
    std::condition_variable m_monitorWake;

    // Lock name -> the path's mutex; an entry lives while a device object of
    // the path holds the mutex.
    static std::map<std::string, std::weak_ptr<std::recursive_mutex>> m_mutex_table;
    static std::recursive_mutex m_static_mutex;
};

namespace usbwbf {

// How often the idle monitor looks, and the idle time of a selective-suspend
// request that names none.
constexpr int kMonitorPeriodMs = 200;
constexpr uint64_t kDefaultIdleMs = 300;
// Pause after a connect before the claim, and between close and reopen when a
// transfer failed.
constexpr int kConnectSettleMs = 100;
constexpr int kRecoveryPauseMs = 32;

// Users of a lock name (0 when none), for tests of the shared mutexes.
long mutexUsers(const std::string &lockName);

}  // namespace usbwbf

#endif
