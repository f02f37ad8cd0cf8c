// Framing of the CCID readers: nothing around the command.
//
//   "CMDSET_BINSTREAM"   the set's bytes; all reply bytes are data
//   "CMDSET_UKEYEX"      the extended APDU; a reply ends with the status word (to m_sw)
//   "CMDSET_UKEY"        the short APDU; as "CMDSET_UKEYEX"
//
// No header, length, CRC or cipher: the crypt record is not read. APDU sets
// need a ProtocalParam_CCIDKey (COSAPI_ARGUMENTBAD without one).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/ProtocalParam_CCIDKey.h"

class CmdProtocal_CCIDKey : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
