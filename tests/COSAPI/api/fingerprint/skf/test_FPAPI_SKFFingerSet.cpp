// The SKF fingerprint command set: its behaviour over every plain binding on
// the emulated token, the bytes it sends and the states it maps (on the HID
// key, the telling member), the selector forms of the USB key, the UART key's
// second state attempt and the abort-only class of COS 140.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_HIDMOSSKFModule.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSPIKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSerial.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUartUKey.h"
#include "tests/COSAPI/api/fingerprint/skf/FingerRig.h"

namespace skffptest {
namespace {

using bvemu::token::FingerStep;
using bvemu::token::TokenFault;
using bvemu::token::TokenFaultKind;

// Each int is cut to its low eight bits by the cast, so the lists below must hold byte values
// only.
Bytes hexBytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Records the caller owns, freed at the end.
struct Records {
    // Allocates n records through COSAPI_NewFPRecord and presets each dataType, which tells the
    // call under test whether the caller wants an index or the user identifier back.
    explicit Records(size_t n, _COSAPI_FPDataType preset = FP_DATA_NONE) : count(n) {
        COSAPI_NewFPRecord(n, &list);
        for (size_t i = 0; i < n; ++i) list[i].dataType = preset;
    }
    // Frees through COSAPI_DeleteFPRecord with the same count, including any data the calls filled
    // in.
    ~Records() { COSAPI_DeleteFPRecord(list, count); }
    _COSAPI_FPRecord *list = nullptr;
    size_t count;
};

// Verify results the caller owns: each record is initialised and preset, then freed one by one, so
// filled data does not leak.
struct Results {
    explicit Results(size_t n, _COSAPI_FPDataType preset = FP_DATA_NONE) : list(n) {
        for (auto &r : list) {
            COSAPI_InitFPRecord(&r.record);
            r.record.dataType = preset;
        }
    }
    ~Results() {
        for (auto &r : list) COSAPI_FreeFPRecord(&r.record);
    }
    std::vector<_COSAPI_VerifyFPResult> list;
};

// resize(32) pads a shorter setting with zeros and cuts a longer one; 32 bytes is what getUserID
// and data records are compared against.
Bytes userId(FingerRig &rig) {
    return rig.token().withState([](bvemu::token::TokenState &s) {
        Bytes id(s.settings.fingerUserId.begin(), s.settings.fingerUserId.end());
        id.resize(32, 0);
        return id;
    });
}

// Copies exactly length bytes from data; a record with length 0 gives an empty vector.
Bytes recordBytes(const _COSAPI_FPRecord &r) { return Bytes(r.data, r.data + r.length); }

// ---- every plain binding ------------------------------------------------------------------

class FingerBehaviour : public ::testing::TestWithParam<Binding> {
protected:
    // A binding whose rig yields no handle stops the test here instead of passing null into every
    // call.
    void SetUp() override {
        rig = GetParam().make();
        ASSERT_NE(nullptr, rig->handle());
    }
    std::unique_ptr<FingerRig> rig;
};

TEST_P(FingerBehaviour, AnEnrolmentReportsItsStatesAndThenTheNewIndex) {
    rig->enrolled({0, 1});
    // E4 maps to GOOD_FINGER, E0 with the flag set to WAITING, E1 ends it; with 0 and 1 enrolled,
    // the new index is 2.
    rig->token().scriptFinger({FingerStep(0xE4), FingerStep(0xE0, true), FingerStep(0xE1)});
    FPAPI &fp = rig->fp();
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(rig->handle(), rig->context(), nullptr));
    Records out(1, FP_DATA_INDEX);
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, fp.getEnrollFPState(rig->handle(), rig->context(), nullptr, out.list));
    EXPECT_EQ(COSAPI_DEV_WAITING, fp.getEnrollFPState(rig->handle(), rig->context(), nullptr, out.list));
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(rig->handle(), rig->context(), nullptr, out.list));
    EXPECT_EQ(FP_DATA_INDEX, out.list[0].dataType);
    EXPECT_EQ(2u, out.list[0].index);
}

