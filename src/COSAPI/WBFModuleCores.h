// Cores of the fingerprint modules, loaders and related devices that talk
// through the USB WBF transport (BaseAPIEx_WBFKey), and of the USB sensor
// bridge (BaseAPIEx_USBMockSPI).
//
// A "Pure" Core is the device-management twin of a full Core: the same
// transport, no fingerprint API (the G3 pair excepted) and the family's Pure
// device API. Each Core builds its transport once; each getter builds a new
// API object over it.
//
// Where a family's API class is not part of the library yet, the getter builds
// the interface's default object (FPAPI_Default, DevAPI_Default, ...): the
// instance already has the family's shape, and the family's class replaces the
// default in that getter when it lands.
#pragma once

#include <stdint.h>

#include <string>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"

class BaseAPIEx_WBFKey;

// ---- match-on-chip modules ----------------------------------------------------

class WBFMOCDataFPModuleCore : public CommonCore {
public:
    explicit WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType);
    WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag, uint8_t waitInterrupt,
                           bool ledFlag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }
    uint8_t replyFlag() const { return m_replyFlag; }
    uint8_t waitInterrupt() const { return m_waitInterrupt; }
    bool ledFlag() const { return m_ledFlag; }

private:
    uint64_t m_pause = 0;
    uint8_t m_replyFlag = 1;
    uint8_t m_waitInterrupt = 0;
    bool m_ledFlag = false;
};

class WBFMOCDataFPModulePureCore : public CommonCore {
public:
    explicit WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType);
    WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag, uint8_t waitInterrupt);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }
    // Kept from the constructor; this Core's getters do not use them.
    uint8_t replyFlag() const { return m_replyFlag; }
    uint8_t waitInterrupt() const { return m_waitInterrupt; }

private:
    uint64_t m_pause = 0;
    uint8_t m_replyFlag = 1;
    uint8_t m_waitInterrupt = 0;
};

// The record-table secure-connection edition; the flag byte is kept, not read.
class WBFMOCSecureFPModuleCore : public CommonCore {
public:
    explicit WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType);
    WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }
    uint8_t flag() const { return m_flag; }

private:
    uint64_t m_pause = 0;
    uint8_t m_flag = 1;
};

class WBFMOCSecureFPModulePureCore : public CommonCore {
public:
    explicit WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType);
    WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }
    uint8_t flag() const { return m_flag; }

private:
    uint64_t m_pause = 0;
    uint8_t m_flag = 1;
};

// The plain match-on-chip editions; the flag byte is kept, not read.
class WBFMOCFPModuleCore : public CommonCore {
public:
    explicit WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType);
    WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }
    uint8_t flag() const { return m_flag; }

private:
    uint64_t m_pause = 0;
    uint8_t m_flag = 1;
};

class WBFMOCFPModulePureCore : public CommonCore {
public:
    explicit WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType);
    WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }
    uint8_t flag() const { return m_flag; }

private:
    uint64_t m_pause = 0;
    uint8_t m_flag = 1;
};

// Threaded-polling editions.
class WBFMOCAdvFPModuleCore : public CommonCore {
public:
    explicit WBFMOCAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }

private:
    uint64_t m_pause;
};

class WBFMOCAdvFPModulePureCore : public CommonCore {
public:
    explicit WBFMOCAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }

private:
    uint64_t m_pause;
};

class WBFMOCDataAdvFPModuleCore : public CommonCore {
public:
    explicit WBFMOCDataAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }

private:
    uint64_t m_pause;
};

class WBFMOCDataAdvFPModulePureCore : public CommonCore {
public:
    explicit WBFMOCDataAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }

private:
    uint64_t m_pause;
};

