// The CRC of the module packets as a device computes it: CRC-16/KERMIT, bit
// by bit (polynomial 0x1021 reflected, initial 0, no final XOR).
#pragma once

#include <cstddef>
#include <cstdint>

namespace bvemu {

uint16_t serialCrc16(const uint8_t *data, size_t length);

}  // namespace bvemu
