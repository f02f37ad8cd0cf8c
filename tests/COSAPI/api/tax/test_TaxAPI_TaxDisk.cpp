/*
 * These tests drive TaxAPI_TaxDisk against an emulated vendor disk of edition QMTR with its tax
 * applet turned on, and check the APDU each operation sends: class 80, the instruction, P1, P2,
 * then a length or the data. They also check how answers are copied into the caller's buffers and
 * length. Argument checks that can be made up front refuse a call before any exchange, which the
 * tests show by counting recorded APDUs. A status word other than 90 00 leaves every output as it
 * was. Each test builds a fresh rig with taxDisk, so the APDU record starts empty, and apdus reads
 * the disk's copy of that record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "COSAPI/api/tax/TaxAPI_TaxDisk.h"
#include "tests/COSAPI/api/disk/DiskEditions.h"

namespace {

using disktest::Bytes;
using disktest::Edition;
using disktest::EditionRig;
using disktest::hex;
using disktest::VendorDiskState;

// Turns on the tax applet and then applies the optional change, so a test can preset answers,
// status words or auth states before the API is built. The lambda holds change by reference, so it
// refers to this call's argument.
EditionRig<TaxAPI> taxDisk(const std::function<void(VendorDiskState &)> &change = nullptr) {
    return disktest::makeEdition<TaxAPI>(
        Edition::QMTR,
        [](Edition, BaseAPIEx *t) -> TaxAPI * { return new TaxAPI_TaxDisk(static_cast<BaseAPIEx_VeskBV *>(t)); },
        [&](VendorDiskState &s) {
            s.taxApplet = true;
            if (change) change(s);
        });
}

std::vector<Bytes> apdus(const EditionRig<TaxAPI> &r) { return r.disk().tax.apdus; }

class TaxAPITaxDisk : public disktest::VendorDiskTest {};

TEST_F(TaxAPITaxDisk, ChallengesOfEightAnd256Bytes) {
    auto r = taxDisk();
    Bytes challenge(256, 0xCC);
    // The requested length goes into the last byte as Le. For 8 that is 08, and for 256 it is 00.
    ASSERT_EQ(COSAPI_OK, r.api->getChallenge(r.h(), nullptr, challenge.data(), 8));
    EXPECT_EQ(hex("80 84 00 00 08"), apdus(r).back());
    EXPECT_EQ(r.disk().tax.challenge, Bytes(challenge.begin(), challenge.begin() + 8));
    // Only the 8 requested bytes are copied: byte 8 keeps its 0xCC.
    EXPECT_EQ(0xCC, challenge[8]);
    ASSERT_EQ(COSAPI_OK, r.api->getChallenge(r.h(), nullptr, challenge.data(), 256));
    EXPECT_EQ(hex("80 84 00 00 00"), apdus(r).back());
    EXPECT_EQ(r.disk().tax.challenge, challenge);
    // Every APDU travels inside a block under the channel key.
    EXPECT_TRUE(r.everyWriteKeyed());

    // An answer shorter than asked is refused and nothing is copied.
    r.rig->disk.withState([](VendorDiskState &s) { s.tax.answers[0x84] = hex("01 02 03 04"); });
    Bytes buffer(8, 0xCC);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, r.api->getChallenge(r.h(), nullptr, buffer.data(), 8));
    EXPECT_EQ(Bytes(8, 0xCC), buffer);
    // A null output buffer is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->getChallenge(r.h(), nullptr, nullptr, 8));
}

TEST_F(TaxAPITaxDisk, KeysAreExactly64Bytes) {
    auto r = taxDisk();
    // Lengths 63 and 65 and a null key are all refused before any exchange, as the zero exchange
    // count shows.
    for (size_t length : {63u, 65u}) {
        Bytes key(length, 0x11);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->initKey(r.h(), nullptr, key.data(), key.size())) << length;
    }
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->initKey(r.h(), nullptr, nullptr, 64));
    EXPECT_EQ(0u, r.rig->exchangeCount());
    Bytes key(64);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(COSAPI_OK, r.api->initKey(r.h(), nullptr, key.data(), key.size()));
    // Lc is 0x40 for the 64 key bytes, which follow the header.
    EXPECT_EQ(disktest::concat({hex("80 A0 00 00 40"), key}), apdus(r).back());
    EXPECT_EQ(key, r.disk().tax.key);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, r.api->importManagePubKey(r.h(), nullptr, key.data(), key.size()));
    // importManagePubKey is not supported and sends nothing, so only the initKey APDU is recorded.
    EXPECT_EQ(1u, apdus(r).size());
}

TEST_F(TaxAPITaxDisk, ExportedKeysAndAnswerBuffers) {
    auto r = taxDisk();
    Bytes keys(64, 0xCC);
    size_t length = keys.size();
    // P1 carries the key index (2 gives 80 A4 02 00 00), and length is cut down to the 32 bytes of
    // the answer.
    ASSERT_EQ(COSAPI_OK, r.api->exportKeys(r.h(), nullptr, 2, keys.data(), &length));
    EXPECT_EQ(hex("80 A4 02 00 00"), apdus(r).back());
    EXPECT_EQ(32u, length);
    EXPECT_EQ(r.disk().tax.exportKeys[2], Bytes(keys.begin(), keys.begin() + 32));

    // Index 4 is refused without an exchange; the APDU count stays at 1.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->exportKeys(r.h(), nullptr, 4, keys.data(), &length));
    EXPECT_EQ(1u, apdus(r).size());

    // A buffer smaller than the answer: the needed length, nothing copied.
    Bytes small(47, 0xCC);
    length = small.size();
    // The answer for index 3 is 48 bytes and the buffer holds 47, so length is set to 48 and the
    // buffer is not written.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, r.api->exportKeys(r.h(), nullptr, 3, small.data(), &length));
    EXPECT_EQ(48u, length);
    EXPECT_EQ(Bytes(47, 0xCC), small);

    Bytes key(64);
    length = key.size();
    ASSERT_EQ(COSAPI_OK, r.api->readProtectPubKey(r.h(), nullptr, key.data(), &length));
    EXPECT_EQ(hex("80 A2 00 00 00"), apdus(r).back());
    EXPECT_EQ(r.disk().tax.protectPubKey, key);
    // A null length pointer is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->readProtectPubKey(r.h(), nullptr, key.data(), nullptr));
}

TEST_F(TaxAPITaxDisk, DataOperationsSendTheCallersBytesAndReturnTheAnswer) {
    // Each case names the instruction byte and the disk's answer to 01 02 03. The three answers
    // differ, so a wrong instruction or a mixed-up answer fails the check.
    struct Case {
        const char *name;
        unsigned char ins;
        std::function<uint32_t(TaxAPI &, void *, const Bytes &, unsigned char *, size_t *)> call;
        Bytes expected;  // the disk's answer to the data 01 02 03
    };
    const Case cases[] = {
        {"internal", 0xA6,
         [](TaxAPI &t, void *h, const Bytes &d, unsigned char *o, size_t *l) {
             return t.internalAuth(h, nullptr, d.data(), d.size(), o, l);
         },
         hex("03 02 01")},
        {"online", 0xA8,
         [](TaxAPI &t, void *h, const Bytes &d, unsigned char *o, size_t *l) {
             return t.openDiskOnline(h, nullptr, d.data(), d.size(), o, l);
         },
         hex("01 01 02 03")},
        {"offline", 0xAC,
         [](TaxAPI &t, void *h, const Bytes &d, unsigned char *o, size_t *l) {
             return t.openDiskOffline(h, nullptr, d.data(), d.size(), o, l);
         },
         hex("02 01 02 03")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case keeps the count of 1 below limited to this case's successful call.
        auto r = taxDisk();
        Bytes out(16, 0xCC);
        size_t length = out.size();
        ASSERT_EQ(COSAPI_OK, c.call(*r.api, r.h(), hex("01 02 03"), out.data(), &length));
        EXPECT_EQ(disktest::concat({Bytes{0x80, c.ins, 0x00, 0x00, 0x03}, hex("01 02 03")}), apdus(r).back());
        // length comes back as the answer's size, and only that prefix of out is compared.
        EXPECT_EQ(c.expected, Bytes(out.begin(), out.begin() + static_cast<long>(length)));
        // One APDU carries at most 255 data bytes.
        const Bytes tooLong(256, 0x01);
        length = out.size();
        // 256 data bytes and a null output buffer are both refused without an exchange.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, c.call(*r.api, r.h(), tooLong, out.data(), &length));
        EXPECT_EQ(COSAPI_ARGUMENTBAD, c.call(*r.api, r.h(), hex("01"), nullptr, &length));
        EXPECT_EQ(1u, apdus(r).size());
    }
}

// Key 3 uses instruction AF and key 0 uses AE. Only the second buffer is sent, as Lc 04 and its
// four bytes, and the first buffer (EE EE) appears nowhere in the APDU.
TEST_F(TaxAPITaxDisk, ExternalAuthenticationByKeyZeroOrThree) {
    auto r = taxDisk();
    const Bytes first = hex("EE EE");
    const Bytes second = hex("0A 0B 0C 0D");
    ASSERT_EQ(COSAPI_OK, r.api->externalAuth(r.h(), nullptr, 3, first.data(), first.size(), second.data(),
                                             second.size()));
    EXPECT_EQ(hex("80 AF 00 00 04 0A 0B 0C 0D"), apdus(r).back());
    ASSERT_EQ(COSAPI_OK, r.api->externalAuth(r.h(), nullptr, 0, nullptr, 0, second.data(), second.size()));
    EXPECT_EQ(hex("80 AE 00 00 04 0A 0B 0C 0D"), apdus(r).back());
    // Key 1 is refused without an exchange, so the two earlier APDUs remain the only ones.
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              r.api->externalAuth(r.h(), nullptr, 1, first.data(), first.size(), second.data(), second.size()));
    EXPECT_EQ(2u, apdus(r).size());
}

TEST_F(TaxAPITaxDisk, AuthenticationStatesAndWorkMode) {
    auto r = taxDisk([](VendorDiskState &s) { s.tax.authStates = {7, 8, 9}; });
    unsigned int state = 0xEE;
    // The states are preset to 7, 8 and 9, so index 2 reads 9 from the answer to 80 B0.
    ASSERT_EQ(COSAPI_OK, r.api->getAuthState(r.h(), nullptr, 2, &state));
    EXPECT_EQ(9u, state);
    EXPECT_EQ(hex("80 B0 00 00 00"), apdus(r).back());
    // The state number is looked at after the exchange.
    state = 0xEE;
    // Index 5 is refused only after the exchange has been made, which raises the count to 2, and
    // state keeps 0xEE.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->getAuthState(r.h(), nullptr, 5, &state));
    EXPECT_EQ(2u, apdus(r).size());
    EXPECT_EQ(0xEEu, state);
    ASSERT_EQ(COSAPI_OK, r.api->clearAuthState(r.h(), nullptr));
    EXPECT_EQ(hex("80 B6 00 00 00"), apdus(r).back());
    // After clearAuthState (80 B6), state 0 reads back as 0.
    ASSERT_EQ(COSAPI_OK, r.api->getAuthState(r.h(), nullptr, 0, &state));
    EXPECT_EQ(0u, state);
    r.rig->disk.withState([](VendorDiskState &s) { s.tax.answers[0xB0] = hex("01 01"); });
    // A two-byte answer of 01 01 is rejected as invalid data.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, r.api->getAuthState(r.h(), nullptr, 0, &state));

    // The mode goes as one data byte (Lc 01, value 03), and getWorkMode asks for one byte with Le
    // 01.
    ASSERT_EQ(COSAPI_OK, r.api->setWorkMode(r.h(), nullptr, 3));
    EXPECT_EQ(hex("80 B8 00 00 01 03"), apdus(r).back());
    unsigned char mode = 0;
    ASSERT_EQ(COSAPI_OK, r.api->getWorkMode(r.h(), nullptr, &mode));
    EXPECT_EQ(hex("80 BA 00 00 01"), apdus(r).back());
    EXPECT_EQ(3, mode);
    r.rig->disk.withState([](VendorDiskState &s) { s.tax.answers[0xBA] = Bytes(); });
    // An empty answer is rejected, and a null output pointer is refused.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, r.api->getWorkMode(r.h(), nullptr, &mode));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, r.api->getWorkMode(r.h(), nullptr, nullptr));
}

TEST_F(TaxAPITaxDisk, AStatusWordOtherThan9000LeavesEveryOutputUntouched) {
    auto r = taxDisk([](VendorDiskState &s) {
        // Status 6982 is preset for every instruction that returns data, and each call maps it to
        // COSAPI_DEV_NEED_PIN.
        for (unsigned char ins : {0x84, 0xA2, 0xA4, 0xA6, 0xA8, 0xAC, 0xB0, 0xBA}) s.tax.sw[ins] = 0x6982;
    });
    Bytes out(32, 0xCC);
    size_t length = out.size();
    unsigned int state = 0xEE;
    unsigned char mode = 0xEE;
    const Bytes data = hex("01");
    TaxAPI &tax = *r.api;
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.getChallenge(r.h(), nullptr, out.data(), 8));
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.readProtectPubKey(r.h(), nullptr, out.data(), &length));
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.exportKeys(r.h(), nullptr, 0, out.data(), &length));
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.internalAuth(r.h(), nullptr, data.data(), 1, out.data(), &length));
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.openDiskOnline(r.h(), nullptr, data.data(), 1, out.data(), &length));
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.openDiskOffline(r.h(), nullptr, data.data(), 1, out.data(), &length));
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.getAuthState(r.h(), nullptr, 0, &state));
    EXPECT_EQ(COSAPI_DEV_NEED_PIN, tax.getWorkMode(r.h(), nullptr, &mode));
    EXPECT_EQ(Bytes(32, 0xCC), out);
    EXPECT_EQ(32u, length);
    EXPECT_EQ(0xEEu, state);
    EXPECT_EQ(0xEE, mode);
    // All eight calls still reach the disk, so the untouched outputs come from the status and not
    // from a skipped exchange.
    EXPECT_EQ(8u, apdus(r).size());
}

// Only 90 00 ends a tax-disk command successfully: a finished fingerprint
// state (6F D1, 6F E1, 6F F1) in its place is no success, and no output is
// written.
TEST_F(TaxAPITaxDisk, OnlyNinetyZeroEndsATaxCommand) {
    // Each status gets a fresh rig that returns it for nine instructions, and every one of those
    // commands must end in COSAPI_UNKOWN.
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        SCOPED_TRACE(testing::Message() << std::hex << status);
        auto r = taxDisk([&](VendorDiskState &s) {
            for (unsigned char ins : {0x84, 0xA0, 0xA2, 0xA4, 0xAE, 0xB0, 0xB6, 0xB8, 0xBA}) s.tax.sw[ins] = status;
        });
        TaxAPI &tax = *r.api;
        Bytes out(64, 0xCC);
        const Bytes key(64, 0x11);
        const Bytes data = hex("01");
        unsigned int state = 0xEE;
        unsigned char mode = 0xEE;
        size_t length = out.size();
        const std::vector<std::pair<unsigned char, std::function<uint32_t()>>> commands = {
            {0x84, [&] { return tax.getChallenge(r.h(), nullptr, out.data(), 8); }},
            {0xA0, [&] { return tax.initKey(r.h(), nullptr, const_cast<unsigned char *>(key.data()), key.size()); }},
            {0xA2, [&] { return tax.readProtectPubKey(r.h(), nullptr, out.data(), &length); }},
            {0xA4, [&] { return tax.exportKeys(r.h(), nullptr, 0, out.data(), &length); }},
            {0xAE, [&] { return tax.externalAuth(r.h(), nullptr, 0, nullptr, 0, data.data(), data.size()); }},
            {0xB0, [&] { return tax.getAuthState(r.h(), nullptr, 0, &state); }},
            {0xB6, [&] { return tax.clearAuthState(r.h(), nullptr); }},
            {0xB8, [&] { return tax.setWorkMode(r.h(), nullptr, 3); }},
            {0xBA, [&] { return tax.getWorkMode(r.h(), nullptr, &mode); }},
        };
        for (const auto &k : commands) {
            SCOPED_TRACE(int(k.first));
            EXPECT_EQ(COSAPI_UNKOWN, k.second());
            // Byte 1 of the last recorded APDU is its instruction, which proves each command was
            // actually sent.
            EXPECT_EQ(k.first, apdus(r).back().at(1));
        }
        EXPECT_EQ(Bytes(64, 0xCC), out);
        EXPECT_EQ(64u, length);
        EXPECT_EQ(0xEEu, state);
        EXPECT_EQ(0xEE, mode);
    }
}

TEST_F(TaxAPITaxDisk, TransportAndParserComeFirst) {
    // With no transport, COSAPI_BASEAPI_INVALID wins even over a null output pointer or key index
    // 9, so the transport check comes before the argument checks.
    TaxAPI_TaxDisk none(nullptr);
    unsigned char mode = 0;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getWorkMode(nullptr, nullptr, &mode));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getWorkMode(nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.exportKeys(nullptr, nullptr, 9, nullptr, nullptr));
}

}  // namespace