TEST_P(FingerBehaviour, AVerificationReportsTheMatchedFingers) {
    rig->enrolled({2, 7});
    rig->token().scriptFinger({FingerStep(0xE0), FingerStep(0xE1, false, {2, 7})});
    FPAPI &fp = rig->fp();
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(rig->handle(), rig->context(), static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)));
    size_t count = 0;
    // A null count is refused before anything else; a null result list with count 0 is a valid
    // waiting poll.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getVerifyFPState(rig->handle(), rig->context(), nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_DEV_WAITING, fp.getVerifyFPState(rig->handle(), rig->context(), nullptr, nullptr, &count));
    Results results(2);
    count = 2;
    // The matched fingers come back as index records even though the results were preset to
    // FP_DATA_NONE.
    ASSERT_EQ(COSAPI_OK, fp.getVerifyFPState(rig->handle(), rig->context(), nullptr, results.list.data(), &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(2u, results.list[0].record.index);
    EXPECT_EQ(7u, results.list[1].record.index);
    EXPECT_EQ(FP_DATA_INDEX, results.list[1].record.dataType);
}

TEST_P(FingerBehaviour, ListAndDelete) {
    rig->enrolled({3, 5, 9});
    FPAPI &fp = rig->fp();
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, fp.getFPList(rig->handle(), rig->context(), nullptr, &count));
    EXPECT_EQ(3u, count);
    Records list(3);
    // A count of 2 for three fingers gives BUFFER_TOO_SMALL and sets count to the three needed, so
    // the next call with the same count succeeds.
    count = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getFPList(rig->handle(), rig->context(), list.list, &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(COSAPI_OK, fp.getFPList(rig->handle(), rig->context(), list.list, &count));
    EXPECT_EQ(9u, list.list[2].index);

    Records five(1);
    COSAPI_InitFPRecord_Index(five.list, 5);
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(rig->handle(), rig->context(), five.list, 1));
    count = 3;
    ASSERT_EQ(COSAPI_OK, fp.getFPList(rig->handle(), rig->context(), list.list, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(9u, list.list[1].index);
    // A finger the token does not hold: its status word, mapped.
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, fp.deleteFP(rig->handle(), rig->context(), five.list, 1));
    // A null list with count 0 deletes every finger, leaving an empty list.
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(rig->handle(), rig->context(), nullptr, 0));
    count = 3;
    ASSERT_EQ(COSAPI_OK, fp.getFPList(rig->handle(), rig->context(), list.list, &count));
    EXPECT_EQ(0u, count);
}

TEST_P(FingerBehaviour, AnAbortEndsTheRunningOperation) {
    FPAPI &fp = rig->fp();
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(rig->handle(), rig->context(), static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)));
    ASSERT_EQ(COSAPI_OK, fp.abortFP(rig->handle(), rig->context()));
    size_t count = 0;
    // After the abort the state poll reports the cancellation, and calibration is refused on every
    // binding.
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, fp.getVerifyFPState(rig->handle(), rig->context(), nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.calibrateFP(rig->handle(), rig->context()));
}

const std::vector<Binding> &plainBindings() {
    // Static so the vector outlives the suite instantiation that holds references into it; the
    // numbers are the cores each rig emulates.
    static const std::vector<Binding> b = {
        {"SKFKey", [] { return std::unique_ptr<FingerRig>(new HidFingerRig(9)); }},
        {"SKFSPIKey", [] { return std::unique_ptr<FingerRig>(new SpiFingerRig); }},
        {"SKFSerial", [] { return std::unique_ptr<FingerRig>(new SerialFingerRig(195)); }},
        {"SKFUKey", [] { return std::unique_ptr<FingerRig>(new UsbFingerRig(169)); }},
        {"SKFUartUKey", [] { return std::unique_ptr<FingerRig>(new UsbFingerRig(193)); }},
    };
    return b;
}

INSTANTIATE_TEST_SUITE_P(Bindings, FingerBehaviour, ::testing::ValuesIn(plainBindings()), bindingName);

