// The self-test, KVRN, SPI-tunnel and device-management objects the Cores
// build for each COS type: the class of each, so that a row that still hands
// out a default object (or none) shows up.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/api/devmgmt/DevAPI_6802Corvane.h"
#include "COSAPI/api/devmgmt/DevAPI_TarskModule.h"
#include "COSAPI/api/kvrn/KVRNAPI_FPModule.h"
#include "COSAPI/api/test/TestAPI_FPModule.h"

namespace {

// Returns a predicate that reads the given smart-pointer member of a COSInstance and is true when
// its object is a T or a class derived from T; a null member gives false.
template <class T, class Member>
std::function<bool(const COSInstance &)> holds(Member member) {
    return [member](const COSInstance &i) { return dynamic_cast<const T *>((i.*member).get()) != nullptr; };
}

// One expectation per row: every COS type listed must build an instance for which check is true,
// and what names the expected class in the failure message.
struct Row {
    std::vector<_COSAPI_COSTYPE> cosTypes;
    const char *what;
    std::function<bool(const COSInstance &)> check;
};

TEST(ModuleServiceCores, EachCoreBuildsItsTransportsClass) {
    // A COS type can appear in several rows, each testing a different member; 132, for instance,
    // must have both a TestAPI_WBFFPModule and a KVRNAPI_WBFMOH160FPModule.
    const Row rows[] = {
        {{198, 205, 56, 128, 215, 209, 132, 133, 134, 252, 81, 94}, "TestAPI_WBFFPModule",
         holds<TestAPI_WBFFPModule>(&COSInstance::m_testAPI)},
        {{24, 36, 136}, "TestAPI_HIDFPModule", holds<TestAPI_HIDFPModule>(&COSInstance::m_testAPI)},
        {{20, 214, 211, 52, 91, 102, 144, 156, 157}, "TestAPI_SerialFPModule",
         holds<TestAPI_SerialFPModule>(&COSInstance::m_testAPI)},
        {{33}, "TestAPI_TarskModule", holds<TestAPI_TarskModule>(&COSInstance::m_testAPI)},
        {{46, 47}, "no test object", [](const COSInstance &i) { return i.m_testAPI == nullptr; }},
        {{132, 165, 133, 134, 252}, "KVRNAPI_WBFMOH160FPModule",
         holds<KVRNAPI_WBFMOH160FPModule>(&COSInstance::m_kvrnAPI)},
        {{136}, "KVRNAPI_HIDMOCFPModule", holds<KVRNAPI_HIDMOCFPModule>(&COSInstance::m_kvrnAPI)},
        {{188}, "DevAPI_6802Corvane", holds<DevAPI_6802Corvane>(&COSInstance::m_devAPI)},
        {{33}, "DevAPI_TarskModule", holds<DevAPI_TarskModule>(&COSInstance::m_devAPI)},
        {{46}, "DevAPI_TarskModulePure",
         [](const COSInstance &i) {
             // The first cast also accepts classes derived from DevAPI_TarskModulePure, so the
             // second check rules out a DevAPI_TarskModule object for COS 46.
             return dynamic_cast<const DevAPI_TarskModulePure *>(i.m_devAPI.get()) != nullptr &&
                    dynamic_cast<const DevAPI_TarskModule *>(i.m_devAPI.get()) == nullptr;
         }},
    };
    for (const Row &row : rows) {
        for (_COSAPI_COSTYPE cosType : row.cosTypes) {
            COSInstance *instance = nullptr;
            // getCOSInstance is called with a null first argument and passes ownership out; a
            // failure for any COS type stops the whole test.
            ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cosType, &instance)) << cosType;
            std::unique_ptr<COSInstance> owned(instance);
            EXPECT_TRUE(row.check(*instance)) << cosType << ": " << row.what;
        }
    }
}

}  // namespace
