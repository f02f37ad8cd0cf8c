// Cores of the devices reached through HID reports (HID keys with and without
// fingerprint, the FIDO key, the HID keyboard, the multi-card reader, the
// module key, the HID match-on-chip modules and their KVRN edition, the lock
// module and its two loaders) and of the Tarsk mass-storage module editions.
// The e-wallet and its loader have theirs in EWalletCores.h.
//
// Every HID Core builds one BaseAPIEx_HIDKey: with its default constructor
// (each command's report parameter says whether a trailing report is read),
// or with a report-setting byte that every command's parameter then takes as
// its trailing-report flag (the keyboard: 0, never read). The Tarsk Cores
// build one BaseAPIEx_TarskModule. Each getter builds a new object over the
// Core's one transport.
//
// Where an interface's class for the device is not part of the library, the
// getter builds the interface's default object (FPAPI_Default, DevAPI_Default,
// ...): the instance already has the device's shape, and the device's class
// takes the default's place in that getter when it lands.
#pragma once

#include <stdint.h>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"

class BaseAPIEx_HIDKey;
class BaseAPIEx_TarskModule;

// ---- the transports --------------------------------------------------------------------

// What both transport Cores share: the body of a getter that hands out the
// interface's default object.
class HIDFamilyCore : public CommonCore {
protected:
    explicit HIDFamilyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    template <class Default, class API>
    uint32_t buildDefault(API **out) {
        return buildAPI(out, [](BaseAPIEx *) { return new Default; });
    }
};

class HIDKeyCore : public HIDFamilyCore {
public:
    // BaseAPIEx_HIDKey(), or BaseAPIEx_HIDKey(byte) while the report setting is on.
    uint32_t getUserBaseAPI(BaseAPIEx **out) override;

    bool reportSetting() const { return m_reportSetting; }
    uint8_t reportByte() const { return m_reportByte; }

protected:
    explicit HIDKeyCore(_COSAPI_COSTYPE cosType) : HIDFamilyCore(cosType) {}
    HIDKeyCore(_COSAPI_COSTYPE cosType, uint8_t reportByte)
        : HIDFamilyCore(cosType), m_reportSetting(true), m_reportByte(reportByte) {}

    // The Core's transport in its own class.
    static BaseAPIEx_HIDKey *hid(BaseAPIEx *transport);

    bool m_reportSetting = false;
    uint8_t m_reportByte = 0;
};

class TarskCore : public HIDFamilyCore {
public:
    uint32_t getUserBaseAPI(BaseAPIEx **out) override;

protected:
    explicit TarskCore(_COSAPI_COSTYPE cosType) : HIDFamilyCore(cosType) {}

    static BaseAPIEx_TarskModule *tarsk(BaseAPIEx *transport);
};

// ---- HID keys and other HID devices --------------------------------------------------------

// COS type 7: the HID key's fingerprint and device APIs.
class TKHomeCore : public HIDKeyCore {
public:
    explicit TKHomeCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 40: the same stack as TKHomeCore.
class TKHomeUKeyCore : public TKHomeCore {
public:
    explicit TKHomeUKeyCore(_COSAPI_COSTYPE cosType) : TKHomeCore(cosType) {}
};

// COS type 41: the HID key's device API, never a trailing report.
class HIDKeyboardCore : public HIDKeyCore {
public:
    explicit HIDKeyboardCore(_COSAPI_COSTYPE cosType);

    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 70.
class HIDLegacyKeyCore : public HIDKeyCore {
public:
    explicit HIDLegacyKeyCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 224.
class HIDFidoCore : public HIDKeyCore {
public:
    explicit HIDFidoCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 21: the device and reader APIs.
class HIDMultiCardCore : public HIDKeyCore {
public:
    explicit HIDMultiCardCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getReaderAPI(ReaderAPI **out) override;
};

// COS type 16, the module key: fingerprint and device APIs.
class FPModuleCore : public HIDKeyCore {
public:
    explicit FPModuleCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
};

// ---- HID match-on-chip modules ---------------------------------------------------------------

// COS types 24, 36, 48, 51, 53, 58, 61, 66, 71, 111 and 112: FPAPI_HIDMOCFPModule,
// DevAPI_HIDMOCFPModule (transport, COS type) and the test API.
class HIDMOCFPModuleCore : public HIDKeyCore {
public:
    explicit HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}
    // The report setting on: the transport is built with the byte.
    HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reportByte) : HIDKeyCore(cosType, reportByte) {}

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

// COS types 45 and 131: DevAPI_HIDMOCFPModulePure alone.
class HIDFPModulePureCore : public HIDKeyCore {
public:
    explicit HIDFPModulePureCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}
    HIDFPModulePureCore(_COSAPI_COSTYPE cosType, uint8_t reportByte) : HIDKeyCore(cosType, reportByte) {}

    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 136: the stack of HIDMOCFPModuleCore and the KVRN API.
class HIDKVRNMOCFPModuleCore : public HIDMOCFPModuleCore {
public:
    explicit HIDKVRNMOCFPModuleCore(_COSAPI_COSTYPE cosType) : HIDMOCFPModuleCore(cosType) {}

    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

// No COS type selects it: the Pure device API and the test API of its twin.
class HIDKVRNMOCFPModulePureCore : public HIDFPModulePureCore {
public:
    explicit HIDKVRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : HIDFPModulePureCore(cosType) {}

    uint32_t getTestAPI(TestAPI **out) override;
};

// ---- the lock module and its loaders ------------------------------------------------------------

// COS type 183: the PIN and disk APIs of the TAVIK fingerprint disk and DevAPI_HIDLockFPModule.
class HIDLockFPModuleCore : public HIDKeyCore {
public:
    explicit HIDLockFPModuleCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getAuthAPI(AuthAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getDiskAPI(DiskAPI **out) override;
};

// COS type 184: DevAPI_HIDLockFPLoader.
class HIDLockFPLoaderCore : public HIDKeyCore {
public:
    explicit HIDLockFPLoaderCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 231: DevAPI_HIDLockCommonLoader.
class HIDLockCommonLoaderCore : public HIDKeyCore {
public:
    explicit HIDLockCommonLoaderCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
};

// ---- Tarsk editions ---------------------------------------------------------------------------

// COS type 33: FPAPI_TarskModule, the device API (with the COS type) and the test API.
class MassTarskQ118Core : public TarskCore {
public:
    explicit MassTarskQ118Core(_COSAPI_COSTYPE cosType) : TarskCore(cosType) {}

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

// COS type 46: the Pure device API alone.
class MassTarskQ118PureCore : public TarskCore {
public:
    explicit MassTarskQ118PureCore(_COSAPI_COSTYPE cosType) : TarskCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
};

// COS type 229.
class MassCommonCore : public TarskCore {
public:
    explicit MassCommonCore(_COSAPI_COSTYPE cosType) : TarskCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
};
