// Framing of the HID e-wallets: APDUs and byte streams, enciphered once a
// channel key is agreed.
//
//   "CMDSET_UKEY", "CMDSET_UKEYEX"   the serialized APDU; a reply ends with the status word
//   "CMDSET_UKEYEX_LITTLEENDIAN"     the same, never enciphered
//   "CMDSET_BINSTREAM"               the set's bytes; all reply bytes are data
//
// With a crypt record (AES-256-CBC under its 32-byte key and 16-byte IV) the
// body is enciphered as one plain block:
//
//   n (2, big-endian) | n plain bytes | F bytes of value F
//
// where 2 + n + F is the smallest multiple of 16 not below 2 + n. A reply is
// deciphered and its prefix and every padding byte checked before its data is
// used. The deciphered bytes are wiped once used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/CmdProtocal.h"

class CmdProtocal_HIDEWallet : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;

    // The body cipher. A null out stores the size only (encrypt: the padded
    // size; decrypt: inLength, which the plain data never exceeds); a stored
    // capacity below that size stores the size and gives COSAPI_BUFFER_TOO_SMALL.
    // COSAPI_ARGUMENTBAD for no input, length 0 or no length pointer;
    // decrypting gives COSAPI_RECEIVE_DATA_INVALID for a short block, a prefix
    // beyond the block or a wrong padding byte. Cipher failures come converted.
    static uint32_t encryptData(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                                size_t inLength, unsigned char *out, size_t *outLength);
    static uint32_t decryptData(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                                size_t inLength, unsigned char *out, size_t *outLength);
};
