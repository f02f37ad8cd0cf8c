/*
 * Builds the Cores of WBF fingerprint modules, their loaders and USB tools from factory rows. Each
 * create reads the row's optional numbers from CoreArgs, where a missing value reads as 0, and
 * packs pause, reply flag, interrupt wait and LED flag into WBFCoreValues. getUserBaseAPI turns
 * those values into a BaseAPIEx_WBFKey. Each API getter passes buildAPI a lambda that casts the
 * transport back to that class and builds the device's fingerprint, device, test or KVRN object,
 * sometimes with the Core's COS type or stored settings. USBMockSPICore instead uses
 * BaseAPIEx_USBMockSPI as its transport.
 */
#include "COSAPI/WBFModuleCores.h"

#include <memory>
#include <type_traits>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/devmgmt/DevAPI_LockModule.h"
#include "COSAPI/api/devmgmt/DevAPI_USBEgisBootLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_USBTools.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFFPLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFFPLoader2.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOSFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFBV212MOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFImageModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCAdvFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCSecureFPModule.h"
#include "COSAPI/api/fingerprint/moh/FPAPI_WBFMOHG3FPModule.h"
#include "COSAPI/api/kvrn/KVRNAPI_FPModule.h"
#include "COSAPI/api/spi/SPIAPI_WBFFPModule.h"
#include "COSAPI/api/test/TestAPI_FPModule.h"
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

using cosapi::CoreArgs;

namespace {

// Reads the i-th factory value, or 0 past the row's end, so short rows never index beyond
// args.count; with count 2, value(args, 3) is 0.
uint64_t value(const CoreArgs &args, size_t i) { return i < args.count ? args.values[i] : 0; }
// Keeps only the low 8 bits: a value of 0x1FF becomes 0xFF.
uint8_t u8(const CoreArgs &args, size_t i) { return static_cast<uint8_t>(value(args, i)); }

// The Core's transport in its own class; every WBFModuleCore built it.
BaseAPIEx_WBFKey *wbf(BaseAPIEx *transport) { return static_cast<BaseAPIEx_WBFKey *>(transport); }

// Sets only the pause; every other field keeps its default-constructed value.
WBFCoreValues withPause(uint64_t pause) {
    WBFCoreValues values;
    values.pause = pause;
    return values;
}

// Adds the reply flag on top of withPause, for the Cores whose rows give both a pause and a flag.
WBFCoreValues withPauseAndFlag(uint64_t pause, uint8_t flag) {
    WBFCoreValues values = withPause(pause);
    values.replyFlag = flag;
    return values;
}

// A device object over the transport, or a default object that takes none.
template <class API>
API *objectOver(BaseAPIEx_WBFKey *transport) {
    // The constructor is picked at compile time: a device class that can't take a BaseAPIEx_WBFKey
    // pointer is default-constructed and never sees the transport.
    if constexpr (std::is_constructible_v<API, BaseAPIEx_WBFKey *>)
        return new API(transport);
    else
        return new API;
}

// The match-on-host fingerprint API of a G3 edition; both G3 Cores build it.
FPAPI *newG3FPAPI(BaseAPIEx_WBFKey *transport, const G3SensorSet &s) {
    // Both G3 Cores pass their stored m_sensor, so each fingerprint object they build gets the
    // same sensor geometry and image settings.
    return new FPAPI_WBFMOHG3FPModule(transport, s.sensorName.c_str(), s.sensorType, s.enrollImageCount, s.rawWidth,
                                      s.rawHeight, s.cropWidth, s.cropHeight, s.targetWidth, s.targetHeight,
                                      s.transpose, s.resample, s.crop);
}

G3SensorSet makeSensorSet(const char *sensorName, uint32_t sensorType, uint64_t enrollImageCount, uint64_t rawWidth,
                      uint64_t rawHeight, uint64_t cropWidth, uint64_t cropHeight, uint64_t targetWidth,
                      uint64_t targetHeight, uint8_t transpose, uint8_t resample, uint8_t crop, uint64_t pause) {
    // A null sensor name is replaced with an empty one, so the string member is never constructed
    // from a null pointer.
    return G3SensorSet{sensorName ? sensorName : "", sensorType, enrollImageCount, rawWidth, rawHeight,
                       cropWidth, cropHeight, targetWidth, targetHeight, transpose, resample, crop, pause};
}

// The G3 constructor values of a factory row: the sensor name, then twelve numbers.
template <class Core>
CommonCore *newG3Core(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Row layout: text is the sensor name; values 0 to 7 are sensor type (cut to 32 bits), enroll
    // image count, raw width and height, crop width and height, target width and height; values 8
    // to 10 are transpose, resample and crop as bytes; value 11 is the pause. A row with fewer
    // values gets 0 for the rest.
    return new Core(cosType, args.text, static_cast<uint32_t>(value(args, 0)), value(args, 1), value(args, 2),
                    value(args, 3), value(args, 4), value(args, 5), value(args, 6), value(args, 7), u8(args, 8),
                    u8(args, 9), u8(args, 10), value(args, 11));
}

}  // namespace

