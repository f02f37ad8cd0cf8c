// PIN operations of the TAVIK fingerprint disk (COS type 183, beside the HID
// lock module's device API), over the HID key transport.
//
// verifyPIN and changePIN take 16-byte PINs (the PIN kind is not used). Each
// fetches a fresh challenge (TAVIK_CMD_GET_CHALLENGE; an answer of 24 bytes or
// fewer: COSAPI_IN_DATA_INVALID; the challenge is answer bytes 9 to 24), builds
// one 32-byte block from it and sends it:
//
//   verification  the 14 filler positions take random bytes (RAND_bytes); the
//                 other 18, in order, take PIN[k] ^ CH[k] for k 0 to 15 and
//                 zero for the last two
//   change        the 16 change positions take NEW[j] ^ CH[j], the others
//                 OLD[i] ^ CH[i], each in ascending order
//
// The block and the challenge are wiped after use. Every other slot answers
// COSAPI_NOT_SUPPORTED. Nothing is sent after a failed step.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>

#include "COSAPI/api/pin/AuthAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;

class AuthAPI_FPDiskTAVIK : public AuthAPI {
public:
    // The disk firmware's position tables.
    static const std::array<unsigned char, 14> kFillerPositions;
    static const std::array<unsigned char, 16> kChangePositions;

    // The transport is kept, not owned.
    explicit AuthAPI_FPDiskTAVIK(BaseAPIEx_HIDKey *transport);
    ~AuthAPI_FPDiskTAVIK() override;

    uint32_t verifyPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin,
                       size_t length) override;
    uint32_t changePIN(void *handle, void *context, unsigned char kind, const unsigned char *oldPin, size_t oldLength,
                       const unsigned char *newPin, size_t newLength) override;

private:
    // The challenge exchange; the 16 challenge bytes in `challenge`.
    uint32_t readChallenge(void *handle, void *context, unsigned char *challenge);

    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
