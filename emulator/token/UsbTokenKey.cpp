#include "emulator/token/UsbTokenKey.h"

#include <cstdio>

#include "emulator/token/TokenLinks.h"
#include "emulator/usb/UsbDeviceShape.h"
#include "emulator/usb/UsbTestbed.h"

namespace bvemu {
namespace token {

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
    bool packet = false;
    const Bytes apdu = wbfApdu(body, &packet);
    if (apdu.empty()) return;
    const Bytes reply = m_token.exchange(apdu);
    if (reply.empty()) return;
    for (const Bytes &frame : wbfReplyFrames(reply, packet)) m_usb->queueIn(kBulkIn, frame);
}

void UsbTokenKey::sendPacket(const Bytes &packet) {
    for (const Bytes &frame : wbfPacketFrames(packet)) m_usb->queueIn(kBulkIn, frame);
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
