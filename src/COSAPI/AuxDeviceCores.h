// Cores of the Bluetooth keyboard and printer, the CCID reader and the CCID
// fingerprint loader, and the crypto TF card in its two forms: the secure
// element with its PIN and bank APIs (COS types 39 and 43) and the block store
// (COS type 44).
//
// Each Core builds its transport with the transport's default constructor and
// nothing set on it; each getter builds a new API object over that one
// transport.
#pragma once

#include <stdint.h>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"

// The factory's maker of a Core that takes its COS type alone.
template <class Core>
CommonCore *createAuxCore(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &) {
    return new Core(cosType);
}

// The body of getUserBaseAPI: a new transport built with args.
template <class Transport, class... Args>
uint32_t newAuxTransport(BaseAPIEx **out, Args... args) {
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new Transport(args...);
    return COSAPI_OK;
}

// ---- Bluetooth ------------------------------------------------------------------------

// COS type 42, over BaseAPIEx_Bluetooth: the device API.
class BluetoothKeyboardCore : public CommonCore {
public:
    explicit BluetoothKeyboardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 69, over BaseAPIEx_Bluetooth: the device and printer APIs.
class BluetoothPrinterCore : public CommonCore {
public:
    explicit BluetoothPrinterCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getPrinterAPI(PrinterAPI **out) override;
};

// ---- CCID -------------------------------------------------------------------------------

// COS type 27, over BaseAPIEx_CCIDKey: the device and reader APIs.
class CCIDCommonCore : public CommonCore {
public:
    explicit CCIDCommonCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getReaderAPI(ReaderAPI **out) override;
};

// COS type 60, over BaseAPIEx_CCIDKey: the device API.
class CCIDFPLoaderCore : public CommonCore {
public:
    explicit CCIDFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
};

// ---- crypto TF card -----------------------------------------------------------------------

// COS type 44, over BaseAPIEx_CCoreCryptStore: DevAPI_CCoreBlockDisk and
// DiskAPI_CCoreBlockDisk.
class CCoreBlockDiskCore : public CommonCore {
public:
    explicit CCoreBlockDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getDiskAPI(DiskAPI **out) override;
};

// COS types 39 and 43, over BaseAPIEx_CCore: AuthAPI_CCoreTF, DevAPI_CCoreTF
// and QELMAPI_CCoreTF.
class CCoreTFCore : public CommonCore {
public:
    explicit CCoreTFCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getAuthAPI(AuthAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getQELMAPI(QELMAPI **out) override;
};
