#include "emulator/module/Crc16Kermit.h"

namespace bvemu {

// Bit by bit on purpose: the host side uses a lookup table, and the two must
// agree without sharing anything.
uint16_t crc16Kermit(const uint8_t *data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

}  // namespace bvemu
