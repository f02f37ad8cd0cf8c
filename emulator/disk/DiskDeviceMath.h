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

// The secure disks' transfer buffer: a length byte, the command block of that
// length, then the data phase. False when the buffer is shorter than it says.
bool splitTransfer(const std::vector<unsigned char> &transfer, std::vector<unsigned char> &cdb,
                   std::vector<unsigned char> &data);

// A secure disk's 512-byte reply block: 00 00 00 cmd 00 status, n (2, BE),
// data, CRC-16/KERMIT of everything before it, zeros.
std::vector<unsigned char> secureDiskReplyBlock(unsigned char cmd, unsigned char status,
                                                const std::vector<unsigned char> &data);

// A secure disk's 512-byte command block: L (2, BE), the L - 2 bytes of its
// body, their CRC-16/KERMIT at offset L, zeros, F6 28 55 AA at 508. body
// receives bytes 2 to L - 1; crcOk and trailerOk tell what held. False when
// the block is not 512 bytes or L does not fit.
bool secureDiskCommandBody(const std::vector<unsigned char> &block, std::vector<unsigned char> &body, bool &crcOk,
                           bool &trailerOk);

inline unsigned readBe16(const unsigned char *p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }
inline void pushBe16(std::vector<unsigned char> &out, unsigned value) {
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

}  // namespace disk
}  // namespace bvemu
