/*
 * Checks that each disk COS type in the rows() table maps to its device type and Core in the
 * factory. It also checks that the Core keeps that type and any channel-key flag, and that the
 * assembled instance holds the expected transport and API classes, all over one shared transport.
 * The tests then go through the public COSAPI_ calls against an emulated VendorDiskRig. The
 * channel key decides whether the connect sector reaches the disk enciphered, and fingerprint and
 * PIN calls run on four types. A keyed disk refuses a plain connection, each type either connects
 * or is refused with only the rig's own connection left open, and the boot loader refuses
 * one-image firmware calls without sending anything. Most tests iterate over rows(), and stateOf
 * picks the emulated disk's state for a row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DiskCores.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskTestCOS.h"
#include "COSAPI/api/devmgmt/DevAPI_SafeDisk.h"
#include "COSAPI/api/devmgmt/DevAPI_VeskDisk.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskBase.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskQMTR.h"
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"
#include "COSAPI/api/disk/DiskAPI_VeskDisk.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskBase.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskQMTR.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_VeskDisk.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskBase.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskQMTR.h"
#include "COSAPI/api/pin/AuthAPI_Safe2Disk.h"
#include "COSAPI/api/pin/AuthAPI_VeskDisk.h"
#include "COSAPI/api/tax/TaxAPI_TaxDisk.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"
#include "tests/COSAPI/api/disk/VendorDiskRig.h"
#include "FacadeFakes.h"

namespace {

using disktest::Bytes;
using disktest::Keyed;
using disktest::VendorDiskRig;

// One row per COS type of the disk and mass-storage Cores: the device type
// that carries it, its Core, the exact class of its transport, the Core's
// channel-key flag (Type family only), and the exact classes of its device
// and disk APIs (none yet where the class has not landed). The mass-storage
// disks' Cores have their own table (test_MassDiskCores.cpp).
struct Row {
    // The COS type under test; furtherOf keys on it, and stateOf puts the disk in its loader only
    // when it is 23.
    _COSAPI_COSTYPE cos;
    _DEV_DEVTYPE devType;
    const char *core;
    // Built by is<Core>(), so a Core of the named class or any class derived from it passes.
    std::function<bool(const CommonCore *)> isCore;
    // Compared with the exact runtime class of the instance's transport, so a subclass of this
    // type would not match.
    std::type_index transport;
    // When 0 or 1, the Core and every vendor-disk API built over it must report channelKey() as
    // false or true respectively; the value is also compared with channelKeyOf.
    int channelKey;  // -1: the Core has no flag
    // A null dev or disk means the assembled instance must hold no such API; a null dev also means
    // the facade refuses to connect that type.
    const std::type_info *dev;
    const std::type_info *disk;
    Keyed keyed;     // how an emulated disk of the row speaks
};

// Returns a predicate rather than a bool so each row can store its Core check next to its other
// data.
template <class Core>
std::function<bool(const CommonCore *)> is() {
    return [](const CommonCore *c) { return dynamic_cast<const Core *>(c) != nullptr; };
}

// Gives the Core's channelKey() as 0 or 1 when c is of class Core, and -1 otherwise so
// channelKeyOf can skip it.
template <class Core>
int flagOf(const CommonCore *c) {
    auto *k = dynamic_cast<const Core *>(c);
    return k ? static_cast<int>(k->channelKey()) : -1;
}

// Returns the first non-negative flag among the four Type-family casts. A Core that is only an
// FPDiskAlcorCore yields -1, -1, -1, 0 and so 0. A VeskDiskCore yields four -1 values and so -1.
int channelKeyOf(const CommonCore *c) {
    for (int f : {flagOf<FPDiskType1Core>(c), flagOf<FPDiskType2Core>(c), flagOf<FPDiskType3Core>(c),
                  flagOf<FPDiskAlcorCore>(c)}) {
        if (f >= 0) return f;
    }
    return -1;
}

// A function-local static, built once on first call and shared by every test here. VeskDiskCore
// and SafeDiskCore each appear under several COS types, which lets the tests check that each built
// Core still reports its own type.
const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        {22, 27, "FPDiskType1Core", is<FPDiskType1Core>(), typeid(BaseAPIEx_VeskBV), 1, &typeid(DevAPI_FPDiskType1),
         &typeid(DiskAPI_FPDiskType1), Keyed::SafeDiskKey},
        {29, 32, "FPDiskType2Core", is<FPDiskType2Core>(), typeid(BaseAPIEx_VeskBV), 1, &typeid(DevAPI_FPDiskType2),
         &typeid(DiskAPI_FPDiskType2), Keyed::SafeDiskKey},
        {30, 33, "FPDiskType3Core", is<FPDiskType3Core>(), typeid(BaseAPIEx_VeskBV), 1, &typeid(DevAPI_FPDiskType3),
         &typeid(DiskAPI_FPDiskType3), Keyed::SafeDiskKey},
        {177, 108, "FPDiskAlcorCore", is<FPDiskAlcorCore>(), typeid(BaseAPIEx_VeskBV), 0, &typeid(DevAPI_FPDiskBase),
         &typeid(DiskAPI_FPDiskBase), Keyed::Plain},
        {17, 23, "FPDiskQMTRCore", is<FPDiskQMTRCore>(), typeid(BaseAPIEx_VeskBV), -1, &typeid(DevAPI_FPDiskQMTR),
         &typeid(DiskAPI_FPDiskQMTR), Keyed::SafeDiskKey},
        {59, 50, "TaxDiskCore", is<TaxDiskCore>(), typeid(BaseAPIEx_VeskBV), -1, &typeid(DevAPI_FPDiskQMTR),
         &typeid(DiskAPI_FPDiskQMTR), Keyed::SafeDiskKey},
        {26, 31, "FPDiskTestCOSCore", is<FPDiskTestCOSCore>(), typeid(BaseAPIEx_VeskBV), -1,
         &typeid(DevAPI_FPDiskTestCOS), nullptr, Keyed::SafeDiskKey},
        {23, 28, "FPDiskLoaderCore", is<FPDiskLoaderCore>(), typeid(BaseAPIEx_SimpleDisk), -1,
         &typeid(DevAPI_FPDiskLoader), nullptr, Keyed::Plain},
        {13, 17, "VeskDiskCore", is<VeskDiskCore>(), typeid(BaseAPIEx_Vesk), -1, &typeid(DevAPI_VeskDisk),
         &typeid(DiskAPI_VeskDisk), Keyed::VeskKey},
        {14, 18, "VeskDiskCore", is<VeskDiskCore>(), typeid(BaseAPIEx_Vesk), -1, &typeid(DevAPI_VeskDisk),
         &typeid(DiskAPI_VeskDisk), Keyed::VeskKey},
        {15, 19, "VeskDiskCore", is<VeskDiskCore>(), typeid(BaseAPIEx_Vesk), -1, &typeid(DevAPI_VeskDisk),
         &typeid(DiskAPI_VeskDisk), Keyed::VeskKey},
        {19, 24, "SafeDiskCore", is<SafeDiskCore>(), typeid(BaseAPIEx_SafeDisk), -1, &typeid(DevAPI_SafeDisk),
         &typeid(DiskAPI_SafeDisk), Keyed::SafeDiskKey},
        {50, 43, "SafeDiskCore", is<SafeDiskCore>(), typeid(BaseAPIEx_SafeDisk), -1, &typeid(DevAPI_SafeDisk),
         &typeid(DiskAPI_SafeDisk), Keyed::SafeDiskKey},
        {175, 107, "Safe2DiskCore", is<Safe2DiskCore>(), typeid(BaseAPIEx_SafeDisk), -1, &typeid(DevAPI_SafeDisk),
         &typeid(DiskAPI_Safe2Disk), Keyed::SafeDiskKey},
    };
    return r;
}

// Uses EXPECT because ASSERT cannot return from a function with a value. Callers receive ownership
// of whatever pointer the factory wrote and must check it themselves.
std::unique_ptr<CommonCore> coreOf(_COSAPI_COSTYPE cos) {
    CommonCore *core = nullptr;
    EXPECT_EQ(COSAPI_OK, COSFactory::getCommonCore(cos, &core)) << cos;
    return std::unique_ptr<CommonCore>(core);
}

// Device APIs expose their transport through three unrelated classes, so each is tried in turn.
// Any other class yields null, which then fails the comparison against the instance's transport.
BaseAPIEx *transportOf(const DevAPI *api) {
    if (auto *d = dynamic_cast<const DevAPI_VendorDisk *>(api)) return d->transport();
    if (auto *d = dynamic_cast<const DevAPI_FPDiskLoader *>(api)) return d->transport();
    if (auto *d = dynamic_cast<const DevAPI_FPDiskTestCOS *>(api)) return d->transport();
    return nullptr;
}

// The PIN, fingerprint and tax classes of a COS type (null: none).
struct Further {
    const std::type_info *auth;
    const std::type_info *fp;
    const std::type_info *tax;
};

// Only 59 adds a tax API, and 175 has a PIN class but no fingerprint class. The loader (23) and
// test COS (26) fall to the default and must get none of the three.
Further furtherOf(_COSAPI_COSTYPE cos) {
    switch (cos) {
        case 22: return {&typeid(AuthAPI_FPDiskType1), &typeid(FPAPI_FPDiskType1), nullptr};
        case 29: return {&typeid(AuthAPI_FPDiskType2), &typeid(FPAPI_FPDiskType2), nullptr};
        case 30: return {&typeid(AuthAPI_FPDiskType3), &typeid(FPAPI_FPDiskType3), nullptr};
        case 177: return {&typeid(AuthAPI_FPDiskBase), &typeid(FPAPI_FPDiskBase), nullptr};
        case 17: return {&typeid(AuthAPI_FPDiskQMTR), &typeid(FPAPI_FPDiskQMTR), nullptr};
        case 59: return {&typeid(AuthAPI_FPDiskQMTR), &typeid(FPAPI_FPDiskQMTR), &typeid(TaxAPI_TaxDisk)};
        case 13:
        case 14:
        case 15: return {&typeid(AuthAPI_VeskDisk), &typeid(FPAPI_VeskDisk), nullptr};
        case 175: return {&typeid(AuthAPI_Safe2Disk), nullptr, nullptr};
        default: return {nullptr, nullptr, nullptr};
    }
}

// A null expected class requires the instance to lack that API; otherwise the exact runtime class
// must match. An ASSERT failure returns from this helper only, so the calling loop goes on to the
// next checks.
template <class API>
void expectClass(const std::unique_ptr<API> &made, const std::type_info *expected) {
    if (!expected) {
        EXPECT_EQ(nullptr, made);
        return;
    }
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(*expected, typeid(*made));
}

// An emulated disk of the row, in its boot loader for the loader's row.
disktest::VendorDiskState stateOf(const Row &row) {
    disktest::VendorDiskState s = disktest::diskState(row.keyed);
    // Only the FPDiskLoaderCore row starts inside its boot loader.
    s.inLoader = row.cos == 23;
    return s;
}

TEST(DiskCores, EveryRowBuildsItsCoreTransportAndAPIs) {
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.cos);
        // The factory's own table row must agree with this test's row on device type and Core name
        // before the Core is even built.
        const cosapi::COSTypeRow *table = COSFactory::row(row.cos);
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(row.devType, table->devType);
        EXPECT_STREQ(row.core, table->coreName);
        std::unique_ptr<CommonCore> core = coreOf(row.cos);
        ASSERT_NE(nullptr, core);
        EXPECT_TRUE(row.isCore(core.get()));
        // Same Core class, own COS type.
        EXPECT_EQ(row.cos, core->getCOSType());
        // For example, row 177 must give 0, and every row from 17 onward in the table must give
        // -1.
        EXPECT_EQ(row.channelKey, channelKeyOf(core.get()));

        COSInstance *made = nullptr;
        // Assembles the transport and every API the Core offers; the test takes ownership of the
        // instance so it is freed per row.
        ASSERT_EQ(COSAPI_OK, COSFactory::assembleCOSInstance(*core, &made));
        std::unique_ptr<COSInstance> instance(made);
        ASSERT_NE(nullptr, instance->m_baseAPI);
        // The runtime class of the transport must equal the row's transport type exactly.
        EXPECT_EQ(row.transport, std::type_index(facadetest::dynamicType(instance->m_baseAPI)));
        if (row.dev) {
            ASSERT_NE(nullptr, instance->m_devAPI);
            EXPECT_EQ(*row.dev, facadetest::dynamicType(instance->m_devAPI));
            // The device API must sit over the instance's own transport object, not a second one.
            EXPECT_EQ(instance->m_baseAPI.get(), transportOf(instance->m_devAPI.get()));
        } else {
            EXPECT_EQ(nullptr, instance->m_devAPI);
        }
        if (row.disk) {
            ASSERT_NE(nullptr, instance->m_diskAPI);
            EXPECT_EQ(*row.disk, facadetest::dynamicType(instance->m_diskAPI));
            // Every row that has a disk API must be a DiskAPI_VendorDisk, since transport() is
            // only reachable through that class.
            auto *disk = dynamic_cast<DiskAPI_VendorDisk *>(instance->m_diskAPI.get());
            ASSERT_NE(nullptr, disk);
            EXPECT_EQ(instance->m_baseAPI.get(), disk->transport());
        } else {
            EXPECT_EQ(nullptr, instance->m_diskAPI);
        }
        if (row.channelKey >= 0) {
            // Rows with a flag all list device and disk APIs, so both exist here, and each must
            // carry the Core's flag.
            EXPECT_EQ(row.channelKey == 1, static_cast<DevAPI_VendorDisk &>(*instance->m_devAPI).channelKey());
            EXPECT_EQ(row.channelKey == 1, static_cast<DiskAPI_VendorDisk &>(*instance->m_diskAPI).channelKey());
        }
        const Further further = furtherOf(row.cos);
        expectClass(instance->m_authAPI, further.auth);
        expectClass(instance->m_fpAPI, further.fp);
        expectClass(instance->m_taxAPI, further.tax);
        // Only fingerprint and PIN APIs of the vendor-disk classes expose a transport and flag;
        // any other class skips these checks.
        if (auto *fp = dynamic_cast<FPAPI_VendorDisk *>(instance->m_fpAPI.get())) {
            EXPECT_EQ(instance->m_baseAPI.get(), fp->transport());
            if (row.channelKey >= 0) {
                EXPECT_EQ(row.channelKey == 1, fp->channelKey());
            }
        }
        if (auto *auth = dynamic_cast<AuthAPI_VendorDisk *>(instance->m_authAPI.get())) {
            EXPECT_EQ(instance->m_baseAPI.get(), auth->transport());
            if (row.channelKey >= 0) {
                EXPECT_EQ(row.channelKey == 1, auth->channelKey());
            }
        }
        // The token and other classes of these devices have not landed.
        EXPECT_EQ(nullptr, instance->m_skfAPI);
        EXPECT_EQ(nullptr, instance->m_testAPI);
    }
}

// For six types, each getDiskAPI call must return a distinct object, yet both disk APIs and the
// device API must use the transport that getBaseAPI returned.
TEST(DiskCores, TwoGetterCallsGiveTwoObjectsOverOneTransport) {
    for (_COSAPI_COSTYPE cos : {22u, 177u, 17u, 13u, 19u, 175u}) {
        SCOPED_TRACE(cos);
        std::unique_ptr<CommonCore> core = coreOf(cos);
        BaseAPIEx *transport = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getBaseAPI(&transport));
        // Declared before the API holders, so it is destroyed last, after every API that points at
        // it.
        std::unique_ptr<BaseAPIEx> owned(transport);
        DiskAPI *first = nullptr;
        DiskAPI *second = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getDiskAPI(&first));
        ASSERT_EQ(COSAPI_OK, core->getDiskAPI(&second));
        std::unique_ptr<DiskAPI> a(first), b(second);
        EXPECT_NE(first, second);
        // A reference dynamic_cast throws std::bad_cast if the class is not a vendor disk API, and
        // gtest reports that exception as a failure.
        EXPECT_EQ(transport, dynamic_cast<DiskAPI_VendorDisk &>(*first).transport());
        EXPECT_EQ(transport, dynamic_cast<DiskAPI_VendorDisk &>(*second).transport());
        DevAPI *dev = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getDevAPI(&dev));
        std::unique_ptr<DevAPI> d(dev);
        EXPECT_EQ(transport, transportOf(dev));
        // A null out-pointer is rejected with COSAPI_ARGUMENTBAD.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, core->getDiskAPI(nullptr));
        // Getters of interfaces not offered hand out nothing.
        SKFAPI *skf = reinterpret_cast<SKFAPI *>(0x1);
        EXPECT_EQ(COSAPI_OK, core->getSKFAPI(&skf));
        EXPECT_EQ(nullptr, skf);
    }
}

// ---- through the facade ----

class DiskCoresThroughTheFacade : public disktest::VendorDiskTest {
protected:
    // Builds a zeroed element and copies the name at most one byte short of the buffer, so the
    // zeroed last byte stays a terminator.
    static _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cos, const std::string &name) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::strncpy(e.devName, name.c_str(), sizeof(e.devName) - 1);
        return e;
    }
};

// Covers only the four rows with a flag: a flag of 1 sends data enciphered, and a flag of 0 sends
// it in the clear.
TEST_F(DiskCoresThroughTheFacade, TypeDisksSendUnderTheChannelKeyAndTheAlcorDiskInClear) {
    for (const Row &row : rows()) {
        if (row.channelKey < 0) continue;
        SCOPED_TRACE(row.cos);
        const std::string name = "fpdisk-" + std::to_string(row.cos);
        VendorDiskRig rig(static_cast<int>(row.devType), name, disktest::diskState(row.keyed));
        const _COSAPI_ENUM_ELEMENT e = element(row.cos, name);
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
        EXPECT_TRUE(rig.disk.state().connected);
        // The sector the connect writes; rig.seen() gives the bytes as they reached the disk, and
        // plainData(0) gives that first exchange in plain form.
        const Bytes connectSector = disktest::sector({0xAA, 0x55});
        const auto seen = rig.seen();
        ASSERT_EQ(1u, seen.size());
        // Row 22 (flag 1) must show on-wire bytes that differ from the sector, while row 177 (flag
        // 0) must show them identical.
        EXPECT_EQ(row.channelKey == 1, seen[0].data != connectSector);
        EXPECT_EQ(connectSector, rig.plainData(0));

        _COSAPI_DevInfo info{};
        ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_VERSION, &info));
        EXPECT_STREQ(rig.disk.state().version.c_str(), info.szVersion);
        ASSERT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        EXPECT_FALSE(rig.disk.state().connected);
        EXPECT_EQ(1u, rig.disk.openConnections());  // the rig's own
    }
}

// For four types, the disk holds one enrolled finger (1) that is also pressed, and enroll, verify,
// naming and PIN calls all go through the facade.
TEST_F(DiskCoresThroughTheFacade, FingersAndPINsOfTheDisksThroughTheFacade) {
    for (_COSAPI_COSTYPE cos : {22u, 177u, 17u, 13u}) {
        const Row &row = *std::find_if(rows().begin(), rows().end(), [cos](const Row &r) { return r.cos == cos; });
        SCOPED_TRACE(cos);
        const std::string name = "fingers-" + std::to_string(cos);
        disktest::VendorDiskState state = stateOf(row);
        // Only the QMTR row (17) sets pinTypeByte in the emulated state.
        state.pinTypeByte = cos == 17;
        state.fingers = {1};
        state.pressed = {1};
        VendorDiskRig rig(static_cast<int>(row.devType), name, state);
        const _COSAPI_ENUM_ELEMENT e = element(cos, name);
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));

        _COSAPI_EnrollFPMessage message{};
        // Enrollment asks for index 6.
        COSAPI_InitFPRecord_Index(&message.record, 6);
        ASSERT_EQ(COSAPI_OK, COSAPI_EnrollFP(context, nullptr, &message));
        _COSAPI_FPRecord record{};
        ASSERT_EQ(COSAPI_OK, COSAPI_GetEnrollFPState(context, nullptr, &record));
        // The QMTR disk takes the named index, the others the lowest free one.
        EXPECT_EQ(cos == 17 ? 6u : 0u, record.index);
        ASSERT_EQ(COSAPI_OK, COSAPI_VerifyFP(context, nullptr, nullptr));
        _COSAPI_VerifyFPResult result{};
        size_t count = 1;
        ASSERT_EQ(COSAPI_OK, COSAPI_GetVerifyFPState(context, nullptr, &result, &count));
        // The pressed finger is 1, so verification reports index 1.
        EXPECT_EQ(1u, result.record.index);
        ASSERT_EQ(COSAPI_OK, COSAPI_WriteFPName(context, nullptr, &result.record, "index"));
        char text[16];
        // In/out: the buffer capacity goes in.
        size_t length = sizeof(text);
        ASSERT_EQ(COSAPI_OK, COSAPI_ReadFPName(context, nullptr, &result.record, text, &length));
        EXPECT_STREQ("index", text);

        const unsigned char pin[] = {'1', '2', '3', '4', '5', '6'};
        EXPECT_EQ(COSAPI_OK, COSAPI_VerifyPIN(context, nullptr, 0, pin, sizeof(pin)));
        size_t retries = 0;
        EXPECT_EQ(COSAPI_OK, COSAPI_GetRetryCount(context, nullptr, 0, &retries));
        EXPECT_EQ(5u, retries);
        EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
    }
}

// The disk expects SafeDiskKey traffic, but COS type 177 speaks in the clear, so the connect must
// fail.
TEST_F(DiskCoresThroughTheFacade, AKeyedDiskRefusesAnAlcorConnectionAndNothingStaysOpen) {
    VendorDiskRig rig(108, "alcor", disktest::diskState(Keyed::SafeDiskKey));
    const _COSAPI_ENUM_ELEMENT e = element(177, "alcor");
    // A non-null value shows that a failed connect leaves the caller's pointer unchanged.
    _COSAPIContext *context = reinterpret_cast<_COSAPIContext *>(0x1);
    EXPECT_NE(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    EXPECT_EQ(reinterpret_cast<_COSAPIContext *>(0x1), context);
    EXPECT_FALSE(rig.disk.state().connected);
    EXPECT_EQ(1u, rig.disk.openConnections());
}

// For every row, a failed connect must close what it opened, and a successful one must be closed
// by DisConnect.
TEST_F(DiskCoresThroughTheFacade, EveryCOSTypeConnectsOrClosesAgainLeavingNoHandle) {
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.cos);
        const std::string name = "device-" + std::to_string(row.cos);
        VendorDiskRig rig(static_cast<int>(row.devType), name, stateOf(row));
        const _COSAPI_ENUM_ELEMENT e = element(row.cos, name);
        _COSAPIContext *context = nullptr;
        const uint32_t rc = COSAPI_Connect(&e, nullptr, &context);
        if (row.dev) {
            ASSERT_EQ(COSAPI_OK, rc);
            // Two connections are open: the rig's own plus the facade's.
            EXPECT_EQ(2u, rig.disk.openConnections());
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        } else {
            // No device API yet: the connection is refused and closed again.
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc);
            EXPECT_EQ(nullptr, context);
        }
        // Either way, only the rig's own connection remains.
        EXPECT_EQ(1u, rig.disk.openConnections());
    }
}

// The boot loader's firmware slots read three or two images with their
// addresses; the facade's one-image calls give neither, and are refused
// without a byte sent rather than read as arguments never passed.
TEST_F(DiskCoresThroughTheFacade, TheBootLoaderRefusesTheOneImageFirmwareCalls) {
    const Row &row = *std::find_if(rows().begin(), rows().end(), [](const Row &r) { return r.cos == 23; });
    VendorDiskRig rig(static_cast<int>(row.devType), "boot-loader", stateOf(row));
    const _COSAPI_ENUM_ELEMENT e = element(23, "boot-loader");
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    // Snapshots the exchange count and the disk's ruv record count so the test can show that
    // nothing reached the disk.
    const size_t before = rig.exchangeCount();
    const size_t operations = rig.disk.state().ruv.size();

    const Bytes image(0x9000, 0x5A);
    int user = 0;
    // A captureless lambda converts to the function pointer; each call increments user, so a final
    // 0 proves no progress was reported.
    const COSAPI_ProgressFunc progress = [](void *u, size_t) { ++*static_cast<int *>(u); };
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              COSAPI_FPModule_DownloadCOS(context, nullptr, image.data(), image.size(), progress, &user));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), progress, &user));
    EXPECT_EQ(before, rig.exchangeCount());
    EXPECT_EQ(operations, rig.disk.state().ruv.size());
    EXPECT_EQ(0, user);
    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
}

}  // namespace
