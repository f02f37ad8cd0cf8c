// Fingerprint operations of the QMTR fingerprint disk (COS type 17), also
// built for the tax disk (59), over the core's BaseAPIEx_VeskBV with the
// transport's channel key always on. The host names the index of a new
// finger: enrollFP sends it with the enrol command (no list snapshot) and a
// successful poll hands it back.
#pragma once

#include "COSAPI/api/fingerprint/disk/FPAPI_VeskDisk.h"

class BaseAPIEx_VeskBV;

class FPAPI_FPDiskQMTR : public FPAPI_VeskDisk {
public:
    explicit FPAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport);
    ~FPAPI_FPDiskQMTR() override;

    using FPAPI_VeskDisk::enrollFP;
    using FPAPI_VeskDisk::getEnrollFPState;

    // The message's target record must be an index record (index 0 to 255);
    // it becomes the pending index.
    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    // One poll; on success *record (when given) becomes the pending index.
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;

private:
    uint64_t m_pendingIndex = 0;
};