// KVRN editions: the module's KVRN platform functions beside the usual APIs.
class WBFKVRNMOCFPModuleCore : public CommonCore {
public:
    explicit WBFKVRNMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

class WBFKVRNMOCFPModulePureCore : public CommonCore {
public:
    explicit WBFKVRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

class WBFKVRNBV212MOCFPModuleCore : public CommonCore {
public:
    explicit WBFKVRNBV212MOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

class WBFKVRNBV212MOCFPModulePureCore : public CommonCore {
public:
    explicit WBFKVRNBV212MOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

class WBFKVRNMOH160FPModuleCore : public CommonCore {
public:
    explicit WBFKVRNMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

class WBFKVRNMOH160FPModulePureCore : public CommonCore {
public:
    explicit WBFKVRNMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

// ---- match-on-host and image modules ----------------------------------------------

class WBFMOH160FPModuleCore : public CommonCore {
public:
    explicit WBFMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

class WBFMOH160FPModulePureCore : public CommonCore {
public:
    explicit WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

class WBFMOH96FPModuleCore : public CommonCore {
public:
    explicit WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }

private:
    uint64_t m_pause;
};

class WBFMOH96FPModulePureCore : public CommonCore {
public:
    explicit WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint64_t pause() const { return m_pause; }

private:
    uint64_t m_pause;
};

class WBFMOHFPModuleCore : public CommonCore {
public:
    WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reservedByte);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint8_t reservedByte() const { return m_reservedByte; }

private:
    uint8_t m_reservedByte;
};

class WBFMOHFPModulePureCore : public CommonCore {
public:
    explicit WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

// The sensor edition of a G3 module, in constructor order after the COS type.
struct G3SensorSet {
    std::string sensorName;
    uint32_t sensorType = 0;
    uint64_t enrollImageCount = 0;
    uint64_t rawWidth = 0, rawHeight = 0;
    uint64_t cropWidth = 0, cropHeight = 0;
    uint64_t targetWidth = 0, targetHeight = 0;
    uint8_t transpose = 0, resample = 0, crop = 0;
    uint64_t pause = 0;
};

class WBFMOHG3FPModuleCore : public CommonCore {
public:
    WBFMOHG3FPModuleCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
                         uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                         uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                         uint8_t resample, uint8_t crop, uint64_t pause);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    const G3SensorSet &sensorSet() const { return m_sensor; }

private:
    G3SensorSet m_sensor;
};

class WBFMOHG3FPModulePureCore : public CommonCore {
public:
    WBFMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
                             uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                             uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                             uint8_t resample, uint8_t crop, uint64_t pause);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    const G3SensorSet &sensorSet() const { return m_sensor; }

private:
    G3SensorSet m_sensor;
};

// Secure-sensor editions.
class WBFMOSFPModuleCore : public CommonCore {
public:
    explicit WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

class WBFMOSFPModulePureCore : public CommonCore {
public:
    explicit WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

// ---- loaders and USB tools ------------------------------------------------------------

class WBFFPLoader2Core : public CommonCore {
public:
    explicit WBFFPLoader2Core(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;

    uint64_t pause() const { return m_pause; }

private:
    uint64_t m_pause;
};

// The Cores below build a WBF transport without pause and their device API only.
#define BV_WBF_DEVICE_ONLY_CORE(Name)                                                  \
    class Name : public CommonCore {                                                   \
    public:                                                                            \
        explicit Name(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}                \
        static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args); \
        uint32_t getUserBaseAPI(BaseAPIEx **out) override;                             \
        uint32_t getDevAPI(DevAPI **out) override;                                     \
    };

BV_WBF_DEVICE_ONLY_CORE(WBFFPLoaderCore)
BV_WBF_DEVICE_ONLY_CORE(USBEgisBootLoaderCore)
BV_WBF_DEVICE_ONLY_CORE(USBDownloadToolCore)
BV_WBF_DEVICE_ONLY_CORE(USBLockModuleCore)
BV_WBF_DEVICE_ONLY_CORE(USBLumaNBCore)
#undef BV_WBF_DEVICE_ONLY_CORE

// The USB sensor bridge: SPI tunnel and device API over its own transport.
class USBMockSPICore : public CommonCore {
public:
    explicit USBMockSPICore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getSPIAPI(SPIAPI **out) override;
};
