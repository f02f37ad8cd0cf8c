// A module packet the caller has built himself ("CMDSET_SMODULEBIN"), as the
// framings that carry one hand it over and take it back (internal):
//
//   EF 01 FF FF | 00 | flag | L (2) | body (L) | CRC-16/KERMIT of the body (2, high byte first)
//
// The caller's packet runs up to the end of the body; the framing adds the CRC
// on the way out and takes it off on the way in. Such packets are never
// enciphered by the framing: the flag byte is the caller's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdSet.h"

namespace rawpacket {

constexpr size_t kHead = 8;  // sync, 00, flag, L
constexpr size_t kCrc = 2;

// Appends the set's packet and its CRC. COSAPI_CMDSET_NOT_SUPPORT for a set
// that holds no raw bytes; COSAPI_ARGUMENTBAD for a packet of 8 bytes or less.
uint32_t append(const CmdSet &set, commutil::SecureBytes &out);

// Checks the packet that starts at in: its declared length must lie within the
// inLen bytes together with the CRC, and the CRC must match; what follows the
// CRC is not looked at. On success *packetLen = 8 + L (the packet without its
// CRC); else COSAPI_RECEIVE_DATA_INVALID.
uint32_t check(const unsigned char *in, size_t inLen, size_t *packetLen);

}  // namespace rawpacket
