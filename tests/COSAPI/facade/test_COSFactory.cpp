/*
 * Tests COSFactory: the table linking COS types to device types both ways, building a Core for
 * each COS type, assembling a COSInstance from a Core's getters, and releasing instances. The
 * table tests walk every COS type below COSAPI_COSTYPE_COUNT and device types 0 to 299, checking
 * that both directions agree apart from the exceptions they name. The assembly tests use
 * ScriptedCore from FacadeFakes, which records getter calls and deletions as strings in a shared
 * journal, so the order of building and teardown is compared as lists of events. The AssembleTest
 * fixture clears the journal first and requires no live tracked objects at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/CommonCore.h"
#include "FacadeFakes.h"

using facadetest::journal;
using facadetest::ScriptedCore;

namespace {

// The list has eight slots to spare and the count starts at 12345, so overlong lists and unwritten
// counts would show. On failure the code goes to rc when asked for and an empty vector is
// returned.
std::vector<_COSAPI_COSTYPE> listOf(_DEV_DEVTYPE devType, uint32_t *rc = nullptr) {
    _COSAPI_COSTYPE list[COSFactory::kMaxCOSTypesPerDevType + 8];
    size_t count = 12345;
    const uint32_t r = COSFactory::cosTypesFromDevType(devType, list, &count);
    if (rc) *rc = r;
    if (r != COSAPI_OK) return {};
    return std::vector<_COSAPI_COSTYPE>(list, list + count);
}

// ---- the COS type table, walked over all 256 COS types ------------------------

TEST(COSFactoryTableTest, EveryCOSTypeMapsToItsDeviceTypeAndBack) {
    // withoutDevType gathers COS types the table cannot map; notEnumerated gathers those whose
    // device type's list leaves them out.
    std::set<_COSAPI_COSTYPE> withoutDevType, notEnumerated;
    for (_COSAPI_COSTYPE cos = 0; cos < COSAPI_COSTYPE_COUNT; ++cos) {
        // The 0xDEAD sentinel shows that a failed lookup leaves the output alone.
        _DEV_DEVTYPE dev = 0xDEAD;
        const uint32_t rc = COSFactory::devTypeFromCOSType(cos, &dev);
        if (rc == COSAPI_DEV_TYPE_UNSUPPORT) {
            EXPECT_EQ(0xDEADu, dev) << cos;
            withoutDevType.insert(cos);
            continue;
        }
        ASSERT_EQ(COSAPI_OK, rc) << cos;
        // Every mapped device type lies between 5 and 136.
        EXPECT_GE(dev, 5u) << cos;
        EXPECT_LE(dev, 136u) << cos;
        // The flat form answers the same.
        _DEV_DEVTYPE flat = 0;
        EXPECT_EQ(COSAPI_OK, COSAPI_DevTypeFromCOSType(cos, &flat));
        EXPECT_EQ(dev, flat);

        const std::vector<_COSAPI_COSTYPE> list = listOf(dev);
        // A COS type that maps to a device type with no list would break enumeration.
        ASSERT_FALSE(list.empty()) << "device type " << dev << " of COS type " << cos << " has no list";
        if (std::find(list.begin(), list.end(), cos) == list.end()) notEnumerated.insert(cos);
    }
    // Exactly four COS types have no device type, and seven map to a device type whose list omits
    // them.
    EXPECT_EQ((std::set<_COSAPI_COSTYPE>{2, 28, 49, 228}), withoutDevType);
    EXPECT_EQ((std::set<_COSAPI_COSTYPE>{76, 78, 234, 235, 239, 243, 247}), notEnumerated);
}

TEST(COSFactoryTableTest, DeviceTypeListsHoldOnlyTheirOwnCOSTypes) {
    std::set<_DEV_DEVTYPE> withoutList;
    size_t longest = 0;
    // For every device type with a list: it lies in 5 to 136, holds no duplicates, and each listed
    // COS type maps back to it.
    for (_DEV_DEVTYPE dev = 0; dev < 300; ++dev) {
        uint32_t rc = 0;
        const std::vector<_COSAPI_COSTYPE> list = listOf(dev, &rc);
        if (rc == COSAPI_DEV_TYPE_UNSUPPORT) {
            if (dev >= 5 && dev <= 136) withoutList.insert(dev);
            continue;
        }
        ASSERT_EQ(COSAPI_OK, rc) << dev;
        EXPECT_TRUE(dev >= 5 && dev <= 136) << dev;
        longest = std::max(longest, list.size());
        EXPECT_EQ(list.size(), std::set<_COSAPI_COSTYPE>(list.begin(), list.end()).size()) << "duplicates in " << dev;
        for (_COSAPI_COSTYPE cos : list) {
            _DEV_DEVTYPE back = 0;
            ASSERT_EQ(COSAPI_OK, COSFactory::devTypeFromCOSType(cos, &back));
            EXPECT_EQ(dev, back) << "COS type " << cos << " listed under " << dev;
        }
        // The count alone, and the flat form.
        size_t count = 0;
        // A null list asks only for the count, through the flat C form.
        EXPECT_EQ(COSAPI_OK, COSAPI_COSTypesFromDevType(dev, nullptr, &count));
        EXPECT_EQ(list.size(), count);
    }
    // Only these four types inside 5 to 136 have no list.
    EXPECT_EQ((std::set<_DEV_DEVTYPE>{25, 51, 102, 122}), withoutList);
    // At least one list is exactly kMaxCOSTypesPerDevType long, so the constant is reached.
    EXPECT_EQ(COSFactory::kMaxCOSTypesPerDevType, longest);
}

TEST(COSFactoryTableTest, ListsInTheirEnumerationOrder) {
    struct Case {
        _DEV_DEVTYPE dev;
        std::vector<_COSAPI_COSTYPE> expected;
    } cases[] = {
        {116, {198, 197, 199, 200, 205}},
        {117, {202, 201, 203, 204, 206}},
        {64, {74, 123, 137}},
        {35, {36, 45, 37}},
        {54, {63, 62, 208}},
        {95, {160}},
        {20, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195, 211, 212, 213, 214, 216, 219, 227, 233}},
        {49, {57, 58}},
    };
    // Lists keep this order, which is the order enumeration reports; 117 matches the facade
    // enumeration test.
    for (const auto &c : cases) EXPECT_EQ(c.expected, listOf(c.dev)) << c.dev;
}

TEST(COSFactoryTableTest, ConversionArgumentsAndBounds) {
    _DEV_DEVTYPE dev = 0;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSFactory::devTypeFromCOSType(198, nullptr));
    // 256 lies past the table.
    EXPECT_EQ(COSAPI_DEV_TYPE_UNSUPPORT, COSFactory::devTypeFromCOSType(256, &dev));
    EXPECT_EQ(COSAPI_OK, COSFactory::devTypeFromCOSType(3, &dev));
    EXPECT_EQ(7u, dev);
    // Mapping works even for a COS type that its device type's list leaves out.
    EXPECT_EQ(COSAPI_OK, COSFactory::devTypeFromCOSType(234, &dev));  // known, though never enumerated
    EXPECT_EQ(116u, dev);
    _COSAPI_COSTYPE list[COSFactory::kMaxCOSTypesPerDevType];
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSFactory::cosTypesFromDevType(116, list, nullptr));
    size_t count = 77;
    // 25 has no list, 137 is just above the range and 4 and 0 below it; none of them writes the
    // count.
    for (_DEV_DEVTYPE none : {25u, 137u, 4u, 0u}) {
        EXPECT_EQ(COSAPI_DEV_TYPE_UNSUPPORT, COSFactory::cosTypesFromDevType(none, list, &count)) << none;
        EXPECT_EQ(77u, count);
    }
}

TEST(COSFactoryTableTest, CoreRowsBuildTheirCoreOrAnswerNotSupported) {
    // Every COS type below the count has a row; a row with no coreName has no make function
    // either.
    for (_COSAPI_COSTYPE cos = 0; cos < COSAPI_COSTYPE_COUNT; ++cos) {
        const cosapi::COSTypeRow *row = COSFactory::row(cos);
        ASSERT_NE(nullptr, row);
        if (!row->coreName) {
            EXPECT_EQ(nullptr, row->make) << cos;
        }
        CommonCore *core = reinterpret_cast<CommonCore *>(0x1);
        const uint32_t rc = COSFactory::getCommonCore(cos, &core);
        // Without a make function, getCommonCore leaves its output alone, while getCOSInstance
        // stores null.
        if (!row->make) {
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc) << cos;
            EXPECT_EQ(reinterpret_cast<CommonCore *>(0x1), core) << cos;
            // Without a Core there is no instance either.
            COSInstance *instance = reinterpret_cast<COSInstance *>(0x1);
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSFactory::getCOSInstance(nullptr, cos, &instance)) << cos;
            EXPECT_EQ(nullptr, instance);
            continue;
        }
        ASSERT_EQ(COSAPI_OK, rc) << cos;
        // The caller owns the Core that getCommonCore builds; unique_ptr deletes it at the end of
        // the iteration.
        std::unique_ptr<CommonCore> owned(core);
        // Each built Core reports the COS type it was built for.
        EXPECT_EQ(cos, core->getCOSType());
    }
    EXPECT_EQ(nullptr, COSFactory::row(256));
    CommonCore *core = nullptr;
    // Past the table there is no row, so no Core.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSFactory::getCommonCore(256, &core));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSFactory::getCommonCore(198, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSFactory::getCOSInstance(nullptr, 198, nullptr));
}

// ---- assembling an instance from a Core ------------------------------------------

class AssembleTest : public ::testing::Test {
protected:
    void SetUp() override { journal().clear(); }
    void TearDown() override { EXPECT_EQ(0, journal().live) << "objects left behind"; }
};

TEST_F(AssembleTest, AsksTheTransportThenEachGetterOnceInOrder) {
    // The names list which getters of this Core hand out objects; every other getter gives null.
    ScriptedCore core({"fp", "dev", "test", "kvrn", "spi"});
    COSInstance *instance = nullptr;
    // Assembly asks for the transport first, then calls each getter once in a fixed order,
    // building the transport only once.
    ASSERT_EQ(COSAPI_OK, COSFactory::assembleCOSInstance(core, &instance));
    std::vector<std::string> asked;
    for (const auto &e : journal().events)
        if (e.rfind("get ", 0) == 0) asked.push_back(e.substr(4));
    EXPECT_EQ((std::vector<std::string>{"transport", "ewallet", "fp", "auth", "dev", "skf", "disk", "test", "reader",
                                        "qelm", "tax", "printer", "kvrn", "spi"}),
              asked);
    EXPECT_EQ(1, core.transportsBuilt);

    ASSERT_NE(nullptr, instance->m_baseAPI);
    EXPECT_NE(nullptr, instance->m_fpAPI);
    EXPECT_NE(nullptr, instance->m_devAPI);
    EXPECT_NE(nullptr, instance->m_testAPI);
    EXPECT_NE(nullptr, instance->m_kvrnAPI);
    EXPECT_NE(nullptr, instance->m_spiAPI);
    for (bool empty : {!instance->m_ewalletAPI, !instance->m_authAPI, !instance->m_skfAPI, !instance->m_diskAPI,
                       !instance->m_readerAPI, !instance->m_qelmAPI, !instance->m_taxAPI, !instance->m_printerAPI})
        EXPECT_TRUE(empty);
    // Every API object talks over the instance's one transport.
    auto *dev = dynamic_cast<facadetest::Tracked<DevAPI_Default> *>(instance->m_devAPI.get());
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(instance->m_baseAPI.get(), dev->transport());
    COSFactory::releaseCOSInstance(instance);
}

TEST_F(AssembleTest, DeviceAPIOnlyCoreLeavesTheOtherMembersNull) {
    ScriptedCore core({"dev"});
    COSInstance *instance = nullptr;
    ASSERT_EQ(COSAPI_OK, COSFactory::assembleCOSInstance(core, &instance));
    EXPECT_NE(nullptr, instance->m_baseAPI);
    EXPECT_NE(nullptr, instance->m_devAPI);
    EXPECT_EQ(nullptr, instance->m_fpAPI);
    EXPECT_EQ(nullptr, instance->m_testAPI);
    EXPECT_EQ(nullptr, instance->m_spiAPI);
    // Only the transport and the device API are alive.
    EXPECT_EQ(2, journal().live);
    COSFactory::releaseCOSInstance(instance);
}

TEST_F(AssembleTest, FailingGetterReleasesEverythingBuiltSoFar) {
    struct Case {
        const char *failAt;
        std::vector<std::string> lastEvents;
    } cases[] = {
        {"transport", {"get transport"}},
        {"dev", {"get dev", "delete transport", "delete fp"}},
        {"spi", {"get spi", "delete transport", "delete test", "delete dev", "delete fp"}},
    };
    for (const auto &c : cases) {
        journal().clear();
        ScriptedCore core({"fp", "dev", "test"}, c.failAt, COSAPI_DEV_TIMEOUT);
        COSInstance *instance = reinterpret_cast<COSInstance *>(0x1);
        EXPECT_EQ(COSAPI_DEV_TIMEOUT, COSFactory::assembleCOSInstance(core, &instance)) << c.failAt;
        // On failure the out-pointer is set to null, not left at the sentinel.
        EXPECT_EQ(nullptr, instance) << c.failAt;
        EXPECT_EQ(0, journal().live) << c.failAt;
        ASSERT_GE(journal().events.size(), c.lastEvents.size());
        // The last events of the journal, as many as the case expects.
        const std::vector<std::string> tail(journal().events.end() - static_cast<long>(c.lastEvents.size()),
                                            journal().events.end());
        EXPECT_EQ(c.lastEvents, tail) << c.failAt;
    }
}

// ---- the Core base -------------------------------------------------------------

TEST_F(AssembleTest, TransportIsBuiltOnceAndSharedByEveryGetter) {
    ScriptedCore core({"fp", "dev"});
    BaseAPIEx *first = nullptr, *second = nullptr;
    ASSERT_EQ(COSAPI_OK, core.getBaseAPI(&first));
    ASSERT_EQ(COSAPI_OK, core.getBaseAPI(&second));
    // The transport is built on the first call and the same object is returned afterwards.
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, core.transportsBuilt);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, core.getBaseAPI(nullptr));

    // Each getter call builds a new object over the same transport.
    FPAPI *a = nullptr, *b = nullptr;
    ASSERT_EQ(COSAPI_OK, core.getFPAPI(&a));
    ASSERT_EQ(COSAPI_OK, core.getFPAPI(&b));
    // Each getter call gives a new object, and the caller deletes it.
    EXPECT_NE(a, b);
    EXPECT_EQ(first, dynamic_cast<facadetest::Tracked<FPAPI_Default> *>(a)->transport());
    delete a;
    delete b;
    delete first;  // the Core never deletes its transport
}

TEST_F(AssembleTest, GetterWithoutTransportReleasesTheObjectInItsOutPointer) {
    // The transport step fails with HOST_MEMORY, so no device API can be built.
    ScriptedCore core({"dev"}, "transport", COSAPI_HOST_MEMORY);
    DevAPI *slot = new facadetest::Tracked<DevAPI_Default>("stale", nullptr);
    EXPECT_EQ(COSAPI_HOST_MEMORY, core.getDevAPI(&slot));
    // The stale object in the out-pointer is deleted and the pointer nulled; TearDown's live count
    // of zero shows the deletion.
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, core.getDevAPI(nullptr));
}

TEST_F(AssembleTest, DefaultGettersHandOutNull) {
    // Overrides only the transport, so every other getter keeps CommonCore's default.
    struct PlainCore : CommonCore {
        PlainCore() : CommonCore(3) {}
        uint32_t getUserBaseAPI(BaseAPIEx **out) override {
            if (!out) return COSAPI_ARGUMENTBAD;
            *out = new facadetest::FakeTransport;
            return COSAPI_OK;
        }
    } core;
    FPAPI *fp = reinterpret_cast<FPAPI *>(0x1);
    EXPECT_EQ(COSAPI_OK, core.getFPAPI(&fp));
    // The default getters store null and return OK without building the transport, which keeps the
    // live count at zero.
    EXPECT_EQ(nullptr, fp);
    SPIAPI *spi = reinterpret_cast<SPIAPI *>(0x1);
    EXPECT_EQ(COSAPI_OK, core.getSPIAPI(&spi));
    EXPECT_EQ(nullptr, spi);
    // A null out-pointer is still an argument error.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, core.getTestAPI(nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, core.getEWalletAPI(nullptr));
    EXPECT_EQ(0, journal().live);  // no transport was needed
}

// ---- releasing an instance -------------------------------------------------------

TEST_F(AssembleTest, InstanceStopsWorkersThenDeletesTheTransportFirst) {
    BaseAPIEx *transport = new facadetest::FakeTransport;
    // The slots left null are skipped on release; FPAPIWithWorkers logs stopping its workers.
    auto *instance = new COSInstance(
        std::unique_ptr<BaseAPIEx>(transport), std::make_unique<facadetest::Tracked<DevAPI_Default>>("dev", transport),
        nullptr, std::make_unique<facadetest::FPAPIWithWorkers>(),
        std::make_unique<facadetest::Tracked<AuthAPI_Default>>("auth", transport), nullptr, nullptr,
        std::make_unique<facadetest::Tracked<TestAPI_Default>>("test", transport), nullptr, nullptr, nullptr, nullptr,
        nullptr, std::make_unique<facadetest::Tracked<SPIAPI_Default>>("spi", transport));
    // Clears the construction events so only release events are compared.
    journal().events.clear();
    COSFactory::releaseCOSInstance(instance);
    // Release stops workers first, then deletes the transport before any API object, then the API
    // objects in member order.
    EXPECT_EQ((std::vector<std::string>{"stop workers", "delete transport", "delete dev",
                                        "delete fp", "delete auth", "delete test", "delete spi"}),
              journal().events);
    // Releasing a null instance succeeds, and an instance with every member null can be deleted.
    EXPECT_EQ(COSAPI_OK, COSFactory::releaseCOSInstance(nullptr));
    delete new COSInstance(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
