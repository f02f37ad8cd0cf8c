/*
 * Tests the Quorin PIN API on both wires (CommMassEx and DiskBV206), running every test once per
 * wire against a fresh QuorinRig that emulates the disk and records each command it receives. A
 * verify sends a challenge request (0x21) and then a 32-byte block (0x2C), and a change sends its
 * block as 0x2E. Each block XORs the challenge with PIN bytes at the positions marked in a
 * selection table and puts fillers elsewhere. The tests pin down the accepted PIN length, show
 * that a failed challenge sends no block, and show that host and disk must share the tables.
 */
#include <gtest/gtest.h>

#include "COSAPI/api/pin/AuthAPI_CommMassExQuorin.h"
#include "COSAPI/api/pin/AuthAPI_DiskBV206Quorin.h"
#include "tests/COSAPI/api/disk/MassDiskRig.h"

namespace {

using namespace massdisktest;
using Auth = Twin<AuthAPI_QuorinEx, AuthAPI_CommMassExQuorin, AuthAPI_DiskBV206Quorin>;

// The rig's disk starts with this PIN: the first test verifies it on a fresh rig and reads it back
// unchanged.
const Bytes kPin = Bytes(16, '7');
// Also 16 bytes, so it passes the length check, but it is wrong on a fresh disk; it is used as the
// replacement PIN.
const Bytes kNewPin = text("0123456789ABCDEF");
// Sixteen challenge bytes, one for each PIN byte, so that the expected block bytes can be
// computed.
const Bytes kChallenge = hex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");

class AuthAPIQuorinEx : public MassDiskWireTest {
protected:
    // The rig is built after the base SetUp, for the wire under test, and every test starts from a
    // new disk.
    void SetUp() override {
        MassDiskWireTest::SetUp();
        rig = std::make_unique<QuorinRig>(GetParam());
    }
    void *h() const { return rig->handle(); }
    // Every call here uses PIN type 1 and no context.
    uint32_t verify(const Bytes &pin) { return auth->verifyPIN(h(), nullptr, 1, pin.data(), pin.size()); }
    uint32_t change(const Bytes &oldPin, const Bytes &newPin) {
        return auth->changePIN(h(), nullptr, 1, oldPin.data(), oldPin.size(), newPin.data(), newPin.size());
    }
    // The block of the last command of this code.
    Bytes blockOf(uint8_t cmd) const {
        // If no command with this code was seen, an empty block is returned so the size assertions
        // fail cleanly.
        const auto seen = rig->commandsOf(cmd);
        return seen.empty() ? Bytes() : seen.back().data;
    }

    // Built at member initialisation, before SetUp, for the same wire the rig uses.
    Auth auth{GetParam()};
    std::unique_ptr<QuorinRig> rig;
};

TEST_P(AuthAPIQuorinEx, VerifiesAndChangesThePinOnTheDisk) {
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, verify(kNewPin));
    EXPECT_FALSE(rig->disk.pinVerified());
    EXPECT_EQ(COSAPI_OK, verify(kPin));
    EXPECT_TRUE(rig->disk.pinVerified());
    // Each verify is a challenge followed by a block, even the failing one, so the wrong PIN is
    // only refused by the disk.
    EXPECT_EQ((std::vector<uint8_t>{0x21, 0x2C, 0x21, 0x2C}), rig->codes());

    // A change with a wrong old PIN fails and leaves the disk's PIN as it was.
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, change(kNewPin, kNewPin));
    EXPECT_EQ(kPin, rig->disk.pin());
    EXPECT_EQ(COSAPI_OK, change(kPin, kNewPin));
    EXPECT_EQ(kNewPin, rig->disk.pin());
    EXPECT_EQ(COSAPI_OK, verify(kNewPin));
    // Every verify and change block on the wire is 32 bytes.
    for (uint8_t cmd : {0x2C, 0x2E}) {
        for (const QuorinCommand &c : rig->commandsOf(cmd)) EXPECT_EQ(32u, c.data.size());
    }
}

