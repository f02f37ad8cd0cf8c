// Framing of the customer token disk.
//
// Command frame:  "SAFE" | command id (2, BE) | frame type (2: 70 04, or 70 05
//                 for index-file writes) | n (2, BE) | checksum (2, BE) |
//                 payload (n) | zeros up to the next multiple of 512
// Reply frame:    "EFAS" | command id (2) | status (2) | n (2) | checksum (2) |
//                 payload (n; an APDU reply ends with its status word)
// The checksum is the one's complement of the 16-bit sum of bytes 0 to 11+n,
// the checksum field counted as zero. Reply status: 0 success, 1 command
// invalid, 2 time-out, 3 communication failure, 4 busy, 5 command type
// invalid, above 5 unknown. A binary-stream reply must echo the command id; an
// APDU reply's id is not compared. No encryption; crypt is not read.
//
// Every reply length is checked against the bytes received before the
// checksum is computed or anything is copied.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class CmdProtocal_6802Corvane : public CmdProtocal {
public:
    static constexpr size_t kHeaderLength = 12;

    CmdProtocal_6802Corvane();

    // Carries "CMDSET_UKEYEX" and "CMDSET_BINSTREAM"; param must be a
    // ProtocalParam_6802Corvane (or its custom subclass).
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;

    static uint32_t wrapCmd_UKeyEx(const ProtocalParam_6802Corvane &param, const CmdSet_Apdu &set,
                                   unsigned char *out, size_t *outLen);
    static uint32_t wrapCmd_BinStream(const ProtocalParam_6802Corvane &param, const CmdSet_BinStream &set,
                                      unsigned char *out, size_t *outLen);
    static uint32_t unwrapCmd_UKeyEx(const ProtocalParam_6802Corvane &param, const unsigned char *in, size_t inLen,
                                     CmdSet_Apdu &set);
    static uint32_t unwrapCmd_BinStream(const ProtocalParam_6802Corvane &param, const unsigned char *in,
                                        size_t inLen, CmdSet_BinStream &set);

    // One's complement of the 16-bit sum of the bytes; with skipChecksumField
    // the bytes at positions 10 and 11 are left out. 0xFFFF for no bytes.
    static uint16_t calc_checksum(const unsigned char *data, size_t length, bool skipChecksumField);
    static uint16_t calc_checksum(const std::vector<unsigned char> &bytes, bool skipChecksumField);

    // The COSAPI code of a reply status (0 for 0).
    static uint32_t statusToCode(uint16_t status);
};

// Appends the header of one frame (at most its first 12 bytes, never the
// payload) as a line of upper-case hex to the trace file "apdu.log", when the
// trace setting names a folder (TransportSettings.h); otherwise nothing. Lines
// collect in a buffer that is written out when full, after an index-file frame
// of the custom type, when the trace is turned off, and at exit.
void recordLog(const unsigned char *data, size_t length);
// Writes out what the trace buffer holds, closes the file and frees the buffer.
void recordLogRelease();
// Bytes the trace buffer holds allocated (0 while the trace is off).
size_t recordLogBufferCapacity();
