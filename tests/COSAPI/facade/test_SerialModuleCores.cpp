// The Cores of the serial modules and loaders: which Core each COS type gets,
// with which values, the transport and device API it builds and the shape of
// its instance.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/SerialModuleCores.h"
#include "COSAPI/api/devmgmt/DevAPI_LockModule.h"
#include "COSAPI/api/devmgmt/DevAPI_Serial6801Loader.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialLoaders.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOHFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"

namespace {

// Which interfaces an instance offers: F fingerprint, D device, T test; any
// other member marks '?'.
std::string shapeOf(const COSInstance &i) {
    // Letters are appended in the fixed order F, D, T, so an instance with a device and a
    // self-test object gives "DT"; any of the ten other members adds a single '?' at the end.
    std::string s;
    if (i.m_fpAPI) s += 'F';
    if (i.m_devAPI) s += 'D';
    if (i.m_testAPI) s += 'T';
    if (i.m_ewalletAPI || i.m_authAPI || i.m_skfAPI || i.m_diskAPI || i.m_readerAPI || i.m_qelmAPI || i.m_taxAPI ||
        i.m_printerAPI || i.m_kvrnAPI || i.m_spiAPI)
        s += '?';
    return s;
}

// One Core per COS type: the Core name expected in the factory table, plus three predicates for
// the Core, the instance's transport and its device API.
struct Row {
    _COSAPI_COSTYPE cos;
    const char *core;
    std::function<bool(const CommonCore *)> isCore;
    std::function<bool(const BaseAPIEx *)> isTransport;
    std::function<bool(const DevAPI *)> isDevAPI;
};

template <class T, class From>
bool is(const From *object) {
    // Exact match on the dynamic type: unlike a dynamic_cast, a subclass of T fails, and a null
    // pointer gives false instead of being dereferenced.
    return object && typeid(*object) == typeid(T);
}

const std::vector<Row> &rows() {
    // Rows 214 and 216 share SerialMOCAdvFPModuleCore and differ only in its lowPower flag, and
    // rows 52 and 144 also require reservedByte to be zero. Many COS types build the same
    // transport and device classes, so the Core predicate is what tells them apart.
    static const std::vector<Row> r = {
        {20, "SerialMOCFPModuleCore", is<SerialMOCFPModuleCore, CommonCore>, is<BaseAPIEx_SerialFPModule, BaseAPIEx>,
         is<DevAPI_SerialMOCFPModule, DevAPI>},
        {47, "SerialFPModulePureCore", is<SerialFPModulePureCore, CommonCore>,
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOCFPModulePure, DevAPI>},
        {211, "SerialMOCDataAdvFPModuleCore", is<SerialMOCDataAdvFPModuleCore, CommonCore>,
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOCFPModule, DevAPI>},
        {214, "SerialMOCAdvFPModuleCore",
         [](const CommonCore *c) { return is<SerialMOCAdvFPModuleCore>(c) && !dynamic_cast<const SerialMOCAdvFPModuleCore *>(c)->lowPower(); },
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOCFPModule, DevAPI>},
        {216, "SerialMOCAdvFPModuleCore",
         [](const CommonCore *c) { return is<SerialMOCAdvFPModuleCore>(c) && dynamic_cast<const SerialMOCAdvFPModuleCore *>(c)->lowPower(); },
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOCFPModule, DevAPI>},
        {52, "SerialMOHFPModuleCore",
         [](const CommonCore *c) { return is<SerialMOHFPModuleCore>(c) && dynamic_cast<const SerialMOHFPModuleCore *>(c)->reservedByte() == 0; },
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOHFPModule, DevAPI>},
        {91, "SerialMOSFPModuleCore", is<SerialMOSFPModuleCore, CommonCore>, is<BaseAPIEx_SerialFPModule, BaseAPIEx>,
         is<DevAPI_SerialMOHFPModule, DevAPI>},
        {102, "SerialBIOSFPModuleCore", is<SerialBIOSFPModuleCore, CommonCore>,
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOHFPModule, DevAPI>},
        {144, "SerialMOH80FPModuleCore",
         [](const CommonCore *c) { return is<SerialMOH80FPModuleCore>(c) && dynamic_cast<const SerialMOH80FPModuleCore *>(c)->reservedByte() == 0; },
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOH80FPModule, DevAPI>},
        {156, "SerialMOHG3FPModulePureCore", is<SerialMOHG3FPModulePureCore, CommonCore>,
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOHG3FPModulePure, DevAPI>},
        {157, "SerialMOHG3FPModuleCore", is<SerialMOHG3FPModuleCore, CommonCore>,
         is<BaseAPIEx_SerialFPModule, BaseAPIEx>, is<DevAPI_SerialMOHG3FPModule, DevAPI>},
        {142, "SerialSimpleFPModuleCore", is<SerialSimpleFPModuleCore, CommonCore>,
         is<BaseAPIEx_SerialSimple, BaseAPIEx>, is<DevAPI_SerialSimple, DevAPI>},
        {159, "SerialLockFPModuleCore", is<SerialLockFPModuleCore, CommonCore>,
         is<BaseAPIEx_SerialLockFPModule, BaseAPIEx>, is<DevAPI_SerialLockFPModule, DevAPI>},
        {212, "SerialLock2FPModuleCore", is<SerialLock2FPModuleCore, CommonCore>,
         is<BaseAPIEx_SerialLockFPModule, BaseAPIEx>, is<DevAPI_SerialLock2FPModule, DevAPI>},
        {213, "SerialFPLock2LoaderCore", is<SerialFPLock2LoaderCore, CommonCore>,
         is<BaseAPIEx_SerialLockFPModule, BaseAPIEx>, is<DevAPI_SerialLock2Loader, DevAPI>},
        {32, "SerialFPLoaderCore", is<SerialFPLoaderCore, CommonCore>, is<BaseAPIEx_SerialFPModule, BaseAPIEx>,
         is<DevAPI_SerialFPLoader, DevAPI>},
        {227, "SerialFP2LoaderCore", is<SerialFP2LoaderCore, CommonCore>, is<BaseAPIEx_SerialFPModule, BaseAPIEx>,
         is<DevAPI_SerialFP2Loader, DevAPI>},
        {34, "SerialQ418LoaderCore", is<SerialQ418LoaderCore, CommonCore>, is<BaseAPIEx_SerialDPL, BaseAPIEx>,
         is<DevAPI_SerialQ418Loader, DevAPI>},
        {233, "Serial6801LoaderCore", is<Serial6801LoaderCore, CommonCore>, is<BaseAPIEx_Serial6801, BaseAPIEx>,
         is<DevAPI_Serial6801Loader, DevAPI>},
    };
    return r;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; on failure the returned pointer may be null, so callers must check it.
std::unique_ptr<COSInstance> instanceOf(_COSAPI_COSTYPE cos) {
    COSInstance *instance = nullptr;
    EXPECT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cos, &instance)) << cos;
    return std::unique_ptr<COSInstance>(instance);
}

