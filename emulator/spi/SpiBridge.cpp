/*
 * Emulates the bridge's byte stream. hostWrite checks one tagged, length-prefixed frame, records
 * its body and asks the handler for a Reply, which it turns into a pending outgoing frame.
 * hostRead drains that frame in pieces once the fake clock reaches the reply's ready time, and
 * gives idle bytes before then. One mutex guards all state but is released while the handler runs.
 * The registry glue routes transfer calls by mode to these two methods.
 */
#include "emulator/spi/SpiBridge.h"

#include <algorithm>
#include <cstring>

#include "emulator/serial/NamedDevices.h"

namespace bvemu {

namespace {

constexpr uint8_t kTag[] = {'B', 'R', 'V', 'L', 0xC0};
constexpr size_t kTagLen = sizeof(kTag);

}  // namespace

void SpiBridge::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

uint32_t SpiBridge::hostWrite(const uint8_t *data, size_t n) {
    if (n != 0 && data == nullptr) return DEVIO_ARGUMENTBAD;
    std::unique_lock<std::mutex> lock(m_mutex);
    const Bytes frame(data, data + n);
    // A frame must be the tag, a two-byte big-endian length and exactly that many body bytes; for
    // a 3-byte body n must be 5 + 2 + 3 = 10, with length bytes 00 03. The size test runs first,
    // so frame[kTagLen] is never read when n is under 7.
    if (n < kTagLen + 2 || !std::equal(kTag, kTag + kTagLen, frame.begin()) ||
        n != kTagLen + 2 + ((static_cast<size_t>(frame[kTagLen]) << 8) | frame[kTagLen + 1])) {
        ++m_badFrames;
        return DEVIO_OK;  // the bus takes anything; the token just does not answer
    }
    const Bytes body(frame.begin() + kTagLen + 2, frame.end());
    m_requests.push_back(body);
    Handler handler = m_handler;
    // The handler runs unlocked, so it may call this bridge's locked accessors without blocking on
    // the non-recursive mutex.
    lock.unlock();
    const Reply reply = handler ? handler(body) : Reply{{0x90, 0x00}, 0, {}, std::nullopt, false};
    lock.lock();
    // Any unread rest of the previous reply is dropped here, also when the new reply is silent.
    m_outgoing.clear();
    if (reply.silent) return DEVIO_OK;
    m_readyAt = m_clock.now() + reply.readyAfterMs;
    m_outgoing.insert(m_outgoing.end(), reply.stray.begin(), reply.stray.end());
    m_outgoing.insert(m_outgoing.end(), kTag, kTag + kTagLen);
    // declaredLength lets the length field disagree with the body; only the low 16 bits are sent,
    // so a 300-byte body gives 01 2C.
    const size_t length = reply.declaredLength ? *reply.declaredLength : reply.body.size();
    m_outgoing.push_back(static_cast<uint8_t>(length >> 8));
    m_outgoing.push_back(static_cast<uint8_t>(length));
    m_outgoing.insert(m_outgoing.end(), reply.body.begin(), reply.body.end());
    return DEVIO_OK;
}

uint32_t SpiBridge::hostRead(uint8_t *dst, size_t *n) {
    if (n == nullptr || (*n != 0 && dst == nullptr)) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (*n == 0) return DEVIO_OK;
    if (m_outgoing.empty() || m_clock.now() < m_readyAt) {
        // An idle read fills all *n bytes and leaves *n as asked.
        std::memset(dst, kIdle, *n);
        ++m_idleReads;
        return DEVIO_OK;
    }
    // Reads take what is left: 12 pending bytes read 8 at a time give 8, then 4 with *n set to 4.
    const size_t count = std::min(*n, m_outgoing.size());
    std::copy(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(count), dst);
    m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(count));
    *n = count;
    return DEVIO_OK;
}

std::vector<SpiBridge::Bytes> SpiBridge::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t SpiBridge::badFrames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badFrames;
}

size_t SpiBridge::idleReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idleReads;
}

// ---- registry glue ---------------------------------------------------------------

namespace {

using Bridges = NamedDevices<SpiBridge>;

uint32_t sendBridge(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                    unsigned char *in, size_t *inLength) {
    auto *bridge = static_cast<SpiBridge *>(handle);
    if (bridge == nullptr || context == nullptr) return DEVIO_ARGUMENTBAD;
    switch (context->mode) {
        case DEVIO_MODE_WRITE: return bridge->hostWrite(out, outLength);
        case DEVIO_MODE_READ: return bridge->hostRead(in, inLength);
        default: return DEVIO_CALL_NOT_SUPPORTED;
    }
}

}  // namespace

uint32_t registerSpiDeviceType() {
    const DeviceIoFuncList list = {Bridges::enumerate, Bridges::connect, Bridges::disconnect, sendBridge, nullptr};
    return DeviceIo_AddUserDeviceType(kSpiDeviceType, &list);
}

void attachSpiBridge(const std::string &name, SpiBridge *bridge) { Bridges::attach(name, bridge); }

void detachSpiBridge(const std::string &name) { Bridges::detach(name); }

}  // namespace bvemu
