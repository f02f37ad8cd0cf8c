// The SKF fingerprint command set on the SKF disk behind the mass-storage
// transport: the APDUs inside the disk's write block, the identifier in the
// list, the abort's own time-out.
#include <gtest/gtest.h>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_CommMassExSKF.h"
#include "tests/COSAPI/api/disk/MassDiskRig.h"

namespace {

using massdisktest::Bytes;
using massdisktest::Wire;

// Members are initialised in declaration order: the rig must exist before h takes its handle, and
// transport before fp, which is built on its address.
class MassStorageFinger : public ::testing::Test {
protected:
    massdisktest::TokenRig rig{Wire::CommMassEx, "skfdisk-fp"};
    BaseAPIEx_CommMassEx transport;
    FPAPI_CommMassExSKF fp{&transport};
    void *h = rig.handle();

    // Replaces the emulated token's enrolled index list wholesale; the tests then read lists and
    // deletions against it.
    void enrolled(const std::vector<uint8_t> &indexes) {
        rig.token.withState([&](bvemu::token::TokenState &s) { s.finger.enrolled = indexes; });
    }
};

TEST_F(MassStorageFinger, DeleteOfIndexFourGoesInTheWriteBlock) {
    enrolled({4});
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord_Index(&record, 4);
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(h, nullptr, &record, 1));
    // The deleted index goes in P1 as one more than the index (4 gives 05), inside the disk's
    // write block.
    EXPECT_EQ(massdisktest::hex("80 F3 05 00 00 00 00"), rig.lastBody());
    const size_t before = rig.exchanges();
    _COSAPI_FPRecord two[2];
    COSAPI_InitFPRecord_Index(&two[0], 1);
    COSAPI_InitFPRecord_Index(&two[1], 2);
    // Two records are refused without any exchange, as the unchanged exchange count shows;
    // calibration is refused the same way.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.deleteFP(h, nullptr, two, 2));
    EXPECT_EQ(before, rig.exchanges());
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.calibrateFP(h, nullptr));
    EXPECT_EQ(before, rig.exchanges());
}

// Each record preset to FP_DATA_DATA comes back still a data record holding the 32-byte user
// identifier that getUserID reads, not an index.
TEST_F(MassStorageFinger, TheListGivesEachDataRecordTheUserIdentifier) {
    enrolled({0, 2});
    _COSAPI_FPRecord *records = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_NewFPRecord(2, &records));
    records[0].dataType = FP_DATA_DATA;
    records[1].dataType = FP_DATA_DATA;
    size_t count = 2;
    ASSERT_EQ(COSAPI_OK, fp.getFPList(h, nullptr, records, &count));
    ASSERT_EQ(2u, count);
    unsigned char id[32];
    ASSERT_EQ(COSAPI_OK, fp.getUserID(h, nullptr, 7u, id));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(FP_DATA_DATA, records[i].dataType);
        EXPECT_EQ(Bytes(id, id + 32), Bytes(records[i].data, records[i].data + records[i].length));
    }
    COSAPI_DeleteFPRecord(records, 2);
}

TEST_F(MassStorageFinger, AnEnrolmentAndTheAbortWithItsOwnTimeOut) {
    enrolled({0});
    // 0xE4 maps to GOOD_FINGER and 0xE1 ends the enrolment; with index 0 enrolled, the new finger
    // gets index 1.
    rig.token.scriptFinger({bvemu::token::FingerStep(0xE4), bvemu::token::FingerStep(0xE1)});
    _cosDeviceContext context{};
    // A caller context with its time-out marked invalid and an odd value, so the abort's own
    // time-out can be told apart.
    context.timeoutValid = 0;
    context.timeout = 7;
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(h, &context, nullptr));
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, fp.getEnrollFPState(h, &context, nullptr, &record));
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(h, &context, nullptr, &record));
    EXPECT_EQ(1u, record.index);

    ASSERT_EQ(COSAPI_OK, fp.abortFP(h, &context));
    EXPECT_EQ(massdisktest::hex("80 F4 00 00 00 00 00"), rig.lastBody());
    const auto sent = rig.commMassEx.exchanges().back();
    EXPECT_EQ(1, sent.timeoutValid);
    // The abort went out with a valid 1000 time-out of its own, not the caller's 7.
    EXPECT_EQ(1000u, sent.timeout);
    // The caller's record is as it was.
    EXPECT_EQ(0, context.timeoutValid);
    EXPECT_EQ(7u, context.timeout);
}

}  // namespace
