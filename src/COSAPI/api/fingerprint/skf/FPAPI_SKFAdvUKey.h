// The threaded edition (SKFFingerThreaded) of FPAPI_SKFUKey on the USB key (COS 217, 220): the workers ask with F5.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUKey.h"
#include "COSAPI/api/fingerprint/skf/SKFFingerThreaded.h"

class FPAPI_SKFAdvUKey final : public SKFFingerThreaded<FPAPI_SKFUKey> {
public:
    explicit FPAPI_SKFAdvUKey(BaseAPIEx_WBFKey *transport);
    ~FPAPI_SKFAdvUKey() override;
};
