/*
 * Emulates a USB-to-SPI bridge in front of a fingerprint sensor. A write transfer carries one
 * command, which handleCommand applies to the sensor-side state (queued output, written bytes,
 * line levels); its reply is held as pending. The next read transfer hands that reply back once
 * and clears it. Every transfer is recorded first, and the fault settings can fail a transfer or
 * reshape its reply. All state is shared under one mutex, and the registry glue routes DeviceIo
 * send calls to the bridge attached under a name.
 */
#include "emulator/misc/SensorBridge.h"

#include <algorithm>
#include <cstring>

#include "emulator/serial/NamedDevices.h"

namespace bvemu {

namespace {

// Returned for each byte a read asks for once the queued sensor output runs dry.
constexpr uint8_t kIdleBusByte = 0xFF;

// Big-endian 16-bit count: p[0]=0x01, p[1]=0x02 gives 258.
size_t be16(const uint8_t *p) { return (static_cast<size_t>(p[0]) << 8) | p[1]; }

}  // namespace

void SensorBridge::queueSensorBytes(const Bytes &bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sensorOut.insert(m_sensorOut.end(), bytes.begin(), bytes.end());
}

void SensorBridge::setInterruptLevel(uint8_t level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_intLevel = level;
}

SensorBridge::Bytes SensorBridge::spiWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spiWritten;
}

int SensorBridge::resetLevel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reset;
}

int SensorBridge::chipSelectLevel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cs;
}

// Under the lock. The reply (empty: none is sent).
SensorBridge::Bytes SensorBridge::handleCommand(const Bytes &c) {
    // An empty command still gets a failure reply, so the following read finds something pending.
    if (c.empty()) return {kStatusFailed};
    Bytes reply = {kStatusOk};
    switch (c[0]) {
        case 0x91:
        case 0x92:
            if (c.size() != 1) return {kStatusFailed};
            // 0x92 drives the line high (1) and 0x91 low (0). The empty return leaves nothing
            // pending, so a read after it times out.
            m_reset = c[0] == 0x92 ? 1 : 0;
            return {};
        case 0x93:
        case 0x94:
            if (c.size() != 1) return {kStatusFailed};
            m_cs = c[0] == 0x94 ? 1 : 0;
            return {};
        case 0xA1:
            // The size check runs first so be16 never reads past a short command. The declared
            // length must then match exactly: A1 00 02 xx yy is accepted, while A1 00 02 xx fails.
            if (c.size() < 3 || c.size() != 3 + be16(&c[1])) return {kStatusFailed};
            m_spiWritten.insert(m_spiWritten.end(), c.begin() + 3, c.end());
            return reply;
        case 0xA2: {
            if (c.size() != 3) return {kStatusFailed};
            const size_t n = be16(&c[1]);
            // Each byte is taken from the front of the queue, with FF once it is empty. Asking for
            // 4 with 2 queued gives status, q0, q1, FF, FF.
            for (size_t i = 0; i < n; ++i) {
                if (m_sensorOut.empty()) {
                    reply.push_back(kIdleBusByte);
                } else {
                    reply.push_back(m_sensorOut.front());
                    m_sensorOut.pop_front();
                }
            }
            return reply;
        }
        case 0xA3:
            // Only the exact form A3 00 01, a one-byte level read, is accepted.
            if (c.size() != 3 || be16(&c[1]) != 1) return {kStatusFailed};
            reply.push_back(m_intLevel);
            return reply;
        default:
            return {kStatusFailed};
    }
}

uint32_t SensorBridge::exchange(const _deviceContext *context, const uint8_t *out, size_t n, uint8_t *in,
                                size_t *inLength) {
    // These argument errors return before the lock and are not recorded as transfers.
    if (context == nullptr || (n != 0 && out == nullptr)) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    Transfer transfer;
    transfer.mode = context->mode;
    transfer.written.assign(out, out + n);
    transfer.asked = (in != nullptr && inLength != nullptr) ? *inLength : 0;
    // The transfer is recorded before the fault check, so a failed transfer still shows in
    // transfers().
    m_transfers.push_back(transfer);
    // failNext fires once and is then cleared. The command is not handled, so any earlier pending
    // reply stays.
    if (m_faults.failNext != 0) {
        const uint32_t code = m_faults.failNext;
        m_faults.failNext = 0;
        return code;
    }

    if (context->mode == DEVIO_MODE_WRITE) {
        Bytes reply = handleCommand(Bytes(out, out + n));
        // A command with no reply clears any earlier pending reply, so a read after a line command
        // cannot return a stale reply.
        m_hasPending = !reply.empty();
        if (m_hasPending) {
            // statusOnly cuts the reply to its status byte; replyStatus then overwrites that byte,
            // failure replies included.
            if (m_faults.statusOnly) reply.resize(1);
            if (m_faults.replyStatus >= 0) reply[0] = static_cast<uint8_t>(m_faults.replyStatus);
        }
        m_pending = reply;
        return DEVIO_OK;
    }
    if (context->mode != DEVIO_MODE_READ) return DEVIO_CALL_NOT_SUPPORTED;
    if (in == nullptr || inLength == nullptr) return DEVIO_ARGUMENTBAD;
    if (!m_hasPending) return DEVIO_TIMEOUT;
    // At most the caller's capacity is copied. The rest is lost, because the whole pending reply
    // is cleared after a single read.
    const size_t count = std::min(m_pending.size(), *inLength);
    std::memcpy(in, m_pending.data(), count);
    *inLength = count;
    m_hasPending = false;
    m_pending.clear();
    return DEVIO_OK;
}

std::vector<SensorBridge::Transfer> SensorBridge::transfers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers;
}

// ---- registry glue -----------------------------------------------------------------

namespace {

using Bridges = NamedDevices<SensorBridge>;

// DeviceIo send entry; the handle is the bridge pointer the name registry hands out on connect.
uint32_t sendBridge(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                    unsigned char *in, size_t *inLength) {
    auto *bridge = static_cast<SensorBridge *>(handle);
    if (bridge == nullptr) return DEVIO_ARGUMENTBAD;
    return bridge->exchange(context, out, outLength, in, inLength);
}

uint32_t noReset(void *, void *, unsigned char *, size_t *) { return DEVIO_CALL_NOT_SUPPORTED; }

}  // namespace

uint32_t registerSensorBridgeDeviceType() {
    // Aggregate initialisation follows the field order of DeviceIoFuncList. Enumerate, connect and
    // disconnect come from the name registry.
    const DeviceIoFuncList list = {Bridges::enumerate, Bridges::connect, Bridges::disconnect, sendBridge, noReset};
    return DeviceIo_AddUserDeviceType(kSensorBridgeDeviceType, &list);
}

void attachSensorBridge(const std::string &name, SensorBridge *bridge) { Bridges::attach(name, bridge); }

void detachSensorBridge(const std::string &name) { Bridges::detach(name); }

}  // namespace bvemu
