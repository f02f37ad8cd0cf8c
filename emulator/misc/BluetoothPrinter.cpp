/*
 * Plays the printer inside a CCID exchange. handler() wraps handle(), which, under the mutex,
 * either treats the bytes as printed data and echoes them, or parses them as a module packet and
 * answers with a one-byte status packet. The setters and getters share that mutex with handle.
 */
#include "emulator/misc/BluetoothPrinter.h"

#include "emulator/module/WbfWire.h"

namespace bvemu {

namespace {

constexpr uint8_t kSetSettings = 0x50;
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kNoKey = 0xFA;
constexpr uint8_t kUnknown = 0xFC;
constexpr uint8_t kBadPacket = 0xFF;

// Only the first five bytes are checked, and anything shorter or different counts as print data.
bool looksLikePacket(const Bytes &b) {
    return b.size() >= 5 && b[0] == 0xEF && b[1] == 0x01 && b[2] == 0xFF && b[3] == 0xFF && b[4] == 0x00;
}

}  // namespace

FakeCcidReader::Handler BluetoothPrinter::handler() {
    return [this](const Bytes &bytes) { return handle(bytes); };
}

void BluetoothPrinter::setStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

void BluetoothPrinter::corruptAnswers(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_corrupt = on;
}

std::string BluetoothPrinter::settings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

std::vector<Bytes> BluetoothPrinter::packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

std::vector<Bytes> BluetoothPrinter::printed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_printed;
}

Bytes BluetoothPrinter::handle(const Bytes &bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!looksLikePacket(bytes)) {
        m_printed.push_back(bytes);
        return bytes;
    }
    bool enciphered = false;
    Bytes payload;
    uint8_t status = kOk;
    if (wire::parsePacket(bytes, &enciphered, &payload) != wire::PacketError::None || payload.empty()) {
        status = kBadPacket;
    } else if (enciphered) {
        status = kNoKey;
    } else {
        // Every well-formed plain packet is recorded, including ones whose command is unknown.
        m_packets.push_back(payload);
        if (payload[0] == kSetSettings)
            m_settings.assign(payload.begin() + 1, payload.end());
        else
            status = kUnknown;
    }
    // Once setStatus has been called, its status replaces every computed status, including FF and
    // FA, for all later packets.
    if (m_status) status = *m_status;
    Bytes answer = wire::buildPacket({status}, false);
    // Flips the lowest bit of the answer's last byte, so the packet's checksum no longer matches.
    if (m_corrupt) answer.back() ^= 0x01;
    return answer;
}

}  // namespace bvemu
