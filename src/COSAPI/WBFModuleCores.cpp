#include "COSAPI/WBFModuleCores.h"

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/devmgmt/DevAPI_USBEgisBootLoader.h"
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
#include "COSAPI/api/kvrn/KVRNAPI.h"
#include "COSAPI/api/spi/SPIAPI.h"
#include "COSAPI/api/test/TestAPI.h"
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

// The getters below build the interfaces' default objects where a family's API
// class is not part of the library yet; a family's class replaces the default
// in its getter, built over the typed transport, for example
//     return buildAPI(out, [this](BaseAPIEx *t) { return new FPAPI_WBFMOCDataFPModule(wbf(t), m_ledFlag); });

using cosapi::CoreArgs;

namespace {

uint64_t value(const CoreArgs &args, size_t i) { return i < args.count ? args.values[i] : 0; }
uint8_t u8(const CoreArgs &args, size_t i) { return static_cast<uint8_t>(value(args, i)); }

// The Core's transport in its own class; every Core of this file built it.
[[maybe_unused]] BaseAPIEx_WBFKey *wbf(BaseAPIEx *transport) { return static_cast<BaseAPIEx_WBFKey *>(transport); }

uint32_t newWBFTransport(BaseAPIEx **out, unsigned long pause) {
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new BaseAPIEx_WBFKey(pause);
    return COSAPI_OK;
}

// The match-on-host fingerprint API of a G3 edition; both G3 Cores build it.
FPAPI *newG3FPAPI(BaseAPIEx_WBFKey *transport, const G3SensorSet &s) {
    return new FPAPI_WBFMOHG3FPModule(transport, s.sensorName.c_str(), s.sensorType, s.enrollImageCount, s.rawWidth,
                                      s.rawHeight, s.cropWidth, s.cropHeight, s.targetWidth, s.targetHeight,
                                      s.transpose, s.resample, s.crop);
}

}  // namespace

// ---- WBFMOCDataFPModuleCore
WBFMOCDataFPModuleCore::WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

WBFMOCDataFPModuleCore::WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag, uint8_t waitInterrupt, bool ledFlag)
    : CommonCore(cosType), m_pause(pause), m_replyFlag(replyFlag), m_waitInterrupt(waitInterrupt), m_ledFlag(ledFlag) {}

CommonCore *WBFMOCDataFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    if (args.count == 0) return new WBFMOCDataFPModuleCore(cosType);
    return new WBFMOCDataFPModuleCore(cosType, value(args, 0), u8(args, 1), u8(args, 2), value(args, 3) != 0);
}

uint32_t WBFMOCDataFPModuleCore::getUserBaseAPI(BaseAPIEx **out) {
    if (!out) return COSAPI_ARGUMENTBAD;
    auto transport = std::make_unique<BaseAPIEx_WBFKey>(static_cast<unsigned long>(m_pause));
    transport->set_wait_interrupt_before_input(m_waitInterrupt != 0);
    *out = transport.release();
    return COSAPI_OK;
}
uint32_t WBFMOCDataFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new FPAPI_WBFMOCDataFPModule(wbf(t), m_ledFlag); });
}
uint32_t WBFMOCDataFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType, m_replyFlag); });
}
uint32_t WBFMOCDataFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCDataFPModulePureCore
WBFMOCDataFPModulePureCore::WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

WBFMOCDataFPModulePureCore::WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t replyFlag, uint8_t waitInterrupt)
    : CommonCore(cosType), m_pause(pause), m_replyFlag(replyFlag), m_waitInterrupt(waitInterrupt) {}

uint32_t WBFMOCDataFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCDataFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModulePure(wbf(t)); });
}
uint32_t WBFMOCDataFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCSecureFPModuleCore
WBFMOCSecureFPModuleCore::WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

WBFMOCSecureFPModuleCore::WBFMOCSecureFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : CommonCore(cosType), m_pause(pause), m_flag(flag) {}

CommonCore *WBFMOCSecureFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    if (args.count == 0) return new WBFMOCSecureFPModuleCore(cosType);
    return new WBFMOCSecureFPModuleCore(cosType, value(args, 0), u8(args, 1));
}

uint32_t WBFMOCSecureFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCSecureFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOCSecureFPModule(wbf(t)); });
}
uint32_t WBFMOCSecureFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOCSecureFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCSecureFPModulePureCore
WBFMOCSecureFPModulePureCore::WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

