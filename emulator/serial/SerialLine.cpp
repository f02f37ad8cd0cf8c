/*
 * Connects the device I/O registry's send function to an emulated serial line. Writes are logged
 * and passed to the attached peer, which answers by queuing bytes with arrival times on the fake
 * clock. Reads drain that queue and move the clock forward instead of blocking. The mutex guards
 * the queue, the logs and the peer pointer. The peer is called outside the mutex because its
 * answer calls deliver(), which takes the same non-recursive mutex.
 */
#include "emulator/serial/SerialLine.h"

#include "emulator/serial/NamedDevices.h"

namespace bvemu {

void SerialLine::setPeer(SerialPeer *peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peer = peer;
}

void SerialLine::deliver(const std::vector<uint8_t> &bytes, uint64_t delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bytes never overtake those delivered before them.
    uint64_t at = m_clock.now() + delayMs;
    // Example: if bytes are already queued for 1000500, a new delivery due at 1000100 is also
    // queued for 1000500.
    if (!m_incoming.empty() && m_incoming.back().at > at) at = m_incoming.back().at;
    for (uint8_t b : bytes) m_incoming.push_back({at, b});
}

void SerialLine::noteContext(const _deviceContext *context) {
    if (context == nullptr) return;
    // The baud rate and line parameters are taken only when the context marks them valid;
    // otherwise the earlier values stay.
    if (context->serialParamValid) {
        m_baudRate = context->baudRate;
        m_lineParameters.assign(context->serialParam, context->serialParam + sizeof(context->serialParam));
    }
}

uint32_t SerialLine::hostWrite(const _deviceContext *context, const uint8_t *data, size_t n) {
    if (n != 0 && data == nullptr) return DEVIO_ARGUMENTBAD;
    SerialPeer *peer;
    std::vector<uint8_t> bytes(data, data + n);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        noteContext(context);
        m_writes.push_back(bytes);
        peer = m_peer;
    }
    if (peer) peer->onHostWrite(bytes, *this);
    return DEVIO_OK;
}

uint32_t SerialLine::hostRead(const _deviceContext *context, uint8_t *dst, size_t *n) {
    if (n == nullptr || (*n != 0 && dst == nullptr)) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    noteContext(context);
    ++m_readCalls;
    const bool timed = context && context->timeoutValid;
    const uint64_t timeout = timed ? context->timeout : kDefaultTimeoutMs;
    // The log keeps 0 for a read without its own time-out, even though such a read waits
    // kDefaultTimeoutMs.
    m_readTimeouts.push_back(timed ? context->timeout : 0);

    const size_t want = *n;
    const uint64_t deadline = m_clock.now() + timeout;
    size_t got = 0;
    // A zero-length read skips the loop, leaves the clock alone and returns DEVIO_OK.
    while (got < want) {
        if (!m_incoming.empty() && m_incoming.front().at <= m_clock.now()) {
            dst[got++] = m_incoming.front().byte;
            m_incoming.pop_front();
            continue;
        }
        // Wait for the next byte, or until the time-out has passed.
        if (!m_incoming.empty() && m_incoming.front().at <= deadline) {
            // Jumping the clock to the next arrival stands in for waiting for it.
            m_clock.advanceTo(m_incoming.front().at);
            continue;
        }
        m_clock.advanceTo(deadline);
        break;
    }
    *n = got;
    // Example: a read wants 4 bytes, two are due now and the next arrives at now + 2000, with a
    // time-out of 1000. The read returns 2 bytes with DEVIO_OK, and the clock ends 1000 ahead.
    return (got == 0 && want != 0) ? DEVIO_TIMEOUT : DEVIO_OK;
}

std::vector<std::vector<uint8_t>> SerialLine::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

size_t SerialLine::readCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readCalls;
}

size_t SerialLine::pendingBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_incoming.size();
}

uint32_t SerialLine::baudRate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_baudRate;
}

std::vector<uint8_t> SerialLine::lineParameters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineParameters;
}

std::vector<uint64_t> SerialLine::readTimeouts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readTimeouts;
}

// ---- registry glue ---------------------------------------------------------------

namespace {

using Lines = NamedDevices<SerialLine>;

uint32_t sendLine(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                  unsigned char *in, size_t *inLength) {
    auto *line = static_cast<SerialLine *>(handle);
    if (line == nullptr || context == nullptr) return DEVIO_ARGUMENTBAD;
    // Only the write and read transfer modes are served; any other mode answers
    // DEVIO_CALL_NOT_SUPPORTED.
    switch (context->mode) {
        case DEVIO_MODE_WRITE: return line->hostWrite(context, out, outLength);
        case DEVIO_MODE_READ: return line->hostRead(context, in, inLength);
        default: return DEVIO_CALL_NOT_SUPPORTED;
    }
}

}  // namespace

uint32_t registerSerialDeviceType() {
    // The entries follow the field order of DeviceIoFuncList, with the last slot left null.
    const DeviceIoFuncList list = {Lines::enumerate, Lines::connect, Lines::disconnect, sendLine, nullptr};
    return DeviceIo_AddUserDeviceType(kSerialDeviceType, &list);
}

void attachSerialLine(const std::string &name, SerialLine *line) { Lines::attach(name, line); }

void detachSerialLine(const std::string &name) { Lines::detach(name); }

}  // namespace bvemu
