/*
 * Drives the CCoreTF PIN API against the emulated TF card of the TFCardTest fixture. Each test
 * calls auth, then checks the APDUs recorded by sent() and the card's own state (its PIN, whether
 * it is verified, its tries left). forget() clears the recorded commands before a call whose APDU
 * is checked. useCard replaces the card with one built from a given config. reader.pushAnswer and
 * reader.failNext script the next answer or the next transport failure.
 */
#include <gtest/gtest.h>

#include "COSAPI/api/pin/AuthAPI_CCoreTF.h"
#include "COSAPI/transport/COSCommon.h"
#include "tests/COSAPI/api/TFCardFixture.h"

namespace {

using namespace tfcardtest;

class CCoreTFPIN : public TFCardTest {
protected:
    // The API under test works over the fixture's transport.
    AuthAPI_CCoreTF auth{&transport};
};

// The kind byte is ignored. For 0x00, 0x01 and 0xFF the same APDU goes out: header 80 20 00 00, a
// three-byte length 00 00 06, then the PIN bytes.
TEST_F(CCoreTFPIN, VerifySendsThePINAsItIsWhateverTheKind) {
    const Bytes six = {'1', '2', '3', '4', '5', '6'};
    for (unsigned char kind : {0x00, 0x01, 0xFF}) {
        // Clearing on each pass makes sent()[0] this pass's command.
        forget();
        EXPECT_EQ(COSAPI_OK, auth.verifyPIN(handle, nullptr, kind, six.data(), six.size())) << int(kind);
        ASSERT_EQ(1u, sent().size());
        EXPECT_EQ(concat({{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x06}, six}), sent()[0]) << int(kind);
    }
    EXPECT_TRUE(card->verified());
}

// A PIN that is null, empty or 33 bytes long is refused with RECVPARSER_INVALID, in verify, init,
// and both PIN positions of change, and no APDU goes out.
TEST_F(CCoreTFPIN, PINsOutsideOneToThirtyTwoBytesAreRefusedBeforeAnythingIsSent) {
    const Bytes longPIN(33, '7');
    const Bytes good = {'1', '2', '3', '4'};
    struct Case {
        const char *name;
        const unsigned char *pin;
        size_t length;
    } cases[] = {
        {"33 bytes", longPIN.data(), longPIN.size()},
        {"empty", good.data(), 0},
        {"null", nullptr, 4},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(COSAPI_RECVPARSER_INVALID, auth.verifyPIN(handle, nullptr, 0, c.pin, c.length)) << c.name;
        EXPECT_EQ(COSAPI_RECVPARSER_INVALID, auth.initPIN(handle, nullptr, 0, c.pin, c.length)) << c.name;
        EXPECT_EQ(COSAPI_RECVPARSER_INVALID,
                  auth.changePIN(handle, nullptr, 0, c.pin, c.length, good.data(), good.size()))
            << c.name;
        EXPECT_EQ(COSAPI_RECVPARSER_INVALID,
                  auth.changePIN(handle, nullptr, 0, good.data(), good.size(), c.pin, c.length))
            << c.name;
    }
    EXPECT_TRUE(sent().empty());
    // 32 bytes is a PIN; the card only says it is the wrong one.
    const Bytes longest(32, '7');
    // At 32 bytes, the upper bound, the PIN reaches the card and only fails verification.
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, auth.verifyPIN(handle, nullptr, 0, longest.data(), longest.size()));
}

// A blank card reports state 0. Initialising sends 8A 00 00 with tag 0x0A, the PIN length and the
// PIN, and afterwards the state reads 1.
TEST_F(CCoreTFPIN, InitialisingSendsTagLengthAndPIN) {
    bvemu::CryptoTFCard::Config blank;
    blank.pinSet = false;
    useCard(blank);
    unsigned char state = 0xEE;
    ASSERT_EQ(COSAPI_OK, auth.getPINInitState(handle, nullptr, 0, &state));
    EXPECT_EQ(0, state);

    const Bytes four = {'4', '3', '2', '1'};
    forget();
    ASSERT_EQ(COSAPI_OK, auth.initPIN(handle, nullptr, 0, four.data(), four.size()));
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(apdu(0x8A, 0x00, 0x00, concat({{0x0A, 0x04}, four})), sent()[0]);
    EXPECT_EQ(four, card->pin());
    ASSERT_EQ(COSAPI_OK, auth.getPINInitState(handle, nullptr, 0, &state));
    EXPECT_EQ(1, state);
    // A card with a PIN refuses another initialisation.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, auth.initPIN(handle, nullptr, 0, four.data(), four.size()));
}

