// Cores of the disks and mass-storage devices: the fingerprint disks (Type1,
// Type2, Type3, the Alcor edition, the QMTR edition, the test COS and the disk
// loader), the tax disk, the Vesk disks, the two secure-disk generations and
// the two editions each of the BV206 disk and the CommMassEx device.
//
// Each Core builds its transport once, with the transport's default
// constructor, and a new API object over it on every getter call. The four
// fingerprint-disk Cores of the Type family take a channel-key flag: set (COS
// types 22, 29, 30) their objects send under the transport's own channel key
// (AES-256-ECB under the transport's built-in key), clear (177) they send the
// same commands in clear.
//
// A getter whose API class is not part of the library yet, or that the device
// does not offer (void in a Core's row), hands out no object (the facade then
// answers COSAPI_NOT_SUPPORTED for that interface); the token classes of these
// devices plug in here as they land.
//
// The shapes are templates over the Core class itself (for its factory
// maker), its transport and its API classes; their members are defined, and
// instantiated for the Cores below, in DiskCores.cpp.
#pragma once

#include <stdint.h>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"

class BaseAPIEx_CommMassEx;
class BaseAPIEx_DiskBV206;
class BaseAPIEx_SafeDisk;
class BaseAPIEx_SimpleDisk;
class BaseAPIEx_Vesk;
class BaseAPIEx_VeskBV;
class AuthAPI_CommMassExQuorin;
class AuthAPI_DiskBV206Quorin;
class DevAPI_CommMassExQuorin;
class DevAPI_CommMassExSKF;
class DevAPI_DiskBV206;
class DevAPI_DiskBV206Quorin;
class DiskAPI_CommMassExQuorin;
class DiskAPI_CommMassExSKF;
class FPAPI_CommMassExSKF;
class DiskAPI_DiskBV206;
class DiskAPI_DiskBV206Quorin;
class FPAPI_CommMassExQuorin;
class FPAPI_DiskBV206Quorin;
class AuthAPI_FPDiskBase;
class AuthAPI_FPDiskQMTR;
class AuthAPI_FPDiskType1;
class AuthAPI_FPDiskType2;
class AuthAPI_FPDiskType3;
class AuthAPI_Safe2Disk;
class AuthAPI_VeskDisk;
class DevAPI_FPDiskBase;
class DevAPI_FPDiskLoader;
class DevAPI_FPDiskQMTR;
class DevAPI_FPDiskTestCOS;
class DevAPI_FPDiskType1;
class DevAPI_FPDiskType2;
class DevAPI_FPDiskType3;
class DevAPI_SafeDisk;
class DevAPI_VeskDisk;
class DiskAPI_FPDiskBase;
class DiskAPI_FPDiskQMTR;
class DiskAPI_FPDiskType1;
class DiskAPI_FPDiskType2;
class DiskAPI_FPDiskType3;
class DiskAPI_Safe2Disk;
class DiskAPI_SafeDisk;
class DiskAPI_VeskDisk;
class FPAPI_FPDiskBase;
class FPAPI_FPDiskQMTR;
class FPAPI_FPDiskType1;
class FPAPI_FPDiskType2;
class FPAPI_FPDiskType3;
class FPAPI_VeskDisk;
class TaxAPI_TaxDisk;

// A Core of the Type family: transport BaseAPIEx_VeskBV; device, disk, PIN
// and fingerprint APIs of the edition, each given the channel-key flag (the
// row's first value).
template <class Self, class Dev, class Disk, class Auth, class FP>
class FPDiskFamilyCore : public CommonCore {
public:
    FPDiskFamilyCore(_COSAPI_COSTYPE cosType, bool channelKey) : CommonCore(cosType), m_channelKey(channelKey) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getDiskAPI(DiskAPI **out) override;
    uint32_t getAuthAPI(AuthAPI **out) override;
    uint32_t getFPAPI(FPAPI **out) override;

    bool channelKey() const { return m_channelKey; }

private:
    bool m_channelKey;
};

// A Core of one transport with API objects over it, each built from the
// transport alone; void where the device has no such object.
template <class Self, class Transport, class Dev, class Disk, class Auth, class FP, class Tax>
class VendorDiskCore : public CommonCore {
public:
    explicit VendorDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args);

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getDiskAPI(DiskAPI **out) override;
    uint32_t getAuthAPI(AuthAPI **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getTaxAPI(TaxAPI **out) override;

private:
    // A new Built over the Core's transport in *out, or null for void.
    template <class Built, class API>
    uint32_t make(API **out);
};

