/*
 * Builds the transport and the API objects of each disk device type, with member definitions for
 * two class templates and their explicit instantiations. FPDiskFamilyCore always creates a
 * BaseAPIEx_VeskBV transport and passes m_channelKey to every API object. VendorDiskCore takes its
 * transport class as a template argument and builds its API objects from the transport alone. A
 * void API argument makes that getter return getNullAPI. The instantiation lists fix which classes
 * each core type combines, and two cores add a non-template getSKFAPI.
 */
#include "COSAPI/DiskCores.h"

#include <type_traits>

#include "COSAPI/api/devmgmt/DevAPI_CommMassExQuorin.h"
#include "COSAPI/api/devmgmt/DevAPI_CommMassExSKF.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206Quorin.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskTestCOS.h"
#include "COSAPI/api/devmgmt/DevAPI_SafeDisk.h"
#include "COSAPI/api/devmgmt/DevAPI_VeskDisk.h"
#include "COSAPI/api/disk/DiskAPI_CommMassExQuorin.h"
#include "COSAPI/api/disk/DiskAPI_CommMassExSKF.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206Quorin.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskBase.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskQMTR.h"
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"
#include "COSAPI/api/disk/DiskAPI_VeskDisk.h"
#include "COSAPI/api/fingerprint/FPAPI_CommMassExQuorin.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_CommMassExSKF.h"
#include "COSAPI/api/fingerprint/FPAPI_DiskBV206Quorin.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskBase.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskQMTR.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_VeskDisk.h"
#include "COSAPI/api/pin/AuthAPI_CommMassExQuorin.h"
#include "COSAPI/api/pin/AuthAPI_DiskBV206Quorin.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskBase.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskQMTR.h"
#include "COSAPI/api/pin/AuthAPI_Safe2Disk.h"
#include "COSAPI/api/pin/AuthAPI_VeskDisk.h"
#include "COSAPI/api/skf/SKFAPI_CommMassExSKF.h"
#include "COSAPI/api/skf/SKFAPI_DiskBV206.h"
#include "COSAPI/api/tax/TaxAPI_TaxDisk.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"

using cosapi::CoreArgs;

namespace {

// A new transport of the given class in *out.
template <class Transport>
uint32_t newTransport(BaseAPIEx **out) {
    // A null out returns COSAPI_ARGUMENTBAD before anything is allocated, so *out is written only
    // on success, and the new transport then belongs to the caller.
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new Transport;
    return COSAPI_OK;
}

}  // namespace

// ---- the Type family ----

#define BV_FAMILY template <class Self, class Dev, class Disk, class Auth, class FP>
// These macros only shorten the out-of-class member definitions below and are undefined once those
// are done.
#define BV_FAMILY_CORE FPDiskFamilyCore<Self, Dev, Disk, Auth, FP>

BV_FAMILY
CommonCore *BV_FAMILY_CORE::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    // The flag is true only when at least one argument exists and the first is nonzero; for
    // example, count 0 gives false and values[0] == 2 gives true.
    return new Self(cosType, args.count != 0 && args.values[0] != 0);
}

BV_FAMILY
uint32_t BV_FAMILY_CORE::getUserBaseAPI(BaseAPIEx **out) {
    // The transport class is the same for every core of this family, whatever Self is.
    return newTransport<BaseAPIEx_VeskBV>(out);
}