// ---- WBFModuleCore and the family templates ------------------------------------------

WBFModuleCore::WBFModuleCore(_COSAPI_COSTYPE cosType, const WBFCoreValues &values, bool appliesInterruptWait)
    : CommonCore(cosType), m_values(values), m_appliesInterruptWait(appliesInterruptWait) {}

uint32_t WBFModuleCore::getUserBaseAPI(BaseAPIEx **out) {
    // A null out pointer is rejected before any transport is created.
    if (!out) return COSAPI_ARGUMENTBAD;
    // Held by unique_ptr until released into *out, so it is freed if configuring it throws; the
    // 64-bit pause is narrowed to unsigned long for the transport's constructor.
    auto transport = std::make_unique<BaseAPIEx_WBFKey>(static_cast<unsigned long>(m_values.pause));
    // Only Cores constructed with appliesInterruptWait set apply the wait, and among the
    // constructors in this file only WBFMOCDataFPModuleCore sets it; any nonzero waitInterrupt
    // counts as true.
    if (m_appliesInterruptWait) transport->set_wait_interrupt_before_input(m_values.waitInterrupt != 0);
    *out = transport.release();
    return COSAPI_OK;
}

uint32_t WBFModuleCore::buildTestAPI(TestAPI **out) {
    // A single test class serves all the WBF module Cores whose getTestAPI forwards here.
    return buildAPI(out, [](BaseAPIEx *t) { return new TestAPI_WBFFPModule(wbf(t)); });
}

uint32_t WBFModuleCore::buildKVRNAPI(KVRNAPI **out) {
    // Every Core that enables KVRN gets this MOH160 class, whatever its fingerprint class is.
    return buildAPI(out, [](BaseAPIEx *t) { return new KVRNAPI_WBFMOH160FPModule(wbf(t)); });
}

template <class FP, class Dev, bool kvrn>
CommonCore *WBFFamilyCore<FP, Dev, kvrn>::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    // The factory values are ignored; only the single-argument constructor is used.
    return new WBFFamilyCore(cosType);
}
template <class FP, class Dev, bool kvrn>
uint32_t WBFFamilyCore<FP, Dev, kvrn>::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FP(wbf(t)); });
}
template <class FP, class Dev, bool kvrn>
uint32_t WBFFamilyCore<FP, Dev, kvrn>::getDevAPI(DevAPI **out) {
    // The device object also receives the Core's COS type, unlike the fingerprint object above.
    return buildAPI(out, [this](BaseAPIEx *t) { return new Dev(wbf(t), m_cosType); });
}
template <class FP, class Dev, bool kvrn>
uint32_t WBFFamilyCore<FP, Dev, kvrn>::getTestAPI(TestAPI **out) {
    return buildTestAPI(out);
}
template <class FP, class Dev, bool kvrn>
uint32_t WBFFamilyCore<FP, Dev, kvrn>::getKVRNAPI(KVRNAPI **out) {
    // kvrn is a template constant, so each instantiation either always builds the KVRN object or
    // always defers to CommonCore's getter.
    return kvrn ? buildKVRNAPI(out) : CommonCore::getKVRNAPI(out);
}

