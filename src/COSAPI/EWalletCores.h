// Cores of the HID e-wallet (COS types 0 and 1) and of its loader (COS types
// 31, 35, 38, 65, 68, 72, 116, 135, 145 and 163).
//
// The e-wallet's transport is BaseAPIEx_HIDEWallet as its default constructor
// makes it; the loader's is a BaseAPIEx_HIDKey built with the byte 0, so its
// commands end with the reply and never read a trailing report. Each Core
// keeps the COS type it was built with; each getDevAPI call builds a new
// device API over the Core's one transport.
#pragma once

#include "COSAPI/AuxDeviceCores.h"
#include "COSAPI/CommonCore.h"

// COS types 0 and 1: DevAPI_HIDEWallet.
class HIDEWalletCore : public CommonCore {
public:
    explicit HIDEWalletCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
};

// The loader COS types: DevAPI_EWalletLoader.
class EWalletLoaderCore : public CommonCore {
public:
    explicit EWalletLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
};
