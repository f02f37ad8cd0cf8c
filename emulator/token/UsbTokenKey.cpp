#include "emulator/token/UsbTokenKey.h"

#include <algorithm>
#include <cstdio>

#include "emulator/usb/UsbDeviceShape.h"
#include "emulator/usb/UsbTestbed.h"

namespace bvemu {
namespace token {

namespace {

constexpr uint8_t kPacketHead[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};

bool isPacket(const Bytes &body) {
    return body.size() >= sizeof kPacketHead && std::equal(std::begin(kPacketHead), std::end(kPacketHead), body.begin());
}

}  // namespace

std::unique_ptr<UsbTokenKey> UsbTokenKey::create(UsbTestbed &testbed, uint16_t vendorId, uint16_t productId,
                                                 SkfToken &token, std::string *error) {
    std::unique_ptr<UsbTokenKey> key(new UsbTokenKey(token));
    key->m_usb = std::make_unique<EmulatedUsbDevice>(
        testbed, UsbDeviceShape::fingerprintModule(vendorId, productId, false, 0), static_cast<UsbFunction *>(key.get()));
    if (!key->m_usb->plug(error)) return nullptr;
    return key;
}

// m_usb goes first (the last member) and stops its timer thread, so no frame
// is being answered once the rest goes; it keeps its pointer while it goes.
UsbTokenKey::~UsbTokenKey() = default;

std::string UsbTokenKey::deviceName() const {
    char name[16];
    std::snprintf(name, sizeof name, "%04x:%04x:00", m_usb->busNumber(), m_usb->address());
    return name;
}

void UsbTokenKey::onOut(uint8_t endpoint, const uint8_t *data, size_t length) {
    if (endpoint != kBulkOut) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_reader.feed(data, length);
    for (;;) {
        Bytes body;
        const wire::FrameReader::Result result = m_reader.next(&body);
        if (result == wire::FrameReader::Result::NeedMore) return;
        // A frame the key cannot read is dropped, as the module resynchronises.
        if (result != wire::FrameReader::Result::Frame) continue;
        m_usb->runLater(std::chrono::milliseconds(0), [this, body] { answer(body); });
    }
}

void UsbTokenKey::answer(const Bytes &body) {
    if (!isPacket(body)) {
        const Bytes reply = m_token.exchange(body);
        if (!reply.empty()) m_usb->queueIn(kBulkIn, wire::buildFrame(reply));
        return;
    }
    bool enciphered = false;
    Bytes apdu;
    // A bridge without a channel key passes only plain, whole packets on.
    if (wire::parsePacket(body, &enciphered, &apdu) != wire::PacketError::None || enciphered) return;
    const Bytes reply = m_token.exchange(apdu);
    if (reply.empty()) return;
    sendPacket(wire::buildPacket(reply, false));
}

void UsbTokenKey::sendPacket(const Bytes &packet) {
    for (size_t at = 0; at < packet.size(); at += kChunkSize) {
        const size_t end = std::min(packet.size(), at + kChunkSize);
        const uint8_t kind = end == packet.size() ? wire::kLastChunk : wire::kMoreChunks;
        m_usb->queueIn(kBulkIn, wire::buildFrame(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                                       packet.begin() + static_cast<std::ptrdiff_t>(end)),
                                                 kind));
    }
}

void UsbTokenKey::pushState() {
    const Bytes poll = {0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00};
    m_usb->runLater(std::chrono::milliseconds(0), [this, poll] {
        const Bytes reply = m_token.exchange(poll);
        if (!reply.empty()) sendPacket(wire::buildPacket(reply, false));
    });
}

void UsbTokenKey::pushBrokenState() {
    m_usb->runLater(std::chrono::milliseconds(0), [this] {
        Bytes packet = wire::buildPacket({0xE0, 0x90, 0x00}, false);
        packet.back() ^= 0xFF;  // the packet's check no longer holds
        sendPacket(packet);
    });
}

}  // namespace token
}  // namespace bvemu
