// Cores of the fingerprint modules, loaders and related devices that talk
// through the USB WBF transport (BaseAPIEx_WBFKey), and of the USB sensor
// bridge (BaseAPIEx_USBMockSPI).
//
// Every USB module Core is a WBFModuleCore: it keeps the constructor values
// the factory's row gives (WBFCoreValues) and builds the one transport from
// them; each getter builds a new API object over it. The families of the
// common shape are one template each:
//
//   WBFFamilyCore<FP, Dev, kvrn>   the fingerprint API FP(transport), the device
//                                  API Dev(transport, COS type), the default test
//                                  API and, for a KVRN edition, the default KVRN API
//   WBFPureCore<Dev, kvrn, cos>    the "Pure" twin: the same transport, the
//                                  family's Pure device API, the test (and KVRN)
//                                  API, no fingerprint API
//   WBFDeviceCore<Dev>             a loader or tool: its device API alone
//
// so a new WBF module family of that shape is its factory row (naming
// WBFFamilyCore<...>::create or a Core class derived from it) plus its API
// classes. The record-table, MOH and G3 Cores, whose API objects take more
// than the transport, write their getters out.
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
class DevAPI_LumaNB;
class DevAPI_USBDownloadTool;
class DevAPI_USBLockModule;
class DevAPI_WBFFPLoader;
class DevAPI_USBEgisBootLoader;
class DevAPI_WBFFPLoader2;
class DevAPI_WBFMOCFPModule;
class DevAPI_WBFMOCFPModulePure;
class DevAPI_WBFMOH160FPModule;
class DevAPI_WBFMOH160FPModulePure;
class DevAPI_WBFMOH96FPModule;
class DevAPI_WBFMOH96FPModulePure;
class DevAPI_WBFMOHFPModulePure;
class DevAPI_WBFMOSFPModule;
class DevAPI_WBFMOSFPModulePure;
class FPAPI_WBFBV212MOCFPModule;
class FPAPI_WBFMOCAdvFPModule;
class FPAPI_WBFMOCDataAdvFPModule;
class FPAPI_WBFMOCFPModule;
class FPAPI_WBFMOCSecureFPModule;
class FPAPI_WBFMOH160FPModule;
class FPAPI_WBFMOH96FPModule;
class FPAPI_WBFMOSFPModule;

// The values a USB module Core is built with after its COS type.
struct WBFCoreValues {
    uint64_t pause = 0;         // the transport's pause after every good exchange half (ms)
    uint8_t replyFlag = 1;      // the to-loader reply flag; the flag byte of the Cores that keep it unread
    uint8_t waitInterrupt = 0;  // the transport waits for the interrupt before each reply
    bool ledFlag = false;       // the record-table module's LED actions
};

class WBFModuleCore : public CommonCore {
public:
    // BaseAPIEx_WBFKey(pause); the interrupt wait set when this Core applies it.
    uint32_t getUserBaseAPI(BaseAPIEx **out) override;

    const WBFCoreValues &values() const { return m_values; }
    uint64_t pause() const { return m_values.pause; }
    uint8_t replyFlag() const { return m_values.replyFlag; }
    uint8_t flag() const { return m_values.replyFlag; }
    uint8_t waitInterrupt() const { return m_values.waitInterrupt; }
    bool ledFlag() const { return m_values.ledFlag; }

protected:
    // appliesInterruptWait: the Core sets the transport's interrupt wait from
    // its values (only the record-table Core does; its Pure twin keeps the value).
    WBFModuleCore(_COSAPI_COSTYPE cosType, const WBFCoreValues &values, bool appliesInterruptWait = false);

    // The getter bodies of the families: the default test and KVRN objects.
    uint32_t buildTestAPI(TestAPI **out);
    uint32_t buildKVRNAPI(KVRNAPI **out);

    WBFCoreValues m_values;
    bool m_appliesInterruptWait;
};

template <class FP, class Dev, bool kvrn = false>
class WBFFamilyCore : public WBFModuleCore {
public:
    explicit WBFFamilyCore(_COSAPI_COSTYPE cosType, const WBFCoreValues &values = WBFCoreValues())
        : WBFModuleCore(cosType, values) {}
    // The COS-type-only constructor: the factory's rows of these families give no values.
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

template <class Dev, bool kvrn = false, bool takesCOSType = false>
class WBFPureCore : public WBFModuleCore {
public:
    explicit WBFPureCore(_COSAPI_COSTYPE cosType, const WBFCoreValues &values = WBFCoreValues())
        : WBFModuleCore(cosType, values) {}

