// The threaded-polling edition of the serial record-table module (COS type
// 211, LED actions off): starts, polls and abort as FPAPI_SerialMOCThreaded
// tells, with the record table of FPAPI_SerialMOCDataFPModule: a completed
// enrolment writes the pending finger record to the table (on the poll's
// context) before it is reported, and a match is reported as a data record
// read from the table when the result's record is of kind 2 on entry. Its
// enrolment start goes out at once.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCThreaded.h"

extern template class FPAPI_WBFMOCThreaded<FPAPI_SerialMOCDataFPModule>;
extern template class FPAPI_SerialMOCThreaded<FPAPI_SerialMOCDataFPModule>;

class FPAPI_SerialMOCDataAdvFPModule : public FPAPI_SerialMOCThreaded<FPAPI_SerialMOCDataFPModule> {
public:
    // The transport is kept, not owned.
    explicit FPAPI_SerialMOCDataAdvFPModule(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SerialMOCDataAdvFPModule() override;
};