#define BV_FP_DISK_CORE(Name, Dev, Disk, Auth, FP)                        \
    class Name : public FPDiskFamilyCore<Name, Dev, Disk, Auth, FP> {     \
    public:                                                               \
        using FPDiskFamilyCore::FPDiskFamilyCore;                         \
    };
#define BV_VENDOR_DISK_CORE(Name, Transport, Dev, Disk, Auth, FP, Tax)                  \
    class Name : public VendorDiskCore<Name, Transport, Dev, Disk, Auth, FP, Tax> {     \
    public:                                                                             \
        using VendorDiskCore::VendorDiskCore;                                           \
    };

BV_FP_DISK_CORE(FPDiskType1Core, DevAPI_FPDiskType1, DiskAPI_FPDiskType1, AuthAPI_FPDiskType1,
                FPAPI_FPDiskType1)  // 22
BV_FP_DISK_CORE(FPDiskType2Core, DevAPI_FPDiskType2, DiskAPI_FPDiskType2, AuthAPI_FPDiskType2,
                FPAPI_FPDiskType2)  // 29
BV_FP_DISK_CORE(FPDiskType3Core, DevAPI_FPDiskType3, DiskAPI_FPDiskType3, AuthAPI_FPDiskType3,
                FPAPI_FPDiskType3)  // 30
BV_FP_DISK_CORE(FPDiskAlcorCore, DevAPI_FPDiskBase, DiskAPI_FPDiskBase, AuthAPI_FPDiskBase,
                FPAPI_FPDiskBase)  // 177

// The QMTR fingerprint disk (17) and the tax disk (59).
BV_VENDOR_DISK_CORE(FPDiskQMTRCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR, AuthAPI_FPDiskQMTR,
                    FPAPI_FPDiskQMTR, void)
BV_VENDOR_DISK_CORE(TaxDiskCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR, AuthAPI_FPDiskQMTR,
                    FPAPI_FPDiskQMTR, TaxAPI_TaxDisk)
// The Vesk disks (13, 14, 15).
BV_VENDOR_DISK_CORE(VeskDiskCore, BaseAPIEx_Vesk, DevAPI_VeskDisk, DiskAPI_VeskDisk, AuthAPI_VeskDisk,
                    FPAPI_VeskDisk, void)
// The two secure-disk generations share transport class and device API (19
// and 50; 175 with its PIN API).
BV_VENDOR_DISK_CORE(SafeDiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_SafeDisk, void, void, void)
BV_VENDOR_DISK_CORE(Safe2DiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_Safe2Disk, AuthAPI_Safe2Disk, void,
                    void)
// The fingerprint disk's test COS (26) and boot loader (23): device management alone.
BV_VENDOR_DISK_CORE(FPDiskTestCOSCore, BaseAPIEx_VeskBV, DevAPI_FPDiskTestCOS, void, void, void, void)
BV_VENDOR_DISK_CORE(FPDiskLoaderCore, BaseAPIEx_SimpleDisk, DevAPI_FPDiskLoader, void, void, void, void)

// The mass-storage disks: the QuorinEx editions (250, 251) and the SKF
// editions (249 and 253 with their fingerprint and token APIs, 248 with its
// token API).
BV_VENDOR_DISK_CORE(CommMassExMOCCore, BaseAPIEx_CommMassEx, DevAPI_CommMassExQuorin, DiskAPI_CommMassExQuorin,
                    AuthAPI_CommMassExQuorin, FPAPI_CommMassExQuorin, void)
BV_VENDOR_DISK_CORE(DiskBV206MOCCore, BaseAPIEx_DiskBV206, DevAPI_DiskBV206Quorin, DiskAPI_DiskBV206Quorin,
                    AuthAPI_DiskBV206Quorin, FPAPI_DiskBV206Quorin, void)
class SKFCommMassExCore : public VendorDiskCore<SKFCommMassExCore, BaseAPIEx_CommMassEx, DevAPI_CommMassExSKF,
                                               DiskAPI_CommMassExSKF, void, FPAPI_CommMassExSKF, void> {
public:
    using VendorDiskCore::VendorDiskCore;
    uint32_t getSKFAPI(SKFAPI **out) override;
};
// The BV206 SKF disk (248) also carries a token (SKFAPI_DiskBV206).
class DiskBV206Core
    : public VendorDiskCore<DiskBV206Core, BaseAPIEx_DiskBV206, DevAPI_DiskBV206, DiskAPI_DiskBV206, void, void, void> {
public:
    using VendorDiskCore::VendorDiskCore;
    uint32_t getSKFAPI(SKFAPI **out) override;
};

#undef BV_FP_DISK_CORE
#undef BV_VENDOR_DISK_CORE