    // Dev(transport), or Dev(transport, COS type) when takesCOSType.
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
};

template <class Dev>
class WBFDeviceCore : public WBFModuleCore {
public:
    explicit WBFDeviceCore(_COSAPI_COSTYPE cosType, const WBFCoreValues &values = WBFCoreValues())
        : WBFModuleCore(cosType, values) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    // Dev(transport), or Dev() for a default object.
    uint32_t getDevAPI(DevAPI **out) override;
};

extern template class WBFFamilyCore<FPAPI_WBFMOCSecureFPModule, DevAPI_WBFMOCFPModule>;
extern template class WBFFamilyCore<FPAPI_WBFMOCFPModule, DevAPI_WBFMOCFPModule>;
extern template class WBFFamilyCore<FPAPI_WBFMOCAdvFPModule, DevAPI_WBFMOCFPModule>;
extern template class WBFFamilyCore<FPAPI_WBFMOCDataAdvFPModule, DevAPI_WBFMOCFPModule>;
extern template class WBFFamilyCore<FPAPI_WBFMOCFPModule, DevAPI_WBFMOCFPModule, true>;
extern template class WBFFamilyCore<FPAPI_WBFBV212MOCFPModule, DevAPI_WBFMOCFPModule, true>;
extern template class WBFFamilyCore<FPAPI_WBFMOH160FPModule, DevAPI_WBFMOH160FPModule, true>;
extern template class WBFFamilyCore<FPAPI_WBFMOH160FPModule, DevAPI_WBFMOH160FPModule>;
extern template class WBFFamilyCore<FPAPI_WBFMOH96FPModule, DevAPI_WBFMOH96FPModule>;
extern template class WBFFamilyCore<FPAPI_WBFMOSFPModule, DevAPI_WBFMOSFPModule>;
extern template class WBFPureCore<DevAPI_WBFMOCFPModulePure>;
extern template class WBFPureCore<DevAPI_WBFMOCFPModulePure, true>;
extern template class WBFPureCore<DevAPI_WBFMOH160FPModulePure>;
extern template class WBFPureCore<DevAPI_WBFMOH160FPModulePure, true>;
extern template class WBFPureCore<DevAPI_WBFMOH96FPModulePure>;
extern template class WBFPureCore<DevAPI_WBFMOHFPModulePure>;
extern template class WBFPureCore<DevAPI_WBFMOSFPModulePure, false, true>;
extern template class WBFDeviceCore<DevAPI_WBFFPLoader2>;
extern template class WBFDeviceCore<DevAPI_USBEgisBootLoader>;
extern template class WBFDeviceCore<DevAPI_WBFFPLoader>;
extern template class WBFDeviceCore<DevAPI_USBDownloadTool>;
extern template class WBFDeviceCore<DevAPI_USBLockModule>;
extern template class WBFDeviceCore<DevAPI_LumaNB>;

// ---- match-on-chip modules ----------------------------------------------------

// The record-table module: LED actions and the to-loader reply flag from the
// values; the interrupt wait applied to the transport.
class WBFMOCDataFPModuleCore : public WBFModuleCore {
public:
    explicit WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType);
    WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag, uint8_t waitInterrupt,
                           bool ledFlag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

// Keeps the reply flag and the interrupt wait of its full twin; applies neither.
class WBFMOCDataFPModulePureCore : public WBFPureCore<DevAPI_WBFMOCFPModulePure> {
public:
    explicit WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType);
    WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag, uint8_t waitInterrupt);
};

// The record-table secure-connection edition; the flag byte is kept, not read.
class WBFMOCSecureFPModuleCore : public WBFFamilyCore<FPAPI_WBFMOCSecureFPModule, DevAPI_WBFMOCFPModule> {
public:
    explicit WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType);
    WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOCSecureFPModulePureCore : public WBFPureCore<DevAPI_WBFMOCFPModulePure> {
public:
    explicit WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType);
    WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);
};

// The plain match-on-chip editions; the flag byte is kept, not read.
class WBFMOCFPModuleCore : public WBFFamilyCore<FPAPI_WBFMOCFPModule, DevAPI_WBFMOCFPModule> {
public:
    explicit WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType);
    WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOCFPModulePureCore : public WBFPureCore<DevAPI_WBFMOCFPModulePure> {
public:
    explicit WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType);
    WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

