/*
 * Builds the threaded-polling plain match-on-chip module on the USB transport.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCAdvFPModule.h"

FPAPI_WBFMOCAdvFPModule::FPAPI_WBFMOCAdvFPModule(BaseAPIEx_WBFKey *transport) : FPAPI_WBFMOCThreaded(transport) {}

FPAPI_WBFMOCAdvFPModule::~FPAPI_WBFMOCAdvFPModule() = default;
