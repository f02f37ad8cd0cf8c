/*
 * Defines the serial Cores' getters and the factory makers of the Cores that take row values.
 * value and u8 read a row's CoreArgs, treating missing entries as zero, and each create turns them
 * into constructor arguments. The shape templates are instantiated explicitly here to match the
 * header's extern declarations, so every Transport and Dev combination a Core uses must be listed.
 * Device and test lambdas downcast with serial, which presumes the BaseAPIEx_SerialFPModule
 * transport.
 */
#include "COSAPI/SerialModuleCores.h"

#include "COSAPI/api/devmgmt/DevAPI_LockModule.h"
#include "COSAPI/api/devmgmt/DevAPI_Serial6801Loader.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialLoaders.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOHFPModule.h"
#include "COSAPI/api/test/TestAPI_FPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"

using cosapi::CoreArgs;

namespace {

// An index at or past args.count yields 0, so a short row still builds its Core with zeros; for
// example, count 1 with i 3 gives 0.
uint64_t value(const CoreArgs &args, size_t i) { return i < args.count ? args.values[i] : 0; }
// Keeps only the low eight bits, so 511 becomes 255.
uint8_t u8(const CoreArgs &args, size_t i) { return static_cast<uint8_t>(value(args, i)); }

BaseAPIEx_SerialFPModule *serial(BaseAPIEx *transport) { return static_cast<BaseAPIEx_SerialFPModule *>(transport); }

// The G3 constructor values of a factory row: the sensor name, then eleven numbers.
template <class Core>
CommonCore *newG3Core(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Row value 0 becomes the 32-bit sensor type, values 1 to 7 the enrolment image count and the
    // raw, crop and target sizes, and 8 to 10 the transpose, resample and crop bytes. The name
    // comes from args.text.
    return new Core(cosType, args.text, static_cast<uint32_t>(value(args, 0)), value(args, 1), value(args, 2),
                    value(args, 3), value(args, 4), value(args, 5), value(args, 6), value(args, 7), u8(args, 8),
                    u8(args, 9), u8(args, 10));
}

}  // namespace

// ---- the shapes ---------------------------------------------------------------------------

template <class Transport>
uint32_t SerialTransportCore<Transport>::getUserBaseAPI(BaseAPIEx **out) {
    // Each call allocates a new Transport into *out; a null out returns COSAPI_ARGUMENTBAD before
    // anything is allocated.
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new Transport;
    return COSAPI_OK;
}

template <class Dev>
uint32_t SerialModuleCore<Dev>::getDevAPI(DevAPI **out) {
    // Dev also takes the COS type, so one Dev class serves all the COS types of its module family.
    return buildAPI(out, [this](BaseAPIEx *t) { return new Dev(serial(t), m_cosType); });
}

template <class Dev>
uint32_t SerialModuleCore<Dev>::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new TestAPI_SerialFPModule(serial(t)); });
}

template <class Transport, class Dev>
uint32_t SerialDeviceCore<Transport, Dev>::getDevAPI(DevAPI **out) {
    // this-> is needed because buildAPI sits in a base that depends on Transport. Transport must
    // match what getUserBaseAPI makes, or the cast breaks.
    return this->buildAPI(out, [](BaseAPIEx *t) { return new Dev(static_cast<Transport *>(t)); });
}

template class SerialTransportCore<BaseAPIEx_SerialFPModule>;
template class SerialTransportCore<BaseAPIEx_SerialSimple>;
template class SerialTransportCore<BaseAPIEx_SerialLockFPModule>;
template class SerialTransportCore<BaseAPIEx_SerialDPL>;
template class SerialTransportCore<BaseAPIEx_Serial6801>;
template class SerialModuleCore<DevAPI_SerialMOCFPModule>;
template class SerialModuleCore<DevAPI_SerialMOHFPModule>;
template class SerialModuleCore<DevAPI_SerialMOH80FPModule>;
template class SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialMOCFPModulePure>;
template class SerialDeviceCore<BaseAPIEx_SerialSimple, DevAPI_SerialSimple>;
template class SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLockFPModule>;
template class SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLock2FPModule>;
template class SerialDeviceCore<BaseAPIEx_SerialLockFPModule, DevAPI_SerialLock2Loader>;
template class SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFPLoader>;
template class SerialDeviceCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFP2Loader>;
template class SerialDeviceCore<BaseAPIEx_SerialDPL, DevAPI_SerialQ418Loader>;
template class SerialDeviceCore<BaseAPIEx_Serial6801, DevAPI_Serial6801Loader>;

// ---- the Cores with constructor values ---------------------------------------------------

SerialMOCAdvFPModuleCore::SerialMOCAdvFPModuleCore(_COSAPI_COSTYPE cosType, bool lowPower)
    : SerialModuleCore(cosType), m_lowPower(lowPower) {}

CommonCore *SerialMOCAdvFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Any nonzero first row value turns the low-power prefix on, and an empty row leaves it off.
    return new SerialMOCAdvFPModuleCore(cosType, value(args, 0) != 0);
}

uint32_t SerialMOCAdvFPModuleCore::getUserBaseAPI(BaseAPIEx **out) {
    // The prefix is set only when the base getter returns COSAPI_OK, so a null out is never
    // dereferenced.
    const uint32_t rc = SerialModuleCore::getUserBaseAPI(out);
    if (rc == COSAPI_OK) serial(*out)->setLowPowerPrefix(m_lowPower);
    return rc;
}

CommonCore *SerialMOHFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Only the low byte of the first row value is kept; the MOH80 maker below does the same.
    return new SerialMOHFPModuleCore(cosType, u8(args, 0));
}

CommonCore *SerialMOH80FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new SerialMOH80FPModuleCore(cosType, u8(args, 0));
}

// A null sensor name is stored as an empty string, and the last G3SensorSet field is set to 0.
SerialMOHG3FPModuleCore::SerialMOHG3FPModuleCore(_COSAPI_COSTYPE cosType, const char *sensorName,
                                                 uint32_t sensorType, uint64_t enrollImageCount, uint64_t rawWidth,
                                                 uint64_t rawHeight, uint64_t cropWidth, uint64_t cropHeight,
                                                 uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                                                 uint8_t resample, uint8_t crop)
    : SerialTransportCore(cosType),
      m_sensor{sensorName ? sensorName : "", sensorType, enrollImageCount, rawWidth,  rawHeight, cropWidth,
               cropHeight,                   targetWidth, targetHeight,     transpose, resample,  crop,
               0} {}

CommonCore *SerialMOHG3FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return newG3Core<SerialMOHG3FPModuleCore>(cosType, args);
}

uint32_t SerialMOHG3FPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) {
        // The COS type and enrolment count come from the Core, so the lambda captures this.
        return new DevAPI_SerialMOHG3FPModule(serial(t), m_cosType, m_sensor.enrollImageCount,
                                              m_sensor.enrollImageCount);
    });
}
uint32_t SerialMOHG3FPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new TestAPI_SerialFPModule(serial(t)); });
}

CommonCore *SerialMOHG3FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return newG3Core<SerialMOHG3FPModulePureCore>(cosType, args);
}

uint32_t SerialMOHG3FPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) {
        // The Pure device API takes no COS type and reads the count through sensorSet(), the same
        // m_sensor the full Core uses.
        return new DevAPI_SerialMOHG3FPModulePure(serial(t), sensorSet().enrollImageCount,
                                                  sensorSet().enrollImageCount);
    });
}
