// Framing of the HID keys, tokens and modules: the body that the report layer
// (HidReports.h) cuts into reports; tag, channel and length live in the reports.
//
//   "CMDSET_UKEY", "CMDSET_UKEYEX", "CMDSET_UKEYEX_LITTLEENDIAN"
//        the serialized APDU; a reply ends with the status word (to m_sw)
//   "CMDSET_READER"        80 INS P1 P2 Lc data; a reply ends with the status word
//   "CMDSET_BINSTREAM"     the set's bytes; all reply bytes are data
//   "CMDSET_SMODULE"       a module packet (CmdProtocal_WBFKey.h), its payload
//                          SM4-CBC enciphered when crypt is given; a reply's
//                          payload gives m_status and the data
//   "CMDSET_SMODULEBIN"    the caller's packet and the CRC-16 of its bytes from
//                          offset 8; a reply with a non-zero length field must
//                          carry that many bytes and their CRC in its last two
//   "CMDSET_LOCKMODULEBIN" the caller's package and its 16-bit sum from offset 6;
//                          all reply bytes are data
//
// Every length a reply declares is checked against the bytes received before
// any CRC, decipher or copy; a keyed channel takes no plain module replies but
// a failure status alone (CmdProtocal_WBFKey::parseModulePacket).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"

class CmdProtocal_HIDKey : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;

    // CRC-16/KERMIT, the module packet's CRC.
    static uint16_t crc16_calc(const unsigned char *data, size_t length) {
        return CmdProtocal_WBFKey::crc16_calc(data, length);
    }
};
