// Cores of the GM/T 0016 tokens (SKF keys) and of the customer device
// 6802Corvane, whose token API uses the same command set:
//
//   Core                 COS types            transport (settings)
//   SKFCore              9                    BaseAPIEx_HIDKey (the row's report setting: 0, never a trailing report)
//   SKFMOSKeyCore        140                  BaseAPIEx_HIDKey (each command's own report setting)
//   SKFSPIKeyCore        210                  BaseAPIEx_SPIKey (200 ms after every good reply)
//   SKFSerialCore        195                  BaseAPIEx_SerialFPModule
//   SKFAdvSerialCore     219                  BaseAPIEx_SerialFPModule
//   SKFUKeyCore          169, 196, 254, 255   BaseAPIEx_WBFKey
//   SKFAdvUKeyCore       217, 220             BaseAPIEx_WBFKey
//   SKFUartUKeyCore      193                  BaseAPIEx_WBFKey (cascade: 53-byte pieces)
//   SKFAdvUartUKeyCore   218                  BaseAPIEx_WBFKey (cascade)
//   Corvane6802Core      188                  BaseAPIEx_6802Corvane
//
// Each Core builds its transport once and a new API object over it on every
// getter call. A getter whose class is not part of the library yet (void in
// a Core's row below) hands out no object; the fingerprint, device and token
// classes of these devices plug in here as they land. The Adv Cores differ
// from their plain twins in their fingerprint class only.
#pragma once

#include <stdint.h>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"

class BaseAPIEx_6802Corvane;
class BaseAPIEx_HIDKey;
class BaseAPIEx_SPIKey;
class BaseAPIEx_SerialFPModule;
class BaseAPIEx_WBFKey;
class SKFAPI_6802Corvane;
class SKFAPI_SKFKey;
class SKFAPI_SKFSPIKey;
class SKFAPI_SKFSerial;
class DevAPI_6802Corvane;
class DevAPI_SKFKey;
class DevAPI_SKFSPIKey;
class DevAPI_SKFSerial;
class DevAPI_SKFUKey;
class DevAPI_SKFUartUKey;
class FPAPI_HIDMOSSKFModule;
class FPAPI_SKFAdvSerial;
class FPAPI_SKFAdvUKey;
class FPAPI_SKFAdvUartUKey;
class FPAPI_SKFKey;
class FPAPI_SKFSPIKey;
class FPAPI_SKFSerial;
class FPAPI_SKFUKey;
class FPAPI_SKFUartUKey;
class SKFAPI_SKFUKey;
class SKFAPI_SKFUartUKey;
class TestAPI_6802Corvane;

namespace cosapi {
// The pause of the SPI token's transport after every good reply, in ms.
constexpr unsigned long kSpiTokenReplyPauseMs = 200;
}  // namespace cosapi

// A token Core: its transport class and its token, device, fingerprint and
// test classes (void: none yet). Self builds the transport (newTransport).
template <class Self, class Transport, class SKF, class Dev, class FP, class Test>
class TokenCore : public CommonCore {
public:
    explicit TokenCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getSKFAPI(SKFAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

protected:
    // A transport of the Core's class with its settings.
    virtual Transport *newTransport() const;

private:
    template <class Built, class API>
    uint32_t make(API **out);
};

// COS type 9: the HID transport imposes the row's report setting (the
// factory gives 0: no trailing report after a reply).
class SKFCore : public TokenCore<SKFCore, BaseAPIEx_HIDKey, SKFAPI_SKFKey, DevAPI_SKFKey, FPAPI_SKFKey, void> {
public:
    explicit SKFCore(_COSAPI_COSTYPE cosType, unsigned char reportSetting = 0)
        : TokenCore(cosType), m_reportSetting(reportSetting) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    unsigned char reportSetting() const { return m_reportSetting; }

protected:
    BaseAPIEx_HIDKey *newTransport() const override;

private:
    unsigned char m_reportSetting;
};

// COS type 140: the default HID transport, which leaves the trailing report
// to each command's parameters.
class SKFMOSKeyCore
    : public TokenCore<SKFMOSKeyCore, BaseAPIEx_HIDKey, SKFAPI_SKFKey, DevAPI_SKFKey, FPAPI_HIDMOSSKFModule, void> {
public:
    using TokenCore::TokenCore;
};

// COS type 210.
class SKFSPIKeyCore
    : public TokenCore<SKFSPIKeyCore, BaseAPIEx_SPIKey, SKFAPI_SKFSPIKey, DevAPI_SKFSPIKey, FPAPI_SKFSPIKey, void> {
public:
    using TokenCore::TokenCore;

protected:
    BaseAPIEx_SPIKey *newTransport() const override;
};

// COS types 195 and 219.
class SKFSerialCore
    : public TokenCore<SKFSerialCore, BaseAPIEx_SerialFPModule, SKFAPI_SKFSerial, DevAPI_SKFSerial, FPAPI_SKFSerial, void> {
public:
    using TokenCore::TokenCore;
};
class SKFAdvSerialCore
    : public TokenCore<SKFAdvSerialCore, BaseAPIEx_SerialFPModule, SKFAPI_SKFSerial, DevAPI_SKFSerial, FPAPI_SKFAdvSerial, void> {
public:
    using TokenCore::TokenCore;
};

// COS types 169, 196, 254, 255 and the threaded 217, 220: whole frames.
class SKFUKeyCore
    : public TokenCore<SKFUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUKey, DevAPI_SKFUKey, FPAPI_SKFUKey, void> {
public:
    using TokenCore::TokenCore;
};
class SKFAdvUKeyCore
    : public TokenCore<SKFAdvUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUKey, DevAPI_SKFUKey, FPAPI_SKFAdvUKey, void> {
public:
    using TokenCore::TokenCore;
};

// COS types 193 and the threaded 218: frames in cascade pieces.
class SKFUartUKeyCore
    : public TokenCore<SKFUartUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUartUKey, DevAPI_SKFUartUKey, FPAPI_SKFUartUKey,
                       void> {
public:
    using TokenCore::TokenCore;

protected:
    BaseAPIEx_WBFKey *newTransport() const override;
};
class SKFAdvUartUKeyCore
    : public TokenCore<SKFAdvUartUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUartUKey, DevAPI_SKFUartUKey,
                       FPAPI_SKFAdvUartUKey, void> {
public:
    using TokenCore::TokenCore;

protected:
    BaseAPIEx_WBFKey *newTransport() const override;
};

// COS type 188.
class Corvane6802Core
    : public TokenCore<Corvane6802Core, BaseAPIEx_6802Corvane, SKFAPI_6802Corvane, DevAPI_6802Corvane, void,
                       TestAPI_6802Corvane> {
public:
    using TokenCore::TokenCore;
};
