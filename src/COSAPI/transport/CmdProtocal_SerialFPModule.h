// Framing of the fingerprint modules, loaders and SKF tokens on a serial line:
// the module packet with no outer frame (packet layout, CRC-16/KERMIT and the
// SM4-CBC bodies are CmdProtocal_WBFKey's):
//
//   EF 01 FF FF | 00 | flag (bit 0: body enciphered) | L (2) | body (L) | CRC (2)
//
// Sets carried, by name:
//   "CMDSET_SMODULE"     body = command byte and data; reply: status byte, data
//   "CMDSET_UKEYEX"      body = the extended APDU; reply: data, status word
//   "CMDSET_UKEYBIN"     body = the encoded APDU; reply: the whole body
//   "CMDSET_SMODULEBIN"  a caller's packet (more than 8 bytes) plus its CRC;
//                        reply: the packet less its CRC
//   "CMDSET_BINSTREAM"   the bytes alone; reply: every byte read
// A non-null crypt record enciphers SModule, UKeyEx and UKeyBin bodies.
//
// A reply packet is checked before anything else is read from it: its
// declared length must account for exactly the bytes read (L + 10), else
// COSAPI_RECEIVE_DATA_INVALID. An enciphered reply without a key gives
// COSAPI_ARGUMENTBAD; a plain reply to a keyed request is refused with
// COSAPI_RECEIVE_DATA_INVALID, but for a failure status alone (the module
// could not decipher the request), which the repeating form acts on.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_SerialFPModule : public ProtocalParam {};

class CmdProtocal_SerialFPModule : public CmdProtocal {
public:
    static const unsigned char m_sync[4];  // EF 01 FF FF

    // *n = 4.
    uint32_t getSyncByteLen(size_t *n) override;
    // 0 when the first four bytes are the sync; COSAPI_RECEIVE_DATA_INVALID when
    // they differ or fewer than four are given.
    uint32_t checkSyncBytes(const unsigned char *bytes, size_t n) override;
    // 0 when b is sync byte number position (0 to 3), else COSAPI_RECEIVE_DATA_INVALID.
    uint32_t checkSyncByte(unsigned char b, size_t position) override;

    uint32_t wrapCmd(const CmdCryptParam *key, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *key, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
