// The threaded-polling editions of the serial match-on-chip classes, over
// either base (FPAPI_SerialMOCFPModule, FPAPI_SerialMOCDataFPModule): the
// USB editions' starts, workers, polls and abort (FPAPI_WBFMOCThreaded, the
// workers of MOCStatusWorkers over the serial binding), with what the serial
// line needs besides:
//
//   - the starts go out in the single exchange (no repetition) with the
//     caller's context unchanged, as the threaded template sets them; a start
//     answered with the CRC-error status is reported, not sent again;
//   - the workers write the status request and read its answer in halves,
//     without holding either transport lock between them (the serial
//     transport has no exchange lock), so while a worker runs the caller
//     sends only the polls (which send nothing) and abortFP;
//   - abortFP writes 0xF2 without reading a reply. When no worker waits for
//     the module, an answer the module sends to that abort would be the next
//     frame on the line, taken by the next command as its own reply: it is
//     read and dropped within the abort's time-out
//     (cosapi::threaded::workerWriteTimeoutMs()) before abortFP returns.
//
// The owning instance stops the workers (stopWorkers) before the transport
// goes; the destructor stops them too. The template is instantiated for the
// two serial bases in FPAPI_SerialMOCThreaded.cpp.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCThreaded.h"

template <class Base>
class FPAPI_SerialMOCThreaded : public FPAPI_WBFMOCThreaded<Base> {
public:
    using FPAPI_WBFMOCThreaded<Base>::FPAPI_WBFMOCThreaded;
    ~FPAPI_SerialMOCThreaded() override;

    using FPAPI_WBFMOCThreaded<Base>::abortFP;

    uint32_t abortFP(void *handle, void *context) override;
};
