// Cores of the fingerprint modules and module loaders on a serial line
// (serial device type 20).
//
// Each Core builds one transport with its default constructor and hands out
// the device API of its COS type over it (each getter call a new object):
//
//   SerialTransportCore<Transport> the transport alone (the G3 Cores add their
//                                  own device APIs)
//   SerialModuleCore<Dev>          BaseAPIEx_SerialFPModule; Dev(transport, COS
//                                  type): the match-on-chip and match-on-host
//                                  module families
//   SerialDeviceCore<Transport, Dev>
//                                  Transport; Dev(transport): the Pure editions,
//                                  the simple module, the lock modules, the loaders
//
// The factory makes the Cores that take their COS type alone with
// createAuxCore<Core> (AuxDeviceCores.h), the others with their create.
//
// SerialMOCAdvFPModuleCore puts the transport's low-power prefix (FF FF ahead
// of every packet) on for COS type 216 and off for 214; the MOH and MOH80
// Cores keep a reserved byte, the G3 Cores the sensor set their device API
// takes its enrolment counts from.
//
// The fingerprint and self-test APIs of the module families come with their
// own classes; until then these Cores hand out none (the getters of
// CommonCore). The never-selected Pure Cores of the threaded editions are not
// part of the library.
#pragma once

#include <stdint.h>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"
#include "COSAPI/WBFModuleCores.h"

class BaseAPIEx_Serial6801;
class BaseAPIEx_SerialDPL;
class BaseAPIEx_SerialFPModule;
class BaseAPIEx_SerialLockFPModule;
class BaseAPIEx_SerialSimple;
class DevAPI_Serial6801Loader;
class DevAPI_SerialFP2Loader;
class DevAPI_SerialFPLoader;
class DevAPI_SerialLock2FPModule;
class DevAPI_SerialLock2Loader;
class DevAPI_SerialLockFPModule;
class DevAPI_SerialMOCFPModule;
class DevAPI_SerialMOCFPModulePure;
class DevAPI_SerialMOH80FPModule;
class DevAPI_SerialMOHFPModule;
class DevAPI_SerialQ418Loader;
class DevAPI_SerialSimple;

// ---- the shapes ---------------------------------------------------------------------------

// A Core whose transport is a Transport built with its default constructor.
template <class Transport>
class SerialTransportCore : public CommonCore {
public:
    explicit SerialTransportCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
};

template <class Dev>
class SerialModuleCore : public SerialTransportCore<BaseAPIEx_SerialFPModule> {
public:
    explicit SerialModuleCore(_COSAPI_COSTYPE cosType) : SerialTransportCore(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
};

template <class Transport, class Dev>
class SerialDeviceCore : public SerialTransportCore<Transport> {
public:
    explicit SerialDeviceCore(_COSAPI_COSTYPE cosType) : SerialTransportCore<Transport>(cosType) {}

    uint32_t getDevAPI(DevAPI **out) override;
};

extern template class SerialTransportCore<BaseAPIEx_SerialFPModule>;
extern template class SerialTransportCore<BaseAPIEx_SerialSimple>;
extern template class SerialTransportCore<BaseAPIEx_SerialLockFPModule>;
extern template class SerialTransportCore<BaseAPIEx_SerialDPL>;
extern template class SerialTransportCore<BaseAPIEx_Serial6801>;
extern template class SerialModuleCore<DevAPI_SerialMOCFPModule>;
extern template class SerialModuleCore<DevAPI_SerialMOHFPModule>;
extern template class SerialModuleCore<DevAPI_SerialMOH80FPModule>;
extern template class SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialMOCFPModulePure>;
extern template class SerialDeviceCore<BaseAPIEx_SerialSimple, DevAPI_SerialSimple>;
extern template class SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLockFPModule>;
extern template class SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLock2FPModule>;
extern template class SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLock2Loader>;
extern template class SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFPLoader>;
extern template class SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFP2Loader>;
extern template class SerialDeviceCore<BaseAPIEx_SerialDPL, DevAPI_SerialQ418Loader>;
extern template class SerialDeviceCore<BaseAPIEx_Serial6801, DevAPI_Serial6801Loader>;

// ---- match-on-chip modules ---------------------------------------------------------------

// COS type 20.
class SerialMOCFPModuleCore : public SerialModuleCore<DevAPI_SerialMOCFPModule> {
public:
    using SerialModuleCore::SerialModuleCore;
};

// COS type 47.
class SerialFPModulePureCore : public SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialMOCFPModulePure> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS types 214 (low-power flag 0) and 216 (1).
class SerialMOCAdvFPModuleCore : public SerialModuleCore<DevAPI_SerialMOCFPModule> {
public:
    SerialMOCAdvFPModuleCore(_COSAPI_COSTYPE cosType, bool lowPower);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    // The transport, its low-power prefix set from the flag.
    uint32_t getUserBaseAPI(BaseAPIEx **out) override;

