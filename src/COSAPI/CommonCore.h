// A Core knows, for one device family, which transport to open and which API
// objects to put on top of it. COSFactory picks the Core of a COS type, asks it
// for the transport (getBaseAPI) and for one object per interface, packs them
// into a COSInstance and deletes the Core again.
//
// A Core class derives from CommonCore, implements getUserBaseAPI and overrides
// the getters of the interfaces its device offers; the others hand out null.
// Getters hand the object they build over to the caller; each call builds a new
// object over the Core's one transport. The Core never deletes the transport.
#pragma once

#include <stdint.h>

#include "COSAPI/COSAPIType.h"
#include "COSAPI/transport/COSReturnCode.h"

class BaseAPIEx;
class EWalletAPI;
class FPAPI;
class AuthAPI;
class DevAPI;
class SKFAPI;
class DiskAPI;
class TestAPI;
class ReaderAPI;
class QELMAPI;
class TaxAPI;
class PrinterAPI;
class KVRNAPI;
class SPIAPI;

class CommonCore {
public:
    explicit CommonCore(_COSAPI_COSTYPE cosType) : m_cosType(cosType) {}
    virtual ~CommonCore();
    CommonCore(const CommonCore &) = delete;
    CommonCore &operator=(const CommonCore &) = delete;

    // Builds the Core's transport on the first call (getUserBaseAPI) and hands
    // out the same one afterwards. A failure is passed on; nothing is kept.
    uint32_t getBaseAPI(BaseAPIEx **out);

    // Creates a new transport of the Core's class with its settings.
    virtual uint32_t getUserBaseAPI(BaseAPIEx **out) = 0;

    virtual uint32_t getEWalletAPI(EWalletAPI **out);
    virtual uint32_t getFPAPI(FPAPI **out);
    virtual uint32_t getAuthAPI(AuthAPI **out);
    virtual uint32_t getDevAPI(DevAPI **out);
    virtual uint32_t getSKFAPI(SKFAPI **out);
    virtual uint32_t getDiskAPI(DiskAPI **out);
    virtual uint32_t getTestAPI(TestAPI **out);
    virtual uint32_t getReaderAPI(ReaderAPI **out);
    virtual uint32_t getQELMAPI(QELMAPI **out);
    virtual uint32_t getTaxAPI(TaxAPI **out);
    virtual uint32_t getPrinterAPI(PrinterAPI **out);
    virtual uint32_t getKVRNAPI(KVRNAPI **out);
    virtual uint32_t getSPIAPI(SPIAPI **out);

    _COSAPI_COSTYPE getCOSType() const { return m_cosType; }

protected:
    // The default of every getter: null for a device without the interface.
    template <class API>
    static uint32_t getNullAPI(API **out) {
        if (!out) return COSAPI_ARGUMENTBAD;
        *out = nullptr;
        return COSAPI_OK;
    }

    // The common body of an overriding getter: `make(transport)` builds the
    // object over the Core's transport. When the transport cannot be had, an
    // object already in *out is released and the transport's code returned.
    template <class API, class Make>
    uint32_t buildAPI(API **out, Make make) {
        if (!out) return COSAPI_ARGUMENTBAD;
        BaseAPIEx *transport = nullptr;
        const uint32_t rc = getBaseAPI(&transport);
        if (rc != COSAPI_OK) {
            delete *out;
            *out = nullptr;
            return rc;
        }
        *out = make(transport);
        return COSAPI_OK;
    }

    BaseAPIEx *m_baseAPI = nullptr;  // built by getUserBaseAPI; owned by the COSInstance
    _COSAPI_COSTYPE m_cosType;
};
