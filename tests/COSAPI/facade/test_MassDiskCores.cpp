/*
 * Checks that each mass-storage disk COS type in the table maps to its device type and Core name.
 * Assembling its Core must yield a COSInstance whose transport, device, disk, PIN, fingerprint and
 * token objects have the listed exact classes and all share one transport. Further tests drive the
 * public COSAPI functions against fake disks from MassDiskRig. A QuorinEx disk must refuse
 * fingerprint enrolment until its PIN is verified, a disk refusing PC mode must leave no context
 * behind, and the SKF disks must connect without sending any exchange. Each rig keeps one
 * connection of its own open, so a count of one after disconnecting means the facade closed its
 * own.
 */
#include <gtest/gtest.h>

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
#include "COSAPI/api/devmgmt/DevAPI_CommMassExQuorin.h"
#include "COSAPI/api/devmgmt/DevAPI_CommMassExSKF.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206Quorin.h"
#include "COSAPI/api/disk/DiskAPI_CommMassExQuorin.h"
#include "COSAPI/api/disk/DiskAPI_CommMassExSKF.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206Quorin.h"
#include "COSAPI/api/fingerprint/FPAPI_CommMassExQuorin.h"
#include "COSAPI/api/fingerprint/FPAPI_DiskBV206Quorin.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_CommMassExSKF.h"
#include "COSAPI/api/pin/AuthAPI_CommMassExQuorin.h"
#include "COSAPI/api/pin/AuthAPI_DiskBV206Quorin.h"
#include "COSAPI/api/skf/SKFAPI_CommMassExSKF.h"
#include "COSAPI/api/skf/SKFAPI_DiskBV206.h"
#include "tests/COSAPI/api/disk/MassDiskRig.h"
#include "FacadeFakes.h"

namespace {

using namespace massdisktest;

// One row per COS type of the mass-storage disks: the device type that
// carries it, its Core, the exact classes of its transport and APIs (no PIN
// API on the SKF disks, no token API on the QuorinEx disks).
struct Row {
    _COSAPI_COSTYPE cos;
    _DEV_DEVTYPE devType;
    const char *core;
    // The wire picks which fake line the facade tests build their rig on for this row.
    Wire wire;
    // Transport, device and disk classes exist in every row, so they are held as std::type_index
    // values; the three optional APIs use type_info pointers, where nullptr marks an API the
    // instance must not have.
    std::type_index transport;
    std::type_index dev;
    std::type_index disk;
    const std::type_info *auth;
    const std::type_info *fp;
    const std::type_info *skf;
};

// Built once, on the first call, as a function-local static shared by all tests; rows 249 and 253
// differ only in COS and device type and share the same Core and classes.
const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        {250, 131, "CommMassExMOCCore", Wire::CommMassEx, typeid(BaseAPIEx_CommMassEx), typeid(DevAPI_CommMassExQuorin),
         typeid(DiskAPI_CommMassExQuorin), &typeid(AuthAPI_CommMassExQuorin), &typeid(FPAPI_CommMassExQuorin), nullptr},
        {251, 132, "DiskBV206MOCCore", Wire::DiskBV206, typeid(BaseAPIEx_DiskBV206), typeid(DevAPI_DiskBV206Quorin),
         typeid(DiskAPI_DiskBV206Quorin), &typeid(AuthAPI_DiskBV206Quorin), &typeid(FPAPI_DiskBV206Quorin), nullptr},
        {249, 130, "SKFCommMassExCore", Wire::CommMassEx, typeid(BaseAPIEx_CommMassEx), typeid(DevAPI_CommMassExSKF),
         typeid(DiskAPI_CommMassExSKF), nullptr, &typeid(FPAPI_CommMassExSKF), &typeid(SKFAPI_CommMassExSKF)},
        {253, 134, "SKFCommMassExCore", Wire::CommMassEx, typeid(BaseAPIEx_CommMassEx), typeid(DevAPI_CommMassExSKF),
         typeid(DiskAPI_CommMassExSKF), nullptr, &typeid(FPAPI_CommMassExSKF), &typeid(SKFAPI_CommMassExSKF)},
        {248, 129, "DiskBV206Core", Wire::DiskBV206, typeid(BaseAPIEx_DiskBV206), typeid(DevAPI_DiskBV206),
         typeid(DiskAPI_DiskBV206), nullptr, nullptr, &typeid(SKFAPI_DiskBV206)},
    };
    return r;
}