TEST_P(AuthAPIQuorinEx, PinsOfOtherLengthsAreRefusedBeforeAnyExchange) {
    // Sixteen is the only accepted length; 0, 15 and 17 are refused as a verify PIN, as the old
    // PIN and as the new PIN.
    for (size_t length : {0u, 15u, 17u}) {
        SCOPED_TRACE(length);
        const Bytes pin(length, '7');
        EXPECT_EQ(COSAPI_ARGUMENTBAD, auth->verifyPIN(h(), nullptr, 1, pin.data(), pin.size()));
        EXPECT_EQ(COSAPI_ARGUMENTBAD, change(pin, kNewPin));
        EXPECT_EQ(COSAPI_ARGUMENTBAD, change(kPin, pin));
    }
    // A null pointer is refused even when the length is right.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth->verifyPIN(h(), nullptr, 1, nullptr, 16));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth->changePIN(h(), nullptr, 1, kPin.data(), 16, nullptr, 16));
    // None of these calls reached the disk.
    EXPECT_EQ(0u, rig->exchanges());
}

TEST_P(AuthAPIQuorinEx, AFailedChallengeSendsNoBlock) {
    struct Case {
        const char *what;
        std::function<void(QuorinRig &)> fault;
        uint32_t expected;
    };
    // The challenge must be exactly 16 bytes; a challenge the disk answers with status 3 maps to
    // DEV_RUN_COMMAND_FAIL, and a timeout maps to DEV_TIMEOUT.
    const std::vector<Case> cases = {
        {"an 8-byte challenge", [](QuorinRig &r) { r.disk.setChallengeLength(8); }, COSAPI_RECEIVE_DATA_INVALID},
        {"a 17-byte challenge", [](QuorinRig &r) { r.disk.setChallengeLength(17); }, COSAPI_RECEIVE_DATA_INVALID},
        {"a refused challenge", [](QuorinRig &r) { r.disk.answerWith(0x21, 3); }, COSAPI_DEV_RUN_COMMAND_FAIL},
        {"a lost exchange", [](QuorinRig &r) { r.fake().failNext(DEVIO_TIMEOUT); }, COSAPI_DEV_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so that no fault or recorded command carries over from the
        // previous case.
        rig.reset();
        rig = std::make_unique<QuorinRig>(GetParam());
        c.fault(*rig);
        EXPECT_EQ(c.expected, verify(kPin));
        // The fault is set again before the change so that it is in force for that call as well.
        c.fault(*rig);
        EXPECT_EQ(c.expected, change(kPin, kNewPin));
        // Neither call got as far as sending a block, and the PIN on the disk is untouched.
        EXPECT_TRUE(rig->commandsOf(0x2C).empty());
        EXPECT_TRUE(rig->commandsOf(0x2E).empty());
        EXPECT_EQ(kPin, rig->disk.pin());
    }
}

TEST_P(AuthAPIQuorinEx, VerifyBlocksAgreeAtThePinPositionsAndDifferAtTheFillers) {
    // With a fixed challenge, the PIN positions of two verifies must hold the same bytes.
    rig->disk.setFixedChallenge(kChallenge);
    ASSERT_EQ(COSAPI_OK, verify(kPin));
    const Bytes first = blockOf(0x2C);
    ASSERT_EQ(COSAPI_OK, verify(kPin));
    const Bytes second = blockOf(0x2C);
    ASSERT_EQ(32u, first.size());
    ASSERT_EQ(32u, second.size());

    const auto table = cosapi::massdisk::pinBlockTable();
    Bytes firstFiller, secondFiller;
    size_t k = 0;
    // table[i] nonzero marks a PIN position; the k-th marked position holds challenge[k] XOR
    // pin[k], for example 0xA0 ^ 0x37 = 0x97 for the first one.
    for (size_t i = 0; i < 32; ++i) {
        if (table[i]) {
            EXPECT_EQ(kChallenge[k] ^ kPin[k], first[i]) << i;
            EXPECT_EQ(first[i], second[i]) << i;
            ++k;
        } else {
            firstFiller.push_back(first[i]);
            secondFiller.push_back(second[i]);
        }
    }
    // The table marks exactly 16 positions, one for each PIN byte.
    EXPECT_EQ(16u, k);
    // The fillers change between the two verifies even though challenge and PIN are the same.
    EXPECT_NE(firstFiller, secondFiller);
}

TEST_P(AuthAPIQuorinEx, EachChallengeByteCoversTwoPositionsOfTheChangeBlock) {
    rig->disk.setFixedChallenge(kChallenge);
    ASSERT_EQ(COSAPI_OK, change(kPin, kNewPin));
    const Bytes block = blockOf(0x2E);
    ASSERT_EQ(32u, block.size());
    const auto table = cosapi::massdisk::changeBlockTable();
    size_t nextNew = 0, nextOld = 0;
    // Positions 2k and 2k+1 are both XORed with challenge[k]; the table chooses whether each holds
    // the next new-PIN byte or the next old-PIN byte, so k=0 covers positions 0 and 1 with 0xA0.
    for (size_t k = 0; k < 16; ++k) {
        for (size_t i : {2 * k, 2 * k + 1}) {
            const uint8_t expected = table[i] ? kNewPin[nextNew++] : kPin[nextOld++];
            EXPECT_EQ(expected, block[i] ^ kChallenge[k]) << i;
        }
    }
}

TEST_P(AuthAPIQuorinEx, TheSelectionTablesAreSettingsTheDiskMustShare) {
    // The host moves one PIN position; the disk still reads the old table.
    auto table = cosapi::massdisk::pinBlockTable();
    // Swapping the first marked entry with the first filler keeps the count of marked positions at
    // 16 while moving one PIN byte.
    const auto marked = std::find(table.begin(), table.end(), 1);
    const auto filler = std::find(table.begin(), table.end(), 0);
    std::swap(*marked, *filler);
    // Only the host's table changes; the disk of the existing rig keeps the table it was built
    // with, so verify fails.
    ASSERT_TRUE(cosapi::massdisk::setPinBlockTable(table));
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, verify(kPin));
    // A disk built with the host's tables agrees again.
    rig.reset();
    // A rig built after the change takes the host's current tables.
    rig = std::make_unique<QuorinRig>(GetParam());
    EXPECT_EQ(COSAPI_OK, verify(kPin));
}

