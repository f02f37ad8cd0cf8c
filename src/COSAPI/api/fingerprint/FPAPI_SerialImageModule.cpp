/*
 * Binds the three serial image-capture module classes to their USB bases over a
 * BaseAPIEx_SerialFPModule transport; each constructor only forwards the transport and fixed
 * flags.
 */
#include "COSAPI/api/fingerprint/FPAPI_SerialImageModule.h"

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

namespace {

constexpr bool kNoFrames = false;
// Negated for the MOS module, so only the BIOS module passes true as the third base argument.
constexpr bool kCalibrateOnCallersContext = true;

}  // namespace

// The uint8_t argument is unnamed and ignored; the transport is cast to ModuleExchange for the
// sensor base.
FPAPI_SerialMOHFPModule::FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *transport, uint8_t)
    : FPAPI_WBFImageSensorModule(static_cast<ModuleExchange *>(transport)) {}
FPAPI_SerialMOHFPModule::~FPAPI_SerialMOHFPModule() = default;

FPAPI_SerialMOSFPModule::FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule *transport)
    : FPAPI_WBFImageModule(transport, kNoFrames, !kCalibrateOnCallersContext) {}
FPAPI_SerialMOSFPModule::~FPAPI_SerialMOSFPModule() = default;

FPAPI_SerialBIOSFPModule::FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule *transport)
    : FPAPI_WBFImageModule(transport, kNoFrames, kCalibrateOnCallersContext) {}
FPAPI_SerialBIOSFPModule::~FPAPI_SerialBIOSFPModule() = default;
