// Fingerprint operations of the u2f key (COS types 7 and 40), the maker's HID
// security key with a sensor, over the HID key transport (FPAPI_KeyBase):
//
//   FE 71 / 72 / 73 P1 00, Lc 13   "u2f enroll fp", "u2f verify fp", "u2f delete fp"
//                                  (P1 of the delete: 0 all fingers, index + 1 one)
//   FE 75 00 00, Le 1              the state byte of an enrolment or verification
//   FE 76 80 00, Le 0              the enrolled fingers, one index byte each
//   FE 77 / FE 78 00 00 / 78 01 i  image capture: start, state and block count,
//                                  block i (at most 3400 bytes); with the
//                                  transport's current channel key
//   FE 10 00 00                    abort
//
// Records are index records. Indexes above 254 cannot be sent (index + 1 is
// one byte, and 0 means every finger): COSAPI_ARGUMENTBAD, nothing sent.
//
// getSensorImage (kind 3 only) polls the image state with a pause of the
// transport settings' poll pause between polls, for at most
// kImagePollTimeoutMs on the settings' clock (then COSAPI_DEV_TIMEOUT), reads
// the blocks and always ends with the abort command, also when its arguments
// were refused (on the caller's context then).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/fingerprint/FPAPI_KeyBase.h"

class FPAPI_Key : public FPAPI_KeyBase {
public:
    static constexpr size_t kImageBlockBytes = 3400;
    static constexpr uint64_t kImagePollTimeoutMs = 30000;
    static constexpr unsigned char kImageKind = 3;

    explicit FPAPI_Key(BaseAPIEx_HIDKey *transport);
    ~FPAPI_Key() override;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    uint32_t abortFP(void *handle, void *context) override;
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    uint32_t getSensorImage(void *handle, void *context, unsigned char kind, unsigned char *buffer,
                            size_t *length) override;

private:
    // FE INS P1 00 with the command's 13-byte text.
    uint32_t textCommand(void *handle, void *context, unsigned char ins, unsigned char p1);
    uint32_t readImage(void *handle, void *context, unsigned char *buffer, size_t *length);
};
