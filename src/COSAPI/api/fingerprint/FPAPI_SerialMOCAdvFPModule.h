// The threaded-polling edition of the serial match-on-chip module (COS types
// 214 and 216): starts, polls and abort as FPAPI_SerialMOCThreaded tells,
// over FPAPI_SerialMOCFPModule. Its enrolment start waits 500 ms between
// composing 0x31 and sending it. The inherited image mode 3 ends with this
// edition's abort (written, its answer read and dropped); an abortFP from
// another thread while that read runs only asks it to stop.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCThreaded.h"

extern template class FPAPI_WBFMOCThreaded<FPAPI_SerialMOCFPModule>;
extern template class FPAPI_SerialMOCThreaded<FPAPI_SerialMOCFPModule>;

class FPAPI_SerialMOCAdvFPModule : public FPAPI_SerialMOCThreaded<FPAPI_SerialMOCFPModule> {
public:
    // Milliseconds between composing the enrolment start and sending it.
    static constexpr unsigned kEnrollStartPauseMs = 500;

    // The transport is kept, not owned.
    explicit FPAPI_SerialMOCAdvFPModule(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SerialMOCAdvFPModule() override;

    using FPAPI::abortFP;

    uint32_t abortFP(void *handle, void *context) override;
};
