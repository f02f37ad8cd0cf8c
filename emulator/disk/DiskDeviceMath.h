// The disks' own arithmetic, written for the device side: CRC-16/KERMIT (the
// module emulator's), the customer disk's additive checksum, AES-256-ECB
// without padding (OpenSSL EVP) and big-endian fields.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "emulator/module/Crc16Kermit.h"

namespace bvemu {
namespace disk {

using ::bvemu::crc16Kermit;

// One's complement of the 16-bit byte sum, leaving out positions 10 and 11;
// 0xFFFF for no bytes.
uint16_t customerChecksum(const unsigned char *data, size_t length);

// Enciphers (encrypt true) or deciphers whole 16-byte blocks in place under a
// 32-byte key; false when the length is ragged or the cipher fails.
bool aes256Ecb(const unsigned char *key, std::vector<unsigned char> &data, bool encrypt);

// A Quorin reply block: 55 AA 00 cmd byte4 status N data CRC-16 (spoilt on request).
std::vector<unsigned char> quorinReplyBlock(unsigned char cmd, unsigned char status,
                                            const std::vector<unsigned char> &data, bool spoilCrc = false,
                                            unsigned char byte4 = 0);

inline unsigned readBe16(const unsigned char *p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }
inline void pushBe16(std::vector<unsigned char> &out, unsigned value) {
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

}  // namespace disk
}  // namespace bvemu
