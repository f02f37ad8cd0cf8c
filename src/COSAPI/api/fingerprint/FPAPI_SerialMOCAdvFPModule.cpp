/*
 * Threaded serial match-on-chip edition with a paused enrolment start and an abort that defers to
 * a running chunked image read.
 */
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCAdvFPModule.h"

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

FPAPI_SerialMOCAdvFPModule::FPAPI_SerialMOCAdvFPModule(BaseAPIEx_SerialFPModule *transport)
    : FPAPI_SerialMOCThreaded(transport) {
    m_calls.enrollStart.pauseBeforeMs = kEnrollStartPauseMs;
}

FPAPI_SerialMOCAdvFPModule::~FPAPI_SerialMOCAdvFPModule() = default;

uint32_t FPAPI_SerialMOCAdvFPModule::abortFP(void *handle, void *context) {
    // A running mode-3 read is only asked to stop and sends its own abort.
    if (m_chunkedImage.stopIfRunning()) return COSAPI_OK;
    return FPAPI_SerialMOCThreaded::abortFP(handle, context);
}
