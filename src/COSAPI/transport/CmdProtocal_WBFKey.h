// Framing of the USB fingerprint modules and the keys behind them.
//
// WBF frame (big-endian):   header (H bytes) | LEN (2) | body (LEN bytes)
// Module packet (the body of "CMDSET_SMODULE" and "CMDSET_UARTUKEYEX" frames;
// the serial and HID framings carry it with their own outer framing):
//   EF 01 | FF FF | 00 | cipher flag (bit 0) | n (2) | payload (n) | CRC-16 of the payload (2)
// A request payload is the command byte and its data (or a serialized APDU); a
// reply payload is the status byte and its data (or the response data and the
// status word). With crypt parameters the payload travels SM4-CBC enciphered
// (PKCS#7, first 16 bytes of the channel key and IV) and the flag is 1.
// CRC-16/KERMIT, sent high byte first; "123456789" gives 0x2189.
//
// Lock-module package (no WBF header):
//   EF 01 | address (4) | identifier (1) | L = content + 2 (2) | content | checksum (2)
// the checksum being the low 16 bits of the sum of identifier, L and content.
//
// The framing keeps no state. Every length a reply declares is checked against
// the bytes received before any CRC, decipher or copy; a keyed channel takes
// no plain module replies but a failure status alone (the answer of a module
// that could not decipher the request). The plain payload of an enciphered
// request and a deciphered reply are wiped once used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"

// Frame parameters, made on the caller's stack for every command: both headers
// are "BRVL" followed by 0xC0 (5 bytes); no delay after writing.
class ProtocalParam_WBFKey : public ProtocalParam {
public:
    ProtocalParam_WBFKey();

    std::vector<unsigned char> m_sendHeader;  // starts every outgoing frame
    std::vector<unsigned char> m_recvHeader;  // every reply frame must start with it
    int64_t m_delayAfterWrite = 0;            // ms the transport waits after writing, under its write lock
};

// A module packet's payload after the checks: points into the packet when it
// travelled plain, into plain when it was deciphered (wiped when it goes).
struct ModulePayload {
    const unsigned char *data = nullptr;
    size_t length = 0;
    commutil::SecureBytes plain;
};

class CmdProtocal_WBFKey : public CmdProtocal {
public:
    // Carries "CMDSET_UKEYEX", "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN",
    // "CMDSET_SMODULE", "CMDSET_PUREBINSTREAM", "CMDSET_UKEYEX2",
    // "CMDSET_UARTUKEYEX", "CMDSET_LOCKMODULE" and "CMDSET_LOCKMODULEBIN";
    // param must be a ProtocalParam_WBFKey for the sets that have a header.
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
    // wrapCmd into `frame`, which is replaced by exactly the frame's bytes and
    // keeps its capacity, so that a transport can frame into a buffer it keeps.
    uint32_t wrapFrame(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set,
                       commutil::SecureBytes &frame);

    static const uint16_t crc16_ccitt_table[256];
    // CRC-16/KERMIT of the bytes.
    static uint16_t crc16_calc(const unsigned char *data, size_t length);

    // Appends one module packet whose payload is head followed by body; with
    // crypt the payload is enciphered. COSAPI_DATA_LEN_ERROR when the payload
    // does not fit the 16-bit length; cipher failures come converted.
    static uint32_t appendModulePacket(const CmdCryptParam *crypt, const unsigned char *head, size_t headLen,
                                       const unsigned char *body, size_t bodyLen, commutil::SecureBytes &out);
    // The same into a plain vector, for a device's side (emulated devices and
    // their tests build the packets a module sends).
    static uint32_t appendModulePacket(const CmdCryptParam *crypt, const unsigned char *head, size_t headLen,
                                       const unsigned char *body, size_t bodyLen, std::vector<unsigned char> &out);
    // Checks the packetLen bytes of one module packet (declared length, CRC,
    // cipher flag against the channel) and yields its payload. Results:
    // COSAPI_RECEIVE_DATA_INVALID for a malformed packet or a plain reply on a
    // keyed channel (except a payload of one failure status byte,
    // RecvParser_SModule::isFailureStatus), COSAPI_ARGUMENTBAD for an
    // enciphered reply on a plain one, converted cipher codes.
    static uint32_t parseModulePacket(const CmdCryptParam *crypt, const unsigned char *packet, size_t packetLen,
                                      ModulePayload &payload);

    // Low 16 bits of the plain byte sum.
    static uint16_t lockChecksum(const unsigned char *data, size_t length);
    // Appends the lock-module package of the set (COSAPI_NOT_SUPPORTED for an
    // unknown package type).
    static uint32_t appendLockPackage(const CmdSet_LockModule &set, commutil::SecureBytes &out);
    // Checks one received package and stores it in the set through compose_package.
    static uint32_t parseLockPackage(const unsigned char *in, size_t inLen, CmdSet_LockModule &set);
    // A caller's prebuilt package (more than 8 bytes, else COSAPI_ARGUMENTBAD)
    // followed by its checksum; replaces out.
    static uint32_t wrapLockModuleBin(const CmdSet_RawBytes &set, commutil::SecureBytes &out);
    // A received raw package (11 bytes at least, else COSAPI_ARGUMENTBAD): its
    // declared length and checksum checked, stored in the set less the checksum.
    static uint32_t unwrapLockModuleBin(const unsigned char *in, size_t inLen, CmdSet &set);
};
