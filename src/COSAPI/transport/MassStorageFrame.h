// The tagged frame the mass-storage disks share (internal to their framings):
//
//   tag | body length (2, BE) | body
//
// Bodies: a serialized APDU (reply: data then status word), a binary stream,
// or a Quorin block  55 AA | 00 | cmd | P1 | P2 | N (2) | data (N) | CRC-16 (2)
// whose frame length field is written as 00 00 (reply: the block length).
// CRC-16/KERMIT over block bytes 0 to 7+N, high byte first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdSet.h"

namespace massstorage {

enum class BodyKind { None, Apdu, BinStream, QuorinEx };

// The body kind of a set name among those a framing carries; None otherwise.
BodyKind kindOf(const CmdSet &set, bool carriesShortApdu);

// Appends tag, length field and body of the set. COSAPI_DATA_LEN_ERROR for a
// body above 65535 bytes; COSAPI_ARGUMENTBAD for a stream with a length but no
// bytes, and for an empty stream unless allowEmptyStream.
uint32_t appendFrame(const unsigned char *tag, size_t tagLength, const CmdSet &set, BodyKind kind,
                     bool allowEmptyStream, commutil::SecureBytes &frame);

// Stores one reply body (already bounded to the bytes received) in the set.
// lengthField is the frame's length field (read for Quorin blocks only).
uint32_t storeBody(BodyKind kind, const unsigned char *body, size_t bodyLength, size_t lengthField, CmdSet &set);

}  // namespace massstorage
