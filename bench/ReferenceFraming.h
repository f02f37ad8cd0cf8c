// The straightforward pieces the framing benchmarks build their reference
// with: a table-driven CRC-16/KERMIT and big-endian 16-bit fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bvbench {

// The reflected form of the table: entry i is i shifted right eight times, folding in 0x8408 each
// time a set low bit drops out, so entry[0] stays 0.
struct CrcTable {
    uint16_t entry[256];
    CrcTable() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i);
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
            entry[i] = crc;
        }
    }
};

inline uint16_t referenceCrc(const unsigned char *data, size_t length) {
    static const CrcTable table;
    uint16_t crc = 0;
    // Starts from 0 with no final inversion, so a length of 0 returns 0.
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table.entry[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Writes only the low 16 bits of value, high byte first, as be16 reads them back.
inline void putBe16(unsigned char *at, size_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

inline size_t be16(const unsigned char *at) { return (static_cast<size_t>(at[0]) << 8) | at[1]; }

}  // namespace bvbench