// typeid compares exact dynamic types, so a subclass of the expected class would fail; core 140 of
// the HID rig must build the HID MOS module.
TEST(FingerBindings, EachCoreBuildsItsClass) {
    struct Row {
        std::function<std::unique_ptr<FingerRig>()> make;
        std::function<bool(FPAPI &)> is;
    };
    const std::vector<Row> rows = {
        {[] { return std::unique_ptr<FingerRig>(new HidFingerRig(9)); },
         [](FPAPI &f) { return typeid(f) == typeid(FPAPI_SKFKey); }},
        {[] { return std::unique_ptr<FingerRig>(new HidFingerRig(140)); },
         [](FPAPI &f) { return typeid(f) == typeid(FPAPI_HIDMOSSKFModule); }},
        {[] { return std::unique_ptr<FingerRig>(new SpiFingerRig); },
         [](FPAPI &f) { return typeid(f) == typeid(FPAPI_SKFSPIKey); }},
        {[] { return std::unique_ptr<FingerRig>(new SerialFingerRig(195)); },
         [](FPAPI &f) { return typeid(f) == typeid(FPAPI_SKFSerial); }},
        {[] { return std::unique_ptr<FingerRig>(new UsbFingerRig(169)); },
         [](FPAPI &f) { return typeid(f) == typeid(FPAPI_SKFUKey); }},
        {[] { return std::unique_ptr<FingerRig>(new UsbFingerRig(193)); },
         [](FPAPI &f) { return typeid(f) == typeid(FPAPI_SKFUartUKey); }},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        // Tags any failure with the row number.
        SCOPED_TRACE(i);
        auto rig = rows[i].make();
        EXPECT_TRUE(rows[i].is(rig->fp()));
    }
}

// ---- the bytes and the states, on the HID key ------------------------------------------------

class FingerSetOnHid : public ::testing::Test {
protected:
    // Declaration order matters: fp, h and c are taken from rig, which must be built first.
    HidFingerRig rig{9};
    FPAPI &fp = rig.fp();
    void *h = rig.handle();
    void *c = rig.context();
};

TEST_F(FingerSetOnHid, DeleteSendsOneCommandOrRefusesBeforeSending) {
    Records two(2, FP_DATA_INDEX);
    COSAPI_InitFPRecord_Index(&two.list[0], 4);
    COSAPI_InitFPRecord_Index(&two.list[1], 5);
    Records last(1);
    COSAPI_InitFPRecord_Index(&last.list[0], 255);
    Records data(1);
    const unsigned char id[32] = {1};
    COSAPI_InitFPRecord_Data(&data.list[0], id, sizeof id);
    struct Case {
        const char *what;
        const _COSAPI_FPRecord *records;
        size_t count;
        uint32_t rc;
        // An empty sent list marks a case that must be refused before any command goes out.
        Bytes sent;  // empty: nothing reaches the token
    };
    rig.enrolled({4});
    const std::vector<Case> cases = {
        {"index 4", &two.list[0], 1, COSAPI_OK, hexBytes({0x80, 0xF3, 0x05, 0x00, 0x00, 0x00, 0x00})},
        {"two records", two.list, 2, COSAPI_NOT_SUPPORTED, {}},
        {"index 255 would be P1 0", last.list, 1, COSAPI_ARGUMENTBAD, {}},
        {"an identifier record", data.list, 1, COSAPI_ARGUMENTBAD, {}},
        {"every finger", nullptr, 0, COSAPI_OK, hexBytes({0x80, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Clears the recorded commands so each case sees only what its own call sent.
        rig.forget();
        EXPECT_EQ(k.rc, fp.deleteFP(h, c, k.records, k.count));
        if (k.sent.empty()) {
            EXPECT_TRUE(rig.commands().empty());
        } else {
            ASSERT_EQ(1u, rig.commands().size());
            EXPECT_EQ(k.sent, rig.commands()[0]);
        }
    }
}

TEST_F(FingerSetOnHid, StartCommandsAndTheSelectorVerification) {
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(h, c, static_cast<unsigned short>(0x1234)));
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(h, c, static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)));
    ASSERT_EQ(COSAPI_OK, fp.abortFP(h, c));
    const auto sent = rig.commands();
    ASSERT_EQ(3u, sent.size());
    // The selector form sends Lc 02 and the selector high byte first: 0x1234 goes as 12 34.
    EXPECT_EQ(hexBytes({0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34}), sent[0]);
    EXPECT_EQ(hexBytes({0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x00}), sent[1]);
    EXPECT_EQ(hexBytes({0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00}), sent[2]);
    // The abort's time-out went in a copy: the caller's record is as it was.
    EXPECT_EQ(1000u, rig.contextRecord().timeout);
}

