// Framing of the fingerprint lock modules on a serial line: lock packages
// (layout and checksum are CmdProtocal_WBFKey's)
//
//   EF 01 | address (4) | identifier | L = content + 2 (2) | content | checksum (2)
//
// and module commands in the same shape with fixed fields and a CRC-16 of the
// body in place of the checksum:
//
//   EF 01 | FF FF 00 00 | 00 | L = body + 2 (2) | body | CRC (2)
//
// Sets carried, by name:
//   "CMDSET_LOCKMODULE"     a package of the set's type, address, command and
//                           data; a reply is parsed back into the same fields
//   "CMDSET_LOCKMODULEBIN"  a caller's package (more than 8 bytes) plus its
//                           checksum; reply: the package less its checksum
//   "CMDSET_BINSTREAM"      the bytes alone; reply: the L + 9 bytes of the package
//   "CMDSET_SMODULE"        a module command; reply: status byte at offset 9, data
// Nothing is enciphered; the crypt and parameter records are not read. Every
// length a reply declares is checked against the bytes received first.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_SerialLockFPModule : public ProtocalParam {};

class CmdProtocal_SerialLockFPModule : public CmdProtocal {
public:
    static const unsigned char m_sync[2];  // EF 01

    // *n = 2.
    uint32_t getSyncByteLen(size_t *n) override;
    // 0 when the first two bytes are EF 01; COSAPI_ARGUMENTBAD otherwise.
    uint32_t checkSyncBytes(const unsigned char *bytes, size_t n) override;

    uint32_t wrapCmd(const CmdCryptParam *key, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *key, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
