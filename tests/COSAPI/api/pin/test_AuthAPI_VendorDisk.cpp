/*
 * Tests the PIN API of every vendor disk edition against an emulated disk state. makeAuth creates
 * the concrete API for an edition over the rig's transport. rigOf builds that rig and can first
 * adjust the disk state through a callback. The disk records the data and the command code of
 * every framed command, so the tests check exactly what each call sent, in order. The tests cover
 * verify, change, retry count and the state reads, then argument checks, operations an edition
 * leaves out, and waiting on a busy disk.
 */
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/api/pin/AuthAPI_FPDiskBase.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskQMTR.h"
#include "COSAPI/api/pin/AuthAPI_Safe2Disk.h"
#include "COSAPI/api/pin/AuthAPI_VeskDisk.h"
#include "tests/COSAPI/api/disk/DiskEditions.h"

namespace {

using disktest::Bytes;
using disktest::Edition;
using disktest::EditionRig;
using disktest::hex;
using disktest::VendorDiskState;

// static_cast performs no runtime check, so the transport handed in must be the type the edition's
// class expects.
AuthAPI *makeAuth(Edition edition, BaseAPIEx *transport) {
    auto bv = [transport] { return static_cast<BaseAPIEx_VeskBV *>(transport); };
    switch (edition) {
        case Edition::Base: return new AuthAPI_FPDiskBase(bv(), false);
        case Edition::Type1: return new AuthAPI_FPDiskType1(bv(), true);
        case Edition::Type2: return new AuthAPI_FPDiskType2(bv(), true);
        case Edition::Type3: return new AuthAPI_FPDiskType3(bv(), true);
        case Edition::QMTR: return new AuthAPI_FPDiskQMTR(bv());
        case Edition::Safe2: return new AuthAPI_Safe2Disk(static_cast<BaseAPIEx_SafeDisk *>(transport));
        case Edition::Vesk: return new AuthAPI_VeskDisk(static_cast<BaseAPIEx_Vesk *>(transport));
    }
    // Reached only for an edition value outside the listed ones.
    return nullptr;
}

// The optional callback edits the disk state before the API is used; by default the disk starts as
// built.
EditionRig<AuthAPI> rigOf(Edition edition, const std::function<void(VendorDiskState &)> &change = nullptr) {
    return disktest::makeEdition<AuthAPI>(edition, makeAuth, change);
}

const std::vector<Edition> kEditions = {Edition::Base, Edition::Type1, Edition::Type2, Edition::Type3,
                                        Edition::QMTR, Edition::Safe2, Edition::Vesk};

// The disk's PIN 0 on a fresh rig, since verifying it succeeds.
const Bytes kPin = {'1', '2', '3', '4', '5', '6'};

// The data of the framed commands the disk took, in order.
std::vector<Bytes> commandData(const EditionRig<AuthAPI> &r) { return r.disk().quorinData; }

class AuthAPIVendorDisk : public disktest::VendorDiskTest {};

// ---- the PIN commands of every edition ----

TEST_F(AuthAPIVendorDisk, EveryEditionVerifiesChangesAndCountsItsPIN) {
    for (Edition edition : kEditions) {
        SCOPED_TRACE(disktest::nameOf(edition));
        auto r = rigOf(edition);
        const bool typed = edition == Edition::QMTR;
        // For the other editions the kind is not sent; the change still lands in pins[0].
        const unsigned char kind = typed ? 0 : 7;  // only the QMTR edition sends the type
        AuthAPI &auth = *r.api;

        const Bytes wrong = {'9', '9'};
        EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, auth.verifyPIN(r.h(), nullptr, kind, wrong.data(), wrong.size()));
        size_t retries = 0;
        ASSERT_EQ(COSAPI_OK, auth.getRetryCount(r.h(), nullptr, kind, &retries));
        // One wrong verify leaves four retries on the emulated disk.
        EXPECT_EQ(4u, retries);
        unsigned char state = 0xEE;
        // The verify state is asked for PIN type 0, sent as the byte 01.
        ASSERT_EQ(COSAPI_OK, auth.getPINVerifyState(r.h(), nullptr, 0, &state));
        EXPECT_EQ(0, state);  // not verified is an answer, not a failure

        ASSERT_EQ(COSAPI_OK, auth.verifyPIN(r.h(), nullptr, kind, kPin.data(), kPin.size()));
        ASSERT_EQ(COSAPI_OK, auth.getPINVerifyState(r.h(), nullptr, 0, &state));
        EXPECT_EQ(1, state);
        ASSERT_EQ(COSAPI_OK, auth.getPINInitState(r.h(), nullptr, kind, &state));
        EXPECT_EQ(1, state);

        const Bytes next = {'4', '2'};
        ASSERT_EQ(COSAPI_OK, auth.changePIN(r.h(), nullptr, kind, kPin.data(), kPin.size(), next.data(), next.size()));
        EXPECT_EQ(next, r.disk().pins.at(0).pin);
        ASSERT_EQ(COSAPI_OK, auth.getPINInitState(r.h(), nullptr, kind, &state));
        // After the change the init state reads 0 again.
        EXPECT_EQ(0, state);

        const std::vector<Bytes> sent = commandData(r);
        const Bytes type = typed ? Bytes{0x00} : Bytes();
        // The codes below pair with these entries: 0x53 verify, 0x52 for both the retry count and
        // the init state, 0x51 verify state and 0x54 change, whose data is old PIN, FF, new PIN.
        const std::vector<Bytes> expected = {
            disktest::concat({type, wrong}),
            type,
            {0x01},
            disktest::concat({type, kPin}),
            {0x01},
            type,
            disktest::concat({type, kPin, {0xFF}, next}),
            type,
        };
        EXPECT_EQ(expected, sent);
        EXPECT_EQ((std::vector<unsigned char>{0x53, 0x52, 0x51, 0x53, 0x51, 0x52, 0x54, 0x52}),
                  r.disk().quorinCommands);
        // The base disk (COS 177) talks in clear, every other edition under the channel key.
        EXPECT_EQ(edition != Edition::Base, r.everyWriteKeyed());
    }
}

