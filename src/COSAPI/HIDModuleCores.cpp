/*
 * Defines the getters of the HID and Tarsk Cores. Each getter either builds the interface's
 * default object through buildDefault, which never touches the transport, or passes buildAPI a
 * lambda that casts the transport with hid or tarsk and wraps it in the device's class. Those
 * casts rely on HIDKeyCore's getUserBaseAPI making a BaseAPIEx_HIDKey and TarskCore's a
 * BaseAPIEx_TarskModule. A subclass that overrode getUserBaseAPI with another transport class
 * would break them. Lambdas that pass m_cosType capture this, so one class serves several COS
 * types.
 */
#include "COSAPI/HIDModuleCores.h"

#include "COSAPI/AuxDeviceCores.h"
#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDLockModule.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_TarskModule.h"
#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_TarskModule.h"
#include "COSAPI/api/kvrn/KVRNAPI_FPModule.h"
#include "COSAPI/api/pin/AuthAPI.h"
#include "COSAPI/api/reader/ReaderAPI.h"
#include "COSAPI/api/test/TestAPI_FPModule.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"

namespace {

// The keyboard's commands end with the reply, never with a trailing report.
constexpr uint8_t kNoTrailingReport = 0;

}  // namespace

// ---- the transports --------------------------------------------------------------------

uint32_t HIDKeyCore::getUserBaseAPI(BaseAPIEx **out) {
    // m_reportSetting is set only by the two-argument HIDKeyCore constructor. The keyboard, for
    // example, passes 0, so its transport is BaseAPIEx_HIDKey(0), while Cores built from the COS
    // type alone take the default constructor.
    if (m_reportSetting) return newAuxTransport<BaseAPIEx_HIDKey>(out, static_cast<unsigned char>(m_reportByte));
    return newAuxTransport<BaseAPIEx_HIDKey>(out);
}

// This is an unchecked downcast, valid only for the transport this Core's getUserBaseAPI makes.
BaseAPIEx_HIDKey *HIDKeyCore::hid(BaseAPIEx *transport) { return static_cast<BaseAPIEx_HIDKey *>(transport); }

uint32_t TarskCore::getUserBaseAPI(BaseAPIEx **out) { return newAuxTransport<BaseAPIEx_TarskModule>(out); }

BaseAPIEx_TarskModule *TarskCore::tarsk(BaseAPIEx *transport) {
    return static_cast<BaseAPIEx_TarskModule *>(transport);
}

// ---- HID keys and other HID devices --------------------------------------------------------

uint32_t TKHomeCore::getFPAPI(FPAPI **out) {
    // The default object is built without the transport, and TKHomeUKeyCore inherits this getter
    // unchanged.
    return buildDefault<FPAPI_Default>(out);
}
uint32_t TKHomeCore::getDevAPI(DevAPI **out) {
    return buildDefault<DevAPI_Default>(out);
}

// The keyboard always takes the report-setting constructor, with kNoTrailingReport as its byte.
HIDKeyboardCore::HIDKeyboardCore(_COSAPI_COSTYPE cosType) : HIDKeyCore(cosType, kNoTrailingReport) {}
uint32_t HIDKeyboardCore::getDevAPI(DevAPI **out) {
    return buildDefault<DevAPI_Default>(out);
}

uint32_t HIDLegacyKeyCore::getDevAPI(DevAPI **out) {
    return buildDefault<DevAPI_Default>(out);
}

uint32_t HIDFidoCore::getDevAPI(DevAPI **out) {
    return buildDefault<DevAPI_Default>(out);
}

uint32_t HIDMultiCardCore::getDevAPI(DevAPI **out) {
    return buildDefault<DevAPI_Default>(out);
}
uint32_t HIDMultiCardCore::getReaderAPI(ReaderAPI **out) {
    return buildDefault<ReaderAPI_Default>(out);
}

uint32_t FPModuleCore::getFPAPI(FPAPI **out) {
    return buildDefault<FPAPI_Default>(out);
}
uint32_t FPModuleCore::getDevAPI(DevAPI **out) {
    return buildDefault<DevAPI_Default>(out);
}

// ---- HID match-on-chip modules ---------------------------------------------------------------

uint32_t HIDMOCFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_HIDMOCFPModule(hid(t)); });
}
uint32_t HIDMOCFPModuleCore::getDevAPI(DevAPI **out) {
    // m_cosType goes to the device API, which lets this one class serve each COS type listed for
    // this Core.
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_HIDMOCFPModule(hid(t), m_cosType); });
}
uint32_t HIDMOCFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new TestAPI_HIDFPModule(hid(t)); });
}

uint32_t HIDFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_HIDMOCFPModulePure(hid(t)); });
}

// Only the KVRN getter is added here; the fingerprint, device and test APIs come from
// HIDMOCFPModuleCore.
uint32_t HIDKVRNMOCFPModuleCore::getKVRNAPI(KVRNAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new KVRNAPI_HIDMOCFPModule(hid(t)); });
}

// Adds the same TestAPI_HIDFPModule that HIDMOCFPModuleCore hands out to the Pure Core's device
// API.
uint32_t HIDKVRNMOCFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new TestAPI_HIDFPModule(hid(t)); });
}

// ---- the lock module and its loaders ------------------------------------------------------------

uint32_t HIDLockFPModuleCore::getAuthAPI(AuthAPI **out) {
    // The PIN and disk APIs are defaults, while the device API below is the lock module's own
    // class.
    return buildDefault<AuthAPI_Default>(out);
}
uint32_t HIDLockFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_HIDLockFPModule(hid(t)); });
}
uint32_t HIDLockFPModuleCore::getDiskAPI(DiskAPI **out) {
    return buildDefault<DiskAPI_Default>(out);
}

uint32_t HIDLockFPLoaderCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_HIDLockFPLoader(hid(t)); });
}

uint32_t HIDLockCommonLoaderCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_HIDLockCommonLoader(hid(t)); });
}

// ---- Tarsk editions ---------------------------------------------------------------------------

uint32_t MassTarskQ118Core::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_TarskModule(tarsk(t)); });
}
uint32_t MassTarskQ118Core::getDevAPI(DevAPI **out) {
    // Like the MOC device API, the Tarsk device API takes the COS type alongside the transport.
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_TarskModule(tarsk(t), m_cosType); });
}
uint32_t MassTarskQ118Core::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new TestAPI_TarskModule(tarsk(t)); });
}

uint32_t MassTarskQ118PureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_TarskModulePure(tarsk(t)); });
}

uint32_t MassCommonCore::getDevAPI(DevAPI **out) {
    return buildDefault<DevAPI_Default>(out);
}
