/*
 * Drives QELMAPI_CCoreTF against the emulated crypto TF card of the TFCardTest fixture and checks
 * three things: its return codes, the commands the card received (sent(), emptied by forget()),
 * and what the card then holds (card->...). reader.pushAnswer queues answers that the next
 * exchanges get in place of the card's own, in order, and reader.failNext makes the next exchange
 * fail with a DeviceIo code. apdu(ins, p1, p2, data) builds the expected 80 INS P1 P2 00 Lc-high
 * Lc-low data form, as the raw commands written out below show. The helpers loadWorkKey and
 * encrypt let the cipher tests start from a card with a work key in slot 1.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "COSAPI/api/bank/QELMAPI_CCoreTF.h"
#include "COSAPI/api/pin/AuthAPI_CCoreTF.h"
#include "COSAPI/transport/COSCommon.h"
#include "tests/COSAPI/api/TFCardFixture.h"

namespace {

using namespace tfcardtest;

const Bytes kIdBlock = counting(16, 0xA0);  // 13 of them are sent
// Only the first 13 bytes of kFirstBlock go into an import command; see
// ImportsSendTheirBlocksAndTheCardKeepsTheKeys.
const Bytes kFirstBlock = counting(16, 0x10);
const Bytes kKeyBlock = counting(16, 0x40);

// The P1 and data length of each command, for the shape of a transfer.
std::vector<std::pair<int, size_t>> shape(const std::vector<Bytes> &commands) {
    // Each command has a 7-byte header (CLA, INS, P1, P2 and a 3-byte length), so the data length
    // is size - 7. For example, a cipher opening of 13 id bytes plus 2 length bytes is 22 bytes
    // long and gives {0, 15}.
    std::vector<std::pair<int, size_t>> s;
    for (const Bytes &c : commands) s.emplace_back(c[2], c.size() - 7);
    return s;
}

class CCoreTFBank : public TFCardTest {
protected:
    // The base SetUp must run before useCard. The tests below run key commands on this card
    // without first verifying a PIN.
    void SetUp() override {
        TFCardTest::SetUp();
        useCard(openCard());
    }

    // Imports a work key through the API, as a bank application does first.
    void loadWorkKey() {
        // Sends 13 bytes of kFirstBlock and all 16 of kKeyBlock into slot 1, followed by 01 02. An
        // ASSERT here returns only from this helper, so a test that calls it goes on even when the
        // import failed.
        ASSERT_EQ(COSAPI_OK, bank.importWorkKey(handle, nullptr, kFirstBlock.data(), kKeyBlock.data(), 16, 16, 1,
                                                0x01, 0x02));
    }
    // The output buffer is 16 bytes longer than the input. The returned bytes are the ones the
    // call reported, or none when it failed, so callers compare data only after checking *rc.
    Bytes encrypt(const Bytes &input, uint32_t *rc, unsigned char ins = 0x50) {
        Bytes out(input.size() + 16);
        unsigned int length = static_cast<unsigned int>(out.size());
        // Any ins other than 0x50 selects decryption.
        const auto call = ins == 0x50 ? &QELMAPI_CCoreTF::encryptWithWorkKey : &QELMAPI_CCoreTF::decryptWithWorkKey;
        *rc = (bank.*call)(handle, nullptr, input.data(), static_cast<unsigned int>(input.size()), kIdBlock.data(),
                           out.data(), &length);
        // Shrinks the buffer to the length the call reported on success and empties it on failure,
        // so no unused tail of the buffer is compared.
        out.resize(*rc == COSAPI_OK ? length : 0);
        return out;
    }

    // Uses the fixture's transport, so every command it sends shows up in sent().
    QELMAPI_CCoreTF bank{&transport};
};

// ---- keys ------------------------------------------------------------------------------

TEST_F(CCoreTFBank, KeySlotsOneToThree) {
    unsigned char id[16];
    unsigned int length = sizeof(id);
    unsigned char state[2];
    for (unsigned int slot : {0u, 4u}) {
        EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.getKeyID(handle, nullptr, slot, id, &length)) << slot;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.keyLoaded(handle, nullptr, slot, state)) << slot;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.exportPubKey(handle, nullptr, slot, id, &length)) << slot;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.genKeyPair(handle, nullptr, slot, 1, 256)) << slot;
    }
    EXPECT_TRUE(sent().empty());

    // A slot without a key pair gives 6A-style not-found from the card. The request is INS 42 with
    // the slot as P1 and no data.
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bank.getKeyID(handle, nullptr, 2, id, &length));
    EXPECT_EQ((std::vector<Bytes>{{0x80, 0x42, 0x02, 0x00, 0x00, 0x00, 0x00}}), sent());
    ASSERT_EQ(COSAPI_OK, bank.genKeyPair(handle, nullptr, 2, 1, 256));
    length = sizeof(id);
    ASSERT_EQ(COSAPI_OK, bank.getKeyID(handle, nullptr, 2, id, &length));
    // After genKeyPair, the ID is 'K', the slot and 00 01.
    EXPECT_EQ((Bytes{'K', 0x02, 0x00, 0x01}), Bytes(id, id + length));
    ASSERT_EQ(COSAPI_OK, bank.keyLoaded(handle, nullptr, 2, state));
    // A slot that holds a generated pair reports 01 00. A loaded work key reports 00 01, as
    // KeyStateIsTwoBytes shows.
    EXPECT_EQ((Bytes{0x01, 0x00}), Bytes(state, state + 2));
}

TEST_F(CCoreTFBank, KeyPairKindsAndSizes) {
    // Kind 0 takes 1024, 1152 or 2048 bits, sent as P1 01 with P2 00, 01 or 02, and exports bits /
    // 8 bytes (1152 gives 144). Kind 1 takes only 256 bits, sent as P1 02, and exports 64 bytes.
    // The slot is the only data byte. Every other pairing of kind and size is refused before
    // anything is sent.
    struct Case {
        unsigned int slot, kind, bits;
        uint32_t rc;
        Bytes command;
        size_t exported;
    } cases[] = {
        {1, 0, 1152, COSAPI_OK, apdu(0x48, 0x01, 0x01, {0x01}), 144},
        {3, 1, 256, COSAPI_OK, apdu(0x48, 0x02, 0x00, {0x03}), 64},
        {2, 0, 1024, COSAPI_OK, apdu(0x48, 0x01, 0x00, {0x02}), 128},
        {2, 0, 2048, COSAPI_OK, apdu(0x48, 0x01, 0x02, {0x02}), 256},
        {1, 1, 1024, COSAPI_ARGUMENTBAD, {}, 0},
        {1, 0, 256, COSAPI_ARGUMENTBAD, {}, 0},
        {1, 0, 512, COSAPI_ARGUMENTBAD, {}, 0},
        {1, 2, 256, COSAPI_ARGUMENTBAD, {}, 0},
    };
    for (const Case &c : cases) {
        const std::string name = std::to_string(c.slot) + "/" + std::to_string(c.kind) + "/" + std::to_string(c.bits);
        // Clears the record so that each case is judged on its own command alone.
        forget();
        EXPECT_EQ(c.rc, bank.genKeyPair(handle, nullptr, c.slot, c.kind, c.bits)) << name;
        if (c.rc != COSAPI_OK) {
            EXPECT_TRUE(sent().empty()) << name;
            continue;
        }
        EXPECT_EQ((std::vector<Bytes>{c.command}), sent()) << name;
        // 300 bytes holds the largest export, which is 256 bytes.
        Bytes key(300);
        unsigned int length = static_cast<unsigned int>(key.size());
        ASSERT_EQ(COSAPI_OK, bank.exportPubKey(handle, nullptr, c.slot, key.data(), &length)) << name;
        ASSERT_EQ(c.exported, length) << name;
        // The exported bytes must match the public key the emulated card holds for that slot.
        EXPECT_EQ(card->keyPair(static_cast<int>(c.slot)).publicKey, Bytes(key.begin(), key.begin() + length)) << name;
    }
}

TEST_F(CCoreTFBank, ExportedKeysAreCheckedByTheirType) {
    // The first answer byte is the key type. Type 02 must carry exactly 64 bytes. Type 01 is
    // accepted with 128 or 144 bytes and refused with 100. Any other type passes at any length,
    // even zero. An empty answer is refused.
    struct Case {
        const char *name;
        Bytes answer;
        uint32_t rc;
        size_t length;
    } cases[] = {
        {"SM2, 64 bytes", concat({{0x02}, counting(64)}), COSAPI_OK, 64},
        {"SM2, 63 bytes", concat({{0x02}, counting(63)}), COSAPI_IN_DATA_INVALID, 0},
        {"RSA, 100 bytes", concat({{0x01}, counting(100)}), COSAPI_IN_DATA_INVALID, 0},
        {"RSA, 128 bytes", concat({{0x01}, counting(128)}), COSAPI_OK, 128},
        {"RSA, 144 bytes", concat({{0x01}, counting(144)}), COSAPI_OK, 144},
        {"another type", concat({{0x05}, counting(10)}), COSAPI_OK, 10},
        {"type byte alone", {0x05}, COSAPI_OK, 0},
        {"no data", {}, COSAPI_IN_DATA_INVALID, 0},
    };
    for (const Case &c : cases) {
        // The card's 90 00 status is appended to each scripted answer.
        reader.pushAnswer(concat({c.answer, {0x90, 0x00}}));
        // The buffer is pre-filled with EE so that bytes the API did not write would show up.
        Bytes key(300, 0xEE);
        unsigned int length = static_cast<unsigned int>(key.size());
        EXPECT_EQ(c.rc, bank.exportPubKey(handle, nullptr, 1, key.data(), &length)) << c.name;
        if (c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.length, length) << c.name;
        // The caller receives the answer without its type byte.
        EXPECT_EQ(Bytes(c.answer.begin() + 1, c.answer.end()), Bytes(key.begin(), key.begin() + length)) << c.name;
    }
    // The length alone, and a buffer too short.
    reader.pushAnswer(concat({{0x02}, counting(64), {0x90, 0x00}}));
    unsigned int length = 0;
    // A null buffer asks for the length alone: 64 for this SM2 answer.
    ASSERT_EQ(COSAPI_OK, bank.exportPubKey(handle, nullptr, 1, nullptr, &length));
    EXPECT_EQ(64u, length);
    reader.pushAnswer(concat({{0x02}, counting(64), {0x90, 0x00}}));
    unsigned char small[63];
    length = sizeof(small);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, bank.exportPubKey(handle, nullptr, 1, small, &length));
    // The length stays at the buffer's 63; the 64 that is needed is not reported.
    EXPECT_EQ(63u, length);
    forget();
    // A null length pointer is refused before any command goes out.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.exportPubKey(handle, nullptr, 1, small, nullptr));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CCoreTFBank, KeyStateIsTwoBytes) {
    unsigned char state[2] = {0xEE, 0xEE};
    loadWorkKey();
    ASSERT_EQ(COSAPI_OK, bank.keyLoaded(handle, nullptr, 1, state));
    EXPECT_EQ((Bytes{0x00, 0x01}), Bytes(state, state + 2));
    // State answers of 1 or 3 bytes are refused, and the caller's two bytes are left untouched.
    for (const Bytes &answer : {Bytes{0x01, 0x90, 0x00}, Bytes{0x01, 0x01, 0x01, 0x90, 0x00}}) {
        reader.pushAnswer(answer);
        state[0] = state[1] = 0xEE;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, bank.keyLoaded(handle, nullptr, 1, state));
        EXPECT_EQ((Bytes{0xEE, 0xEE}), Bytes(state, state + 2));
    }
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.keyLoaded(handle, nullptr, 1, nullptr));
}

TEST_F(CCoreTFBank, ImportsSendTheirBlocksAndTheCardKeepsTheKeys) {
    forget();
    // A main key goes by INS 4C with the slot in P2. Its data is the 13-byte head, a 10 byte, then
    // the key block.
    ASSERT_EQ(COSAPI_OK, bank.importMainKey(handle, nullptr, kFirstBlock.data(), kKeyBlock.data(), 16, 16, 2));
    loadWorkKey();
    const Bytes head(kFirstBlock.begin(), kFirstBlock.begin() + 13);
    // The work-key import (INS 4E, P2 = slot 1) carries the head, the key block and the two
    // trailing arguments 01 02.
    EXPECT_EQ((std::vector<Bytes>{apdu(0x4C, 0x00, 0x02, concat({head, {0x10}, kKeyBlock})),
                                  apdu(0x4E, 0x00, 0x01, concat({head, kKeyBlock, {0x01, 0x02}}))}),
              sent());
    EXPECT_EQ(kKeyBlock, card->mainKey(2));
    EXPECT_EQ(kKeyBlock, card->workKey());

    const unsigned char *f = kFirstBlock.data();
    const unsigned char *k = kKeyBlock.data();
    forget();
    // Each call below breaks one rule and keeps the rest valid. The rules are: no null blocks, a
    // first-block length that is neither 0 nor 13, a key of 16 bytes and not 15 or 32, a main slot
    // other than 3 and a work slot other than 0. None of these calls sends anything.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importMainKey(handle, nullptr, nullptr, k, 16, 16, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importMainKey(handle, nullptr, f, nullptr, 16, 16, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importMainKey(handle, nullptr, f, k, 0, 16, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importMainKey(handle, nullptr, f, k, 16, 15, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importMainKey(handle, nullptr, f, k, 16, 16, 3));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importWorkKey(handle, nullptr, nullptr, k, 16, 16, 1, 0, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importWorkKey(handle, nullptr, f, nullptr, 16, 16, 1, 0, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importWorkKey(handle, nullptr, f, k, 13, 16, 1, 0, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importWorkKey(handle, nullptr, f, k, 16, 32, 1, 0, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.importWorkKey(handle, nullptr, f, k, 16, 16, 0, 0, 0));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CCoreTFBank, DestroyingSendsAllFourStepsAndReportsTheFirstFailure) {
    // The four steps are INS 54 with P1 00 to 03 and no data.
    const std::vector<Bytes> steps = {apdu(0x54, 0x00, 0x00), apdu(0x54, 0x01, 0x00), apdu(0x54, 0x02, 0x00),
                                      apdu(0x54, 0x03, 0x00)};
    ASSERT_EQ(COSAPI_OK, bank.genKeyPair(handle, nullptr, 3, 1, 256));
    loadWorkKey();
    forget();
    ASSERT_EQ(COSAPI_OK, bank.destroySEKey(handle, nullptr));
    EXPECT_EQ(steps, sent());
    EXPECT_TRUE(card->workKey().empty());
    EXPECT_FALSE(card->hasKeyPair(3));

    // Every step refused: all four still go, and the caller learns the keys may remain.
    card->refuse(0x54, 0x6A88, 4);
    forget();
    // When every step is refused, all four still go out, and the 6A88 refusal maps to
    // DEV_DATA_NOT_FOUND.
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, bank.destroySEKey(handle, nullptr));
    EXPECT_EQ(steps, sent());

    // The first failure, not the last; a lost exchange counts too.
    reader.pushAnswer({0x90, 0x00});
    reader.pushAnswer({0x69, 0x85});
    reader.pushAnswer({0x6A, 0x88});
    reader.pushAnswer({0x90, 0x00});
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, bank.destroySEKey(handle, nullptr));
    reader.failNext(DEVIO_TIMEOUT);
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_TIMEOUT), bank.destroySEKey(handle, nullptr));
    // The count since the forget() above is 4 refused steps, 4 scripted steps and 4 steps in the
    // timed-out run, so 12. The timeout on the first step does not stop the other three.
    EXPECT_EQ(12u, sent().size());
}

TEST_F(CCoreTFBank, KeyOperationsNeedTheVerifiedPIN) {
    // A card with a default Config starts with its PIN unverified, so the key command is refused
    // until verifyPIN succeeds.
    useCard(bvemu::CryptoTFCard::Config());
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, bank.genKeyPair(handle, nullptr, 1, 1, 256));
    AuthAPI_CCoreTF auth(&transport);
    const Bytes pin = card->pin();
    ASSERT_EQ(COSAPI_OK, auth.verifyPIN(handle, nullptr, 0, pin.data(), pin.size()));
    EXPECT_EQ(COSAPI_OK, bank.genKeyPair(handle, nullptr, 1, 1, 256));
    EXPECT_TRUE(card->hasKeyPair(1));
}

// ---- work-key ciphers ------------------------------------------------------------------

TEST_F(CCoreTFBank, CipherPiecesOfAtMost4000Bytes) {
    loadWorkKey();
    struct Case {
        size_t length;
        std::vector<std::pair<int, size_t>> pieces;
    } cases[] = {
        {1, {{0, 15}, {2, 1}}},
        {4000, {{0, 15}, {2, 4000}}},
        {4001, {{0, 15}, {1, 4000}, {2, 1}}},
        {8000, {{0, 15}, {1, 4000}, {2, 4000}}},
        {65535, {{0, 15}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000},
                 {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {1, 4000}, {2, 1535}}},
    };
    for (const Case &c : cases) {
        const Bytes plain = counting(c.length, 0x07);
        forget();
        uint32_t rc = 0;
        const Bytes cipher = encrypt(plain, &rc);
        ASSERT_EQ(COSAPI_OK, rc) << c.length;
        EXPECT_EQ(c.pieces, shape(sent())) << c.length;
        const Bytes opening = sent()[0];
        // The opening carries 13 bytes of the key ID block and the input length as two big-endian
        // bytes.
        EXPECT_EQ(apdu(0x50, 0x00, 0x00, concat({Bytes(kIdBlock.begin(), kIdBlock.begin() + 13),
                                                 {static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length)}})),
                  opening)
            << c.length;
        ASSERT_EQ(plain.size(), cipher.size());
        // The cipher text has the plain text's length but must differ from it.
        EXPECT_NE(plain, cipher);

        // Decryption on the card gives the input back, through the same pieces.
        forget();
        const Bytes back = encrypt(cipher, &rc, 0x52);
        ASSERT_EQ(COSAPI_OK, rc) << c.length;
        EXPECT_EQ(plain, back) << c.length;
        // Byte 1 of the command is INS, and decryption uses 52.
        EXPECT_EQ(0x52, sent()[0][1]);
        EXPECT_EQ(c.pieces, shape(sent())) << c.length;
    }
}

TEST_F(CCoreTFBank, CipherArgumentsAndLengthsBeyondSixteenBits) {
    loadWorkKey();
    const Bytes big(65536, 0x11);
    unsigned char out[16];
    unsigned int length = sizeof(out);
    forget();
    // The length goes into two bytes, so 65536 is refused in both directions and 65535 is the
    // largest length accepted.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR,
              bank.encryptWithWorkKey(handle, nullptr, big.data(), 65536, kIdBlock.data(), out, &length));
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR,
              bank.decryptWithWorkKey(handle, nullptr, big.data(), 65536, kIdBlock.data(), out, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.encryptWithWorkKey(handle, nullptr, big.data(), 16, nullptr, out, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.encryptWithWorkKey(handle, nullptr, nullptr, 16, kIdBlock.data(), out, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.encryptWithWorkKey(handle, nullptr, big.data(), 0, kIdBlock.data(), out, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.encryptWithWorkKey(handle, nullptr, big.data(), 16, kIdBlock.data(), out, nullptr));
    EXPECT_TRUE(sent().empty());

    // The result's length alone, then a buffer too short for it.
    length = 0;
    // A null output buffer reports the result length alone, which equals the input length (16).
    ASSERT_EQ(COSAPI_OK, bank.encryptWithWorkKey(handle, nullptr, big.data(), 16, kIdBlock.data(), nullptr, &length));
    EXPECT_EQ(16u, length);
    length = 15;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              bank.encryptWithWorkKey(handle, nullptr, big.data(), 16, kIdBlock.data(), out, &length));
    // A buffer that is too small leaves the caller's 15 as it was.
    EXPECT_EQ(15u, length);
}

TEST_F(CCoreTFBank, AFailingPieceEndsTheTransfer) {
    // The scripted answers are the opening accepted, the first piece answered with 4000 bytes, and
    // the second piece refused with 6A80.
    reader.pushAnswer({0x90, 0x00});
    reader.pushAnswer(concat({counting(4000), {0x90, 0x00}}));
    reader.pushAnswer({0x6A, 0x80});
    const Bytes plain = counting(12000);
    forget();
    uint32_t rc = 0;
    encrypt(plain, &rc);
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, rc);
    // 12000 bytes would take pieces of 4000, 4000 and 4000. The refusal of the second piece stops
    // the transfer, so the last piece (P1 02) is never sent.
    EXPECT_EQ((std::vector<std::pair<int, size_t>>{{0, 15}, {1, 4000}, {1, 4000}}), shape(sent()));

    // A card without a work key refuses at the opening.
    forget();
    // The queue is now empty, and this test loaded no work key, so the card itself refuses the
    // opening.
    encrypt(plain, &rc);
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, rc);
    EXPECT_EQ(1u, sent().size());
}

// Only 90 00 ends a card command successfully: a key, PIN or certificate
// command answered with a finished fingerprint state (6F D1, 6F E1, 6F F1)
// has not been carried out.
TEST_F(CCoreTFBank, OnlyNinetyZeroEndsACardCommand) {
    AuthAPI_CCoreTF auth{&transport};
    const Bytes pin = card->pin();
    const Bytes certificate = counting(40);
    unsigned char out[64];
    unsigned int length = sizeof(out);
    // Each entry pairs the INS the card is told to refuse with the call that sends it.
    const std::vector<std::pair<uint8_t, std::function<uint32_t()>>> commands = {
        {0x20, [&] { return auth.verifyPIN(handle, nullptr, 0, pin.data(), pin.size()); }},
        {0x48, [&] { return bank.genKeyPair(handle, nullptr, 2, 1, 256); }},
        {0x4E, [&] {
             return bank.importWorkKey(handle, nullptr, kFirstBlock.data(), kKeyBlock.data(), 16, 16, 1, 0x01, 0x02);
         }},
        {0x54, [&] { return bank.destroySEKey(handle, nullptr); }},
        {0x56, [&] {
             // The length is reset on every call because all these lambdas share it.
             length = sizeof(out);
             return bank.whoAmI(handle, nullptr, out, &length);
         }},
        {0x82, [&] {
             return bank.writeCert(handle, nullptr, 1, certificate.data(),
                                   static_cast<unsigned int>(certificate.size()));
         }},
        {0x92, [&] {
             length = sizeof(out);
             return bank.getFlashID(handle, nullptr, out, &length);
         }},
    };
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " INS " << int(k.first));
            // Sets the card to answer this INS with the status; the refusal is cleared again right
            // after the call.
            card->refuse(k.first, status, 0);
            forget();
            // Each of these statuses gives COSAPI_UNKOWN rather than success.
            EXPECT_EQ(COSAPI_UNKOWN, k.second());
            // The refusal is cleared before the assertions, so the next command starts on an
            // unrefused card even when one check fails.
            card->clearRefusals();
            ASSERT_FALSE(sent().empty());
            // The refused INS must be the first command the call sent.
            EXPECT_EQ(k.first, sent()[0][1]);
        }
    }
    // None of the refused commands changed the card: slot 2 has no pair and there is no work key.
    // Generating afterwards still works.
    EXPECT_FALSE(card->hasKeyPair(2));
    EXPECT_TRUE(card->workKey().empty());
    EXPECT_EQ(COSAPI_OK, bank.genKeyPair(handle, nullptr, 2, 1, 256));
}

// ---- certificates -------------------------------------------------------------------------

TEST_F(CCoreTFBank, CertificatesWrittenReadAndDeleted) {
    const Bytes certificate = counting(8001, 0x30);
    const unsigned int index = 0x01020304;
    const uint32_t freeBefore = card->freeSpace();
    forget();
    ASSERT_EQ(COSAPI_OK, bank.writeCert(handle, nullptr, index, certificate.data(),
                                        static_cast<unsigned int>(certificate.size())));
    // An opening plus pieces of 4000, 4000 and 1 makes four commands.
    ASSERT_EQ(4u, sent().size());
    // The opening is INS 82 with P2 04. Its data is 1F 41, which is 8001, followed by the index in
    // big-endian order.
    EXPECT_EQ(apdu(0x82, 0x00, 0x04, {0x1F, 0x41, 0x01, 0x02, 0x03, 0x04}), sent()[0]);
    EXPECT_EQ((std::vector<std::pair<int, size_t>>{{0, 6}, {1, 4000}, {1, 4000}, {2, 1}}), shape(sent()));
    // Byte 3 is P2, which is 00 on every piece after the opening.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(0x00, sent()[i][3]) << i;
    EXPECT_EQ(certificate, card->certificates().at(index));

    unsigned int space = 0;
    ASSERT_EQ(COSAPI_OK, bank.getFreeSpaceSize(handle, nullptr, &space));
    // Free space drops by exactly the certificate's 8001 bytes.
    EXPECT_EQ(freeBefore - 8001, space);

    // Reading asks 4000, 4000 and 1 byte after the opening answered 1F 41.
    Bytes back(9000);
    unsigned int length = static_cast<unsigned int>(back.size());
    forget();
    ASSERT_EQ(COSAPI_OK, bank.readCert(handle, nullptr, index, back.data(), &length));
    back.resize(length);
    EXPECT_EQ(certificate, back);
    // The reading opening sends the index. Each request then asks for at most 0FA0 (4000) bytes of
    // what remains: 4000, 4000, then 1.
    EXPECT_EQ((std::vector<Bytes>{apdu(0x84, 0x00, 0x00, {0x01, 0x02, 0x03, 0x04}), apdu(0x84, 0x01, 0x00, {0x0F, 0xA0}),
                                  apdu(0x84, 0x01, 0x00, {0x0F, 0xA0}), apdu(0x84, 0x02, 0x00, {0x00, 0x01})}),
              sent());

    forget();
    ASSERT_EQ(COSAPI_OK, bank.deleteCert(handle, nullptr, index));
    // Deleting one certificate is INS 86 with P1 01 and the index as its data.
    EXPECT_EQ((std::vector<Bytes>{apdu(0x86, 0x01, 0x00, {0x01, 0x02, 0x03, 0x04})}), sent());
    EXPECT_TRUE(card->certificates().empty());
    length = static_cast<unsigned int>(back.size());
    // A deleted index can no longer be read.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, bank.readCert(handle, nullptr, index, back.data(), &length));
}

TEST_F(CCoreTFBank, DeletingByIndexOrAll) {
    const Bytes certificate = counting(10);
    for (unsigned int index : {258u, 7u})
        ASSERT_EQ(COSAPI_OK, bank.writeCert(handle, nullptr, index, certificate.data(), 10));
    forget();
    ASSERT_EQ(COSAPI_OK, bank.deleteCert(handle, nullptr, 258));
    ASSERT_EQ(COSAPI_OK, bank.deleteAllCerts(handle, nullptr));
    // Index 258 is sent as 00 00 01 02. Deleting all is P1 00 with no data.
    EXPECT_EQ((std::vector<Bytes>{{0x80, 0x86, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x02},
                                  {0x80, 0x86, 0x00, 0x00, 0x00, 0x00, 0x00}}),
              sent());
    EXPECT_TRUE(card->certificates().empty());
}

TEST_F(CCoreTFBank, CertificateLengthsAndTotals) {
    const Bytes big(65536, 0x22);
    forget();
    // A certificate of 65536 bytes is too long for the 2-byte total.
    EXPECT_EQ(COSAPI_DATA_LEN_ERROR, bank.writeCert(handle, nullptr, 1, big.data(), 65536));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.writeCert(handle, nullptr, 1, nullptr, 10));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.writeCert(handle, nullptr, 1, big.data(), 0));
    // With a null buffer and a null length, readCert refuses before sending.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.readCert(handle, nullptr, 1, nullptr, nullptr));
    EXPECT_TRUE(sent().empty());

    // A total of 0 asks for nothing more.
    reader.pushAnswer({0x00, 0x00, 0x90, 0x00});
    // The total of 0 fits even though the buffer holds 5 bytes.
    unsigned int length = 5;
    unsigned char buffer[5];
    ASSERT_EQ(COSAPI_OK, bank.readCert(handle, nullptr, 1, buffer, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(1u, sent().size());
    // A total of other than two bytes is refused.
    for (const Bytes &answer : {Bytes{0x01, 0x90, 0x00}, Bytes{0x00, 0x00, 0x01, 0x90, 0x00}}) {
        forget();
        reader.pushAnswer(answer);
        // Only the opening is sent before the malformed total is refused.
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, bank.readCert(handle, nullptr, 1, buffer, &length));
        EXPECT_EQ(1u, sent().size());
    }
    // Pieces are counted as asked: short pieces give a short certificate.
    reader.pushAnswer({0x1F, 0x41, 0x90, 0x00});
    for (int i = 0; i < 3; ++i) reader.pushAnswer({0xAB, 0x90, 0x00});
    length = sizeof(buffer);
    forget();
    ASSERT_EQ(COSAPI_OK, bank.readCert(handle, nullptr, 1, buffer, &length));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(4u, sent().size());
}

// ---- identity and space ----------------------------------------------------------------

TEST_F(CCoreTFBank, IdentityEndsInDigits) {
    unsigned char identity[32];
    unsigned int length = sizeof(identity);
    forget();
    ASSERT_EQ(COSAPI_OK, bank.whoAmI(handle, nullptr, identity, &length));
    // The identity request is INS 56 with no data.
    EXPECT_EQ((std::vector<Bytes>{apdu(0x56, 0x00, 0x00)}), sent());
    // The card's identity ends in 01 02 03 04.
    EXPECT_EQ((Bytes{'T', 'F', 'C', 'A', 'R', 'D', '-', '0', '1', 0x31, 0x32, 0x33, 0x34}),
              Bytes(identity, identity + length));

    // Only the places the answer has are changed.
    reader.pushAnswer(concat({counting(11), {0x90, 0x00}}));
    length = sizeof(identity);
    ASSERT_EQ(COSAPI_OK, bank.whoAmI(handle, nullptr, identity, &length));
    EXPECT_EQ(concat({counting(9), {0x39, 0x3A}}), Bytes(identity, identity + length));
    // A null length pointer is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.whoAmI(handle, nullptr, identity, nullptr));
}

TEST_F(CCoreTFBank, FlashIdAndFreeSpace) {
    unsigned char id[16];
    unsigned int length = sizeof(id);
    forget();
    ASSERT_EQ(COSAPI_OK, bank.getFlashID(handle, nullptr, id, &length));
    // The emulated card's flash ID is 8 bytes long, and it is fetched by INS 92 with no data.
    EXPECT_EQ((Bytes{0xC8, 0x40, 0x18, 0x00, 0x12, 0x34, 0x56, 0x78}), Bytes(id, id + length));
    EXPECT_EQ((std::vector<Bytes>{apdu(0x92, 0x00, 0x00)}), sent());

    unsigned int space = 0;
    reader.pushAnswer({0x01, 0x00, 0x00, 0x90, 0x00});
    ASSERT_EQ(COSAPI_OK, bank.getFreeSpaceSize(handle, nullptr, &space));
    // The free space is a 3-byte big-endian answer, so 01 00 00 gives 65536.
    EXPECT_EQ(65536u, space);
    EXPECT_EQ(apdu(0x88, 0x00, 0x00), sent().back());
    reader.pushAnswer({0x01, 0x00, 0x00, 0x00, 0x90, 0x00});
    space = 7;
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, bank.getFreeSpaceSize(handle, nullptr, &space));
    // A 4-byte answer is refused, and the caller's value is left as it was.
    EXPECT_EQ(7u, space);
    forget();
    // A null space pointer gives RECVPARSER_INVALID rather than ARGUMENTBAD. Neither of these two
    // calls sends anything.
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, bank.getFreeSpaceSize(handle, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, bank.getFlashID(handle, nullptr, id, nullptr));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CCoreTFBank, MissingTransport) {
    // A null transport makes every method fail with BASEAPI_INVALID before its arguments are
    // checked. The null blocks given to importMainKey, and the null space pointer given to
    // getFreeSpaceSize, get that code and not their own.
    QELMAPI_CCoreTF none(nullptr);
    unsigned char b[4];
    unsigned int n = sizeof(b);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getKeyID(handle, nullptr, 1, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.keyLoaded(handle, nullptr, 1, b));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.genKeyPair(handle, nullptr, 1, 1, 256));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.exportPubKey(handle, nullptr, 1, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.importMainKey(handle, nullptr, nullptr, nullptr, 0, 0, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.importWorkKey(handle, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.encryptWithWorkKey(handle, nullptr, b, 1, b, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.decryptWithWorkKey(handle, nullptr, b, 1, b, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.destroySEKey(handle, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.whoAmI(handle, nullptr, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getFlashID(handle, nullptr, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.writeCert(handle, nullptr, 1, b, 1));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.deleteCert(handle, nullptr, 1));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.readCert(handle, nullptr, 1, b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getFreeSpaceSize(handle, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.deleteAllCerts(handle, nullptr));
    EXPECT_TRUE(sent().empty());
}

}  // namespace