template <class Dev, bool kvrn, bool takesCOSType>
uint32_t WBFPureCore<Dev, kvrn, takesCOSType>::getDevAPI(DevAPI **out) {
    // takesCOSType selects the device constructor at compile time; of the rows below, only
    // DevAPI_WBFMOSFPModulePure passes the COS type.
    if constexpr (takesCOSType)
        return buildAPI(out, [this](BaseAPIEx *t) { return new Dev(wbf(t), m_cosType); });
    else
        return buildAPI(out, [](BaseAPIEx *t) { return new Dev(wbf(t)); });
}
template <class Dev, bool kvrn, bool takesCOSType>
uint32_t WBFPureCore<Dev, kvrn, takesCOSType>::getTestAPI(TestAPI **out) {
    return buildTestAPI(out);
}
template <class Dev, bool kvrn, bool takesCOSType>
uint32_t WBFPureCore<Dev, kvrn, takesCOSType>::getKVRNAPI(KVRNAPI **out) {
    return kvrn ? buildKVRNAPI(out) : CommonCore::getKVRNAPI(out);
}

template <class Dev>
CommonCore *WBFDeviceCore<Dev>::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFDeviceCore(cosType);
}
template <class Dev>
uint32_t WBFDeviceCore<Dev>::getDevAPI(DevAPI **out) {
    // objectOver lets device classes without a transport constructor share this getter.
    return buildAPI(out, [](BaseAPIEx *t) { return objectOver<Dev>(wbf(t)); });
}

// Rows that pass true make getKVRNAPI build the KVRN object, so the two FPAPI_WBFMOCFPModule rows
// differ only there, as do the two FPAPI_WBFMOH160FPModule rows.
template class WBFFamilyCore<FPAPI_WBFMOCSecureFPModule, DevAPI_WBFMOCFPModule>;
template class WBFFamilyCore<FPAPI_WBFMOCFPModule, DevAPI_WBFMOCFPModule>;
template class WBFFamilyCore<FPAPI_WBFMOCAdvFPModule, DevAPI_WBFMOCFPModule>;
template class WBFFamilyCore<FPAPI_WBFMOCDataAdvFPModule, DevAPI_WBFMOCFPModule>;
template class WBFFamilyCore<FPAPI_WBFMOCFPModule, DevAPI_WBFMOCFPModule, true>;
template class WBFFamilyCore<FPAPI_WBFBV212MOCFPModule, DevAPI_WBFMOCFPModule, true>;
template class WBFFamilyCore<FPAPI_WBFMOH160FPModule, DevAPI_WBFMOH160FPModule, true>;
template class WBFFamilyCore<FPAPI_WBFMOH160FPModule, DevAPI_WBFMOH160FPModule>;
template class WBFFamilyCore<FPAPI_WBFMOH96FPModule, DevAPI_WBFMOH96FPModule>;
template class WBFFamilyCore<FPAPI_WBFMOSFPModule, DevAPI_WBFMOSFPModule>;
// Pure rows take only a device class; the second argument enables KVRN and the third passes the
// COS type to the device class.
template class WBFPureCore<DevAPI_WBFMOCFPModulePure>;
template class WBFPureCore<DevAPI_WBFMOCFPModulePure, true>;
template class WBFPureCore<DevAPI_WBFMOH160FPModulePure>;
template class WBFPureCore<DevAPI_WBFMOH160FPModulePure, true>;
template class WBFPureCore<DevAPI_WBFMOH96FPModulePure>;
template class WBFPureCore<DevAPI_WBFMOHFPModulePure>;
template class WBFPureCore<DevAPI_WBFMOSFPModulePure, false, true>;
// Each device Core exposes its single device class through objectOver.
template class WBFDeviceCore<DevAPI_WBFFPLoader2>;
template class WBFDeviceCore<DevAPI_USBEgisBootLoader>;
template class WBFDeviceCore<DevAPI_WBFFPLoader>;
template class WBFDeviceCore<DevAPI_USBDownloadTool>;
template class WBFDeviceCore<DevAPI_USBLockModule>;
template class WBFDeviceCore<DevAPI_LumaNB>;

