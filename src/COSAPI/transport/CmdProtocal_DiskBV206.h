// Framing of the BV206 disks: the tagged frame (MassStorageFrame.h) with the
// fixed tag BRVL C0. The transport pads the frame to whole sectors.
//
// Reply: the tag, the length L and L body bytes; a frame whose L reaches past
// the bytes handed over is refused. Nothing is encrypted; crypt and param are
// not read.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class CmdProtocal_DiskBV206 : public CmdProtocal {
public:
    static constexpr size_t kFrameHead = 7;  // tag and length field

    CmdProtocal_DiskBV206();

    // Carries "CMDSET_UKEYEX", "CMDSET_BINSTREAM" and "CMDSET_QUORIN_EX".
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