// Each case starts an enrolment, scripts one token state, polls once and aborts; the record must
// stay FP_DATA_NONE whatever the state.
TEST_F(FingerSetOnHid, EnrolmentStatesAreMappedByTheStateTable) {
    struct Case {
        FingerStep step;
        uint32_t rc;
    };
    const std::vector<Case> cases = {
        {FingerStep(0xE0), COSAPI_DEV_WAITING},
        {FingerStep(0xD6), COSAPI_DEV_FP_WAIT_FINGEROFF},
        {FingerStep(0xE6), COSAPI_DEV_FP_BAD_IMAGE},
        {FingerStep(0x77), COSAPI_UNKOWN},
        {FingerStep(0xE0, true), COSAPI_DEV_WAITING},  // 6FE0, no data looked at
        {FingerStep(0xE2), COSAPI_DEV_FP_COMMON_ERROR},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.step.state);
        ASSERT_EQ(COSAPI_OK, fp.enrollFP(h, c, nullptr));
        rig.token().scriptFinger({k.step});
        Records out(1);
        EXPECT_EQ(k.rc, fp.getEnrollFPState(h, c, nullptr, out.list));
        EXPECT_EQ(FP_DATA_NONE, out.list[0].dataType);
        ASSERT_EQ(COSAPI_OK, fp.abortFP(h, c));
    }
    // Without an operation the token answers 03.
    Records out(1);
    // The abort succeeds even after the last case's abort left nothing running.
    EXPECT_EQ(COSAPI_OK, fp.abortFP(h, c));
    // Clears the emulated operation so the next poll meets a token with none running.
    rig.token().withState([](bvemu::token::TokenState &s) { s.finger.operation = bvemu::token::FingerState::Operation::None; });
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, fp.getEnrollFPState(h, c, nullptr, out.list));
}

TEST_F(FingerSetOnHid, TheNewFingerIsOneIndexOrTheUserIdentifier) {
    // One new finger, asked for as identifier bytes.
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(h, c, nullptr));
    rig.token().scriptFinger({FingerStep(0xE1)});
    Records asData(1, FP_DATA_DATA);
    // A record preset to data gets the user identifier instead of the new index.
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(h, c, nullptr, asData.list));
    EXPECT_EQ(FP_DATA_DATA, asData.list[0].dataType);
    EXPECT_EQ(userId(rig), recordBytes(asData.list[0]));

    // Two new fingers.
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(h, c, nullptr));
    // An index appears outside the enrolment, so the poll sees two new fingers and one record is
    // too small for them.
    rig.token().withState([](bvemu::token::TokenState &s) { s.finger.enrolled.push_back(40); });
    rig.token().scriptFinger({FingerStep(0xE1)});
    Records out(1, FP_DATA_INDEX);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getEnrollFPState(h, c, nullptr, out.list));

    // No new finger (the token re-enrols the index it lost meanwhile): no
    // index to give, but the user identifier for a data-type-2 preset, and
    // success for a caller who asks for no record.
    struct NoNewFinger {
        bool withRecord;
        _COSAPI_FPDataType preset;
        uint32_t rc;
    };
    const NoNewFinger cases[] = {
        {true, FP_DATA_INDEX, COSAPI_ARGUMENTBAD},
        {true, FP_DATA_DATA, COSAPI_OK},
        {false, FP_DATA_NONE, COSAPI_OK},
    };
    for (const NoNewFinger &k : cases) {
        SCOPED_TRACE(testing::Message() << k.withRecord << " " << k.preset);
        ASSERT_EQ(COSAPI_OK, fp.enrollFP(h, c, nullptr));
        rig.token().withState([](bvemu::token::TokenState &s) {
            auto &e = s.finger.enrolled;  // index 0 goes, the enrolment takes it again
            e.erase(std::remove(e.begin(), e.end(), uint8_t(0)), e.end());
        });
        rig.token().scriptFinger({FingerStep(0xE1)});
        Records none(1, k.preset);
        // The no-record case passes null, and success is expected even though no index is given.
        EXPECT_EQ(k.rc, fp.getEnrollFPState(h, c, nullptr, k.withRecord ? none.list : nullptr));
        // The record's preset type survives every case; only a data preset gets bytes, the others
        // keep length 0.
        EXPECT_EQ(k.preset, none.list[0].dataType);
        if (k.preset == FP_DATA_DATA) {
            EXPECT_EQ(userId(rig), recordBytes(none.list[0]));
        } else {
            EXPECT_EQ(0u, none.list[0].length);
        }
    }
}