TEST(SerialModuleCoresTest, EveryRowBuildsItsCoreTransportAndDeviceAPI) {
    std::set<_COSAPI_COSTYPE> covered;
    for (const Row &r : rows()) {
        // The factory table must name the expected Core, and every row must map to device type 20.
        EXPECT_STREQ(r.core, COSFactory::row(r.cos)->coreName) << r.cos;
        _DEV_DEVTYPE devType = 0;
        EXPECT_EQ(COSAPI_OK, COSFactory::devTypeFromCOSType(r.cos, &devType));
        EXPECT_EQ(20u, devType) << r.cos;

        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(r.cos, &made)) << r.cos;
        std::unique_ptr<CommonCore> core(made);
        // isCore checks the class and, for some rows, the values the Core was built with.
        EXPECT_TRUE(r.isCore(core.get())) << "COS type " << r.cos << " is not a " << r.core << " with its values";

        auto instance = instanceOf(r.cos);
        ASSERT_NE(nullptr, instance);
        EXPECT_TRUE(r.isTransport(instance->m_baseAPI.get())) << r.cos;
        EXPECT_TRUE(r.isDevAPI(instance->m_devAPI.get())) << r.cos;
        // The fingerprint classes are not part of the library yet; the module
        // Cores build their self-test object, the loaders and 47 none.
        const std::set<_COSAPI_COSTYPE> selfTested = {20, 211, 214, 216, 52, 91, 102, 144, 156, 157};
        // No instance here has a fingerprint API or any other member, so the shape must be "DT"
        // for the listed COS types and "D" for the rest.
        EXPECT_EQ(selfTested.count(r.cos) ? "DT" : "D", shapeOf(*instance)) << r.cos;
        covered.insert(r.cos);
    }
    // Every serial module and loader row of the factory has its Core (the SKF
    // tokens on the serial line are not module Cores).
    for (_COSAPI_COSTYPE cos = 0; cos < COSAPI_COSTYPE_COUNT; ++cos) {
        const cosapi::COSTypeRow *row = COSFactory::row(cos);
        if (row->devType != 20 || !row->coreName || std::string(row->coreName).rfind("Serial", 0) != 0) continue;
        EXPECT_TRUE(covered.count(cos)) << cos << " " << row->coreName;
    }
}

