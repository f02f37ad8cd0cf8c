// Bluetooth keyboards and printers and the TF card's APDU side: devices that
// answer within the call that writes the command. The emulated CCID reader
// (emulator/ccid/FakeCcidReader.h) is exactly that — one exchange takes the
// bytes written and returns a scripted answer or its handler's — so these
// device types register it: attach a FakeCcidReader with attachCcidReader().
#pragma once

#include <cstdint>

#include "emulator/ccid/FakeCcidReader.h"

namespace bvemu {

constexpr int kTfCardDeviceType = 38;
constexpr int kTfCardDeviceType2 = 40;
constexpr int kBluetoothKeyboardDeviceType = 39;
constexpr int kBluetoothPrinterDeviceType = 60;

// Registers the four device types with the reader's I/O functions.
inline uint32_t registerOneExchangeDeviceTypes() {
    for (int type : {kTfCardDeviceType, kTfCardDeviceType2, kBluetoothKeyboardDeviceType,
                     kBluetoothPrinterDeviceType}) {
        const uint32_t rc = registerCcidDeviceType(type);
        if (rc != DEVIO_OK) return rc;
    }
    return DEVIO_OK;
}

// The TF card's model: every APDU is answered with the data and status word
// given (a T=0 card that needs no GET RESPONSE).
inline FakeCcidReader::Handler tfCardAnswering(const Bytes &data, uint16_t sw) {
    T0Card card;
    card.data = data;
    card.sw = sw;
    return card.handler();
}

}  // namespace bvemu