// Returns the transport of a device API from the QuorinEx or the MassSKF family, or nullptr for
// any other class, so the comparison with the instance's transport also fails when the object is
// outside both families.
BaseAPIEx *devTransport(DevAPI *api) {
    if (auto *q = dynamic_cast<DevAPI_QuorinEx *>(api)) return q->transport();
    if (auto *s = dynamic_cast<DevAPI_MassSKF *>(api)) return s->transport();
    return nullptr;
}

// Same lookup for the token API, over the two SKF token classes the table lists.
BaseAPIEx *tokenTransport(SKFAPI *api) {
    if (auto *m = dynamic_cast<SKFAPI_CommMassExSKF *>(api)) return m->transport();
    if (auto *b = dynamic_cast<SKFAPI_DiskBV206 *>(api)) return b->transport();
    return nullptr;
}

// Same lookup for the disk API, over its QuorinEx and MassSKF bases.
BaseAPIEx *diskTransport(DiskAPI *api) {
    if (auto *q = dynamic_cast<DiskAPI_QuorinEx *>(api)) return q->transport();
    if (auto *s = dynamic_cast<DiskAPI_MassSKF *>(api)) return s->transport();
    return nullptr;
}

TEST(MassDiskCores, EveryRowBuildsItsObjectsOverOneTransport) {
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.cos);
        // The factory table must agree with the row before the Core is built; a missing entry
        // stops the whole test, because ASSERT returns from the test body.
        const cosapi::COSTypeRow *table = COSFactory::row(row.cos);
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(row.devType, table->devType);
        EXPECT_STREQ(row.core, table->coreName);
        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(row.cos, &made));
        // getCommonCore hands ownership to the caller, so the Core is wrapped to be freed at the
        // end of each pass.
        std::unique_ptr<CommonCore> core(made);
        EXPECT_EQ(row.cos, core->getCOSType());

        COSInstance *assembled = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::assembleCOSInstance(*core, &assembled));
        std::unique_ptr<COSInstance> instance(assembled);
        // The instance owns the transport; the raw pointer is only used to compare identities with
        // what each API object holds.
        BaseAPIEx *transport = instance->m_baseAPI.get();
        ASSERT_NE(nullptr, transport);
        EXPECT_EQ(row.transport, std::type_index(typeid(*transport)));
        ASSERT_NE(nullptr, instance->m_devAPI);
        EXPECT_EQ(row.dev, std::type_index(facadetest::dynamicType(instance->m_devAPI)));
        // Pointer equality, not class equality: the device API must sit on the very transport
        // object the instance holds, not on a second one of the same class.
        EXPECT_EQ(transport, devTransport(instance->m_devAPI.get()));
        ASSERT_NE(nullptr, instance->m_diskAPI);
        EXPECT_EQ(row.disk, std::type_index(facadetest::dynamicType(instance->m_diskAPI)));
        EXPECT_EQ(transport, diskTransport(instance->m_diskAPI.get()));
        if (row.auth) {
            ASSERT_NE(nullptr, instance->m_authAPI);
            EXPECT_EQ(*row.auth, facadetest::dynamicType(instance->m_authAPI));
            // The reference dynamic_cast throws std::bad_cast if the object does not derive from
            // AuthAPI_QuorinEx, and gtest reports that as a failure of the test.
            EXPECT_EQ(transport, dynamic_cast<AuthAPI_QuorinEx &>(*instance->m_authAPI).transport());
            ASSERT_NE(nullptr, instance->m_fpAPI);
            EXPECT_EQ(*row.fp, facadetest::dynamicType(instance->m_fpAPI));
            EXPECT_EQ(transport, dynamic_cast<FPAPI_QuorinEx &>(*instance->m_fpAPI).transport());
        } else if (row.fp) {
            EXPECT_EQ(nullptr, instance->m_authAPI);
            ASSERT_NE(nullptr, instance->m_fpAPI);
            // A fingerprint API without a PIN API marks the SKF mass-storage rows, whose
            // fingerprint object must be an FPAPI_CommMassExSKF on the shared transport.
            EXPECT_EQ(*row.fp, facadetest::dynamicType(instance->m_fpAPI));
            EXPECT_EQ(transport, dynamic_cast<FPAPI_CommMassExSKF &>(*instance->m_fpAPI).transport());
        } else {
            // Only COS 248 has neither, and its instance must have no PIN or fingerprint object at
            // all.
            EXPECT_EQ(nullptr, instance->m_authAPI);
            EXPECT_EQ(nullptr, instance->m_fpAPI);
        }
        // The SKF disks carry a token over the same transport.
        if (row.skf) {
            ASSERT_NE(nullptr, instance->m_skfAPI);
            EXPECT_EQ(*row.skf, facadetest::dynamicType(instance->m_skfAPI));
            EXPECT_EQ(transport, tokenTransport(instance->m_skfAPI.get()));
        } else {
            EXPECT_EQ(nullptr, instance->m_skfAPI);
        }
        // No row of this table builds a self-test object.
        EXPECT_EQ(nullptr, instance->m_testAPI);
    }
}