TEST_F(AuthAPIVendorDisk, EmptyAndMissingPINs) {
    struct Case {
        Edition edition;
        Bytes change;  // the data of an empty change
        Bytes verify;  // the data of a verify with a null PIN
    };
    // An empty change sends only FF for Type1, or the type byte 03 and FF for QMTR; a null verify
    // sends nothing for Type1 and only the type for QMTR.
    for (const Case &c : {Case{Edition::Type1, hex("FF"), Bytes()}, Case{Edition::QMTR, hex("03 FF"), hex("03")}}) {
        SCOPED_TRACE(disktest::nameOf(c.edition));
        auto r = rigOf(c.edition, [](VendorDiskState &s) {
            // PIN slot 3 is made a copy of an empty PIN 0 so that type 3 exists on the disk.
            s.pins[0].pin.clear();
            s.pins[3] = s.pins[0];
        });
        EXPECT_EQ(COSAPI_OK, r.api->changePIN(r.h(), nullptr, 3, nullptr, 0, nullptr, 0));
        EXPECT_EQ(COSAPI_OK, r.api->verifyPIN(r.h(), nullptr, 3, nullptr, 0));
        EXPECT_EQ((std::vector<Bytes>{c.change, c.verify}), commandData(r));
        EXPECT_EQ((std::vector<unsigned char>{0x54, 0x53}), r.disk().quorinCommands);
    }
}

TEST_F(AuthAPIVendorDisk, OneInfoByteGivesAStateButNoRetryCount) {
    for (Edition edition : {Edition::Type2, Edition::QMTR}) {
        // A one-byte info answer is too short for a retry count but still yields an init state.
        auto r = rigOf(edition, [](VendorDiskState &s) { s.pinInfoAnswer = {0x00}; });
        size_t retries = 77;
        EXPECT_EQ(COSAPI_DATA_LEN_ERROR, r.api->getRetryCount(r.h(), nullptr, 0, &retries));
        // The failure leaves the caller's count untouched.
        EXPECT_EQ(77u, retries);
        unsigned char state = 0xEE;
        EXPECT_EQ(COSAPI_OK, r.api->getPINInitState(r.h(), nullptr, 0, &state));
        EXPECT_EQ(1, state);
    }
    // With no PINs on the disk the init state read fails and the state byte stays as it was.
    auto empty = rigOf(Edition::Vesk, [](VendorDiskState &s) { s.pins.clear(); });
    unsigned char state = 0xEE;
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, empty.api->getPINInitState(empty.h(), nullptr, 0, &state));
    EXPECT_EQ(0xEE, state);
}