// The data is the old length, the old PIN, tag 0x0A, the new length, then the new PIN: 1 + 4 + 2 +
// 6 = 13 bytes, under 8A 01 00.
TEST_F(CCoreTFPIN, ChangingSendsBothPINsWithTheirLengths) {
    bvemu::CryptoTFCard::Config fourDigits;
    fourDigits.pin = {'1', '1', '1', '1'};
    useCard(fourDigits);
    const Bytes oldPIN = {'1', '1', '1', '1'};
    const Bytes newPIN = {'2', '2', '2', '2', '2', '2'};
    forget();
    ASSERT_EQ(COSAPI_OK,
              auth.changePIN(handle, nullptr, 0, oldPIN.data(), oldPIN.size(), newPIN.data(), newPIN.size()));
    ASSERT_EQ(1u, sent().size());
    const Bytes data = concat({{0x04}, oldPIN, {0x0A, 0x06}, newPIN});
    ASSERT_EQ(13u, data.size());
    EXPECT_EQ(apdu(0x8A, 0x01, 0x00, data), sent()[0]);
    EXPECT_EQ(newPIN, card->pin());

    // The old PIN no longer opens the card, and a wrong one costs a try.
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL,
              auth.changePIN(handle, nullptr, 0, oldPIN.data(), oldPIN.size(), newPIN.data(), newPIN.size()));
    // The failed change costs one try, from 3 down to 2, and leaves the new PIN in place.
    EXPECT_EQ(2, card->triesLeft());
    EXPECT_EQ(newPIN, card->pin());
}

// The retry count is read with a verify APDU carrying no PIN (length 00 00 00). Tries then fall
// from 3 to 2 to 1, and the third wrong PIN locks the card. After that even the right PIN gets
// PIN_LOCKED, and the count reads 0.
TEST_F(CCoreTFPIN, RetryCountIsTheOneAnswerByte) {
    size_t count = 99;
    forget();
    ASSERT_EQ(COSAPI_OK, auth.getRetryCount(handle, nullptr, 0, &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ((Bytes{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}), sent()[0]);

    const Bytes wrong = {'0', '0', '0', '0', '0', '0'};
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, auth.verifyPIN(handle, nullptr, 0, wrong.data(), wrong.size()));
    ASSERT_EQ(COSAPI_OK, auth.getRetryCount(handle, nullptr, 0, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, auth.verifyPIN(handle, nullptr, 0, wrong.data(), wrong.size()));
    EXPECT_EQ(COSAPI_DEV_PIN_LOCKED, auth.verifyPIN(handle, nullptr, 0, wrong.data(), wrong.size()));
    const Bytes right = card->pin();
    EXPECT_EQ(COSAPI_DEV_PIN_LOCKED, auth.verifyPIN(handle, nullptr, 0, right.data(), right.size()));
    ASSERT_EQ(COSAPI_OK, auth.getRetryCount(handle, nullptr, 0, &count));
    EXPECT_EQ(0u, count);
}

// Both the count and the init state must be exactly one data byte before the status word. An
// answer with zero or two data bytes is refused, and the outputs keep their sentinels 77 and 0x55.
TEST_F(CCoreTFPIN, OneByteAnswersOfAnotherLengthLeaveTheOutputAlone) {
    struct Case {
        const char *name;
        Bytes answer;
    } cases[] = {
        {"status word alone", {0x90, 0x00}},
        {"two bytes", {0x03, 0x01, 0x90, 0x00}},
    };
    for (const Case &c : cases) {
        size_t count = 77;
        reader.pushAnswer(c.answer);
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, auth.getRetryCount(handle, nullptr, 0, &count)) << c.name;
        EXPECT_EQ(77u, count) << c.name;
        unsigned char state = 0x55;
        reader.pushAnswer(c.answer);
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, auth.getPINInitState(handle, nullptr, 0, &state)) << c.name;
        EXPECT_EQ(0x55, state) << c.name;
    }
    forget();
    // A null output is refused before sending, as the empty sent() below shows.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.getRetryCount(handle, nullptr, 0, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, auth.getPINInitState(handle, nullptr, 0, nullptr));
    EXPECT_TRUE(sent().empty());
}

// Clearing sends 8E 00 00 with no data, and the card drops its verified state.
TEST_F(CCoreTFPIN, ClearingForgetsTheVerifiedPIN) {
    const Bytes right = card->pin();
    ASSERT_EQ(COSAPI_OK, auth.verifyPIN(handle, nullptr, 0, right.data(), right.size()));
    ASSERT_TRUE(card->verified());
    forget();
    ASSERT_EQ(COSAPI_OK, auth.clearPINState(handle, nullptr, 0));
    EXPECT_EQ((std::vector<Bytes>{apdu(0x8E, 0x00, 0x00)}), sent());
    EXPECT_FALSE(card->verified());
}

TEST_F(CCoreTFPIN, FailuresOfTheTransportAndMissingObjects) {
    const Bytes right = card->pin();
    reader.failNext(DEVIO_TIMEOUT);
    // A transport failure is passed back through COSCommon_DeviceIoRetConvert rather than as a
    // card status.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_TIMEOUT),
              auth.verifyPIN(handle, nullptr, 0, right.data(), right.size()));

    // With no transport, every call gives BASEAPI_INVALID, even with null or empty PIN arguments,
    // so the transport check comes first.
    AuthAPI_CCoreTF none(nullptr);
    size_t count = 0;
    unsigned char state = 0;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.verifyPIN(handle, nullptr, 0, right.data(), right.size()));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initPIN(handle, nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.changePIN(handle, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getRetryCount(handle, nullptr, 0, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getPINInitState(handle, nullptr, 0, &state));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.clearPINState(handle, nullptr, 0));
    // Kept from the interface.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth.reloadPIN(handle, nullptr, 0, right.data(), right.size(), 0, nullptr, 0));
    // Also kept from the interface.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, auth.getPINVerifyState(handle, nullptr, 0, &state));
}

}  // namespace