class MassDiskCoresThroughTheFacade : public MassDiskTest {
protected:
    // Builds the enumeration element COSAPI_Connect takes; the element is zero-initialised, so
    // copying at most size minus one bytes always leaves a terminating zero, and a longer name is
    // cut short instead of overrunning devName.
    static _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cos, const std::string &name) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::strncpy(e.devName, name.c_str(), sizeof(e.devName) - 1);
        return e;
    }
};

TEST_F(MassDiskCoresThroughTheFacade, AQuorinExDiskEnrolsAndVerifiesAfterItsPin) {
    for (const Row &row : rows()) {
        // Only the rows with a PIN API, the QuorinEx disks, run here.
        if (!row.auth) continue;
        SCOPED_TRACE(row.cos);
        const std::string name = "quorin-" + std::to_string(row.cos);
        // Each pass uses a name that contains its COS type, so the rigs of the two rows have
        // different names.
        QuorinRig rig(row.wire, name, static_cast<int>(row.devType));
        const _COSAPI_ENUM_ELEMENT e = element(row.cos, name);
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
        // Connecting must switch the disk into PC mode.
        EXPECT_TRUE(rig.disk.pcMode());

        // Before any PIN, enrolment is refused with COSAPI_DEV_NEED_PIN; after VerifyPIN with 16
        // bytes of '7', the same call succeeds.
        EXPECT_EQ(COSAPI_DEV_NEED_PIN, COSAPI_EnrollFP(context, nullptr, nullptr));
        const Bytes pin(16, '7');
        ASSERT_EQ(COSAPI_OK, COSAPI_VerifyPIN(context, nullptr, 1, pin.data(), pin.size()));
        ASSERT_EQ(COSAPI_OK, COSAPI_EnrollFP(context, nullptr, nullptr));
        // Three presses of the same finger are scripted; each poll that returns
        // COSAPI_DEV_FP_GOOD_FINGER loops again, and the first other code ends the loop and must
        // be COSAPI_OK, with the record in slot 0.
        rig.disk.scriptFinger(std::vector<QuorinFingerStep>(3, QuorinFingerStep::pressOf("thumb")));
        _COSAPI_FPRecord record{};
        uint32_t rc = COSAPI_OK;
        while ((rc = COSAPI_GetEnrollFPState(context, nullptr, &record)) == COSAPI_DEV_FP_GOOD_FINGER) {
        }
        ASSERT_EQ(COSAPI_OK, rc);
        EXPECT_EQ(0u, record.index);

        ASSERT_EQ(COSAPI_OK, COSAPI_VerifyFP(context, nullptr, nullptr));
        // An abort between two verifications must succeed and leave the disk ready to start
        // verifying again.
        EXPECT_EQ(COSAPI_OK, COSAPI_AbortFP(context, nullptr));
        ASSERT_EQ(COSAPI_OK, COSAPI_VerifyFP(context, nullptr, nullptr));
        rig.disk.scriptFinger({QuorinFingerStep::pressOf("thumb")});
        _COSAPI_VerifyFPResult *results = nullptr;
        // The result array holds two entries and count passes that capacity in; the call writes
        // back one, the match for the single scripted press, and the array is freed with the same
        // size it was made with.
        ASSERT_EQ(COSAPI_OK, COSAPI_NewVerifyFPResult(2, &results));
        size_t count = 2;
        EXPECT_EQ(COSAPI_OK, COSAPI_GetVerifyFPState(context, nullptr, results, &count));
        EXPECT_EQ(1u, count);
        COSAPI_DeleteVerifyFPResult(results, 2);

        _COSAPI_DevInfo info{};
        // Two flags are requested together; the expected capacity is 22 for both QuorinEx rows,
        // and the COS type must echo the row.
        ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_COSTYPE,
                                                  &info));
        EXPECT_EQ(22u, info.ulCapacity);
        EXPECT_EQ(row.cos, info.byCOSType);
        ASSERT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        EXPECT_EQ(1u, rig.fake().openConnections());  // the rig's own
    }
}

