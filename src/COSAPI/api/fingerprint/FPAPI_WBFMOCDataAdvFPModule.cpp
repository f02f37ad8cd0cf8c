/*
 * Builds the threaded-polling record-table module on the USB transport, with LED actions off.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"

FPAPI_WBFMOCDataAdvFPModule::FPAPI_WBFMOCDataAdvFPModule(BaseAPIEx_WBFKey *transport)
    : FPAPI_WBFMOCThreaded(transport, false) {}

FPAPI_WBFMOCDataAdvFPModule::~FPAPI_WBFMOCDataAdvFPModule() = default;