TEST_F(FingerSetOnHid, AMatchWithoutAuthenticationStillListsTheFingers) {
    rig.enrolled({1, 6});
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(h, c, static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)));
    // F8 maps to a match without authentication, yet the matched finger 6 is still listed.
    rig.token().scriptFinger({FingerStep(0xF8, false, {6})});
    Results results(2, FP_DATA_DATA);
    size_t count = 2;
    ASSERT_EQ(COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH, fp.getVerifyFPState(h, c, nullptr, results.list.data(), &count));
    ASSERT_EQ(1u, count);
    // The result preset to data gets the user identifier rather than index 6.
    EXPECT_EQ(userId(rig), recordBytes(results.list[0].record));
}

TEST_F(FingerSetOnHid, MatchedFingersFollowTheOutputRule) {
    rig.enrolled({2, 7});
    // Given 0 with a null list is a size query; given 1 is too small for the two matches.
    for (size_t given : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(given);
        ASSERT_EQ(COSAPI_OK, fp.verifyFP(h, c, static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)));
        rig.token().scriptFinger({FingerStep(0xE1, false, {2, 7})});
        Results results(2);
        size_t count = given;
        const uint32_t rc = fp.getVerifyFPState(h, c, nullptr, given ? results.list.data() : nullptr, &count);
        // Both report the two matches in count, and neither touches the result records.
        EXPECT_EQ(given ? COSAPI_BUFFER_TOO_SMALL : COSAPI_OK, rc);
        EXPECT_EQ(2u, count);
        EXPECT_EQ(FP_DATA_NONE, results.list[0].record.dataType);
    }
}

TEST_F(FingerSetOnHid, TheListGivesIdentifiersWhereTheCallerAsksForThem) {
    rig.enrolled({0, 3});
    Records list(2, FP_DATA_DATA);
    // Presets differ per record: the first asks for the identifier, the second for its index.
    list.list[1].dataType = FP_DATA_INDEX;
    size_t count = 2;
    ASSERT_EQ(COSAPI_OK, fp.getFPList(h, c, list.list, &count));
    EXPECT_EQ(userId(rig), recordBytes(list.list[0]));
    EXPECT_EQ(3u, list.list[1].index);
    rig.enrolled({});
    // An empty token list still succeeds and sets count to 0 over the caller's two records.
    EXPECT_EQ(COSAPI_OK, fp.getFPList(h, c, list.list, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(FingerSetOnHid, TheUserIdentifierIsExactlyThirtyTwoBytes) {
    auto &skf = dynamic_cast<FPAPI_SKFKey &>(fp);
    unsigned char id[32];
    // A null buffer is refused before any command is sent.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, skf.getUserID(h, c, nullptr));
    ASSERT_EQ(COSAPI_OK, skf.getUserID(h, c, id));
    EXPECT_EQ(userId(rig), Bytes(id, id + 32));
    TokenFault shorter;
    shorter.kind = TokenFaultKind::Truncate;
    shorter.ins = 0x7F;
    rig.token().injectFault(shorter);
    // A reply shorter than 32 bytes is invalid data, while a longer one is reported as too small
    // for the 32-byte buffer.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, skf.getUserID(h, c, id));
    TokenFault longer;
    longer.kind = TokenFaultKind::OverLong;
    longer.ins = 0x7F;
    rig.token().injectFault(longer);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, skf.getUserID(h, c, id));
}

// The finished states end the fingerprint commands as 90 00 does (the token
// answers a start or a list with them).
TEST_F(FingerSetOnHid, AFinishedStateEndsAFingerprintCommand) {
    size_t count = 0;
    const std::vector<std::pair<int, std::function<uint32_t()>>> commands = {
        {0xF2, [&] { return fp.verifyFP(h, c, static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)); }},
        {0xF4, [&] { return fp.abortFP(h, c); }},
        {0xF6, [&] { return fp.getFPList(h, c, nullptr, &count); }},
    };
    // Nine combinations: each finished status injected once for a start, an abort and a list, each
    // of which must return COSAPI_OK.
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(k.first);
            TokenFault finished;
            finished.kind = TokenFaultKind::Status;
            finished.ins = k.first;
            finished.status = status;
            rig.token().injectFault(finished);
            EXPECT_EQ(COSAPI_OK, k.second());
        }
    }
}

