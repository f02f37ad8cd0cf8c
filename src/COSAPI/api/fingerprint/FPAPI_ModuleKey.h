// Fingerprint operations of the module key (COS type 16), the fingerprint
// module on HID that names each finger by a 32-byte identifier, over the HID
// key transport (FPAPI_KeyBase). Extended APDUs of class FE, no channel key:
//
//   71 / 72 / 74 / 77   start enrolment, verification, abort, image enrolment (Le 0)
//   75 00 00            the state byte (Le 1 for an enrolment, Le 0 for a verification)
//   75 01 00            the matched identifiers, 32 bytes each
//   76 80 00            the enrolled identifiers, 32 bytes each
//   73 01 P2, Lc 1      delete one finger: P2 index + 1, the index as data
//   73 00 00            delete every finger
//   7F / 7D             the enrolment data / template out; 7E / 7C the same in
//   79 00 00            the image's block count (byte 0); 79 01 i block i
//
// Finger records are identifier records (a record that already owns a buffer
// keeps it when the length fits); deleting one finger takes an index record
// of 0 to 254 (index + 1 is one byte; a larger index COSAPI_ARGUMENTBAD).
// Bytes beyond the last whole identifier of a list are dropped.
//
// getSensorImage (kind 1 only) reads every block; a short buffer answers
// COSAPI_BUFFER_TOO_SMALL with the whole image's length. No operation polls
// by itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_KeyBase.h"

class FPAPI_ModuleKey : public FPAPI_KeyBase {
public:
    static constexpr size_t kIdentifierBytes = 32;
    static constexpr unsigned char kImageKind = 1;

    explicit FPAPI_ModuleKey(BaseAPIEx_HIDKey *transport);
    ~FPAPI_ModuleKey() override;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    uint32_t abortFP(void *handle, void *context) override;
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    uint32_t getEnrollFPData(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    uint32_t getEnrollFPModule(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    uint32_t importFPData(void *handle, void *context, const unsigned char *data, size_t length) override;
    uint32_t importFPModule(void *handle, void *context, const unsigned char *data, size_t length) override;
    uint32_t enrollImage(void *handle, void *context) override;
    uint32_t getSensorImage(void *handle, void *context, unsigned char kind, unsigned char *buffer,
                            size_t *length) override;

private:
    // FE INS 00 00, Le 0: the reply's data.
    uint32_t query(void *handle, void *context, unsigned char ins, unsigned char p1,
                   std::vector<unsigned char> &data);
    // An exported byte string into the caller's buffer.
    uint32_t exportData(void *handle, void *context, unsigned char ins, unsigned char *buffer, size_t *length);
    uint32_t importData(void *handle, void *context, unsigned char ins, const unsigned char *data, size_t length);
};
