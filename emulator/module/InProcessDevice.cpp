/*
 * Connects test-side device objects to the DeviceIo registry. registerType installs NamedDevices'
 * enumerate, connect and disconnect with sendDevice as the transfer function, so a transfer
 * reaches the InProcessDevice attached under the connected name. exchange logs each write, hands
 * it to the handler and queues a non-empty answer for a later read. wbfFrames adapts a body
 * handler to whole WBF frames, and UsbLoader1 builds its handler on top of it.
 */
#include "emulator/module/InProcessDevice.h"

#include <algorithm>
#include <cstring>

#include "emulator/module/WbfWire.h"
#include "emulator/serial/NamedDevices.h"

namespace bvemu {

namespace {

using Devices = NamedDevices<InProcessDevice>;

uint32_t sendDevice(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                    unsigned char *in, size_t *inLength) {
    auto *device = static_cast<InProcessDevice *>(handle);
    // Checked before exchange, which dereferences the context without testing it.
    if (device == nullptr || context == nullptr) return DEVIO_ARGUMENTBAD;
    return device->exchange(context, out, outLength, in, inLength);
}

}  // namespace

uint32_t InProcessDevice::registerType(int deviceType) {
    const DeviceIoFuncList list = {Devices::enumerate, Devices::connect, Devices::disconnect, sendDevice, nullptr};
    return DeviceIo_AddUserDeviceType(deviceType, &list);
}

void InProcessDevice::attach(const std::string &name, InProcessDevice *device) { Devices::attach(name, device); }

void InProcessDevice::detach(const std::string &name) { Devices::detach(name); }

std::vector<InProcessDevice::Bytes> InProcessDevice::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

uint32_t InProcessDevice::exchange(const _deviceContext *context, const unsigned char *out, size_t outLength,
                                   unsigned char *in, size_t *inLength) {
    if (context->mode == DEVIO_MODE_WRITE) {
        if (outLength != 0 && out == nullptr) return DEVIO_ARGUMENTBAD;
        // The written bytes are copied out of the caller's buffer before the handler sees them.
        const Bytes written(out, out + outLength);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writes.push_back(written);
        }
        // The handler runs outside the mutex, so it may call writes() without deadlocking on the
        // non-recursive std::mutex.
        Bytes answer = m_handler ? m_handler(written) : Bytes();
        std::lock_guard<std::mutex> lock(m_mutex);
        // An empty answer queues nothing, so the next read times out.
        if (!answer.empty()) m_pending.push_back(std::move(answer));
        return DEVIO_OK;
    }
    if (context->mode != DEVIO_MODE_READ) return DEVIO_CALL_NOT_SUPPORTED;
    // A zero-length read with a null buffer is allowed; it pops an answer and copies nothing.
    if (inLength == nullptr || (*inLength != 0 && in == nullptr)) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.empty()) return DEVIO_TIMEOUT;
    const Bytes answer = std::move(m_pending.front());
    m_pending.pop_front();
    // A short buffer truncates, and the rest is lost because the whole answer was popped: a
    // 10-byte answer read into 4 bytes leaves 6 bytes gone.
    const size_t n = std::min(answer.size(), *inLength);
    if (n) std::memcpy(in, answer.data(), n);
    *inLength = n;
    return DEVIO_OK;
}

InProcessDevice::Handler wbfFrames(std::function<InProcessDevice::Bytes(const InProcessDevice::Bytes &body)> body) {
    return [body](const InProcessDevice::Bytes &written) {
        wire::FrameReader reader;
        reader.feed(written.data(), written.size());
        InProcessDevice::Bytes frameBody;
        // Answers only when the write is exactly one whole frame with nothing left buffered; a
        // partial frame, trailing bytes or two frames get no answer.
        if (reader.next(&frameBody) != wire::FrameReader::Result::Frame || reader.buffered() != 0)
            return InProcessDevice::Bytes();
        const InProcessDevice::Bytes answer = body(frameBody);
        // An empty body answer stays empty rather than becoming an empty frame, so nothing is
        // queued.
        return answer.empty() ? answer : wire::buildFrame(answer);
    };
}

std::vector<UsbLoader1::Bytes> UsbLoader1::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void UsbLoader1::refuseAfter(size_t skip, uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuse = true;
    // An absolute index: with 3 bodies already received and skip 2, the body at index 5 (the
    // sixth) is refused.
    m_refuseAt = m_received.size() + skip;
    m_refuseStatus = status;
}

UsbLoader1::Bytes UsbLoader1::answer(const Bytes &body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The test runs before push_back, so it compares against this body's index. Only that one body
    // matches; later bodies have larger indices even though m_refuse stays set.
    const bool refused = m_refuse && m_received.size() == m_refuseAt;
    m_received.push_back(body);
    return wire::buildPacket({refused ? m_refuseStatus : uint8_t{0x00}}, false);
}

InProcessDevice::Handler UsbLoader1::handler() {
    // The lambda keeps this, so the UsbLoader1 must outlive any device holding the handler.
    return wbfFrames([this](const Bytes &body) { return answer(body); });
}

}  // namespace bvemu
