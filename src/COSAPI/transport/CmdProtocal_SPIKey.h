// Framing of the SKF tokens on the SPI bridge:
//
//   header (H bytes, "BRVL" C0 by default) | L (2, big-endian) | body (L bytes)
//
// "CMDSET_UKEYEX": the body is the extended APDU; a reply body ends with the
// status word (high byte first, to m_sw) and its first L - 2 bytes are the data.
// "CMDSET_BINSTREAM": the body is the set's bytes; a reply body is all data.
// No CRC and no encryption: the crypt record is not read. The reader hunts the
// receive header itself (BaseAPIEx_SPIKey); unwrapCmd checks the header again
// and every declared length against the bytes received.
#pragma once

#include <stddef.h>

#include <vector>

#include "COSAPI/transport/CmdProtocal.h"

// Parameters of one command, made on the caller's stack.
class ProtocalParam_SPIKey : public ProtocalParam {
public:
    ProtocalParam_SPIKey();

    std::vector<unsigned char> m_sendHeader;  // written in front of every request
    std::vector<unsigned char> m_recvHeader;  // the bytes that start a reply
    size_t m_pollInterval = 100;              // ms paused before each read while no header byte matched
    size_t m_size = 256;                      // kept for callers; not read by the transport
    size_t m_lengthFieldSize = 2;             // bytes of a reply's length field (1 to 4)
    size_t m_readTimeout = 10000;             // ms to find a reply header; 0 waits without limit
};

class CmdProtocal_SPIKey : public CmdProtocal {
public:
    // param must be a ProtocalParam_SPIKey (COSAPI_ARGUMENTBAD otherwise).
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
