// PIN management of the QuorinEx disks, over the binding of one of their two
// transports (MassDiskLink.h); the twins AuthAPI_CommMassExQuorin (COS type
// 250) and AuthAPI_DiskBV206Quorin (251) give the transport.
//
// The disk never sees the PIN in plain. Each operation reads a fresh 16-byte
// challenge (0x21) and sends one 32-byte block built from it:
//
//   verifyPIN   0x2C  DiskPinBlock: the positions the PIN block table marks
//                     carry challenge[k] ^ PIN[k], k counting 0 to 15 in
//                     position order; the other 16 positions carry filler
//                     bytes from the system's random generator
//   changePIN   0x2E  position i carries the next unused byte of the new PIN
//                     (positions the change block table marks) or of the old
//                     PIN (the others), XORed with challenge[i / 2]
//
// PINs are exactly 16 bytes; a challenge of another length answers
// COSAPI_RECEIVE_DATA_INVALID and the block is not sent. The PIN kind is not
// sent: the disk has one PIN. Challenge, filler and block buffers, the copy of
// the block in the command set and the challenge in the reply set are wiped
// after use; none is logged. The tables are settings (MassDiskSettings.h).
// initPIN, reloadPIN, getRetryCount, getPINInitState, clearPINState and
// getPINVerifyState keep the interface's COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/api/pin/AuthAPI.h"
#include "COSAPI/transport/RecvParser.h"

class AuthAPI_QuorinEx : public AuthAPI {
public:
    ~AuthAPI_QuorinEx() override;

    uint32_t verifyPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin,
                       size_t length) override;
    uint32_t changePIN(void *handle, void *context, unsigned char kind, const unsigned char *oldPin, size_t oldLength,
                       const unsigned char *newPin, size_t newLength) override;

    BaseAPIEx *transport() const { return m_link.transport(); }

protected:
    explicit AuthAPI_QuorinEx(cosapi::massdisk::MassDiskLink link);

private:
    // Reads the challenge into challenge (kChallengeLength bytes).
    uint32_t readChallenge(void *handle, void *context, unsigned char *challenge);
    // Sends a block command and maps its status; the command set's copy of
    // the block is wiped afterwards.
    uint32_t sendBlock(void *handle, void *context, unsigned char command, const unsigned char *block);

    cosapi::massdisk::MassDiskLink m_link;
    std::unique_ptr<RecvParser_QuorinEx> m_recvParser;
};
