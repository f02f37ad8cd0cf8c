// The encrypted block transfer of the firmware loaders that take their image
// in enciphered 4096-byte blocks (the serial FP2 and Lock2 loaders inside
// module command 0xEE, the HID lock module's common loader as bare binary
// streams).
//
// Every packet is a 5-byte header, the data's length (16-bit little-endian)
// and the data:
//   E0 02 00 00 00   the first block (always a whole one)
//   E0 02 01 00 00   a further whole block
//   E0 02 02 00 00   the shorter block that holds the rest
//   E0 02 03 01 00   the closing packet: the image's SHA-256 and one byte 0x01
// Each block is enciphered with 3DES-EDE3-ECB and PKCS#7 padding (4096 bytes
// become 4104) under the transfer key: the settings' transfer key block
// deciphered under their transfer key, its first 8 bytes repeated as the third
// part (DevMgmtSettings.h).
//
// The image is checked whole first: a missing image or one under 4096 bytes
// (its first block could not be whole) gives COSAPI_ARGUMENTBAD with nothing
// sent. Progress gets the share sent before each block and 100 after the
// closing packet; the first failure ends the transfer with its code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "COSAPI/COSAPIType.h"

namespace cosapi {
namespace devmgmt {

constexpr size_t kEncryptedBlockSize = 4096;

// Sends one whole packet (header, length, data) the loader's way; its code.
using BlockPacketSender = std::function<uint32_t(const std::vector<unsigned char> &packet)>;

uint32_t encryptedBlockTransfer(const unsigned char *image, size_t length, COSAPI_ProgressFunc progress,
                                void *user, const BlockPacketSender &send);

}  // namespace devmgmt
}  // namespace cosapi