// ---- match-on-chip modules ------------------------------------------------------------

WBFMOCDataFPModuleCore::WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType)
    : WBFModuleCore(cosType, WBFCoreValues(), true) {}

// Braced values follow the field order pause, reply flag, interrupt wait, LED flag; the trailing
// true makes getUserBaseAPI apply the interrupt wait.
WBFMOCDataFPModuleCore::WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag,
                                               uint8_t waitInterrupt, bool ledFlag)
    : WBFModuleCore(cosType, WBFCoreValues{pause, replyFlag, waitInterrupt, ledFlag}, true) {}

CommonCore *WBFMOCDataFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // A row without values keeps the defaults; otherwise absent later values read 0 and any
    // nonzero fourth value turns the LED flag on.
    if (args.count == 0) return new WBFMOCDataFPModuleCore(cosType);
    return new WBFMOCDataFPModuleCore(cosType, value(args, 0), u8(args, 1), u8(args, 2), value(args, 3) != 0);
}

uint32_t WBFMOCDataFPModuleCore::getFPAPI(FPAPI **out) {
    // The LED flag stored at construction goes to the fingerprint object, the reply flag to the
    // device object below.
    return buildAPI(out, [this](BaseAPIEx *t) { return new FPAPI_WBFMOCDataFPModule(wbf(t), ledFlag()); });
}
uint32_t WBFMOCDataFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType, replyFlag()); });
}
uint32_t WBFMOCDataFPModuleCore::getTestAPI(TestAPI **out) { return buildTestAPI(out); }

WBFMOCDataFPModulePureCore::WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}

// The LED flag is always stored as false for this Core.
WBFMOCDataFPModulePureCore::WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag,
                                                       uint8_t waitInterrupt)
    : WBFPureCore(cosType, WBFCoreValues{pause, replyFlag, waitInterrupt, false}) {}

WBFMOCSecureFPModuleCore::WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType) : WBFFamilyCore(cosType) {}

WBFMOCSecureFPModuleCore::WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : WBFFamilyCore(cosType, withPauseAndFlag(pause, flag)) {}

CommonCore *WBFMOCSecureFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // With no values the defaults apply; otherwise value 0 is the pause and value 1, cut to a
    // byte, the reply flag.
    if (args.count == 0) return new WBFMOCSecureFPModuleCore(cosType);
    return new WBFMOCSecureFPModuleCore(cosType, value(args, 0), u8(args, 1));
}

WBFMOCSecureFPModulePureCore::WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}

WBFMOCSecureFPModulePureCore::WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : WBFPureCore(cosType, withPauseAndFlag(pause, flag)) {}

WBFMOCFPModuleCore::WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType) : WBFFamilyCore(cosType) {}

WBFMOCFPModuleCore::WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : WBFFamilyCore(cosType, withPauseAndFlag(pause, flag)) {}

CommonCore *WBFMOCFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Same row layout as WBFMOCSecureFPModuleCore: pause, then reply flag.
    if (args.count == 0) return new WBFMOCFPModuleCore(cosType);
    return new WBFMOCFPModuleCore(cosType, value(args, 0), u8(args, 1));
}

WBFMOCFPModulePureCore::WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : WBFPureCore(cosType) {}

WBFMOCFPModulePureCore::WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : WBFPureCore(cosType, withPauseAndFlag(pause, flag)) {}

