/*
 * Computes the packets' CRC-16/KERMIT bit by bit, least significant bit first, starting from 0; an
 * empty input gives 0.
 */
#include "emulator/serial/Crc16Kermit.h"

namespace bvemu {

uint16_t serialCrc16(const uint8_t *data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408u) : crc >> 1;
    }
    return crc;
}

}  // namespace bvemu
