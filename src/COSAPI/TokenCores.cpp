/*
 * Defines the shared TokenCore template and the few Cores whose transports need settings. Each
 * getter goes through the virtual newTransport, so a derived Core's override supplies a transport
 * with that Core's settings. make then either reports no API, when a row's class is void, or asks
 * buildAPI for a new API object over the transport. The explicit instantiations at the end must
 * list every Core row, because the template's members are defined only in this file.
 */
#include "COSAPI/TokenCores.h"

#include <type_traits>

#include "COSAPI/api/devmgmt/DevAPI_6802Corvane.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFSPIKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFSerial.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFUKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFUartUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_HIDMOSSKFModule.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvSerial.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUartUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSPIKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSerial.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUartUKey.h"
#include "COSAPI/api/skf/SKFAPI_6802Corvane.h"
#include "COSAPI/api/skf/SKFAPI_SKFKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFSPIKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFSerial.h"
#include "COSAPI/api/skf/SKFAPI_SKFUKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFUartUKey.h"
#include "COSAPI/api/test/TestAPI_6802Corvane.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

using cosapi::CoreArgs;

// Shorthand for the template header and class name of TokenCore's out-of-class members; both
// macros are undefined right after the last member.
#define BV_TOKEN template <class Self, class Transport, class SKF, class Dev, class FP, class Test>
#define BV_TOKEN_CORE TokenCore<Self, Transport, SKF, Dev, FP, Test>

// Constructs the derived Core, not TokenCore itself, and ignores the factory arguments; SKFCore
// hides this with its own create so it can read them.
BV_TOKEN
CommonCore *BV_TOKEN_CORE::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new Self(cosType); }

// The default transport is built with no settings; SKFCore, SKFSPIKeyCore and the two UART Cores
// override this to configure theirs.
BV_TOKEN
Transport *BV_TOKEN_CORE::newTransport() const { return new Transport; }

BV_TOKEN
uint32_t BV_TOKEN_CORE::getUserBaseAPI(BaseAPIEx **out) {
    // A null out pointer is rejected before anything is allocated; otherwise each call hands out a
    // newly created transport.
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = newTransport();
    return COSAPI_OK;
}

BV_TOKEN
template <class Built, class API>
uint32_t BV_TOKEN_CORE::make(API **out) {
    // Chosen at compile time, so new Built is never instantiated for a void class:
    // Corvane6802Core's getFPAPI and every SKF Core's getTestAPI take this branch.
    if constexpr (std::is_void_v<Built>) {
        return getNullAPI(out);
    } else {
        // The downcast relies on the transport passed to the lambda being of this Core's Transport
        // class.
        return buildAPI(out, [](BaseAPIEx *t) { return new Built(static_cast<Transport *>(t)); });
    }
}

BV_TOKEN
uint32_t BV_TOKEN_CORE::getSKFAPI(SKFAPI **out) { return make<SKF>(out); }

BV_TOKEN
uint32_t BV_TOKEN_CORE::getDevAPI(DevAPI **out) { return make<Dev>(out); }

BV_TOKEN
uint32_t BV_TOKEN_CORE::getFPAPI(FPAPI **out) { return make<FP>(out); }

BV_TOKEN
uint32_t BV_TOKEN_CORE::getTestAPI(TestAPI **out) { return make<Test>(out); }

#undef BV_TOKEN
#undef BV_TOKEN_CORE

// ---- the Cores' own settings -----------------------------------------------------------

CommonCore *SKFCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // With no factory values the report setting is 0; otherwise the first value is truncated to a
    // byte, so 257 gives 1.
    return new SKFCore(cosType, args.count != 0 ? static_cast<unsigned char>(args.values[0]) : 0);
}

// Every transport gets the report setting fixed when the Core was created.
BaseAPIEx_HIDKey *SKFCore::newTransport() const { return new BaseAPIEx_HIDKey(m_reportSetting); }

BaseAPIEx_SPIKey *SKFSPIKeyCore::newTransport() const { return new BaseAPIEx_SPIKey(cosapi::kSpiTokenReplyPauseMs); }

namespace {

// Shared by both UART Cores, whose transports differ from a default BaseAPIEx_WBFKey only in
// having cascade communication switched on.
BaseAPIEx_WBFKey *cascadeTransport() {
    auto *transport = new BaseAPIEx_WBFKey;
    transport->set_cascade_communicate(true);
    return transport;
}

}  // namespace

BaseAPIEx_WBFKey *SKFUartUKeyCore::newTransport() const { return cascadeTransport(); }

BaseAPIEx_WBFKey *SKFAdvUartUKeyCore::newTransport() const { return cascadeTransport(); }

// Each row's Self must be the Core that derives from it, since create constructs Self; the Adv
// rows repeat their plain twin's transport, token and device classes.
template class TokenCore<SKFCore, BaseAPIEx_HIDKey, SKFAPI_SKFKey, DevAPI_SKFKey, FPAPI_SKFKey, void>;
template class TokenCore<SKFMOSKeyCore, BaseAPIEx_HIDKey, SKFAPI_SKFKey, DevAPI_SKFKey, FPAPI_HIDMOSSKFModule, void>;
template class TokenCore<SKFSPIKeyCore, BaseAPIEx_SPIKey, SKFAPI_SKFSPIKey, DevAPI_SKFSPIKey, FPAPI_SKFSPIKey, void>;
template class TokenCore<SKFSerialCore, BaseAPIEx_SerialFPModule, SKFAPI_SKFSerial, DevAPI_SKFSerial, FPAPI_SKFSerial,
                         void>;
template class TokenCore<SKFAdvSerialCore, BaseAPIEx_SerialFPModule, SKFAPI_SKFSerial, DevAPI_SKFSerial,
                         FPAPI_SKFAdvSerial, void>;
template class TokenCore<SKFUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUKey, DevAPI_SKFUKey, FPAPI_SKFUKey, void>;
template class TokenCore<SKFAdvUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUKey, DevAPI_SKFUKey, FPAPI_SKFAdvUKey,
                         void>;
template class TokenCore<SKFUartUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUartUKey, DevAPI_SKFUartUKey,
                         FPAPI_SKFUartUKey, void>;
template class TokenCore<SKFAdvUartUKeyCore, BaseAPIEx_WBFKey, SKFAPI_SKFUartUKey, DevAPI_SKFUartUKey,
                         FPAPI_SKFAdvUartUKey, void>;
template class TokenCore<Corvane6802Core, BaseAPIEx_6802Corvane, SKFAPI_6802Corvane, DevAPI_6802Corvane, void,
                         TestAPI_6802Corvane>;
