// The threaded-polling edition of the plain match-on-chip module (index
// records only; COS type 215): starts, polls and abort as FPAPI_WBFMOCThreaded
// tells; a completed enrolment and a match are reported as index records.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCThreaded.h"

extern template class FPAPI_WBFMOCThreaded<FPAPI_WBFMOCFPModule>;

class FPAPI_WBFMOCAdvFPModule : public FPAPI_WBFMOCThreaded<FPAPI_WBFMOCFPModule> {
public:
    explicit FPAPI_WBFMOCAdvFPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOCAdvFPModule() override;
};
