#include "COSAPI/DiskCores.h"

#include "COSAPI/api/devmgmt/DevAPI_CommMassExQuorin.h"
#include "COSAPI/api/devmgmt/DevAPI_CommMassExSKF.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206Quorin.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"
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
#include "COSAPI/api/fingerprint/FPAPI_DiskBV206Quorin.h"
#include "COSAPI/api/pin/AuthAPI_CommMassExQuorin.h"
#include "COSAPI/api/pin/AuthAPI_DiskBV206Quorin.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"

using cosapi::CoreArgs;

namespace {

// A new transport of the given class in *out.
template <class Transport>
uint32_t newTransport(BaseAPIEx **out) {
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new Transport;
    return COSAPI_OK;
}

}  // namespace

// ---- the Type family ----

template <class Self, class Dev, class Disk>
CommonCore *FPDiskFamilyCore<Self, Dev, Disk>::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new Self(cosType, args.count != 0 && args.values[0] != 0);
}

template <class Self, class Dev, class Disk>
uint32_t FPDiskFamilyCore<Self, Dev, Disk>::getUserBaseAPI(BaseAPIEx **out) {
    return newTransport<BaseAPIEx_VeskBV>(out);
}

template <class Self, class Dev, class Disk>
uint32_t FPDiskFamilyCore<Self, Dev, Disk>::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new Dev(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

template <class Self, class Dev, class Disk>
uint32_t FPDiskFamilyCore<Self, Dev, Disk>::getDiskAPI(DiskAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new Disk(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

template class FPDiskFamilyCore<FPDiskType1Core, DevAPI_FPDiskType1, DiskAPI_FPDiskType1>;
template class FPDiskFamilyCore<FPDiskType2Core, DevAPI_FPDiskType2, DiskAPI_FPDiskType2>;
template class FPDiskFamilyCore<FPDiskType3Core, DevAPI_FPDiskType3, DiskAPI_FPDiskType3>;
template class FPDiskFamilyCore<FPDiskAlcorCore, DevAPI_FPDiskBase, DiskAPI_FPDiskBase>;

// ---- one transport, a device and a disk API ----

template <class Self, class Transport, class Dev, class Disk>
CommonCore *VendorDiskCore<Self, Transport, Dev, Disk>::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new Self(cosType);
}

template <class Self, class Transport, class Dev, class Disk>
uint32_t VendorDiskCore<Self, Transport, Dev, Disk>::getUserBaseAPI(BaseAPIEx **out) {
    return newTransport<Transport>(out);
}

template <class Self, class Transport, class Dev, class Disk>
uint32_t VendorDiskCore<Self, Transport, Dev, Disk>::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new Dev(static_cast<Transport *>(t)); });
}

template <class Self, class Transport, class Dev, class Disk>
uint32_t VendorDiskCore<Self, Transport, Dev, Disk>::getDiskAPI(DiskAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new Disk(static_cast<Transport *>(t)); });
}

template class VendorDiskCore<FPDiskQMTRCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR>;
template class VendorDiskCore<TaxDiskCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR>;
template class VendorDiskCore<VeskDiskCore, BaseAPIEx_Vesk, DevAPI_VeskDisk, DiskAPI_VeskDisk>;
template class VendorDiskCore<SafeDiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_SafeDisk>;
template class VendorDiskCore<Safe2DiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_Safe2Disk>;
template class VendorDiskCore<SKFCommMassExCore, BaseAPIEx_CommMassEx, DevAPI_CommMassExSKF, DiskAPI_CommMassExSKF>;
template class VendorDiskCore<DiskBV206Core, BaseAPIEx_DiskBV206, DevAPI_DiskBV206, DiskAPI_DiskBV206>;
template class VendorDiskCore<CommMassExMOCCore, BaseAPIEx_CommMassEx, DevAPI_CommMassExQuorin,
                              DiskAPI_CommMassExQuorin>;
template class VendorDiskCore<DiskBV206MOCCore, BaseAPIEx_DiskBV206, DevAPI_DiskBV206Quorin, DiskAPI_DiskBV206Quorin>;

// ---- the QuorinEx disks: a PIN and a fingerprint API besides ----

template <class Self, class Transport, class Dev, class Disk, class Auth, class FP>
uint32_t QuorinDiskCore<Self, Transport, Dev, Disk, Auth, FP>::getAuthAPI(AuthAPI **out) {
    return this->buildAPI(out, [](BaseAPIEx *t) { return new Auth(static_cast<Transport *>(t)); });
}

template <class Self, class Transport, class Dev, class Disk, class Auth, class FP>
uint32_t QuorinDiskCore<Self, Transport, Dev, Disk, Auth, FP>::getFPAPI(FPAPI **out) {
    return this->buildAPI(out, [](BaseAPIEx *t) { return new FP(static_cast<Transport *>(t)); });
}

template class QuorinDiskCore<CommMassExMOCCore, BaseAPIEx_CommMassEx, DevAPI_CommMassExQuorin,
                              DiskAPI_CommMassExQuorin, AuthAPI_CommMassExQuorin, FPAPI_CommMassExQuorin>;
template class QuorinDiskCore<DiskBV206MOCCore, BaseAPIEx_DiskBV206, DevAPI_DiskBV206Quorin, DiskAPI_DiskBV206Quorin,
                              AuthAPI_DiskBV206Quorin, FPAPI_DiskBV206Quorin>;

// ---- the transport alone ----

template <class Self, class Transport>
CommonCore *TransportOnlyCore<Self, Transport>::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new Self(cosType);
}

template <class Self, class Transport>
uint32_t TransportOnlyCore<Self, Transport>::getUserBaseAPI(BaseAPIEx **out) {
    return newTransport<Transport>(out);
}

template class TransportOnlyCore<FPDiskTestCOSCore, BaseAPIEx_VeskBV>;
template class TransportOnlyCore<FPDiskLoaderCore, BaseAPIEx_SimpleDisk>;