WBFMOCSecureFPModulePureCore::WBFMOCSecureFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : CommonCore(cosType), m_pause(pause), m_flag(flag) {}

uint32_t WBFMOCSecureFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCSecureFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModulePure(wbf(t)); });
}
uint32_t WBFMOCSecureFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCFPModuleCore
WBFMOCFPModuleCore::WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

WBFMOCFPModuleCore::WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : CommonCore(cosType), m_pause(pause), m_flag(flag) {}

CommonCore *WBFMOCFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    if (args.count == 0) return new WBFMOCFPModuleCore(cosType);
    return new WBFMOCFPModuleCore(cosType, value(args, 0), u8(args, 1));
}

uint32_t WBFMOCFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOCFPModule(wbf(t)); });
}
uint32_t WBFMOCFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOCFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCFPModulePureCore
WBFMOCFPModulePureCore::WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

WBFMOCFPModulePureCore::WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause, uint8_t flag)
    : CommonCore(cosType), m_pause(pause), m_flag(flag) {}

CommonCore *WBFMOCFPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    if (args.count == 0) return new WBFMOCFPModulePureCore(cosType);
    return new WBFMOCFPModulePureCore(cosType, value(args, 0), u8(args, 1));
}

uint32_t WBFMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModulePure(wbf(t)); });
}
uint32_t WBFMOCFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCAdvFPModuleCore
WBFMOCAdvFPModuleCore::WBFMOCAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

CommonCore *WBFMOCAdvFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOCAdvFPModuleCore(cosType, value(args, 0));
}

uint32_t WBFMOCAdvFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCAdvFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOCAdvFPModule(wbf(t)); });
}
uint32_t WBFMOCAdvFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOCAdvFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCAdvFPModulePureCore
WBFMOCAdvFPModulePureCore::WBFMOCAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

uint32_t WBFMOCAdvFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCAdvFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModulePure(wbf(t)); });
}
uint32_t WBFMOCAdvFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCDataAdvFPModuleCore
WBFMOCDataAdvFPModuleCore::WBFMOCDataAdvFPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

CommonCore *WBFMOCDataAdvFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOCDataAdvFPModuleCore(cosType, value(args, 0));
}

uint32_t WBFMOCDataAdvFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCDataAdvFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOCDataAdvFPModule(wbf(t)); });
}
uint32_t WBFMOCDataAdvFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOCDataAdvFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOCDataAdvFPModulePureCore
WBFMOCDataAdvFPModulePureCore::WBFMOCDataAdvFPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

uint32_t WBFMOCDataAdvFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOCDataAdvFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModulePure(wbf(t)); });
}
uint32_t WBFMOCDataAdvFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFKVRNMOCFPModuleCore
CommonCore *WBFKVRNMOCFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFKVRNMOCFPModuleCore(cosType); }

uint32_t WBFKVRNMOCFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFKVRNMOCFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOCFPModule(wbf(t)); });
}
uint32_t WBFKVRNMOCFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType); });
}
uint32_t WBFKVRNMOCFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}
uint32_t WBFKVRNMOCFPModuleCore::getKVRNAPI(KVRNAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new KVRNAPI_Default; });
}

// ---- WBFKVRNMOCFPModulePureCore

uint32_t WBFKVRNMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFKVRNMOCFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModulePure(wbf(t)); });
}
uint32_t WBFKVRNMOCFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}
uint32_t WBFKVRNMOCFPModulePureCore::getKVRNAPI(KVRNAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new KVRNAPI_Default; });
}

// ---- WBFKVRNBV212MOCFPModuleCore
CommonCore *WBFKVRNBV212MOCFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFKVRNBV212MOCFPModuleCore(cosType); }

uint32_t WBFKVRNBV212MOCFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFKVRNBV212MOCFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFBV212MOCFPModule(wbf(t)); });
}
uint32_t WBFKVRNBV212MOCFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModule(wbf(t), m_cosType); });
}
uint32_t WBFKVRNBV212MOCFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}
uint32_t WBFKVRNBV212MOCFPModuleCore::getKVRNAPI(KVRNAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new KVRNAPI_Default; });
}

// ---- WBFKVRNBV212MOCFPModulePureCore

uint32_t WBFKVRNBV212MOCFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFKVRNBV212MOCFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOCFPModulePure(wbf(t)); });
}
uint32_t WBFKVRNBV212MOCFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}
uint32_t WBFKVRNBV212MOCFPModulePureCore::getKVRNAPI(KVRNAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new KVRNAPI_Default; });
}