TEST_F(MassDiskCoresThroughTheFacade, AQuorinExDiskRefusingPCModeIsNotConnected) {
    // The answer scripted with answerWith makes the disk refuse PC mode; Connect must then fail
    // with COSAPI_DEV_RUN_COMMAND_FAIL and leave the context pointer null.
    QuorinRig rig(Wire::DiskBV206, "refusing", 132);
    rig.disk.answerWith(0x04, 1);
    const _COSAPI_ENUM_ELEMENT e = element(251, "refusing");
    _COSAPIContext *context = nullptr;
    EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL, COSAPI_Connect(&e, nullptr, &context));
    EXPECT_EQ(nullptr, context);
    // Only the rig's own connection stays open, so the failed connect closed the one it opened.
    EXPECT_EQ(1u, rig.fake().openConnections());
}

TEST_F(MassDiskCoresThroughTheFacade, SKFDisksConnectWithoutAWord) {
    for (const Row &row : rows()) {
        // Rows without a PIN API are the SKF disks.
        if (row.auth) continue;
        SCOPED_TRACE(row.cos);
        const std::string name = "skfdisk-" + std::to_string(row.cos);
        TokenRig rig(row.wire, name, static_cast<int>(row.devType));
        const _COSAPI_ENUM_ELEMENT e = element(row.cos, name);
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
        // Zero exchanges: connecting to these disks sends nothing to the device.
        EXPECT_EQ(0u, rig.exchanges());
        _COSAPI_DevInfo info{};
        const uint32_t rc = COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_CAPACITY, &info);
        // COS 248 answers the capacity query with COSAPI_NOT_SUPPORTED; the other two report 10.
        if (row.cos == 248) {
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc);
        } else {
            EXPECT_EQ(COSAPI_OK, rc);
            EXPECT_EQ(10u, info.ulCapacity);
        }
        // The first loader call with zero arguments succeeds, while the V2 call rejects them; a
        // loaderSwitches count of one shows that only one switch reached the disk.
        EXPECT_EQ(COSAPI_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
        EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_FPModule_ToLoader_V2(context, nullptr, 0, 0));
        EXPECT_EQ(1u, rig.disk.loaderSwitches());
        // The SKF fingerprint set of the mass-storage edition starts an enrolment.
        EXPECT_EQ(row.fp ? COSAPI_OK : COSAPI_NOT_SUPPORTED, COSAPI_EnrollFP(context, nullptr, nullptr));
        ASSERT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        EXPECT_EQ(1u, rig.fake().openConnections());
    }
}

}  // namespace
