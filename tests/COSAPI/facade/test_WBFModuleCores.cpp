/*
 * Checks the Cores the factory builds for the USB fingerprint-module COS types. groups() lists,
 * per set of COS types, the expected Core name, a predicate on the Core's class and values, and
 * the instance shape as a string of API letters; g3Cases() lists the G3 COS types with their
 * expected sensor sets. The first test builds each Core and then requires that every factory row
 * with a Core name starting with WBF or USB was covered. The others check instance shape and
 * transport pause, a bridge Core with its own transport, Pure Cores no row builds, and the G3
 * Core's copy of its sensor name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/WBFModuleCores.h"
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

namespace {

// Which interfaces an instance offers: F fingerprint, D device, T test, K KVRN,
// S SPI; every other member must be null.
std::string shapeOf(const COSInstance &i) {
    // Letters are appended in the fixed order F, D, T, K, S, so a shape compares as a plain
    // string.
    std::string s;
    if (i.m_fpAPI) s += 'F';
    if (i.m_devAPI) s += 'D';
    if (i.m_testAPI) s += 'T';
    if (i.m_kvrnAPI) s += 'K';
    if (i.m_spiAPI) s += 'S';
    // Any of these other members being set appends '?', which no expected shape contains.
    if (i.m_ewalletAPI || i.m_authAPI || i.m_skfAPI || i.m_diskAPI || i.m_readerAPI || i.m_qelmAPI || i.m_taxAPI ||
        i.m_printerAPI)
        s += '?';
    return s;
}

// Returns null for a Core of another class, so each predicate starting with k && fails instead of
// dereferencing null.
template <class Core>
const Core *as(const CommonCore *core) {
    return dynamic_cast<const Core *>(core);
}

// One line per group of COS types of the USB module Cores, as the Cores' own
// table lists them: the Core class (checked on the built Core together with its
// constructor values) and the shape of the instance it builds.
struct Group {
    std::vector<_COSAPI_COSTYPE> cosTypes;
    const char *core;
    // True only for the expected class; many predicates also compare getters such as pause() with
    // the values that class gets for these COS types.
    std::function<bool(const CommonCore *)> check;
    // The shapeOf string expected of the instance the factory assembles for each COS type in the
    // group.
    const char *shape;
};

// Built once as a function-local static. One Core class can span several groups when its COS types
// get different values: WBFMOCDataFPModuleCore has waitInterrupt 0 for 194, 198 and 202,
// waitInterrupt 1 for 225, and the LED flag only for 232.
const std::vector<Group> &groups() {
    static const std::vector<Group> g = {
        {{194, 198, 202}, "WBFMOCDataFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCDataFPModuleCore>(c);
             return k && k->pause() == 10 && k->replyFlag() == 0 && k->waitInterrupt() == 0 && !k->ledFlag();
         },
         "FDT"},
        {{225}, "WBFMOCDataFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCDataFPModuleCore>(c);
             return k && k->pause() == 10 && k->replyFlag() == 0 && k->waitInterrupt() == 1 && !k->ledFlag();
         },
         "FDT"},
        {{232}, "WBFMOCDataFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCDataFPModuleCore>(c);
             return k && k->pause() == 10 && k->replyFlag() == 0 && k->waitInterrupt() == 0 && k->ledFlag();
         },
         "FDT"},
        {{205, 206, 226}, "WBFMOCSecureFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCSecureFPModuleCore>(c);
             return k && k->pause() == 10 && k->flag() == 0;
         },
         "FDT"},
        {{56, 79, 80, 82, 84, 85, 87, 89, 92, 104, 113, 117, 120, 124, 127, 149, 150, 176, 190, 223, 230},
         "WBFMOCFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCFPModuleCore>(c);
             return k && k->pause() == 0 && k->flag() == 1;
         },
         "FDT"},
        {{172, 234, 235, 237, 241, 245}, "WBFMOCFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCFPModuleCore>(c);
             return k && k->pause() == 10 && k->flag() == 0;
         },
         "FDT"},
        {{178}, "WBFMOCFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCFPModuleCore>(c);
             return k && k->pause() == 0 && k->flag() == 1;
         },
         "FDT"},
        {{128, 148, 151}, "WBFMOCFPModulePureCore",
         [](const CommonCore *c) {
             // The Pure Cores listed here build no fingerprint API, so their shapes lack F; the G3
             // Pure Core, handled apart, does build one.
             auto *k = as<WBFMOCFPModulePureCore>(c);
             return k && k->pause() == 0;
         },
         "DT"},
        {{215}, "WBFMOCAdvFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCAdvFPModuleCore>(c);
             return k && k->pause() == 0;
         },
         "FDT"},
        {{209}, "WBFMOCDataAdvFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOCDataAdvFPModuleCore>(c);
             return k && k->pause() == 10;
         },
         "FDT"},
        {{132, 165}, "WBFKVRNMOCFPModuleCore", [](const CommonCore *c) { return as<WBFKVRNMOCFPModuleCore>(c); },
         "FDTK"},
        {{252}, "WBFKVRNBV212MOCFPModuleCore",
         [](const CommonCore *c) { return as<WBFKVRNBV212MOCFPModuleCore>(c); }, "FDTK"},
        {{133}, "WBFKVRNMOH160FPModuleCore", [](const CommonCore *c) { return as<WBFKVRNMOH160FPModuleCore>(c); },
         "FDTK"},
        {{134}, "WBFKVRNMOH160FPModulePureCore",
         [](const CommonCore *c) { return as<WBFKVRNMOH160FPModulePureCore>(c); }, "DTK"},
        {{81, 86, 88, 93, 95, 118, 121, 123, 125, 161, 171, 191, 201, 208, 244}, "WBFMOH160FPModuleCore",
         [](const CommonCore *c) { return as<WBFMOH160FPModuleCore>(c); }, "FDT"},
        {{94, 96, 107, 119, 122, 126, 137, 170, 192, 203, 246}, "WBFMOH160FPModulePureCore",
         [](const CommonCore *c) { return as<WBFMOH160FPModulePureCore>(c); }, "DT"},
        {{106, 109, 114}, "WBFMOH96FPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOH96FPModuleCore>(c);
             return k && k->pause() == 0;
         },
         "FDT"},
        {{186}, "WBFMOH96FPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOH96FPModuleCore>(c);
             return k && k->pause() == 32;
         },
         "FDT"},
        {{197, 236}, "WBFMOH96FPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOH96FPModuleCore>(c);
             return k && k->pause() == 10;
         },
         "FDT"},
        {{110, 115, 182}, "WBFMOH96FPModulePureCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOH96FPModulePureCore>(c);
             return k && k->pause() == 0;
         },
         "DT"},
        {{187}, "WBFMOH96FPModulePureCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOH96FPModulePureCore>(c);
             return k && k->pause() == 32;
         },
         "DT"},
        {{199, 238}, "WBFMOH96FPModulePureCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOH96FPModulePureCore>(c);
             return k && k->pause() == 10;
         },
         "DT"},
        {{25}, "WBFMOHFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOHFPModuleCore>(c);
             // The two WBFMOHFPModuleCore groups differ only in reservedByte: 0 for 25, 1 for the
             // rest.
             return k && k->reservedByte() == 0;
         },
         "FDT"},
        {{37, 54, 55, 64, 67, 83, 90, 105, 129, 138, 166}, "WBFMOHFPModuleCore",
         [](const CommonCore *c) {
             auto *k = as<WBFMOHFPModuleCore>(c);
             return k && k->reservedByte() == 1;
         },
         "FDT"},
        {{108, 130, 139, 164}, "WBFMOHFPModulePureCore",
         [](const CommonCore *c) { return as<WBFMOHFPModulePureCore>(c); }, "DT"},
        {{63, 74, 75, 77, 97, 99, 101, 162}, "WBFMOSFPModuleCore",
         [](const CommonCore *c) { return as<WBFMOSFPModuleCore>(c); }, "FDT"},
        {{62, 76, 78, 98, 100}, "WBFMOSFPModulePureCore",
         [](const CommonCore *c) { return as<WBFMOSFPModulePureCore>(c); }, "DT"},
        {{185, 189, 200, 204, 239, 243, 247}, "WBFFPLoader2Core",
         [](const CommonCore *c) {
             // WBFFPLoader2Core pauses 1; it and the loader and USB tool Cores below build only a
             // device API.
             auto *k = as<WBFFPLoader2Core>(c);
             return k && k->pause() == 1;
         },
         "D"},
        {{103}, "WBFFPLoaderCore", [](const CommonCore *c) { return as<WBFFPLoaderCore>(c); }, "D"},
        {{160}, "USBEgisBootLoaderCore", [](const CommonCore *c) { return as<USBEgisBootLoaderCore>(c); }, "D"},
        {{207}, "USBDownloadToolCore", [](const CommonCore *c) { return as<USBDownloadToolCore>(c); }, "D"},
        {{222}, "USBLockModuleCore", [](const CommonCore *c) { return as<USBLockModuleCore>(c); }, "D"},
        {{221}, "USBLumaNBCore", [](const CommonCore *c) { return as<USBLumaNBCore>(c); }, "D"},
    };
    return g;
}

// The G3 sensor editions.
struct G3Case {
    _COSAPI_COSTYPE cos;
    // Selects which of the two G3 Core classes the test downcasts to.
    bool pure;
    G3SensorSet set;
};

// Returns the expected set for edition n; any n other than 1 to 4 gives edition 5, used only for
// 181. The last value is the pause: edition 4's 15 is the transport pause expected for 173, 240,
// 174 and 242.
G3SensorSet g3Set(int n) {
    switch (n) {
    case 1:
        return {"ET528", 29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0, 0};
    case 2:
        return {"ET520", 19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0};
    case 3:
        return {"ET520", 19, 6, 64, 80, 0, 0, 57, 46, 1, 1, 0, 0};
    case 4:
        return {"ET520", 19, 12, 64, 80, 0, 0, 57, 46, 1, 1, 0, 15};
    default:
        return {"ET520", 19, 12, 96, 112, 86, 107, 57, 46, 1, 1, 1, 0};
    }
}

// Editions 1 to 4 appear for both Pure and non-Pure types; edition 5 appears only for non-Pure
// 181.
std::vector<G3Case> g3Cases() {
    std::vector<G3Case> cases;
    for (auto cos : {146u, 152u, 154u, 179u}) cases.push_back({cos, false, g3Set(2)});
    cases.push_back({158, false, g3Set(1)});
    cases.push_back({167, false, g3Set(3)});
    for (auto cos : {173u, 240u}) cases.push_back({cos, false, g3Set(4)});
    cases.push_back({181, false, g3Set(5)});
    cases.push_back({143, true, g3Set(1)});
    for (auto cos : {147u, 153u, 155u, 180u}) cases.push_back({cos, true, g3Set(2)});
    cases.push_back({168, true, g3Set(3)});
    for (auto cos : {174u, 242u}) cases.push_back({cos, true, g3Set(4)});
    return cases;
}

// Compares every field, so sets that differ in one value fail, such as edition 2 and edition 3,
// which differ only in the third value, 16 against 6.
bool sameSet(const G3SensorSet &a, const G3SensorSet &b) {
    return a.sensorName == b.sensorName && a.sensorType == b.sensorType && a.enrollImageCount == b.enrollImageCount &&
           a.rawWidth == b.rawWidth && a.rawHeight == b.rawHeight && a.cropWidth == b.cropWidth &&
           a.cropHeight == b.cropHeight && a.targetWidth == b.targetWidth && a.targetHeight == b.targetHeight &&
           a.transpose == b.transpose && a.resample == b.resample && a.crop == b.crop && a.pause == b.pause;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
// callers check the returned pointer themselves.
std::unique_ptr<CommonCore> coreOf(_COSAPI_COSTYPE cos) {
    CommonCore *core = nullptr;
    EXPECT_EQ(COSAPI_OK, COSFactory::getCommonCore(cos, &core)) << cos;
    return std::unique_ptr<CommonCore>(core);
}

// Builds every Core listed in groups() and g3Cases() and records its COS type; the final loop
// requires every factory row naming a WBF or USB Core to be recorded and to have a make function.
TEST(WBFModuleCoresTest, EveryRowBuildsItsCoreWithItsValues) {
    std::set<_COSAPI_COSTYPE> covered;
    for (const Group &g : groups()) {
        for (_COSAPI_COSTYPE cos : g.cosTypes) {
            EXPECT_STREQ(g.core, COSFactory::row(cos)->coreName) << cos;
            auto core = coreOf(cos);
            ASSERT_NE(nullptr, core) << cos;
            EXPECT_TRUE(g.check(core.get())) << "COS type " << cos << " is not a " << g.core << " with its values";
            covered.insert(cos);
        }
    }
    for (const G3Case &c : g3Cases()) {
        auto core = coreOf(c.cos);
        const G3SensorSet *set = nullptr;
        if (c.pure) {
            // Each G3 Core must be exactly the Pure or non-Pure class its case names before its
            // sensor set is compared.
            auto *k = dynamic_cast<WBFMOHG3FPModulePureCore *>(core.get());
            ASSERT_NE(nullptr, k) << c.cos;
            set = &k->sensorSet();
        } else {
            auto *k = dynamic_cast<WBFMOHG3FPModuleCore *>(core.get());
            ASSERT_NE(nullptr, k) << c.cos;
            set = &k->sensorSet();
        }
        EXPECT_TRUE(sameSet(c.set, *set)) << c.cos;
        covered.insert(c.cos);
    }
    // 141 is built by the bridge test below, so it is marked covered here.
    covered.insert(141);
    // Every row the factory gives to one of these Cores is covered above.
    for (_COSAPI_COSTYPE cos = 0; cos < COSAPI_COSTYPE_COUNT; ++cos) {
        const cosapi::COSTypeRow *row = COSFactory::row(cos);
        // Rows without a Core name are skipped before a std::string is built, since constructing
        // one from a null pointer is undefined.
        if (!row->coreName) continue;
        const std::string name = row->coreName;
        // rfind with position 0 only matches at the start, so this is a prefix test.
        const bool usbCore = name.rfind("WBF", 0) == 0 || name.rfind("USB", 0) == 0;
        if (!usbCore) continue;
        EXPECT_TRUE(covered.count(cos)) << cos << " " << name;
        EXPECT_NE(nullptr, row->make) << cos;
    }
}

// For every COS type of groups() and g3Cases(), the assembled instance must have its group's shape
// and a BaseAPIEx_WBFKey transport with the listed pause and cascade off.
TEST(WBFModuleCoresTest, InstancesHaveTheFamilyShapeOverOneWBFTransport) {
    std::vector<std::pair<_COSAPI_COSTYPE, const char *>> expected;
    for (const Group &g : groups())
        for (_COSAPI_COSTYPE cos : g.cosTypes) expected.emplace_back(cos, g.shape);
    for (const G3Case &c : g3Cases()) expected.emplace_back(c.cos, "FDT");  // the Pure G3 Core builds the FPAPI too

    // The transports' pauses; every COS type not named here pauses 0. Only 225
    // waits for the interrupt before each reply.
    const std::map<unsigned long, std::set<_COSAPI_COSTYPE>> pauses = {
        {10, {194, 198, 202, 225, 232, 205, 206, 226, 172, 234, 235, 237, 241, 245, 209, 197, 236, 199, 238}},
        {32, {186, 187}},
        {1, {185, 189, 200, 204, 239, 243, 247}},
        {15, {173, 240, 174, 242}},
    };
    for (const auto &e : expected) {
        COSInstance *instance = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, e.first, &instance)) << e.first;
        std::unique_ptr<COSInstance> owned(instance);
        EXPECT_EQ(e.second, shapeOf(*instance)) << e.first;
        auto *transport = dynamic_cast<BaseAPIEx_WBFKey *>(instance->m_baseAPI.get());
        ASSERT_NE(nullptr, transport) << e.first;
        unsigned long pause = 0;
        // No COS type sits under two pauses, so at most one entry matches; a type in no set keeps
        // 0.
        for (const auto &p : pauses)
            if (p.second.count(e.first)) pause = p.first;
        EXPECT_EQ(pause, transport->pause()) << e.first;
        EXPECT_EQ(e.first == 225, transport->waitInterruptBeforeInput()) << e.first;
        EXPECT_FALSE(transport->cascade()) << e.first;
    }
}

// COS type 141 gets a BaseAPIEx_USBMockSPI transport rather than a WBF one, and its instance has
// only device and SPI APIs.
TEST(WBFModuleCoresTest, SensorBridgeBuildsItsOwnTransport) {
    auto core = coreOf(141);
    ASSERT_NE(nullptr, dynamic_cast<USBMockSPICore *>(core.get()));
    COSInstance *instance = nullptr;
    ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, 141, &instance));
    std::unique_ptr<COSInstance> owned(instance);
    EXPECT_NE(nullptr, dynamic_cast<BaseAPIEx_USBMockSPI *>(instance->m_baseAPI.get()));
    EXPECT_EQ("DS", shapeOf(*instance));
}

// Builds Pure Core classes directly, with the COS type and values of a matching non-Pure row, and
// requires each assembled instance to lack a fingerprint API.
TEST(WBFModuleCoresTest, PureTwinsThatNoRowBuilds) {
    struct Case {
        std::unique_ptr<CommonCore> core;
        const char *shape;
    };
    Case cases[] = {
        {std::make_unique<WBFMOCDataFPModulePureCore>(198, 10, 0, 0), "DT"},
        {std::make_unique<WBFMOCSecureFPModulePureCore>(205, 10, 0), "DT"},
        {std::make_unique<WBFMOCAdvFPModulePureCore>(215), "DT"},
        {std::make_unique<WBFMOCDataAdvFPModulePureCore>(209, 10), "DT"},
        {std::make_unique<WBFKVRNMOCFPModulePureCore>(132), "DTK"},
        {std::make_unique<WBFKVRNBV212MOCFPModulePureCore>(252), "DTK"},
    };
    for (auto &c : cases) {
        COSInstance *instance = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::assembleCOSInstance(*c.core, &instance));
        std::unique_ptr<COSInstance> owned(instance);
        EXPECT_EQ(c.shape, shapeOf(*instance)) << c.core->getCOSType();
    }
}

// The name buffer is changed after construction and the Core must still report the original text,
// so the Core keeps its own copy; a null name gives an empty name.
TEST(WBFModuleCoresTest, G3CoreKeepsItsOwnCopyOfTheSensorName) {
    char name[] = "ET999";
    WBFMOHG3FPModuleCore core(158, name, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 1, 9);
    name[0] = 'X';
    EXPECT_EQ("ET999", core.sensorSet().sensorName);
    WBFMOHG3FPModuleCore unnamed(158, nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 1, 9);
    EXPECT_EQ("", unnamed.sensorSet().sensorName);
}

}  // namespace
