// A device reached in-process through the DeviceIo registry under a user
// device type the test picks: no USB bridge, one call each way. A write is
// handed to the device's handler; the bytes it returns are what the next read
// gets (as many as the read asks for, the rest dropped); with nothing pending
// a read fails with DEVIO_TIMEOUT.
//
// Handlers with the module's frame core (WbfWire):
//   wbfFrames(body)      a written WBF frame ("BRVL", kind, length, body): its
//                        body to `body`, whose answer goes back as a frame;
//                        anything that is not one whole frame is not answered
//   usbLoader1(...)      the first USB loader: each frame body (one line of a
//                        text image) is kept and answered with a module
//                        packet carrying the status byte
// A raw device (LumaNB) and the USB lock module (lock packages, no frame)
// take their handlers as they are.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace bvemu {

class InProcessDevice {
public:
    using Bytes = std::vector<uint8_t>;
    using Handler = std::function<Bytes(const Bytes &written)>;

    explicit InProcessDevice(Handler handler) : m_handler(std::move(handler)) {}

    // Registers the device type's I/O functions (again after someone deleted
    // it); devices are found by the names attached below.
    static uint32_t registerType(int deviceType);
    static void attach(const std::string &name, InProcessDevice *device);
    static void detach(const std::string &name);

    // Every write, in order.
    std::vector<Bytes> writes() const;
    // Transfer modes 1 (write) and 2 (read); others DEVIO_CALL_NOT_SUPPORTED.
    uint32_t exchange(const _deviceContext *context, const unsigned char *out, size_t outLength, unsigned char *in,
                      size_t *inLength);

private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_writes;
    std::deque<Bytes> m_pending;
};

// The body of each whole WBF frame to `body`; its answer framed.
InProcessDevice::Handler wbfFrames(std::function<InProcessDevice::Bytes(const InProcessDevice::Bytes &body)> body);

// The first USB loader's side: the frame bodies it took, and the status it
// answers each with.
class UsbLoader1 {
public:
    using Bytes = std::vector<uint8_t>;

    // The line bodies received, in order.
    std::vector<Bytes> received() const;
    // The body after `skip` more answers 0x00 is answered with `status`.
    void refuseAfter(size_t skip, uint8_t status);
    InProcessDevice::Handler handler();

private:
    Bytes answer(const Bytes &body);

    mutable std::mutex m_mutex;
    std::vector<Bytes> m_received;
    bool m_refuse = false;
    size_t m_refuseAt = 0;
    uint8_t m_refuseStatus = 0;
};

}  // namespace bvemu