    bool lowPower() const { return m_lowPower; }

private:
    bool m_lowPower;
};

// COS type 211.
class SerialMOCDataAdvFPModuleCore : public SerialModuleCore<DevAPI_SerialMOCFPModule> {
public:
    using SerialModuleCore::SerialModuleCore;
};

// ---- match-on-host modules ---------------------------------------------------------------

// COS type 52; the reserved byte goes to its fingerprint API.
class SerialMOHFPModuleCore : public SerialModuleCore<DevAPI_SerialMOHFPModule> {
public:
    SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reservedByte)
        : SerialModuleCore(cosType), m_reservedByte(reservedByte) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint8_t reservedByte() const { return m_reservedByte; }

private:
    uint8_t m_reservedByte;
};

// COS type 91, the secure-sensor edition; the MOH device API.
class SerialMOSFPModuleCore : public SerialModuleCore<DevAPI_SerialMOHFPModule> {
public:
    using SerialModuleCore::SerialModuleCore;
};

// COS type 102, the BIOS edition; the MOH device API.
class SerialBIOSFPModuleCore : public SerialModuleCore<DevAPI_SerialMOHFPModule> {
public:
    using SerialModuleCore::SerialModuleCore;
};

// COS type 144; the reserved byte is kept.
class SerialMOH80FPModuleCore : public SerialModuleCore<DevAPI_SerialMOH80FPModule> {
public:
    SerialMOH80FPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reservedByte)
        : SerialModuleCore(cosType), m_reservedByte(reservedByte) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint8_t reservedByte() const { return m_reservedByte; }

private:
    uint8_t m_reservedByte;
};

// COS types 157 (full) and 156 (Pure: the device API alone differs). The
// device API gets the enrolment image count twice.
class SerialMOHG3FPModuleCore : public SerialTransportCore<BaseAPIEx_SerialFPModule> {
public:
    SerialMOHG3FPModuleCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
                            uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                            uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                            uint8_t resample, uint8_t crop);
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;

    const G3SensorSet &sensorSet() const { return m_sensor; }

private:
    G3SensorSet m_sensor;
};

class SerialMOHG3FPModulePureCore : public SerialMOHG3FPModuleCore {
public:
    using SerialMOHG3FPModuleCore::SerialMOHG3FPModuleCore;
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getDevAPI(DevAPI **out) override;
};

// ---- the simple module, the lock modules and the loaders -----------------------------------

// COS type 142.
class SerialSimpleFPModuleCore : public SerialDeviceCore<BaseAPIEx_SerialSimple, DevAPI_SerialSimple> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS type 159.
class SerialLockFPModuleCore : public SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLockFPModule> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS type 212.
class SerialLock2FPModuleCore
    : public SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLock2FPModule> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS type 213.
class SerialFPLock2LoaderCore : public SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLock2Loader> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS type 32.
class SerialFPLoaderCore : public SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFPLoader> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS type 227.
class SerialFP2LoaderCore : public SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFP2Loader> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS type 34.
class SerialQ418LoaderCore : public SerialDeviceCore<BaseAPIEx_SerialDPL, DevAPI_SerialQ418Loader> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};

// COS type 233.
class Serial6801LoaderCore : public SerialDeviceCore<BaseAPIEx_Serial6801, DevAPI_Serial6801Loader> {
public:
    using SerialDeviceCore::SerialDeviceCore;
};
