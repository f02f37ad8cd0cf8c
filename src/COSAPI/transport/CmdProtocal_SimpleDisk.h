// Framing of the simple disk: a short vendor command block, optional payload,
// no checksum and no encryption.
//
// Transfer buffer: block length (1) | block | payload. The block is FC, the
// command byte and, when the set has block bytes (at most 14), those bytes
// zero-filled to 16; without them it is the two bytes FC cmd.
// The reply is handed to the set as it came.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"

class CmdProtocal_SimpleDisk : public CmdProtocal {
public:
    static constexpr size_t kMaxBlockBytes = 14;

    CmdProtocal_SimpleDisk();

    // Carries "CMDSET_RUV" only; param and crypt are not read.
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;

    static uint32_t wrapCmd_RUV(const CmdSet_RUV &set, unsigned char *out, size_t *outLen);
    static uint32_t unwrapCmd_RUV(const unsigned char *in, size_t inLen, CmdSet_RUV &set);
};
