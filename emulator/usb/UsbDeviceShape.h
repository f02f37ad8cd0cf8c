// The shape of an emulated USB device: ids, interfaces and endpoints, and the
// binary descriptor blob that sysfs shows as the device's "descriptors" file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bvemu {

enum class EndpointType : uint8_t { Bulk = 2, Interrupt = 3 };

struct UsbEndpoint {
    uint8_t address = 0;  // bit 7 set: IN
    EndpointType type = EndpointType::Bulk;
    uint16_t maxPacketSize = 512;
    uint8_t interval = 0;

    bool isIn() const { return (address & 0x80) != 0; }
};

struct UsbInterface {
    uint8_t number = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0xFF;  // 0xFF: vendor specific
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<UsbEndpoint> endpoints;
};

struct UsbDeviceShape {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    uint16_t bcdUsb = 0x0200;
    uint8_t maxPacketSize0 = 64;
    unsigned speedMbps = 480;  // the sysfs "speed" attribute
    std::vector<UsbInterface> interfaces;

    // A fingerprint module: one vendor-class interface with bulk OUT 0x01,
    // bulk IN 0x81 and, when asked, interrupt IN 0x83. A module whose vendor
    // interface is not number 0 is a composite device: interfaces 0 up to it
    // are HID interfaces, each with an interrupt IN endpoint of its own.
    static UsbDeviceShape fingerprintModule(uint16_t vendorId, uint16_t productId, bool interruptEndpoint = true,
                                            uint8_t interfaceNumber = 0);

    // Device descriptor followed by the one configuration descriptor with its
    // interfaces and endpoints, as the kernel exposes them in sysfs.
    std::vector<uint8_t> descriptors() const;

    // The interface that owns the endpoint; nullptr when no interface has it.
    const UsbInterface *interfaceOfEndpoint(uint8_t address) const;
    const UsbInterface *interfaceByNumber(uint8_t number) const;
};

}  // namespace bvemu