// ---- WBFKVRNMOH160FPModuleCore
CommonCore *WBFKVRNMOH160FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFKVRNMOH160FPModuleCore(cosType); }

uint32_t WBFKVRNMOH160FPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFKVRNMOH160FPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOH160FPModule(wbf(t)); });
}
uint32_t WBFKVRNMOH160FPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOH160FPModule(wbf(t), m_cosType); });
}
uint32_t WBFKVRNMOH160FPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}
uint32_t WBFKVRNMOH160FPModuleCore::getKVRNAPI(KVRNAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new KVRNAPI_Default; });
}

// ---- WBFKVRNMOH160FPModulePureCore
CommonCore *WBFKVRNMOH160FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFKVRNMOH160FPModulePureCore(cosType); }

uint32_t WBFKVRNMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFKVRNMOH160FPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOH160FPModulePure(wbf(t)); });
}
uint32_t WBFKVRNMOH160FPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}
uint32_t WBFKVRNMOH160FPModulePureCore::getKVRNAPI(KVRNAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new KVRNAPI_Default; });
}

// ---- WBFMOH160FPModuleCore
CommonCore *WBFMOH160FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFMOH160FPModuleCore(cosType); }

uint32_t WBFMOH160FPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFMOH160FPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOH160FPModule(wbf(t)); });
}
uint32_t WBFMOH160FPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOH160FPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOH160FPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOH160FPModulePureCore
CommonCore *WBFMOH160FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFMOH160FPModulePureCore(cosType); }

uint32_t WBFMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFMOH160FPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOH160FPModulePure(wbf(t)); });
}
uint32_t WBFMOH160FPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOH96FPModuleCore
WBFMOH96FPModuleCore::WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

CommonCore *WBFMOH96FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOH96FPModuleCore(cosType, value(args, 0));
}

uint32_t WBFMOH96FPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOH96FPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOH96FPModule(wbf(t)); });
}
uint32_t WBFMOH96FPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOH96FPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOH96FPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOH96FPModulePureCore
WBFMOH96FPModulePureCore::WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

CommonCore *WBFMOH96FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOH96FPModulePureCore(cosType, value(args, 0));
}

uint32_t WBFMOH96FPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFMOH96FPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOH96FPModulePure(wbf(t)); });
}
uint32_t WBFMOH96FPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOHFPModuleCore
WBFMOHFPModuleCore::WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reservedByte)
    : CommonCore(cosType), m_reservedByte(reservedByte) {}

CommonCore *WBFMOHFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOHFPModuleCore(cosType, u8(args, 0));
}

uint32_t WBFMOHFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFMOHFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new FPAPI_WBFMOHFPModule(wbf(t), m_reservedByte); });
}
uint32_t WBFMOHFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOHFPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOHFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOHFPModulePureCore
CommonCore *WBFMOHFPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFMOHFPModulePureCore(cosType); }

uint32_t WBFMOHFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFMOHFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFMOHFPModulePure(wbf(t)); });
}
uint32_t WBFMOHFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOHG3FPModuleCore
WBFMOHG3FPModuleCore::WBFMOHG3FPModuleCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
    uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth, uint64_t cropHeight,
    uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose, uint8_t resample, uint8_t crop, uint64_t pause)
    : CommonCore(cosType),
      m_sensor{sensorName ? sensorName : "", sensorType, enrollImageCount, rawWidth, rawHeight, cropWidth, cropHeight,
               targetWidth, targetHeight, transpose, resample, crop, pause} {}

CommonCore *WBFMOHG3FPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOHG3FPModuleCore(cosType, args.text, static_cast<uint32_t>(value(args, 0)), value(args, 1), value(args, 2),
                      value(args, 3), value(args, 4), value(args, 5), value(args, 6), value(args, 7), u8(args, 8),
                      u8(args, 9), u8(args, 10), value(args, 11));
}

uint32_t WBFMOHG3FPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_sensor.pause)); }
uint32_t WBFMOHG3FPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return newG3FPAPI(wbf(t), m_sensor); });
}
uint32_t WBFMOHG3FPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) {
        return new DevAPI_WBFMOHG3FPModule(wbf(t), m_cosType, m_sensor.enrollImageCount, m_sensor.enrollImageCount);
    });
}
uint32_t WBFMOHG3FPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOHG3FPModulePureCore
WBFMOHG3FPModulePureCore::WBFMOHG3FPModulePureCore(_COSAPI_COSTYPE cosType, const char *sensorName, uint32_t sensorType,
    uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth, uint64_t cropHeight,
    uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose, uint8_t resample, uint8_t crop, uint64_t pause)
    : CommonCore(cosType),
      m_sensor{sensorName ? sensorName : "", sensorType, enrollImageCount, rawWidth, rawHeight, cropWidth, cropHeight,
               targetWidth, targetHeight, transpose, resample, crop, pause} {}