// Threaded-polling editions.
class WBFMOCAdvFPModuleCore : public WBFFamilyCore<FPAPI_WBFMOCAdvFPModule, DevAPI_WBFMOCFPModule> {
public:
    explicit WBFMOCAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOCAdvFPModulePureCore : public WBFPureCore<DevAPI_WBFMOCFPModulePure> {
public:
    explicit WBFMOCAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
};

class WBFMOCDataAdvFPModuleCore : public WBFFamilyCore<FPAPI_WBFMOCDataAdvFPModule, DevAPI_WBFMOCFPModule> {
public:
    explicit WBFMOCDataAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOCDataAdvFPModulePureCore : public WBFPureCore<DevAPI_WBFMOCFPModulePure> {
public:
    explicit WBFMOCDataAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
};

// KVRN editions: the module's KVRN platform functions beside the usual APIs.
class WBFKVRNMOCFPModuleCore : public WBFFamilyCore<FPAPI_WBFMOCFPModule, DevAPI_WBFMOCFPModule, true> {
public:
    explicit WBFKVRNMOCFPModuleCore(_COSAPI_COSTYPE cosType) : WBFFamilyCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFKVRNMOCFPModulePureCore : public WBFPureCore<DevAPI_WBFMOCFPModulePure, true> {
public:
    explicit WBFKVRNMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}
};

class WBFKVRNBV212MOCFPModuleCore : public WBFFamilyCore<FPAPI_WBFBV212MOCFPModule, DevAPI_WBFMOCFPModule, true> {
public:
    explicit WBFKVRNBV212MOCFPModuleCore(_COSAPI_COSTYPE cosType) : WBFFamilyCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFKVRNBV212MOCFPModulePureCore : public WBFPureCore<DevAPI_WBFMOCFPModulePure, true> {
public:
    explicit WBFKVRNBV212MOCFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}
};

class WBFKVRNMOH160FPModuleCore : public WBFFamilyCore<FPAPI_WBFMOH160FPModule, DevAPI_WBFMOH160FPModule, true> {
public:
    explicit WBFKVRNMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : WBFFamilyCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFKVRNMOH160FPModulePureCore : public WBFPureCore<DevAPI_WBFMOH160FPModulePure, true> {
public:
    explicit WBFKVRNMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

// ---- match-on-host and image modules ----------------------------------------------

class WBFMOH160FPModuleCore : public WBFFamilyCore<FPAPI_WBFMOH160FPModule, DevAPI_WBFMOH160FPModule> {
public:
    explicit WBFMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : WBFFamilyCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOH160FPModulePureCore : public WBFPureCore<DevAPI_WBFMOH160FPModulePure> {
public:
    explicit WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOH96FPModuleCore : public WBFFamilyCore<FPAPI_WBFMOH96FPModule, DevAPI_WBFMOH96FPModule> {
public:
    explicit WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOH96FPModulePureCore : public WBFPureCore<DevAPI_WBFMOH96FPModulePure> {
public:
    explicit WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

// The fingerprint API also takes the Core's reserved byte.
class WBFMOHFPModuleCore : public WBFModuleCore {
public:
    WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reservedByte);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    uint8_t reservedByte() const { return m_reservedByte; }

private:
    uint8_t m_reservedByte;
};

class WBFMOHFPModulePureCore : public WBFPureCore<DevAPI_WBFMOHFPModulePure> {
public:
    explicit WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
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

// Both G3 Cores build the fingerprint API from the sensor set; the set's
// pause is the transport's.
class WBFMOHG3FPModuleCore : public WBFModuleCore {
public:
    WBFMOHG3FPModuleCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
                         uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                         uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                         uint8_t resample, uint8_t crop, uint64_t pause);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    const G3SensorSet &sensorSet() const { return m_sensor; }

private:
    G3SensorSet m_sensor;
};

class WBFMOHG3FPModulePureCore : public WBFModuleCore {
public:
    WBFMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
                             uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                             uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                             uint8_t resample, uint8_t crop, uint64_t pause);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    const G3SensorSet &sensorSet() const { return m_sensor; }

private:
    G3SensorSet m_sensor;
};

// Secure-sensor editions.
class WBFMOSFPModuleCore : public WBFFamilyCore<FPAPI_WBFMOSFPModule, DevAPI_WBFMOSFPModule> {
public:
    explicit WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType) : WBFFamilyCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFMOSFPModulePureCore : public WBFPureCore<DevAPI_WBFMOSFPModulePure, false, true> {
public:
    explicit WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

// ---- loaders and USB tools ------------------------------------------------------------

class WBFFPLoader2Core : public WBFDeviceCore<DevAPI_WBFFPLoader2> {
public:
    explicit WBFFPLoader2Core(_COSAPI_COSTYPE cosType, uint64_t pause = 0);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

// The Cores below build a WBF transport without pause and their device API only.
class USBEgisBootLoaderCore : public WBFDeviceCore<DevAPI_USBEgisBootLoader> {
public:
    explicit USBEgisBootLoaderCore(_COSAPI_COSTYPE cosType) : WBFDeviceCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class WBFFPLoaderCore : public WBFDeviceCore<DevAPI_WBFFPLoader> {
public:
    explicit WBFFPLoaderCore(_COSAPI_COSTYPE cosType) : WBFDeviceCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class USBDownloadToolCore : public WBFDeviceCore<DevAPI_USBDownloadTool> {
public:
    explicit USBDownloadToolCore(_COSAPI_COSTYPE cosType) : WBFDeviceCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class USBLockModuleCore : public WBFDeviceCore<DevAPI_USBLockModule> {
public:
    explicit USBLockModuleCore(_COSAPI_COSTYPE cosType) : WBFDeviceCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

class USBLumaNBCore : public WBFDeviceCore<DevAPI_LumaNB> {
public:
    explicit USBLumaNBCore(_COSAPI_COSTYPE cosType) : WBFDeviceCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);
};

// The USB sensor bridge: SPI tunnel and device API over its own transport.
class USBMockSPICore : public CommonCore {
public:
    explicit USBMockSPICore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getSPIAPI(SPIAPI **out) override;
};
