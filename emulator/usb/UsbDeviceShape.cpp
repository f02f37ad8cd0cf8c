/*
 * Builds device shapes and serialises them in the byte layout of USB descriptors: an 18-byte
 * device descriptor, then a 9-byte configuration descriptor followed, per interface, by a 9-byte
 * interface descriptor and a 7-byte descriptor for each of its endpoints. Multi-byte fields are
 * written little-endian through put16, and the two lookups scan the interfaces in order and return
 * the first match.
 */
#include "emulator/usb/UsbDeviceShape.h"

namespace bvemu {

namespace {

// Low byte first: 0x0200 is written as 00 02.
void put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

UsbDeviceShape UsbDeviceShape::fingerprintModule(uint16_t vendorId, uint16_t productId, bool interruptEndpoint,
                                                 uint8_t interfaceNumber) {
    UsbDeviceShape shape;
    shape.vendorId = vendorId;
    shape.productId = productId;
    for (uint8_t number = 0; number < interfaceNumber; ++number) {
        UsbInterface hid;
        hid.number = number;
        hid.interfaceClass = 0x03;
        // HID endpoint addresses cycle through IN 0x84 to 0x8F: interface 0 gets 0x84, interface
        // 11 gets 0x8F, and interface 12 wraps back to 0x84.
        hid.endpoints.push_back({static_cast<uint8_t>(0x80 | (4 + number % 12)), EndpointType::Interrupt, 64, 8});
        shape.interfaces.push_back(hid);
    }
    UsbInterface module;
    module.number = interfaceNumber;
    module.interfaceClass = 0xFF;
    module.endpoints.push_back({0x01, EndpointType::Bulk, 512, 0});
    module.endpoints.push_back({0x81, EndpointType::Bulk, 512, 0});
    if (interruptEndpoint) module.endpoints.push_back({0x83, EndpointType::Interrupt, 64, 4});
    shape.interfaces.push_back(module);
    return shape;
}

std::vector<uint8_t> UsbDeviceShape::descriptors() const {
    std::vector<uint8_t> out;
    // Device descriptor.
    out.push_back(18);
    out.push_back(0x01);
    put16(out, bcdUsb);
    out.push_back(0x00);  // class defined per interface
    out.push_back(0x00);
    out.push_back(0x00);
    out.push_back(maxPacketSize0);
    put16(out, vendorId);
    put16(out, productId);
    put16(out, bcdDevice);
    out.push_back(0);  // no string descriptors
    out.push_back(0);
    out.push_back(0);
    out.push_back(1);  // one configuration

    // Configuration descriptor; its total length is patched below.
    const size_t configStart = out.size();
    out.push_back(9);
    out.push_back(0x02);
    // wTotalLength placeholder, filled in once every interface and endpoint descriptor is written.
    put16(out, 0);
    // bNumInterfaces counts only alternate setting 0, so an interface with alternate settings
    // counts once, although each setting still gets its own interface descriptor below.
    uint8_t interfaceCount = 0;
    for (const auto &interface : interfaces) {
        if (interface.alternateSetting == 0) ++interfaceCount;
    }
    out.push_back(interfaceCount);
    out.push_back(1);     // bConfigurationValue
    out.push_back(0);     // iConfiguration
    out.push_back(0x80);  // bus powered
    out.push_back(50);    // 100 mA

    for (const auto &interface : interfaces) {
        out.push_back(9);
        out.push_back(0x04);
        out.push_back(interface.number);
        out.push_back(interface.alternateSetting);
        out.push_back(static_cast<uint8_t>(interface.endpoints.size()));
        out.push_back(interface.interfaceClass);
        out.push_back(interface.interfaceSubClass);
        out.push_back(interface.interfaceProtocol);
        out.push_back(0);
        for (const auto &endpoint : interface.endpoints) {
            out.push_back(7);
            out.push_back(0x05);
            out.push_back(endpoint.address);
            out.push_back(static_cast<uint8_t>(endpoint.type));
            put16(out, endpoint.maxPacketSize);
            out.push_back(endpoint.interval);
        }
    }
    // The total covers the configuration, interface and endpoint descriptors but not the device
    // descriptor; fingerprintModule with the interrupt endpoint and interface 0 gives 9 + 9 + 3 *
    // 7 = 39.
    const size_t total = out.size() - configStart;
    out[configStart + 2] = static_cast<uint8_t>(total & 0xFF);
    out[configStart + 3] = static_cast<uint8_t>(total >> 8);
    return out;
}

// Duplicate endpoint addresses resolve to the earlier interface in the list.
const UsbInterface *UsbDeviceShape::interfaceOfEndpoint(uint8_t address) const {
    for (const auto &interface : interfaces) {
        for (const auto &endpoint : interface.endpoints) {
            if (endpoint.address == address) return &interface;
        }
    }
    return nullptr;
}

const UsbInterface *UsbDeviceShape::interfaceByNumber(uint8_t number) const {
    for (const auto &interface : interfaces) {
        if (interface.number == number) return &interface;
    }
    return nullptr;
}

}  // namespace bvemu
