// Framing of the Tarsk module edition: a fingerprint module that presents
// itself as a mass-storage device and carries the serial module packets
// (CmdProtocal_SerialFPModule: same packet, CRC-16/KERMIT and SM4-CBC bodies)
// inside vendor request blocks of 17 bytes, the byte 10 and a 16-byte command
// block:
//
//   write   10 | EF 01 | 14 x 00 | the module packet
//   read    10 | EF 02 | 14 x 00             (the reply is read separately)
//
// The parameter record's write flag picks the block; a read request is built
// from the reply set, whose name only says that the framing carries it.
//
// Sets carried, by name:
//   "CMDSET_SMODULE"     packet of the command byte and data, enciphered when
//                        keyed; reply: status byte, then data
//   "CMDSET_SMODULEBIN"  the caller's packet (more than 8 bytes) plus its CRC;
//                        reply: the packet without its CRC (8 + L bytes)
//
// A reply is read as a block of a fixed size: the packet starts at offset 0 and
// whatever follows its CRC is filler. The declared length must leave room for
// the body and the CRC within the bytes read (else COSAPI_RECEIVE_DATA_INVALID)
// before the CRC is tested or anything deciphered; a keyed request takes no
// plain reply but a failure status alone, and an enciphered reply needs a key
// (COSAPI_ARGUMENTBAD).
#pragma once

#include <stddef.h>

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_TarskModule : public ProtocalParam {
public:
    bool m_hasReadLength = false;  // false: a reply is read as kDefaultReadLength bytes
    size_t m_readLength = 0;       // bytes asked for when reading a reply
    bool m_write = false;          // request block direction; the transport sets it itself

    static constexpr size_t kDefaultReadLength = 1000;
};

class CmdProtocal_TarskModule : public CmdProtocal {
public:
    static constexpr size_t kRequestBlockLength = 17;

    // param must be a ProtocalParam_TarskModule (COSAPI_ARGUMENTBAD without one).
    uint32_t wrapCmd(const CmdCryptParam *key, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    // param is not read.
    uint32_t unwrapCmd(const CmdCryptParam *key, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