CommonCore *WBFMOHG3FPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFMOHG3FPModulePureCore(cosType, args.text, static_cast<uint32_t>(value(args, 0)), value(args, 1), value(args, 2),
                      value(args, 3), value(args, 4), value(args, 5), value(args, 6), value(args, 7), u8(args, 8),
                      u8(args, 9), u8(args, 10), value(args, 11));
}

uint32_t WBFMOHG3FPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_sensor.pause)); }
uint32_t WBFMOHG3FPModulePureCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return newG3FPAPI(wbf(t), m_sensor); });
}
uint32_t WBFMOHG3FPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) {
        return new DevAPI_WBFMOHG3FPModulePure(wbf(t), m_sensor.enrollImageCount, m_sensor.enrollImageCount);
    });
}
uint32_t WBFMOHG3FPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOSFPModuleCore
CommonCore *WBFMOSFPModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFMOSFPModuleCore(cosType); }

uint32_t WBFMOSFPModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFMOSFPModuleCore::getFPAPI(FPAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new FPAPI_WBFMOSFPModule(wbf(t)); });
}
uint32_t WBFMOSFPModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOSFPModule(wbf(t), m_cosType); });
}
uint32_t WBFMOSFPModuleCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFMOSFPModulePureCore
CommonCore *WBFMOSFPModulePureCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFMOSFPModulePureCore(cosType); }

uint32_t WBFMOSFPModulePureCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFMOSFPModulePureCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new DevAPI_WBFMOSFPModulePure(wbf(t), m_cosType); });
}
uint32_t WBFMOSFPModulePureCore::getTestAPI(TestAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new TestAPI_Default; });
}

// ---- WBFFPLoader2Core
WBFFPLoader2Core::WBFFPLoader2Core(_COSAPI_COSTYPE cosType, uint64_t pause) : CommonCore(cosType), m_pause(pause) {}

CommonCore *WBFFPLoader2Core::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new WBFFPLoader2Core(cosType, value(args, 0));
}

uint32_t WBFFPLoader2Core::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, static_cast<unsigned long>(m_pause)); }
uint32_t WBFFPLoader2Core::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_WBFFPLoader2(wbf(t)); });
}

// ---- WBFFPLoaderCore
CommonCore *WBFFPLoaderCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new WBFFPLoaderCore(cosType); }

uint32_t WBFFPLoaderCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t WBFFPLoaderCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new DevAPI_Default; });
}

// ---- USBEgisBootLoaderCore
CommonCore *USBEgisBootLoaderCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new USBEgisBootLoaderCore(cosType); }

uint32_t USBEgisBootLoaderCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t USBEgisBootLoaderCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_USBEgisBootLoader(wbf(t)); });
}

// ---- USBDownloadToolCore
CommonCore *USBDownloadToolCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new USBDownloadToolCore(cosType); }

uint32_t USBDownloadToolCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t USBDownloadToolCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new DevAPI_Default; });
}

// ---- USBLockModuleCore
CommonCore *USBLockModuleCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new USBLockModuleCore(cosType); }

uint32_t USBLockModuleCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t USBLockModuleCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new DevAPI_Default; });
}

// ---- USBLumaNBCore
CommonCore *USBLumaNBCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new USBLumaNBCore(cosType); }

uint32_t USBLumaNBCore::getUserBaseAPI(BaseAPIEx **out) { return newWBFTransport(out, 0); }
uint32_t USBLumaNBCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new DevAPI_Default; });
}

// ---- USBMockSPICore

CommonCore *USBMockSPICore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new USBMockSPICore(cosType); }

uint32_t USBMockSPICore::getUserBaseAPI(BaseAPIEx **out) {
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new BaseAPIEx_USBMockSPI;
    return COSAPI_OK;
}
uint32_t USBMockSPICore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new DevAPI_Default; });
}
uint32_t USBMockSPICore::getSPIAPI(SPIAPI **out) {
    return buildAPI(out, [](BaseAPIEx *) { return new SPIAPI_Default; });
}