TEST_F(FingerSetOnHid, ASnapshotThatFailsSendsNoStart) {
    TokenFault refused;
    refused.kind = TokenFaultKind::Status;
    refused.ins = 0xF6;
    // The list the enrolment sends first is refused with 6A88, which maps to
    // COSAPI_DEV_DATA_NOT_FOUND.
    refused.status = 0x6A88;
    rig.token().injectFault(refused);
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, fp.enrollFP(h, c, nullptr));
    // Only the F6 list went out; the enrolment start never followed it.
    ASSERT_EQ(1u, rig.commands().size());
    EXPECT_EQ(0xF6, rig.commands()[0][1]);
}

TEST(FingerSetChecks, TransportThenParserBeforeAnything) {
    FPAPI_SKFKey none(nullptr);
    size_t count = 0;
    // With no transport every call returns BASEAPI_INVALID even for a null count, so the transport
    // check comes before argument checks.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getFPList(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.enrollFP(nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.abortFP(nullptr, nullptr));
    // Calibration is refused whatever the transport.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, none.calibrateFP(nullptr, nullptr));
    FPAPI_HIDMOSSKFModule mos(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, mos.abortFP(nullptr, nullptr));
}

// ---- COS 140: the abort only ----------------------------------------------------------------

TEST(HidMosFinger, OnlyTheAbortReachesTheToken) {
    HidFingerRig rig(140);
    FPAPI &fp = rig.fp();
    size_t count = 0;
    // Enrolment and the list are refused locally; no command reaches the token until the abort.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.enrollFP(rig.handle(), rig.context(), nullptr));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.getFPList(rig.handle(), rig.context(), nullptr, &count));
    EXPECT_TRUE(rig.commands().empty());
    ASSERT_EQ(COSAPI_OK, fp.abortFP(rig.handle(), rig.context()));
    ASSERT_EQ(1u, rig.commands().size());
    EXPECT_EQ(hexBytes({0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00}), rig.commands()[0]);
}

// ---- the selector forms of the USB key -----------------------------------------------------------

