// PIN management of the crypto TF card (COS types 39 and 43), over the card
// transport BaseAPIEx_CCore; each operation is one command (CCoreApdu.h):
//
//   verifyPIN        80 20 00 00   the PIN
//   initPIN          80 8A 00 00   0A, PIN length, the PIN
//   changePIN        80 8A 01 00   old length, old PIN, 0A, new length, new PIN
//   getRetryCount    80 20 00 00   no data; the answer is one byte, the tries left
//   getPINInitState  80 8C 00 00   no data; the answer is one byte, the state
//   clearPINState    80 8E 00 00   no data
//
// A PIN is 1 to 32 bytes, sent as it is; a missing PIN or one of another
// length answers COSAPI_RECVPARSER_INVALID, the card's own code for it, before
// anything is sent. The PIN kind of the interface is not sent: the card has one
// PIN. Command data holding a PIN is wiped after the exchange and never logged.
// reloadPIN and getPINVerifyState keep the interface's defaults.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/pin/AuthAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_CCore;
class CmdSet_UKeyEx;

class AuthAPI_CCoreTF : public AuthAPI {
public:
    static constexpr size_t kMaxPINLength = 32;

    // The transport is kept, not owned.
    explicit AuthAPI_CCoreTF(BaseAPIEx_CCore *transport);
    ~AuthAPI_CCoreTF() override;

    uint32_t initPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin,
                     size_t length) override;
    uint32_t verifyPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin,
                       size_t length) override;
    uint32_t changePIN(void *handle, void *context, unsigned char kind, const unsigned char *oldPin, size_t oldLength,
                       const unsigned char *newPin, size_t newLength) override;
    // An answer of other than one byte gives COSAPI_IN_DATA_INVALID and
    // leaves the output as it was.
    uint32_t getRetryCount(void *handle, void *context, unsigned char kind, size_t *count) override;
    uint32_t getPINInitState(void *handle, void *context, unsigned char kind, unsigned char *state) override;
    uint32_t clearPINState(void *handle, void *context, unsigned char kind) override;

private:
    // The transport and parser checks every operation starts with.
    uint32_t ready() const;
    // One command; its answer stays in reply.
    uint32_t command(void *handle, void *context, unsigned char ins, unsigned char p1, const unsigned char *data,
                     size_t length, CmdSet_UKeyEx &reply);
    // A command without data whose answer is exactly one byte.
    uint32_t readByte(void *handle, void *context, unsigned char ins, unsigned char *value);

    BaseAPIEx_CCore *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
