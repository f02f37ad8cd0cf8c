// Framing of the CommMassEx disks: the tagged frame (MassStorageFrame.h) with
// the tag of the parameter record, carried behind 16-byte vendor command blocks.
//
// Transfer buffer: 16 | command block (16) | in the write phase the frame
// zero-filled to whole 512-byte sectors. Command block: the phase's opcode
// (bytes 0-1) and the sector count big-endian in bytes 7-8; the write phase
// counts the frame's sectors, the status phase none, the read phase those of
// readLength (rounded up; readLength becomes the whole sectors). The status
// phase sets readLength to 16.
//
// Reply: the tag, a length field and the body: everything after the length
// field up to the end of the bytes handed over (a Quorin block as long as its
// length field). Nothing is encrypted; crypt is not read.
#pragma once

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class CmdProtocal_CommMassEx : public CmdProtocal {
public:
    CmdProtocal_CommMassEx();

    // Carries "CMDSET_QUORIN_EX", "CMDSET_UKEY", "CMDSET_UKEYEX" and
    // "CMDSET_BINSTREAM"; param must be a ProtocalParamRef<ProtocalParam_CommMassEx>.
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;

    // The same on the record itself (the transport's own calls). wrapCmd
    // updates the record's command block and readLength.
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam_CommMassEx &param, const CmdSet *set,
                     unsigned char *out, size_t *outLen);
    uint32_t unwrapCmd(const CmdCryptParam *crypt, const ProtocalParam_CommMassEx &param, const unsigned char *in,
                       size_t inLen, CmdSet *set);

    // Command block and transfer buffer of the record's phase around frame
    // (used in the write phase only). COSAPI_ARGUMENTBAD for a phase above 2.
    static uint32_t wrap_cmd_core(const CmdCryptParam *crypt, ProtocalParam_CommMassEx &param,
                                  const commutil::SecureBytes &frame, commutil::SecureBytes &out);
};