TEST(SerialModuleCoresTest, LowPowerPrefixOnlyFor216) {
    // Of these four COS types, only 216 turns on the transport's low-power prefix; 214 shares its
    // Core class but not the flag.
    for (_COSAPI_COSTYPE cos : {214u, 216u, 20u, 211u}) {
        auto instance = instanceOf(cos);
        auto *transport = dynamic_cast<BaseAPIEx_SerialFPModule *>(instance->m_baseAPI.get());
        ASSERT_NE(nullptr, transport);
        EXPECT_EQ(cos == 216, transport->lowPowerPrefix()) << cos;
    }
}

TEST(SerialModuleCoresTest, G3CoresTakeTheSensorSetAndGiveTheCountTwice) {
    for (_COSAPI_COSTYPE cos : {156u, 157u}) {
        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(cos, &made));
        std::unique_ptr<CommonCore> core(made);
        const auto *g3 = dynamic_cast<const SerialMOHG3FPModuleCore *>(core.get());
        ASSERT_NE(nullptr, g3);
        const G3SensorSet &s = g3->sensorSet();
        // Both G3 Cores must carry the same sensor set; the sizes are compared as raw, crop and
        // target width and height in that order, and transpose, resample and crop are checked
        // together as a sum of zero.
        EXPECT_EQ("ET528", s.sensorName);
        EXPECT_EQ(29u, s.sensorType);
        EXPECT_EQ(20u, s.enrollImageCount);
        EXPECT_EQ((std::vector<uint64_t>{120, 25, 0, 0, 120, 25}),
                  (std::vector<uint64_t>{s.rawWidth, s.rawHeight, s.cropWidth, s.cropHeight, s.targetWidth,
                                         s.targetHeight}));
        EXPECT_EQ(0, s.transpose + s.resample + s.crop);

        // The device API reports the count as both enrolment counts, without a module.
        auto instance = instanceOf(cos);
        _COSAPI_DevInfo info{};
        ASSERT_EQ(COSAPI_OK, instance->m_devAPI->getDeviceInfo(nullptr, nullptr,
                                                               COSAPI_DEVINFO_ENROLLCOUNT | COSAPI_DEVINFO_ENROLLCOUNTEX,
                                                               &info));
        EXPECT_EQ(20u, info.ulEnrollCount);
        EXPECT_EQ(20u, info.ulEnrollCountEx);
        EXPECT_EQ(cos == 157, dynamic_cast<DevAPI_SerialMOHG3FPModule *>(instance->m_devAPI.get()) != nullptr);
    }
    char name[] = "ET999";
    // The Core is built from a local buffer that is overwritten right after; the name still
    // reading ET999 shows that the Core keeps its own copy.
    SerialMOHG3FPModuleCore core(157, name, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 1);
    name[0] = 'X';
    EXPECT_EQ("ET999", core.sensorSet().sensorName);
}

TEST(SerialModuleCoresTest, EachGetterBuildsANewObjectOverTheOneTransport) {
    // The Core is built directly here, not through the factory.
    SerialMOCFPModuleCore core(20);
    BaseAPIEx *transport = nullptr;
    ASSERT_EQ(COSAPI_OK, core.getBaseAPI(&transport));
    // The transport is wrapped only once: the second getBaseAPI returns the same pointer, so
    // wrapping it again would free it twice.
    std::unique_ptr<BaseAPIEx> owned(transport);
    DevAPI *first = nullptr;
    DevAPI *second = nullptr;
    // Each getDevAPI call builds a new object, and both objects are owned here.
    ASSERT_EQ(COSAPI_OK, core.getDevAPI(&first));
    ASSERT_EQ(COSAPI_OK, core.getDevAPI(&second));
    std::unique_ptr<DevAPI> a(first), b(second);
    EXPECT_NE(first, second);
    BaseAPIEx *again = nullptr;
    ASSERT_EQ(COSAPI_OK, core.getBaseAPI(&again));
    EXPECT_EQ(transport, again);
    // A null out-pointer is refused with COSAPI_ARGUMENTBAD.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, core.getDevAPI(nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, core.getUserBaseAPI(nullptr));

    // The COS type reaches the device API: the start-up hands it to the feature decoder.
    auto *dev = dynamic_cast<DevAPI_SerialMOCFPModule *>(first);
    ASSERT_NE(nullptr, dev);
    // The device API must report 20, the COS type given to the Core's constructor.
    EXPECT_EQ(20u, dev->cosType());
}

}  // namespace
