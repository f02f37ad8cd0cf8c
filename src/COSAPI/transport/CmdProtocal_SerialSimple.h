// Framings of the simple serial transports, for devices that speak no module
// packet:
//
// - CmdProtocal_Serial6801 (the 6801 serial loader) and CmdProtocal_SerialSimple
//   (simple serial modules) carry "CMDSET_BINSTREAM": the set's bytes go out
//   unchanged and every byte read comes back in the set's receive buffer.
// - CmdProtocal_SerialDPL (the DPL serial loader) speaks lines of text:
//     request  'U' payload LF     "CMDSET_DPLTEXTCMD": the set's bytes as they are;
//                                 "CMDSET_DPLBINCMD": the bytes as upper-case hex
//     reply    'U' hex digits LF  the digits' bytes: data, then the status word
//                                 (high byte first) that goes to the set's m_sw
//   A malformed reply line (under 6 bytes, no leading U, no trailing LF, odd or
//   non-hexadecimal digits, fewer than two bytes) gives COSAPI_ARGUMENTBAD or the
//   converted CommUtil code.
//
// None of them encrypts; the crypt and parameter records are not read.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_Serial6801 : public ProtocalParam {};
class ProtocalParam_SerialSimple : public ProtocalParam {};
class ProtocalParam_SerialDPL : public ProtocalParam {};

// A byte stream in both directions ("CMDSET_BINSTREAM").
class CmdProtocal_SerialByteStream : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};

class CmdProtocal_Serial6801 : public CmdProtocal_SerialByteStream {};
class CmdProtocal_SerialSimple : public CmdProtocal_SerialByteStream {};

class CmdProtocal_SerialDPL : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
