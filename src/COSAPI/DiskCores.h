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
// A getter whose API class is not part of the library yet hands out no object
// (the facade then answers COSAPI_NOT_SUPPORTED for that interface); the
// fingerprint, PIN, tax and token classes of these devices plug in here as
// they land.
#pragma once

#include <stdint.h>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"

// The fingerprint disks of the Type family: transport BaseAPIEx_VeskBV; device
// and disk APIs of the edition, each given the channel-key flag.
template <class Dev, class Disk>
class FPDiskFamilyCore : public CommonCore {
public:
    FPDiskFamilyCore(_COSAPI_COSTYPE cosType, bool channelKey) : CommonCore(cosType), m_channelKey(channelKey) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getDiskAPI(DiskAPI **out) override;

    bool channelKey() const { return m_channelKey; }

private:
    bool m_channelKey;
};

class DevAPI_FPDiskType1;
class DevAPI_FPDiskType2;
class DevAPI_FPDiskType3;
class DevAPI_FPDiskBase;
class DiskAPI_FPDiskType1;
class DiskAPI_FPDiskType2;
class DiskAPI_FPDiskType3;
class DiskAPI_FPDiskBase;

#define BV_FP_DISK_CORE(Name, Dev, Disk)                                                   \
    class Name : public FPDiskFamilyCore<Dev, Disk> {                                      \
    public:                                                                                \
        using FPDiskFamilyCore::FPDiskFamilyCore;                                          \
        static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args); \
    };

BV_FP_DISK_CORE(FPDiskType1Core, DevAPI_FPDiskType1, DiskAPI_FPDiskType1)
BV_FP_DISK_CORE(FPDiskType2Core, DevAPI_FPDiskType2, DiskAPI_FPDiskType2)
BV_FP_DISK_CORE(FPDiskType3Core, DevAPI_FPDiskType3, DiskAPI_FPDiskType3)
BV_FP_DISK_CORE(FPDiskAlcorCore, DevAPI_FPDiskBase, DiskAPI_FPDiskBase)
#undef BV_FP_DISK_CORE

// A Core of one transport class with a device and a disk API over it, each
// built from the transport alone. Members are defined (and instantiated for
// the Cores below) in DiskCores.cpp.
template <class Transport, class Dev, class Disk>
class VendorDiskCore : public CommonCore {
public:
    explicit VendorDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getDiskAPI(DiskAPI **out) override;
};

class BaseAPIEx_VeskBV;
class BaseAPIEx_Vesk;
class BaseAPIEx_SafeDisk;
class DevAPI_FPDiskQMTR;
class DevAPI_VeskDisk;
class DevAPI_SafeDisk;
class DiskAPI_FPDiskQMTR;
class DiskAPI_VeskDisk;
class DiskAPI_SafeDisk;
class DiskAPI_Safe2Disk;

#define BV_VENDOR_DISK_CORE(Name, Transport, Dev, Disk)                                    \
    class Name : public VendorDiskCore<Transport, Dev, Disk> {                             \
    public:                                                                                \
        using VendorDiskCore::VendorDiskCore;                                              \
        static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args); \
    };

// The QMTR fingerprint disk (17) and the tax disk (59; its tax API to come).
BV_VENDOR_DISK_CORE(FPDiskQMTRCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR)
BV_VENDOR_DISK_CORE(TaxDiskCore, BaseAPIEx_VeskBV, DevAPI_FPDiskQMTR, DiskAPI_FPDiskQMTR)
// The Vesk disks (13, 14, 15).
BV_VENDOR_DISK_CORE(VeskDiskCore, BaseAPIEx_Vesk, DevAPI_VeskDisk, DiskAPI_VeskDisk)
// The two secure-disk generations share transport class and device API (19
// and 50; 175, whose PIN API is to come).
BV_VENDOR_DISK_CORE(SafeDiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_SafeDisk)
BV_VENDOR_DISK_CORE(Safe2DiskCore, BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_Safe2Disk)
#undef BV_VENDOR_DISK_CORE

// The Cores below build their transport; their API classes are not part of
// the library yet, so each instance holds the transport alone.
#define BV_TRANSPORT_ONLY_CORE(Name)                                                       \
    class Name : public CommonCore {                                                       \
    public:                                                                                \
        explicit Name(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}                    \
        static CommonCore *create(_COSAPI_COSTYPE cosType, const cosapi::CoreArgs &args); \
        uint32_t getUserBaseAPI(BaseAPIEx **out) override;                                 \
    };

BV_TRANSPORT_ONLY_CORE(FPDiskTestCOSCore)  // BaseAPIEx_VeskBV; DevAPI_FPDiskTestCOS to come
BV_TRANSPORT_ONLY_CORE(FPDiskLoaderCore)   // BaseAPIEx_SimpleDisk; DevAPI_FPDiskLoader to come
BV_TRANSPORT_ONLY_CORE(CommMassExMOCCore)  // BaseAPIEx_CommMassEx; the Quorin edition's objects to come
BV_TRANSPORT_ONLY_CORE(SKFCommMassExCore)  // BaseAPIEx_CommMassEx; the SKF edition's objects to come
BV_TRANSPORT_ONLY_CORE(DiskBV206MOCCore)   // BaseAPIEx_DiskBV206; the Quorin edition's objects to come
BV_TRANSPORT_ONLY_CORE(DiskBV206Core)      // BaseAPIEx_DiskBV206; the SKF edition's objects to come
#undef BV_TRANSPORT_ONLY_CORE
