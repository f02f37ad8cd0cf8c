/*
 * Checks the COS factory's table for the HID key, HID module and Tarsk module COS types against
 * the table kRows. Each row gives the expected Core class, transport link and set of interfaces,
 * and these are compared with what COSFactory builds. Further tests pin the concrete API class
 * each COS type gets, the optional report-setting byte of the module Cores, and that each getter
 * builds a new object while the transport is built once per Core. The HIDCoreWire fixture then
 * shows, over an emulated HID device, which transports read the trailing report that follows a
 * reply.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/EWalletCores.h"
#include "COSAPI/HIDModuleCores.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDFido.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDLockModule.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_ModuleKey.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskTAVIK.h"
#include "COSAPI/api/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_Key.h"
#include "COSAPI/api/fingerprint/FPAPI_ModuleKey.h"
#include "COSAPI/api/fingerprint/FPAPI_TarskModule.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskTAVIK.h"
#include "COSAPI/api/reader/ReaderAPI_HIDMultiCard.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "COSAPI/transport/CmdSet.h"
#include "emulator/module/WbfWire.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

// Which interfaces an instance offers: A PIN, D device, F fingerprint, K disk,
// R reader, T test, V KVRN, and ? for any other.
std::string shapeOf(const COSInstance &i) {
    // The letters are appended in a fixed order, so a Row's shape string can be compared as a
    // whole. For example, PIN, device and disk interfaces give "ADK". The '?' is appended once,
    // however many of the other interfaces exist.
    std::string s;
    if (i.m_authAPI) s += 'A';
    if (i.m_devAPI) s += 'D';
    if (i.m_fpAPI) s += 'F';
    if (i.m_diskAPI) s += 'K';
    if (i.m_readerAPI) s += 'R';
    if (i.m_testAPI) s += 'T';
    if (i.m_kvrnAPI) s += 'V';
    if (i.m_ewalletAPI || i.m_skfAPI || i.m_qelmAPI || i.m_taxAPI || i.m_printerAPI || i.m_spiAPI) s += '?';
    return s;
}

template <class T, class U>
bool is(const U *p) {
    // dynamic_cast of a null pointer yields null, so a missing interface makes the check false
    // rather than failing.
    return dynamic_cast<const T *>(p) != nullptr;
}

// The transport a COS type should get: a HID transport with its default trailer, a HID transport
// with the trailer overridden, or the Tarsk module transport.
enum class Link { HIDDefault, HIDNoTrailer, Tarsk };

struct Row {
    _COSAPI_COSTYPE cos;
    const char *core;
    // A check of the built Core's dynamic type, kept as a function so that rows naming different
    // Core classes share one field type.
    std::function<bool(const CommonCore *)> isCore;
    Link link;
    const char *shape;
};

template <class Core>
std::function<bool(const CommonCore *)> coreIs() {
    // Wraps is<Core> in a captureless lambda, giving each row a std::function of one common
    // signature.
    return [](const CommonCore *c) { return is<Core>(c); };
}

// Several COS types map to one Core class, such as the eleven HIDMOCFPModuleCore rows. The test
// below also checks that each such Core keeps its own COS type.
const Row kRows[] = {
    {7, "TKHomeCore", coreIs<TKHomeCore>(), Link::HIDDefault, "DF"},
    {40, "TKHomeUKeyCore", coreIs<TKHomeUKeyCore>(), Link::HIDDefault, "DF"},
    {41, "HIDKeyboardCore", coreIs<HIDKeyboardCore>(), Link::HIDNoTrailer, "D"},
    {70, "HIDLegacyKeyCore", coreIs<HIDLegacyKeyCore>(), Link::HIDDefault, "D"},
    {224, "HIDFidoCore", coreIs<HIDFidoCore>(), Link::HIDDefault, "D"},
    {21, "HIDMultiCardCore", coreIs<HIDMultiCardCore>(), Link::HIDDefault, "DR"},
    {16, "FPModuleCore", coreIs<FPModuleCore>(), Link::HIDDefault, "DF"},
    {24, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {36, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {48, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {51, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {53, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {58, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {61, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {66, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {71, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {111, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {112, "HIDMOCFPModuleCore", coreIs<HIDMOCFPModuleCore>(), Link::HIDDefault, "DFT"},
    {45, "HIDFPModulePureCore", coreIs<HIDFPModulePureCore>(), Link::HIDDefault, "D"},
    {131, "HIDFPModulePureCore", coreIs<HIDFPModulePureCore>(), Link::HIDDefault, "D"},
    {136, "HIDKVRNMOCFPModuleCore", coreIs<HIDKVRNMOCFPModuleCore>(), Link::HIDDefault, "DFTV"},
    {183, "HIDLockFPModuleCore", coreIs<HIDLockFPModuleCore>(), Link::HIDDefault, "ADK"},
    {184, "HIDLockFPLoaderCore", coreIs<HIDLockFPLoaderCore>(), Link::HIDDefault, "D"},
    {231, "HIDLockCommonLoaderCore", coreIs<HIDLockCommonLoaderCore>(), Link::HIDDefault, "D"},
    {33, "MassTarskQ118Core", coreIs<MassTarskQ118Core>(), Link::Tarsk, "DFT"},
    {46, "MassTarskQ118PureCore", coreIs<MassTarskQ118PureCore>(), Link::Tarsk, "D"},
    {229, "MassCommonCore", coreIs<MassCommonCore>(), Link::Tarsk, "D"},
};

TEST(HIDModuleCores, EveryCOSTypeBuildsItsCoreTransportAndInterfaces) {
    for (const Row &r : kRows) {
        // Tags every failure inside the loop with the COS type of the current row.
        SCOPED_TRACE(r.cos);
        const cosapi::COSTypeRow *row = COSFactory::row(r.cos);
        ASSERT_NE(nullptr, row);
        // The factory row's coreName must match the expected name exactly.
        EXPECT_STREQ(r.core, row->coreName);
        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(r.cos, &made));
        // getCommonCore hands ownership to the caller, so the Core is wrapped at once.
        std::unique_ptr<CommonCore> core(made);
        EXPECT_TRUE(r.isCore(core.get()));
        // One Core class for several COS types keeps the type it was built with.
        EXPECT_EQ(r.cos, core->getCOSType());

        COSInstance *built = nullptr;
        // The first argument is null; the instance is built from the COS type alone and owned by
        // the test.
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, r.cos, &built));
        std::unique_ptr<COSInstance> instance(built);
        EXPECT_EQ(r.shape, shapeOf(*instance));
        const BaseAPIEx *transport = instance->m_baseAPI.get();
        // Tarsk rows stop after the transport class check, because the trailer fields exist only
        // on the HID transport.
        if (r.link == Link::Tarsk) {
            EXPECT_TRUE(is<BaseAPIEx_TarskModule>(transport));
            continue;
        }
        const auto *hid = dynamic_cast<const BaseAPIEx_HIDKey *>(transport);
        ASSERT_NE(nullptr, hid);
        // Only the HIDNoTrailer row overrides the trailer. Every HID row in the table keeps a
        // trailer value of 0.
        EXPECT_EQ(r.link == Link::HIDNoTrailer, hid->m_overrideTrailer);
        EXPECT_EQ(0, hid->m_trailerValue);
    }
}

TEST(HIDModuleCores, TheModuleCOSTypesGetTheModuleClasses) {
    // COS types 24 and 136 both get the module fingerprint and device classes. The device object
    // reports back the COS type it was built for.
    for (_COSAPI_COSTYPE cos : {24u, 136u}) {
        COSInstance *built = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cos, &built));
        std::unique_ptr<COSInstance> instance(built);
        EXPECT_TRUE(is<FPAPI_HIDMOCFPModule>(instance->m_fpAPI.get())) << cos;
        const auto *dev = dynamic_cast<const DevAPI_HIDMOCFPModule *>(instance->m_devAPI.get());
        ASSERT_NE(nullptr, dev) << cos;
        EXPECT_EQ(cos, dev->cosType());
    }
    // COS types 45 and 131 get the pure-module device class.
    for (_COSAPI_COSTYPE cos : {45u, 131u}) {
        COSInstance *built = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cos, &built));
        std::unique_ptr<COSInstance> instance(built);
        EXPECT_TRUE(is<DevAPI_HIDMOCFPModulePure>(instance->m_devAPI.get())) << cos;
    }
    COSInstance *built = nullptr;
    ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, 33, &built));
    std::unique_ptr<COSInstance> tarsk(built);
    EXPECT_TRUE(is<FPAPI_TarskModule>(tarsk->m_fpAPI.get()));
    // Each lock COS type is paired with the device class it must build.
    const struct {
        _COSAPI_COSTYPE cos;
        std::function<bool(const DevAPI *)> isDev;
    } locks[] = {
        {183, [](const DevAPI *d) { return is<DevAPI_HIDLockFPModule>(d); }},
        {184, [](const DevAPI *d) { return is<DevAPI_HIDLockFPLoader>(d); }},
        {231, [](const DevAPI *d) { return is<DevAPI_HIDLockCommonLoader>(d); }},
    };
    for (const auto &l : locks) {
        // built is reset before each call, so a call that fails cannot leave the previous
        // instance's pointer behind.
        built = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, l.cos, &built));
        std::unique_ptr<COSInstance> instance(built);
        EXPECT_TRUE(l.isDev(instance->m_devAPI.get())) << l.cos;
    }
}

// The key classes each key COS type builds, interface by interface.
TEST(HIDModuleCores, TheKeyCOSTypesGetTheKeyClasses) {
    const struct {
        _COSAPI_COSTYPE cos;
        std::function<bool(const COSInstance &)> classes;
    } rows[] = {
        {183,
         [](const COSInstance &i) {
             return is<AuthAPI_FPDiskTAVIK>(i.m_authAPI.get()) && is<DiskAPI_FPDiskTAVIK>(i.m_diskAPI.get());
         }},
        {7, [](const COSInstance &i) { return is<FPAPI_Key>(i.m_fpAPI.get()) && is<DevAPI_HIDKey>(i.m_devAPI.get()); }},
        {40, [](const COSInstance &i) { return is<FPAPI_Key>(i.m_fpAPI.get()) && is<DevAPI_HIDKey>(i.m_devAPI.get()); }},
        {41, [](const COSInstance &i) { return is<DevAPI_HIDKey>(i.m_devAPI.get()); }},
        {70, [](const COSInstance &i) { return is<DevAPI_HIDLegacyKey>(i.m_devAPI.get()); }},
        {224, [](const COSInstance &i) { return is<DevAPI_HIDFido>(i.m_devAPI.get()); }},
        {16,
         [](const COSInstance &i) {
             return is<FPAPI_ModuleKey>(i.m_fpAPI.get()) && is<DevAPI_ModuleKey>(i.m_devAPI.get());
         }},
        {21,
         [](const COSInstance &i) {
             return is<ReaderAPI_HIDMultiCard>(i.m_readerAPI.get()) && is<DevAPI_HIDMultiCard>(i.m_devAPI.get());
         }},
        {229, [](const COSInstance &i) { return is<DevAPI_MassCommon>(i.m_devAPI.get()); }},
    };
    // Each row builds a fresh instance and checks every interface it names. The failure message
    // carries the COS type.
    for (const auto &r : rows) {
        COSInstance *built = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, r.cos, &built));
        std::unique_ptr<COSInstance> instance(built);
        EXPECT_TRUE(r.classes(*instance)) << r.cos;
    }
}

TEST(HIDModuleCores, TheModuleCoresTakeAReportSettingByte) {
    // The one-argument constructor has no report setting. Passing a byte, even 0, turns the
    // setting on and stores that byte.
    HIDMOCFPModuleCore plain(24);
    HIDMOCFPModuleCore setting(24, 0);
    HIDFPModulePureCore pure(45, 1);
    EXPECT_FALSE(plain.reportSetting());
    EXPECT_TRUE(setting.reportSetting());
    EXPECT_EQ(0, setting.reportByte());
    EXPECT_EQ(1, pure.reportByte());
    BaseAPIEx *transport = nullptr;
    ASSERT_EQ(COSAPI_OK, setting.getBaseAPI(&transport));
    // The transport built by the Core is owned by the test here.
    std::unique_ptr<BaseAPIEx> owned(transport);
    const auto *hid = static_cast<const BaseAPIEx_HIDKey *>(transport);
    // A Core given report byte 0 builds a HID transport that overrides the trailer, with trailer
    // value 0.
    EXPECT_TRUE(hid->m_overrideTrailer);
    EXPECT_EQ(0, hid->m_trailerValue);
}

TEST(HIDModuleCores, EachGetterCallBuildsANewObjectOverTheOneTransport) {
    HIDMOCFPModuleCore module(24);
    HIDLockFPModuleCore lock(183);
    MassTarskQ118Core tarsk(33);
    // The same rules are checked on an HID module Core, an HID lock Core and a Tarsk Core.
    for (CommonCore *core : {static_cast<CommonCore *>(&module), static_cast<CommonCore *>(&lock),
                             static_cast<CommonCore *>(&tarsk)}) {
        BaseAPIEx *transport = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getBaseAPI(&transport));
        // The transport is owned once, here. The second getBaseAPI call below returns the same
        // pointer and is not wrapped again.
        std::unique_ptr<BaseAPIEx> owned(transport);
        DevAPI *first = nullptr;
        DevAPI *second = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getDevAPI(&first));
        ASSERT_EQ(COSAPI_OK, core->getDevAPI(&second));
        std::unique_ptr<DevAPI> a(first), b(second);
        EXPECT_NE(nullptr, first);
        // Each getDevAPI call yields a new object that the caller owns, so two calls give two
        // distinct pointers.
        EXPECT_NE(first, second);
        BaseAPIEx *again = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getBaseAPI(&again));
        // getBaseAPI hands back the transport it built first rather than building another.
        EXPECT_EQ(transport, again);
        // Null out-parameters are refused with COSAPI_ARGUMENTBAD.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, core->getDevAPI(nullptr));
        EXPECT_EQ(COSAPI_ARGUMENTBAD, core->getUserBaseAPI(nullptr));
    }
}

// ---- the trailing report, on the wire -------------------------------------------------------

class HIDCoreWire : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        // Every reply is followed by one trailing report.
        device.setHandler([](const bvemu::FakeHidDevice::Request &) {
            bvemu::FakeHidDevice::Reply reply;
            reply.body = bvemu::wire::buildPacket({0x00, 0x01}, false);
            reply.trailer = true;
            return reply;
        });
    }

    // One module command over the transport the Core builds; the reports left unread.
    size_t reportsLeftAfterOneCommand(CommonCore &core) {
        BaseAPIEx *built = nullptr;
        EXPECT_EQ(COSAPI_OK, core.getBaseAPI(&built));
        std::unique_ptr<BaseAPIEx> transport(built);
        auto *seam = dynamic_cast<ModuleExchange *>(built);
        EXPECT_NE(nullptr, seam);
        if (!seam) return 99;
        CmdSet_SModule reply;
        EXPECT_EQ(COSAPI_OK, seam->moduleCommand(handle, &context, ModuleCall::asIs(), 0xA1, nullptr, 0, &reply));
        // The count is taken before draining, so it shows what the command itself left unread.
        const size_t left = device.pendingReports();
        // Drain whatever is left so that the next Core starts clean.
        unsigned char sink[64];
        // A short-timed context keeps the drain reads from waiting long.
        _cosDeviceContext quick = hidtest::timedContext(1);
        ProtocalParam_HIDKey param;
        size_t length = sizeof sink;
        while (device.pendingReports()) {
            // length is reset before each read, because read_report writes the received size into
            // it.
            length = sizeof sink;
            static_cast<BaseAPIEx_HIDKey *>(built)->read_report(handle, &quick, &param, sink, &length);
        }
        return left;
    }
};

// The keyboard Core, the EWallet loader and the module Core given report byte 0 each leave the
// trailing report unread. The plain module Core and the lock loader consume it.
TEST_F(HIDCoreWire, TheKeyboardAndTheLoadersNeverReadATrailingReport) {
    HIDKeyboardCore keyboard(41);
    EWalletLoaderCore loader(116);
    HIDMOCFPModuleCore zeroByte(24, 0);
    HIDMOCFPModuleCore plain(24);
    HIDLockFPLoaderCore lockLoader(184);
    EXPECT_EQ(1u, reportsLeftAfterOneCommand(keyboard));
    EXPECT_EQ(1u, reportsLeftAfterOneCommand(loader));
    EXPECT_EQ(1u, reportsLeftAfterOneCommand(zeroByte));
    // The default transport reads it, as the command's report parameter asks.
    EXPECT_EQ(0u, reportsLeftAfterOneCommand(plain));
    EXPECT_EQ(0u, reportsLeftAfterOneCommand(lockLoader));
}

}  // namespace
