// A USB key with the token inside: WBF frames on bulk OUT 0x01 and IN 0x81
// (emulator/module/WbfWire.h), in two forms:
//
//   the APDU as the frame body             "BRVL" C0 L(2) APDU
//        answered in one frame             "BRVL" C0 L(2) data SW1 SW2
//   the APDU in a module packet, the frame  EF 01 FF FF 00 00 L(2) APDU CRC(2),
//   in 53-byte chunks (C1 ... C0)          as behind a UART bridge
//        answered the same way: the reply packet in chunks of 53 bytes
//
// Frames are handled on the device's timer thread, in order, so that slow
// commands (an RSA key pair) never hold up the testbed's ioctl thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "emulator/module/WbfWire.h"
#include "emulator/token/SkfToken.h"
#include "emulator/usb/EmulatedUsbDevice.h"

namespace bvemu {

class UsbTestbed;

namespace token {

class UsbTokenKey : private UsbFunction {
public:
    static constexpr uint8_t kBulkOut = 0x01;
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr size_t kChunkSize = 53;

    // Plugged in at once; null, with the reason, on failure. The ids come
    // from the test's configuration; the token must outlive the key.
    static std::unique_ptr<UsbTokenKey> create(UsbTestbed &testbed, uint16_t vendorId, uint16_t productId,
                                               SkfToken &token, std::string *error);
    ~UsbTokenKey() override;

    // The state reports a key behind a UART bridge pushes while a finger
    // operation runs: the token's answer to a state poll (80 F5 00 00), sent
    // unasked as a packet in chunks. pushBrokenState sends one whose packet
    // check fails, as a garbled report on the line.
    void pushState();
    void pushBrokenState();

    // "%04x:%04x:00": the name the host's USB transport lists.
    std::string deviceName() const;
    EmulatedUsbDevice &usb() { return *m_usb; }

    UsbTokenKey(const UsbTokenKey &) = delete;
    UsbTokenKey &operator=(const UsbTokenKey &) = delete;

private:
    explicit UsbTokenKey(SkfToken &token) : m_token(token) {}
    void onOut(uint8_t endpoint, const uint8_t *data, size_t length) override;
    void answer(const Bytes &body);
    // The packet of a reply, in chunks on bulk IN.
    void sendPacket(const Bytes &packet);

    SkfToken &m_token;
    std::mutex m_mutex;
    wire::FrameReader m_reader;
    std::unique_ptr<EmulatedUsbDevice> m_usb;  // last: gone before the rest
};

}  // namespace token
}  // namespace bvemu