TEST_P(AuthAPIQuorinEx, StateReadsAreNotSupported) {
    size_t count = 0;
    unsigned char state = 0;
    // These operations are refused without touching the disk, as the zero exchange count shows.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth->getRetryCount(h(), nullptr, 1, &count));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth->getPINInitState(h(), nullptr, 1, &state));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth->getPINVerifyState(h(), nullptr, 1, &state));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth->initPIN(h(), nullptr, 1, kPin.data(), kPin.size()));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth->clearPINState(h(), nullptr, 1));
    EXPECT_EQ(0u, rig->exchanges());
}

TEST_P(AuthAPIQuorinEx, WithoutATransportNothingIsSent) {
    // An API built without a transport refuses both PIN calls with BASEAPI_INVALID and sends
    // nothing.
    auto bare = withoutTransport<AuthAPI_QuorinEx, AuthAPI_CommMassExQuorin, AuthAPI_DiskBV206Quorin>(GetParam());
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->verifyPIN(h(), nullptr, 1, kPin.data(), kPin.size()));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare->changePIN(h(), nullptr, 1, kPin.data(), 16, kNewPin.data(), 16));
    EXPECT_EQ(0u, rig->exchanges());
}

// Each test runs once per wire, named by wireName.
INSTANTIATE_TEST_SUITE_P(Wires, AuthAPIQuorinEx, ::testing::Values(Wire::CommMassEx, Wire::DiskBV206), wireName);

}  // namespace