TEST_F(AuthAPIVendorDisk, ReloadIsTheQMTREditionsAlone) {
    for (Edition edition : kEditions) {
        // Every edition except QMTR refuses reload, init and clear without an exchange.
        if (edition == Edition::QMTR) continue;
        auto r = rigOf(edition);
        EXPECT_EQ(COSAPI_NOT_SUPPORTED,
                  r.api->reloadPIN(r.h(), nullptr, 0, kPin.data(), kPin.size(), 1, kPin.data(), kPin.size()));
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, r.api->initPIN(r.h(), nullptr, 0, kPin.data(), kPin.size()));
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, r.api->clearPINState(r.h(), nullptr, 0));
        EXPECT_EQ(0u, r.rig->exchangeCount());
    }
    auto r = rigOf(Edition::QMTR);
    const Bytes admin = {'a', 'd', 'm'};
    const Bytes fresh = {'7', '7', '7', '7'};
    ASSERT_EQ(COSAPI_OK,
              r.api->reloadPIN(r.h(), nullptr, 0, admin.data(), admin.size(), 2, fresh.data(), fresh.size()));
    // The authorising PIN does not travel.
    EXPECT_EQ((std::vector<Bytes>{hex("02 37 37 37 37")}), commandData(r));
    EXPECT_EQ(fresh, r.disk().pins.at(2).pin);
    // A null authorising PIN with a nonzero length is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->reloadPIN(r.h(), nullptr, 0, nullptr, 3, 2, fresh.data(), fresh.size()));
}

TEST_F(AuthAPIVendorDisk, VerifyStateNamesPINTypesUpToFifteen) {
    auto r = rigOf(Edition::QMTR, [](VendorDiskState &s) { s.verifiedPins = {15}; });
    unsigned char state = 0xEE;
    // The type sits in the high nibble of the sent byte with a low nibble of 1: type 15 becomes F1
    // and type 0 becomes 01.
    ASSERT_EQ(COSAPI_OK, r.api->getPINVerifyState(r.h(), nullptr, 15, &state));
    EXPECT_EQ(1, state);
    EXPECT_EQ((std::vector<Bytes>{hex("F1")}), commandData(r));
    // Type 16 would be sent as 01, the state of PIN type 0.
    state = 0xEE;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->getPINVerifyState(r.h(), nullptr, 16, &state));
    EXPECT_EQ(0xEE, state);
    // The refused call sent no command.
    EXPECT_EQ(1u, commandData(r).size());
    // A status other than "not verified" is a failure that leaves the state alone.
    r.rig->disk.withState([](VendorDiskState &s) { s.quorinStatus[0x51] = 14; });
    // Status 14 on the verify-state command maps to COMMAND_INVALID.
    EXPECT_EQ(COSAPI_COMMAND_INVALID, r.api->getPINVerifyState(r.h(), nullptr, 1, &state));
    EXPECT_EQ(0xEE, state);
}

TEST_F(AuthAPIVendorDisk, ArgumentsAreTestedBeforeAnythingIsSent) {
    auto r = rigOf(Edition::Type1);
    AuthAPI &auth = *r.api;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.verifyPIN(r.h(), nullptr, 0, nullptr, 4));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.changePIN(r.h(), nullptr, 0, nullptr, 1, kPin.data(), kPin.size()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.changePIN(r.h(), nullptr, 0, kPin.data(), kPin.size(), nullptr, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.getRetryCount(r.h(), nullptr, 0, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.getPINInitState(r.h(), nullptr, 0, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.getPINVerifyState(r.h(), nullptr, 0, nullptr));
    // Every argument check above happens before any exchange.
    EXPECT_EQ(0u, r.rig->exchangeCount());

    // Without a transport the call fails with BASEAPI_INVALID even when its arguments are also
    // bad, so the transport is tested first.
    AuthAPI_FPDiskType1 none(nullptr, true);
    size_t count = 0;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getRetryCount(r.h(), nullptr, 0, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.verifyPIN(r.h(), nullptr, 0, nullptr, 4));
}

TEST_F(AuthAPIVendorDisk, ABusyDiskIsWaitedForAndAFailedExchangeComesBack) {
    auto r = rigOf(Edition::Vesk, [](VendorDiskState &s) { s.busyReads = 3; });
    ASSERT_EQ(COSAPI_OK, r.api->verifyPIN(r.h(), nullptr, 0, kPin.data(), kPin.size()));
    // Three busy reads before the answer make five exchanges.
    EXPECT_EQ(5u, r.rig->exchangeCount());  // the command, three busy reads and the answer
    r.rig->disk.failNext(DEVIO_COMMUNICATE_FAIL);
    size_t count = 99;
    // A failed exchange maps to COMMUNICATE_FAIL and leaves the count unchanged.
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, r.api->getRetryCount(r.h(), nullptr, 0, &count));
    EXPECT_EQ(99u, count);
}

}  // namespace