CommonCore *WBFMOCFPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Same row layout as the non-Pure Core above.
    if (args.count == 0) return new WBFMOCFPModulePureCore(cosType);
    return new WBFMOCFPModulePureCore(cosType, value(args, 0), u8(args, 1));
}

WBFMOCAdvFPModuleCore::WBFMOCAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : WBFFamilyCore(cosType, withPause(pause)) {}

CommonCore *WBFMOCAdvFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Always uses the pause constructor; a row with no values gives a pause of 0.
    return new WBFMOCAdvFPModuleCore(cosType, value(args, 0));
}

WBFMOCAdvFPModulePureCore::WBFMOCAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : WBFPureCore(cosType, withPause(pause)) {}

WBFMOCDataAdvFPModuleCore::WBFMOCDataAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : WBFFamilyCore(cosType, withPause(pause)) {}

CommonCore *WBFMOCDataAdvFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Same as the Adv Core above: the first value, or 0, is the pause.
    return new WBFMOCDataAdvFPModuleCore(cosType, value(args, 0));
}

WBFMOCDataAdvFPModulePureCore::WBFMOCDataAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : WBFPureCore(cosType, withPause(pause)) {}

// The KVRN Cores take no factory values.
CommonCore *WBFKVRNMOCFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFKVRNMOCFPModuleCore(cosType);
}
CommonCore *WBFKVRNBV212MOCFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFKVRNBV212MOCFPModuleCore(cosType);
}
CommonCore *WBFKVRNMOH160FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFKVRNMOH160FPModuleCore(cosType);
}
CommonCore *WBFKVRNMOH160FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFKVRNMOH160FPModulePureCore(cosType);
}

// ---- match-on-host and image modules ----------------------------------------------------

CommonCore *WBFMOH160FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFMOH160FPModuleCore(cosType);
}
CommonCore *WBFMOH160FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFMOH160FPModulePureCore(cosType);
}

WBFMOH96FPModuleCore::WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : WBFFamilyCore(cosType, withPause(pause)) {}

CommonCore *WBFMOH96FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // The first value is the pause, 0 when the row has none.
    return new WBFMOH96FPModuleCore(cosType, value(args, 0));
}

WBFMOH96FPModulePureCore::WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause)
    : WBFPureCore(cosType, withPause(pause)) {}

CommonCore *WBFMOH96FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOH96FPModulePureCore(cosType, value(args, 0));
}

// The reserved byte is the row's first value cut to a byte, 0 if absent, and is later handed to
// each fingerprint object.
WBFMOHFPModuleCore::WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reservedByte)
    : WBFModuleCore(cosType, WBFCoreValues()), m_reservedByte(reservedByte) {}

CommonCore *WBFMOHFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOHFPModuleCore(cosType, u8(args, 0));
}

uint32_t WBFMOHFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new FPAPI_WBFMOHFPModule(wbf(t), m_reservedByte); });
}
uint32_t WBFMOHFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOHFPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOHFPModuleCore::getTestAPI(TestAPI **out) { return buildTestAPI(out); }

CommonCore *WBFMOHFPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFMOHFPModulePureCore(cosType);
}

// The pause is stored twice, in the base values for the transport and in the sensor set.
WBFMOHG3FPModuleCore::WBFMOHG3FPModuleCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
                                           uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight,
                                           uint64_t cropWidth, uint64_t cropHeight, uint64_t targetWidth,
                                           uint64_t targetHeight, uint8_t transpose, uint8_t resample, uint8_t crop,
                                           uint64_t pause)
    : WBFModuleCore(cosType, withPause(pause)),
      m_sensor(makeSensorSet(sensorName, sensorType, enrollImageCount, rawWidth, rawHeight, cropWidth, cropHeight,
                         targetWidth, targetHeight, transpose, resample, crop, pause)) {}