TEST(SelectorForms, EnrolVerifyListAndDeleteUnderASelector) {
    UsbFingerRig rig(169);
    ASSERT_NE(nullptr, rig.handle());
    FPAPI &fp = rig.fp();
    void *h = rig.handle();
    void *c = rig.context();
    rig.enrolled({0, 1});
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(h, c, static_cast<unsigned short>(0x0102), static_cast<unsigned char>(3)));
    auto sent = rig.commands();
    ASSERT_EQ(2u, sent.size());
    // The selector enrolment first lists with P1 80 and the selector and sub-selector bytes 01 02
    // 03, then starts with the same body.
    EXPECT_EQ(hexBytes({0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03}), sent[0]);
    EXPECT_EQ(hexBytes({0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03}), sent[1]);
    rig.token().scriptFinger({FingerStep(0xE4), FingerStep(0xE1)});
    unsigned int index = 99;
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, fp.getEnrollFPState(h, c, static_cast<unsigned short>(0x0102), &index));
    // A non-final state leaves the caller's index untouched at 99.
    EXPECT_EQ(99u, index);
    rig.forget();
    ASSERT_EQ(COSAPI_OK, fp.getEnrollFPState(h, c, static_cast<unsigned short>(0x0102), &index));
    EXPECT_EQ(2u, index);
    // The list after the success goes with the stored sub-selector.
    EXPECT_EQ(hexBytes({0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03}), rig.commands().back());

    unsigned int list[3] = {};
    size_t count = 1;
    // One slot for three fingers: too small, and count is set to the three needed; a null count is
    // refused.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp.getFPList(h, c, static_cast<unsigned short>(1), 0, list, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.getFPList(h, c, static_cast<unsigned short>(1), 0, list, nullptr));

    rig.forget();
    ASSERT_EQ(COSAPI_OK, fp.verifyFP_v2(h, c, 0x0A0B, 0x0C));
    rig.token().scriptFinger({FingerStep(0xE1, false, {1, 2})});
    count = 3;
    ASSERT_EQ(COSAPI_OK, fp.getVerifyFPState(h, c, static_cast<unsigned short>(0x0A0B), list, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(1u, list[0]);
    EXPECT_EQ(2u, list[1]);
    // verifyFP_v2 sends the selector high byte first and then the sub-selector: 0A 0B 0C.
    EXPECT_EQ(hexBytes({0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x0B, 0x0C}), rig.commands()[0]);

    rig.forget();
    const unsigned int four = 4, tooHigh = 255;
    rig.enrolled({4});
    // Index 255 and two indexes are both refused before sending, as the empty command list shows.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(h, c, static_cast<unsigned short>(1), &tooHigh, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp.deleteFP(h, c, static_cast<unsigned short>(1), list, 2));
    EXPECT_TRUE(rig.commands().empty());
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(h, c, static_cast<unsigned short>(1), &four, 1));
    ASSERT_EQ(COSAPI_OK, fp.deleteFP(h, c, static_cast<unsigned short>(1), nullptr, 0));
    ASSERT_EQ(COSAPI_OK, fp.abortFP(h, c, static_cast<unsigned short>(1)));
    sent = rig.commands();
    ASSERT_EQ(3u, sent.size());
    // Deletion under a selector carries it as two bytes, 00 01, after P1 05 for index 4; deleting
    // all uses P1 00, and the abort sends no body.
    EXPECT_EQ(hexBytes({0x80, 0xF3, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01}), sent[0]);
    EXPECT_EQ(hexBytes({0x80, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01}), sent[1]);
    EXPECT_EQ(hexBytes({0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00}), sent[2]);
}

// ---- the UART key's second attempt -----------------------------------------------------------------

TEST(UartFinger, TheStatePollTriesTwiceAndTheVerificationPollPausesFirst) {
    UsbFingerRig rig(193);
    ASSERT_NE(nullptr, rig.handle());
    FPAPI &fp = rig.fp();
    // A 300 ms time-out per attempt, so a silent first attempt shows in the elapsed time.
    rig.contextRecord().timeout = 300;
    TokenFault silent;
    silent.kind = TokenFaultKind::Silent;
    // The fault silences the state poll's instruction, F5.
    silent.ins = 0xF5;

    ASSERT_EQ(COSAPI_OK, fp.verifyFP(rig.handle(), rig.context(), static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)));
    rig.token().scriptFinger({FingerStep(0xE0), FingerStep(0xE0)});
    rig.token().injectFault(silent);
    size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(COSAPI_DEV_WAITING, fp.getVerifyFPState(rig.handle(), rig.context(), nullptr, nullptr, &count));
    // The waiting answer arrives only after at least 400 ms: the silent 300 ms attempt plus at
    // least 100 ms more before the answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300 + 100));

    // Two failed attempts: the second failure is the answer.
    silent.times = 2;
    rig.token().injectFault(silent);
    EXPECT_NE(COSAPI_OK, fp.getVerifyFPState(rig.handle(), rig.context(), nullptr, nullptr, &count));
    ASSERT_EQ(COSAPI_OK, fp.abortFP(rig.handle(), rig.context()));

    ASSERT_EQ(COSAPI_OK, fp.enrollFP(rig.handle(), rig.context(), nullptr));
    rig.token().scriptFinger({FingerStep(0xE0), FingerStep(0xE4)});
    silent.times = 1;
    rig.token().injectFault(silent);
    Records out(1);
    // With one silence the enrolment poll still gets its answer, GOOD_FINGER, from the second
    // attempt.
    EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, fp.getEnrollFPState(rig.handle(), rig.context(), nullptr, out.list));
}

}  // namespace
}  // namespace skffptest
