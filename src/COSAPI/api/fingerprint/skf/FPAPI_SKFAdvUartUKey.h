// The threaded edition (SKFFingerThreaded) of FPAPI_SKFUartUKey on the key behind a UART bridge (COS 218): the
// token pushes its state reports, the workers only read them.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUartUKey.h"
#include "COSAPI/api/fingerprint/skf/SKFFingerThreaded.h"

class FPAPI_SKFAdvUartUKey final : public SKFFingerThreaded<FPAPI_SKFUartUKey> {
public:
    explicit FPAPI_SKFAdvUartUKey(BaseAPIEx_WBFKey *transport);
    ~FPAPI_SKFAdvUartUKey() override;
};