CommonCore *WBFMOHG3FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // All parsing of the row happens in newG3Core.
    return newG3Core<WBFMOHG3FPModuleCore>(cosType, args);
}

uint32_t WBFMOHG3FPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return newG3FPAPI(wbf(t), m_sensor); });
}
uint32_t WBFMOHG3FPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) {
        // The enroll image count is passed for both of the device class's count parameters.
        return new DevAPI_WBFMOHG3FPModule(wbf(t), m_cosType, m_sensor.enrollImageCount, m_sensor.enrollImageCount);
    });
}
uint32_t WBFMOHG3FPModuleCore::getTestAPI(TestAPI **out) { return buildTestAPI(out); }

WBFMOHG3FPModulePureCore::WBFMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char *sensorName,
                                                   uint32_t sensorType, uint64_t enrollImageCount, uint64_t rawWidth,
                                                   uint64_t rawHeight, uint64_t cropWidth, uint64_t cropHeight,
                                                   uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                                                   uint8_t resample, uint8_t crop, uint64_t pause)
    : WBFModuleCore(cosType, withPause(pause)),
      m_sensor(makeSensorSet(sensorName, sensorType, enrollImageCount, rawWidth, rawHeight, cropWidth, cropHeight,
                         targetWidth, targetHeight, transpose, resample, crop, pause)) {}

CommonCore *WBFMOHG3FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return newG3Core<WBFMOHG3FPModulePureCore>(cosType, args);
}

uint32_t WBFMOHG3FPModulePureCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return newG3FPAPI(wbf(t), m_sensor); });
}
uint32_t WBFMOHG3FPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) {
        // Same as the plain G3 Core, but the device class is built without the COS type.
        return new DevAPI_WBFMOHG3FPModulePure(wbf(t), m_sensor.enrollImageCount, m_sensor.enrollImageCount);
    });
}
uint32_t WBFMOHG3FPModulePureCore::getTestAPI(TestAPI **out) { return buildTestAPI(out); }

CommonCore *WBFMOSFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFMOSFPModuleCore(cosType);
}
CommonCore *WBFMOSFPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new WBFMOSFPModulePureCore(cosType);
}

// ---- loaders and USB tools ----------------------------------------------------------------

WBFFPLoader2Core::WBFFPLoader2Core(_COSAPI_COSTYPE cosType, uint64_t pause)
    : WBFDeviceCore(cosType, withPause(pause)) {}

CommonCore *WBFFPLoader2Core::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // Value 0 of the row is the loader's transport pause.
    return new WBFFPLoader2Core(cosType, value(args, 0));
}
CommonCore *USBEgisBootLoaderCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new USBEgisBootLoaderCore(cosType);
}
CommonCore *WBFFPLoaderCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFFPLoaderCore(cosType); }
CommonCore *USBDownloadToolCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new USBDownloadToolCore(cosType);
}
CommonCore *USBLockModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new USBLockModuleCore(cosType);
}
CommonCore *USBLumaNBCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new USBLumaNBCore(cosType); }

// ---- USBMockSPICore

CommonCore *USBMockSPICore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new USBMockSPICore(cosType); }

// Unlike the WBF Cores, this one hands out a mock SPI transport, so its getters cast to
// BaseAPIEx_USBMockSPI instead of using wbf.
uint32_t USBMockSPICore::getUserBaseAPI(BaseAPIEx **out) {
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new BaseAPIEx_USBMockSPI;
    return COSAPI_OK;
}
uint32_t USBMockSPICore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_USBMockSPI(static_cast<BaseAPIEx_USBMockSPI *>(t)); });
}
uint32_t USBMockSPICore::getSPIAPI(SPIAPI **out) {
    // Builds the SPI object over the same mock transport class; this is the only Core in the file
    // with its own getSPIAPI.
    return buildAPI(out, [](BaseAPIEx *t) { return new SPIAPI_WBFFPModule(static_cast<BaseAPIEx_USBMockSPI *>(t)); });
}
