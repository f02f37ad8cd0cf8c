/*
 * Builds the threaded record-table edition over the serial transport; false turns the LED actions
 * off.
 */
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataAdvFPModule.h"

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

FPAPI_SerialMOCDataAdvFPModule::FPAPI_SerialMOCDataAdvFPModule(BaseAPIEx_SerialFPModule *transport)
    : FPAPI_SerialMOCThreaded(transport, false) {}

FPAPI_SerialMOCDataAdvFPModule::~FPAPI_SerialMOCDataAdvFPModule() = default;