BV_FAMILY
uint32_t BV_FAMILY_CORE::getDevAPI(DevAPI **out) {
    // The static_cast is unchecked, so it holds only when the transport handed to the lambda is
    // the BaseAPIEx_VeskBV that getUserBaseAPI creates; the Disk, Auth and FP getters below rely
    // on the same thing.
    return buildAPI(out, [this](BaseAPIEx *t) { return new Dev(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

BV_FAMILY
uint32_t BV_FAMILY_CORE::getDiskAPI(DiskAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new Disk(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

BV_FAMILY
uint32_t BV_FAMILY_CORE::getAuthAPI(AuthAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new Auth(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

BV_FAMILY
uint32_t BV_FAMILY_CORE::getFPAPI(FPAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new FP(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

#undef BV_FAMILY
#undef BV_FAMILY_CORE

// The members are defined in this file, so only these explicit instantiations give other files
// something to link; a new family core needs its own line here. The Alcor core uses the FPDiskBase
// classes directly.
template class FPDiskFamilyCore<FPDiskType1Core, DevAPI_FPDiskType1, DiskAPI_FPDiskType1, AuthAPI_FPDiskType1,
                                FPAPI_FPDiskType1>;
template class FPDiskFamilyCore<FPDiskType2Core, DevAPI_FPDiskType2, DiskAPI_FPDiskType2, AuthAPI_FPDiskType2,
                                FPAPI_FPDiskType2>;
template class FPDiskFamilyCore<FPDiskType3Core, DevAPI_FPDiskType3, DiskAPI_FPDiskType3, AuthAPI_FPDiskType3,
                                FPAPI_FPDiskType3>;
template class FPDiskFamilyCore<FPDiskAlcorCore, DevAPI_FPDiskBase, DiskAPI_FPDiskBase, AuthAPI_FPDiskBase,
                                FPAPI_FPDiskBase>;

// ---- one transport and the API objects over it ----

#define BV_VENDOR template <class Self, class Transport, class Dev, class Disk, class Auth, class FP, class Tax>
#define BV_VENDOR_CORE VendorDiskCore<Self, Transport, Dev, Disk, Auth, FP, Tax>

BV_VENDOR
CommonCore *BV_VENDOR_CORE::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    // The core arguments are ignored here, unlike in the family's create, so these cores get no
    // flag.
    return new Self(cosType);
}

BV_VENDOR
template <class Built, class API>
uint32_t BV_VENDOR_CORE::make(API **out) {
    // if constexpr keeps new Built from being compiled for a void slot, which would not build;
    // such a slot gets the null API instead.
    if constexpr (std::is_void<Built>::value) {
        return getNullAPI(out);
    } else {
        // The Transport argument fixes the cast's target, so it must be the class getUserBaseAPI
        // creates. No channel key is passed, unlike in the family core.
        return buildAPI(out, [](BaseAPIEx *t) { return new Built(static_cast<Transport *>(t)); });
    }
}

BV_VENDOR
uint32_t BV_VENDOR_CORE::getUserBaseAPI(BaseAPIEx **out) {
    return newTransport<Transport>(out);
}

BV_VENDOR
uint32_t BV_VENDOR_CORE::getDevAPI(DevAPI **out) { return make<Dev>(out); }

BV_VENDOR
uint32_t BV_VENDOR_CORE::getDiskAPI(DiskAPI **out) { return make<Disk>(out); }

BV_VENDOR
uint32_t BV_VENDOR_CORE::getAuthAPI(AuthAPI **out) { return make<Auth>(out); }

BV_VENDOR
uint32_t BV_VENDOR_CORE::getFPAPI(FPAPI **out) { return make<FP>(out); }

BV_VENDOR
uint32_t BV_VENDOR_CORE::getTaxAPI(TaxAPI **out) { return make<Tax>(out); }

#undef BV_VENDOR
#undef BV_VENDOR_CORE

// The QMTR and Tax cores share every class except Tax, so only the Tax core returns a real TaxAPI.
template class VendorDiskCore<FPDiskQMTRCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR,
                              AuthAPI_FPDiskQMTR, FPAPI_FPDiskQMTR, void>;
template class VendorDiskCore<TaxDiskCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR, AuthAPI_FPDiskQMTR,
                              FPAPI_FPDiskQMTR, TaxAPI_TaxDisk>;
template class VendorDiskCore<VeskDiskCore, BaseAPIEx_Vesk, DevAPI_VeskDisk, DiskAPI_VeskDisk, AuthAPI_VeskDisk,
                              FPAPI_VeskDisk, void>;
// Auth, FP and Tax are void here, so getAuthAPI, getFPAPI and getTaxAPI of the SafeDisk core all
// go to getNullAPI; Safe2Disk gets a real Auth.
template class VendorDiskCore<SafeDiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_SafeDisk, void, void, void>;
template class VendorDiskCore<Safe2DiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_Safe2Disk,
                              AuthAPI_Safe2Disk, void, void>;
// The test-COS and loader cores have only a device API; every other getter returns the null API.
template class VendorDiskCore<FPDiskTestCOSCore, BaseAPIEx_VeskBV, DevAPI_FPDiskTestCOS, void, void, void, void>;
template class VendorDiskCore<FPDiskLoaderCore, BaseAPIEx_SimpleDisk, DevAPI_FPDiskLoader, void, void, void, void>;

template class VendorDiskCore<CommMassExMOCCore, BaseAPIEx_CommMassEx, DevAPI_CommMassExQuorin,
                              DiskAPI_CommMassExQuorin, AuthAPI_CommMassExQuorin, FPAPI_CommMassExQuorin, void>;
template class VendorDiskCore<DiskBV206MOCCore, BaseAPIEx_DiskBV206, DevAPI_DiskBV206Quorin, DiskAPI_DiskBV206Quorin,
                              AuthAPI_DiskBV206Quorin, FPAPI_DiskBV206Quorin, void>;
template class VendorDiskCore<SKFCommMassExCore, BaseAPIEx_CommMassEx, DevAPI_CommMassExSKF, DiskAPI_CommMassExSKF,
                              void, FPAPI_CommMassExSKF, void>;
template class VendorDiskCore<DiskBV206Core, BaseAPIEx_DiskBV206, DevAPI_DiskBV206, DiskAPI_DiskBV206, void, void,
                              void>;

// The cast target matches the BaseAPIEx_CommMassEx transport given to this core's instantiation,
// and must be changed with it.
uint32_t SKFCommMassExCore::getSKFAPI(SKFAPI **out) {
    return buildAPI(out,
                    [](BaseAPIEx *t) { return new SKFAPI_CommMassExSKF(static_cast<BaseAPIEx_CommMassEx *>(t)); });
}

// The cast target likewise matches the BaseAPIEx_DiskBV206 transport of this core's instantiation.
uint32_t DiskBV206Core::getSKFAPI(SKFAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new SKFAPI_DiskBV206(static_cast<BaseAPIEx_DiskBV206 *>(t)); });
}
