// PIN management of the vendor-command disks: the fingerprint disks (base,
// Type1-3, QMTR and tax disk), the Safe2 secure disk and the Vesk disks. Each
// operation is one Quorin exchange; the (echoed command, status) answer is
// mapped with RecvParser_Quorin.
//
//   0x51 get verify state  PIN type x 16 + 1 (PIN types 0 to 15; a larger type
//                          would name another PIN and is refused)
//   0x52 get PIN info      answer: initial-state byte (0: the PIN is still the
//                          initial one), retries left
//   0x53 verify            the PIN
//   0x54 change            old PIN, FF, new PIN
//   0x58 reload            new PIN type, new PIN (QMTR edition only)
// The QMTR edition puts the PIN type in front of the data of 0x52, 0x53 and
// 0x54; the other editions send no PIN type there. PINs are never logged.
//
// Every operation tests, in order, the transport (COSAPI_BASEAPI_INVALID),
// the parser (COSAPI_RECVPARSER_INVALID) and its arguments
// (COSAPI_ARGUMENTBAD: a missing out-parameter, a PIN pointer missing with a
// non-zero length). A failed operation leaves its out-parameter untouched.
// initPIN and clearPINState keep the interface default.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/disk/DiskVendorCommands.h"
#include "COSAPI/api/pin/AuthAPI.h"

namespace cosapi {
namespace disk {
enum : unsigned char {
    QUORIN_CMD_GET_PIN_INFO = 0x52,
    QUORIN_CMD_VERIFY_PIN = 0x53,
    QUORIN_CMD_CHANGE_PIN = 0x54,
    QUORIN_CMD_RELOAD_PIN = 0x58,
};
}  // namespace disk
}  // namespace cosapi

class AuthAPI_VendorDisk : public AuthAPI, public cosapi::disk::VendorDiskParts {
public:
    ~AuthAPI_VendorDisk() override;

    uint32_t verifyPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin,
                       size_t length) override;
    uint32_t changePIN(void *handle, void *context, unsigned char kind, const unsigned char *oldPin, size_t oldLength,
                       const unsigned char *newPin, size_t newLength) override;
    // *count = answer byte 1; fewer than 2 answer bytes give COSAPI_DATA_LEN_ERROR.
    uint32_t getRetryCount(void *handle, void *context, unsigned char kind, size_t *count) override;
    // *state = 1 when answer byte 0 is 0, else 0; no answer byte gives COSAPI_DATA_LEN_ERROR.
    uint32_t getPINInitState(void *handle, void *context, unsigned char kind, unsigned char *state) override;
    // *state = 1 verified, 0 when the disk answers PIN_VERIFY_FAIL (success either way).
    uint32_t getPINVerifyState(void *handle, void *context, unsigned char kind, unsigned char *state) override;

protected:
    // keyed: the exchanges travel under the transport's channel key;
    // typeByte: the PIN type leads the data of 0x52, 0x53 and 0x54.
    AuthAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed, bool typeByte);

    // The QMTR edition's reload: 0x58 with the new type and PIN (the
    // authorising PIN is not sent).
    uint32_t reloadWith(void *handle, void *context, const unsigned char *first, size_t firstLength,
                        unsigned char newKind, const unsigned char *newPin, size_t newLength);

private:
    // The data of one command, wiped when it goes.
    class CommandData;
    uint32_t send(void *handle, void *context, unsigned char command, const CommandData &data,
                  cosapi::disk::Bytes *answer);
    uint32_t pinInfo(void *handle, void *context, unsigned char kind, cosapi::disk::Bytes &answer);

    bool m_typeByte;
};
