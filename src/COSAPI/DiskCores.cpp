#include "COSAPI/DiskCores.h"

#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"
#include "COSAPI/api/devmgmt/DevAPI_SafeDisk.h"
#include "COSAPI/api/devmgmt/DevAPI_VeskDisk.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskBase.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskQMTR.h"
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"
#include "COSAPI/api/disk/DiskAPI_VeskDisk.h"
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

// The channel-key flag of a Type-family row.
bool channelKeyOf(const CoreArgs &args) { return args.count != 0 && args.values[0] != 0; }

}  // namespace

// ---- the Type family ----

template <class Dev, class Disk>
uint32_t FPDiskFamilyCore<Dev, Disk>::getUserBaseAPI(BaseAPIEx **out) {
    return newTransport<BaseAPIEx_VeskBV>(out);
}

template <class Dev, class Disk>
uint32_t FPDiskFamilyCore<Dev, Disk>::getDevAPI(DevAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new Dev(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

template <class Dev, class Disk>
uint32_t FPDiskFamilyCore<Dev, Disk>::getDiskAPI(DiskAPI **out) {
    return buildAPI(out, [this](BaseAPIEx *t) { return new Disk(static_cast<BaseAPIEx_VeskBV *>(t), m_channelKey); });
}

template class FPDiskFamilyCore<DevAPI_FPDiskType1, DiskAPI_FPDiskType1>;
template class FPDiskFamilyCore<DevAPI_FPDiskType2, DiskAPI_FPDiskType2>;
template class FPDiskFamilyCore<DevAPI_FPDiskType3, DiskAPI_FPDiskType3>;
template class FPDiskFamilyCore<DevAPI_FPDiskBase, DiskAPI_FPDiskBase>;

CommonCore *FPDiskType1Core::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new FPDiskType1Core(cosType, channelKeyOf(args));
}
CommonCore *FPDiskType2Core::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new FPDiskType2Core(cosType, channelKeyOf(args));
}
CommonCore *FPDiskType3Core::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new FPDiskType3Core(cosType, channelKeyOf(args));
}
CommonCore *FPDiskAlcorCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &args) {
    return new FPDiskAlcorCore(cosType, channelKeyOf(args));
}

// ---- one transport, a device and a disk API ----

template <class Transport, class Dev, class Disk>
uint32_t VendorDiskCore<Transport, Dev, Disk>::getUserBaseAPI(BaseAPIEx **out) {
    return newTransport<Transport>(out);
}

template <class Transport, class Dev, class Disk>
uint32_t VendorDiskCore<Transport, Dev, Disk>::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new Dev(static_cast<Transport *>(t)); });
}

template <class Transport, class Dev, class Disk>
uint32_t VendorDiskCore<Transport, Dev, Disk>::getDiskAPI(DiskAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new Disk(static_cast<Transport *>(t)); });
}

template class VendorDiskCore<BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR>;
template class VendorDiskCore<BaseAPIEx_Vesk, DevAPI_VeskDisk, DiskAPI_VeskDisk>;
template class VendorDiskCore<BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_SafeDisk>;
template class VendorDiskCore<BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_Safe2Disk>;

CommonCore *FPDiskQMTRCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new FPDiskQMTRCore(cosType); }
CommonCore *TaxDiskCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new TaxDiskCore(cosType); }
CommonCore *VeskDiskCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new VeskDiskCore(cosType); }
CommonCore *SafeDiskCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new SafeDiskCore(cosType); }
CommonCore *Safe2DiskCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new Safe2DiskCore(cosType); }

// ---- transport alone ----

CommonCore *FPDiskTestCOSCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new FPDiskTestCOSCore(cosType);
}
uint32_t FPDiskTestCOSCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_VeskBV>(out); }

CommonCore *FPDiskLoaderCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new FPDiskLoaderCore(cosType);
}
uint32_t FPDiskLoaderCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_SimpleDisk>(out); }

CommonCore *CommMassExMOCCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new CommMassExMOCCore(cosType);
}
uint32_t CommMassExMOCCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_CommMassEx>(out); }

CommonCore *SKFCommMassExCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new SKFCommMassExCore(cosType);
}
uint32_t SKFCommMassExCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_CommMassEx>(out); }

CommonCore *DiskBV206MOCCore::create(_COSAPI_COSTYPE cosType, const CoreArgs &) {
    return new DiskBV206MOCCore(cosType);
}
uint32_t DiskBV206MOCCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_DiskBV206>(out); }

CommonCore *DiskBV206Core::create(_COSAPI_COSTYPE cosType, const CoreArgs &) { return new DiskBV206Core(cosType); }
uint32_t DiskBV206Core::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_DiskBV206>(out); }
