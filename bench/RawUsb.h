// The raw side of the USB benchmarks: the emulated module opened with plain
// libusb calls, the shortest way a user would write them (interface 0, bulk
// OUT 0x01, bulk IN 0x81, a reply buffer as large as the USB transport's).
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/USBWBF.h"

namespace bvbench {

class RawUsbModule {
public:
    // Opens the device at this bus address and claims its interface 0.
    explicit RawUsbModule(uint8_t address) : m_in(USBWBF_RECEIVE_BUFFER_SIZE) {
        if (libusb_init(&m_context) != 0) {
            m_context = nullptr;
            return;
        }
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        for (ssize_t i = 0; i < count && !m_handle; ++i) {
            if (libusb_get_device_address(list[i]) == address) libusb_open(list[i], &m_handle);
        }
        if (count >= 0) libusb_free_device_list(list, 1);
        if (m_handle && libusb_claim_interface(m_handle, 0) != 0) {
            libusb_close(m_handle);
            m_handle = nullptr;
        }
    }
    ~RawUsbModule() {
        if (m_handle) libusb_close(m_handle);
        if (m_context) libusb_exit(m_context);
    }
    RawUsbModule(const RawUsbModule &) = delete;
    RawUsbModule &operator=(const RawUsbModule &) = delete;

    bool ok() const { return m_handle != nullptr; }

    bool write(std::vector<uint8_t> &frame) {
        int done = 0;
        return libusb_bulk_transfer(m_handle, 0x01, frame.data(), static_cast<int>(frame.size()), &done, kTimeoutMs) ==
                   0 &&
               done == static_cast<int>(frame.size());
    }
    // One reply; its bytes in reply().
    bool read() {
        return libusb_bulk_transfer(m_handle, 0x81, m_in.data(), static_cast<int>(m_in.size()), &m_received,
                                    kTimeoutMs) == 0;
    }
    bool exchange(std::vector<uint8_t> &frame) { return write(frame) && read(); }
    const uint8_t *reply() const { return m_in.data(); }
    int received() const { return m_received; }

private:
    static constexpr unsigned kTimeoutMs = 2000;
    libusb_context *m_context = nullptr;
    libusb_device_handle *m_handle = nullptr;
    std::vector<uint8_t> m_in;
    int m_received = 0;
};

}  // namespace bvbench
