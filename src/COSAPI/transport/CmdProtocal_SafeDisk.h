// Framing of the secure disks (SafeDisk; Vesk without "CMDSET_UKEYBIN").
//
// Transfer buffer: command block length (1) | command block | in the output
// phase the 512-byte block, or in raw mode the caller's data; nothing more in
// the input phase.
//
// 512-byte command block (framed mode, before encryption):
//   L = n + 10 (2, BE) | 55 AA | 00 | cmd (00 for APDUs) | 00 00 | n (2, BE) |
//   body (n, at most 496) | CRC-16 of bytes 2 to 9+n (2, BE) | zeros | F6 28 55 AA at 508
// A binary stream of m bytes (1 to 504) replaces header and body:
//   L = m + 2 | stream | CRC-16 of bytes 2 to 1+m | zeros | F6 28 55 AA at 508
// Reply block: bytes 0-2 free | cmd (3) | free (4) | status (5) | n (6-7) |
//   data (n) | CRC-16 of bytes 0 to 7+n; a reply starting 00 D0 00 01 is the
//   busy marker. CRC-16/KERMIT throughout.
//
// With crypt the block (or the raw data, whole 16-byte blocks) is enciphered
// with AES-256-ECB under the first 32 bytes of crypt's key after the trailer is
// in place, and replies are deciphered before anything is looked at. Replies
// are checked against the bytes received before the CRC or any copy.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class CmdProtocal_SecureDisk : public CmdProtocal {
public:
    static constexpr size_t kBlockSize = 512;
    static constexpr size_t kMaxBody = 496;
    static constexpr size_t kMaxStream = 504;

    // param must be a ProtocalParamRef<ProtocalParam_SafeDisk>.
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;

    // The same on the record itself (the transports' own calls).
    uint32_t wrapCmd(const CmdCryptParam *crypt, const ProtocalParam_SafeDisk &param, const CmdSet *set,
                     unsigned char *out, size_t *outLen);
    uint32_t unwrapCmd(const CmdCryptParam *crypt, const ProtocalParam_SafeDisk &param, const unsigned char *in,
                       size_t inLen, CmdSet *set);

protected:
    CmdProtocal_SecureDisk(const char *name, bool carriesUKeyBin);

private:
    const bool m_carriesUKeyBin;
};

// Carries "CMDSET_QUORIN", "CMDSET_UKEY", "CMDSET_UKEYEX", "CMDSET_BINSTREAM" and "CMDSET_UKEYBIN".
class CmdProtocal_SafeDisk : public CmdProtocal_SecureDisk {
public:
    CmdProtocal_SafeDisk() : CmdProtocal_SecureDisk("CmdProtocal_SafeDisk", true) {}
};

// Carries "CMDSET_QUORIN", "CMDSET_UKEY", "CMDSET_UKEYEX" and "CMDSET_BINSTREAM".
class CmdProtocal_Vesk : public CmdProtocal_SecureDisk {
public:
    CmdProtocal_Vesk() : CmdProtocal_SecureDisk("CmdProtocal_Vesk", false) {}
};
