// The fingerprint interface every fingerprint-module family implements.
//
// Each operation takes the connection's DeviceIo handle and the caller's
// _cosDeviceContext (may be null) first. An operation a family does not
// override answers COSAPI_NOT_SUPPORTED and touches neither the device nor its
// arguments. The interface also carries the record comparison and list
// difference helpers the fingerprint classes share.
//
// verifyFP, getFPList, enrollFP, getEnrollFPState, getVerifyFPState, abortFP and
// deleteFP are overloaded (record forms and 16-bit selector forms); a class that
// overrides one form brings the others into scope with `using FPAPI::verifyFP;`
// and so on, or the compiler hides them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

class FPAPI {
public:
    virtual ~FPAPI() = 0;

    virtual uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message);
    virtual uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                                      _COSAPI_FPRecord *record);
    virtual uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message);
    virtual uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                                      _COSAPI_VerifyFPResult *results, size_t *count);
    virtual uint32_t abortFP(void *handle, void *context);
    virtual uint32_t calibrateFP(void *handle, void *context);
    virtual uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count);
    virtual uint32_t getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count);
    virtual uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count);
    virtual uint32_t getEnrollFPData(void *handle, void *context, unsigned char *buffer, size_t *length);
    virtual uint32_t getEnrollFPModule(void *handle, void *context, unsigned char *buffer, size_t *length);
    virtual uint32_t importFPData(void *handle, void *context, const unsigned char *data, size_t length);
    virtual uint32_t importFPModule(void *handle, void *context, const unsigned char *data, size_t length);
    virtual uint32_t enrollImage(void *handle, void *context);
    virtual uint32_t getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                                    size_t *length);
    virtual uint32_t writeFPName(void *handle, void *context, const _COSAPI_FPRecord *record, const char *name);
    virtual uint32_t readFPName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                                size_t *length);
    // Default: isFPRecordsIdentical(a, b); the handle is not used.
    virtual uint32_t isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                                      const _COSAPI_FPRecord *b);
    virtual uint32_t getFPVerifyState(void *handle, void *context, const _COSAPI_FPRecord *record,
                                      unsigned char *state);
    virtual uint32_t setFPSensorParam(void *handle, void *context, const _COSAPI_FPSensorParam *param);
    virtual uint32_t getFPSensorParam(void *handle, void *context, _COSAPI_FPSensorParam *param);

    // Secure connection.
    virtual uint32_t get_cert_sizes(void *handle, void *context, size_t *first, size_t *second, size_t *third);
    virtual uint32_t connect_secure(void *handle, void *context, const _COSAPI_SDCP_Handshake_Host *host,
                                    _COSAPI_SDCP_Handshake_Device **device);
    virtual uint32_t reconnect_secure(void *handle, void *context, const _COSAPI_SDCP_Reconnect_Host *host,
                                      _COSAPI_SDCP_Reconnect_Device **device);
    virtual uint32_t enroll_begin(void *handle, void *context, _COSAPI_DATA_BLOB **nonce);
    virtual uint32_t enroll_commit(void *handle, void *context, const _COSAPI_DATA_BLOB *enrollmentId);
    virtual uint32_t enroll_discard(void *handle, void *context);
    virtual uint32_t identify_confirm(void *handle, void *context, const _COSAPI_DATA_BLOB *nonce,
                                      _COSAPI_DATA_BLOB **id, _COSAPI_DATA_BLOB **mac);
    virtual uint32_t get_secure_fp_list(void *handle, void *context, _COSAPI_SDCP_SecureFingerType type,
                                        _COSAPI_FPRecord *records, size_t *count);
    virtual uint32_t set_cert_protect(void *handle, void *context, bool protect);

    // Selector forms: fingers as 32-bit numbers under a 16-bit selector (token classes).
    virtual uint32_t verifyFP(void *handle, void *context, unsigned short selector);
    virtual uint32_t getFPList(void *handle, void *context, unsigned short selector, unsigned char subSelector,
                               unsigned int *list, size_t *count);
    virtual uint32_t enrollFP(void *handle, void *context, unsigned short selector, unsigned char subSelector);
    virtual uint32_t getEnrollFPState(void *handle, void *context, unsigned short selector, unsigned int *index);
    virtual uint32_t verifyFP_v2(void *handle, void *context, unsigned short selector, unsigned char subSelector);
    virtual uint32_t getVerifyFPState(void *handle, void *context, unsigned short selector, unsigned int *list,
                                      size_t *count);
    virtual uint32_t abortFP(void *handle, void *context, unsigned short selector);
    virtual uint32_t deleteFP(void *handle, void *context, unsigned short selector, const unsigned int *list,
                              size_t count);

    // Called by the owning COSInstance while the transport still exists, before
    // anything is deleted: a class that runs worker threads over the transport
    // ends them here. The default does nothing.
    virtual void stopWorkers();

    // 0 when both records name the same finger (same index, or the same bytes);
    // COSAPI_DEV_FP_COMMON_ERROR when they differ; COSAPI_ARGUMENTBAD for a null
    // record, different data types or a data type other than 1 and 2.
    static uint32_t isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b);

    // The elements of `a` without an equal element in `b`, in the order of `a`.
    // `outCount` is the capacity of `out` going in and the number of differences
    // coming out; a null `out` only counts. COSAPI_BUFFER_TOO_SMALL when some
    // difference did not fit (the first ones are copied). The record form copies
    // with COSAPI_CopyFPRecord, so `out` must hold initialised records.
    static uint32_t findDiff(const _COSAPI_FPRecord *a, size_t countA, const _COSAPI_FPRecord *b, size_t countB,
                             _COSAPI_FPRecord *out, size_t *outCount);
    static uint32_t findDiff(const unsigned int *a, size_t countA, const unsigned int *b, size_t countB,
                             unsigned int *out, size_t *outCount);

protected:
    FPAPI() = default;
    FPAPI(const FPAPI &) = delete;
    FPAPI &operator=(const FPAPI &) = delete;
};

// The interface with nothing overridden: every operation answers its default.
// The cores build it where a family's own class is not part of the library.
class FPAPI_Default : public FPAPI {
public:
    FPAPI_Default() = default;
    ~FPAPI_Default() override;
};
