// Fingerprint interfaces of the image-capture modules on a serial line
// (BaseAPIEx_SerialFPModule): the USB image-capture modules' operations
// (FPAPI_WBFImageModule, FPAPI_WBFImageSensorModule) over the serial binding
// of the module-command seam, each command one exchange (write, 5 ms, read,
// 5 ms), nothing sent twice.
//
//   FPAPI_SerialMOHFPModule    COS type 52: calibration, abort, sensor images
//                              of modes 0, 1, 2 and 4, frame capture, sensor
//                              parameters (as FPAPI_WBFMOHFPModule)
//   FPAPI_SerialMOSFPModule    COS type 91: calibration, abort, sensor images
//                              of modes 0, 1, 2 (as FPAPI_WBFMOSFPModule)
//   FPAPI_SerialBIOSFPModule   COS type 102: as the MOS module, but its
//                              calibration goes out on the caller's context
//                              unchanged (no copy with 5000 ms)
#pragma once

#include <stdint.h>

#include "COSAPI/api/fingerprint/FPAPI_WBFImageModule.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOHFPModule : public FPAPI_WBFImageSensorModule {
public:
    // The transport is kept, not owned; the second value comes from the
    // module's core and is not used.
    FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *transport, uint8_t reserved);
    ~FPAPI_SerialMOHFPModule() override;
};

class FPAPI_SerialMOSFPModule : public FPAPI_WBFImageModule {
public:
    explicit FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SerialMOSFPModule() override;
};

class FPAPI_SerialBIOSFPModule : public FPAPI_WBFImageModule {
public:
    explicit FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SerialBIOSFPModule() override;
};
