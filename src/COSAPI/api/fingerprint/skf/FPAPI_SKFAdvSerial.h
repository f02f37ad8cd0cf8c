// The threaded edition (SKFFingerThreaded) of FPAPI_SKFSerial on the serial line (COS 219): the workers ask with F5.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSerial.h"
#include "COSAPI/api/fingerprint/skf/SKFFingerThreaded.h"

class FPAPI_SKFAdvSerial final : public SKFFingerThreaded<FPAPI_SKFSerial> {
public:
    explicit FPAPI_SKFAdvSerial(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SKFAdvSerial() override;
};
