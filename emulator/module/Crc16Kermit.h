// CRC-16/KERMIT as the module computes it over a packet payload: polynomial
// 0x1021 processed bit-reflected (0x8408), initial value 0, no final XOR.
// The module sends it high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bvemu {

uint16_t crc16Kermit(const uint8_t *data, size_t length);

}  // namespace bvemu
