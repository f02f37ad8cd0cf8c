// Framing of the Bluetooth keyboards and printers, whose devices answer within
// the call that writes the command:
//
//   "CMDSET_BINSTREAM"   the set's bytes unchanged; every reply byte is data
//   "CMDSET_SMODULEBIN"  the caller's module packet (more than 8 bytes) plus its
//                        CRC; the reply packet's declared length must account
//                        for every byte received and its CRC match, and the
//                        reply set gets it without the CRC
//   "CMDSET_SMODULE"     a module packet of the command byte and data, SM4-CBC
//                        enciphered when keyed (CmdProtocal_WBFKey's packet);
//                        how a reply to it is to be read is not settled, so
//                        every such reply is refused: COSAPI_RECEIVE_DATA_INVALID
//                        (COSAPI_ARGUMENTBAD without input or set)
//
// The parameter record is not read.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_Bluetooth : public ProtocalParam {};

class CmdProtocal_Bluetooth : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *key, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *key, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
