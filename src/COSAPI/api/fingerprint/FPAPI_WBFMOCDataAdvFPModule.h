// The threaded-polling edition of the record-table match-on-chip module (LED
// actions off; COS type 209): starts, polls and abort as FPAPI_WBFMOCThreaded
// tells, with the record table of the base class: a completed enrolment
// writes the pending finger record to the table before it is reported (a
// data record when the given record is of kind 2 on entry), and a match is
// reported as a data record read from the table when the result's record is
// of kind 2 on entry.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCThreaded.h"

extern template class FPAPI_WBFMOCThreaded<FPAPI_WBFMOCDataFPModule>;

class FPAPI_WBFMOCDataAdvFPModule : public FPAPI_WBFMOCThreaded<FPAPI_WBFMOCDataFPModule> {
public:
    explicit FPAPI_WBFMOCDataAdvFPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOCDataAdvFPModule() override;
};
