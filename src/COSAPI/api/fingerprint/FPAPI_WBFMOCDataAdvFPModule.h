// The threaded-polling edition of the record-table match-on-chip module (LED
// actions off): the starts, polls and abort behave as in
// FPAPI_WBFMOCAdvFPModule, with the record table of the base class: a
// completed enrolment writes the pending finger record to the table before it
// is reported (a data record when the given record is of kind 2 on entry),
// and a match is reported as a data record read from the table when the
// result's record is of kind 2 on entry.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"

class FPAPI_WBFMOCDataAdvFPModule : public FPAPI_WBFMOCDataFPModule {
public:
    explicit FPAPI_WBFMOCDataAdvFPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOCDataAdvFPModule() override;

    using FPAPI_WBFMOCDataFPModule::abortFP;
    using FPAPI_WBFMOCDataFPModule::enrollFP;
    using FPAPI_WBFMOCDataFPModule::getEnrollFPState;
    using FPAPI_WBFMOCDataFPModule::getVerifyFPState;
    using FPAPI_WBFMOCDataFPModule::verifyFP;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    uint32_t abortFP(void *handle, void *context) override;
    void stopWorkers() override;

private:
    MOCStatusWorkers m_workers;
};
