/*
 * Tests for the feature decoders of COSFeature.h. A table drives COSFeature_FPModule::setFeatures
 * with a COS type, a firmware identification and an optional serial tail, then checks the return
 * code, the flag word that flagsOf packs from the decoder's bytes, and the edition code. Further
 * tests check the fresh state, refused input, how a second call combines with the first, the
 * family helpers on their own, the serial COS types, the USB multi-card decoder, the base-class
 * defaults and the downcast of() from a base pointer. Each test builds its own decoder, so no
 * state passes between them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/COSFeature.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

// The flags of a decoder as one word, so that a table row can name them.
enum : uint32_t {
    CK = 1u << 0,   // channel key
    VL = 1u << 1,   // verify by list
    DC = 1u << 2,   // device check
    F4 = 1u << 3,
    SP = 1u << 4,   // status push
    SID = 1u << 5,  // sensor id
    F7 = 1u << 6,
    F8 = 1u << 7,
    F9 = 1u << 8,
    F10 = 1u << 9,
    F11 = 1u << 10,
    // BASIC groups the channel-key, verify-list and device-check bits, which every table row with
    // any feature sets together; LATE groups F7 to F11, which the table only ever expects all set
    // or all clear.
    BASIC = CK | VL | DC,
    LATE = F7 | F8 | F9 | F10 | F11,
};

// Packs the eleven flag bytes into one word, bit i for the i-th byte listed, so this order must
// match the enum's bit order. For example, m_commKey = 1 and m_devCheck = 1 give 0b101 = 5. A byte
// other than 0 or 1 fails the expectation but still sets its bit.
uint32_t flagsOf(const COSFeature_FPModule &f) {
    const uint8_t bytes[] = {f.m_commKey, f.m_verifyList, f.m_devCheck, f.m_flag4, f.m_statusPush, f.m_sensorId,
                             f.m_flag7,   f.m_flag8,      f.m_flag9,    f.m_flag10, f.m_flag11};
    uint32_t word = 0;
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        EXPECT_LE(bytes[i], 1) << "flag " << i << " holds neither 0 nor 1";
        if (bytes[i]) word |= 1u << i;
    }
    return word;
}

// The edition a fresh decoder holds, 0xFFFF, as StartsClearWithUnknownEdition checks; refused
// calls and sensor-id rows expect it too.
constexpr uint32_t kUnknown = COSFEATURE_EDITION_UNKNOWN;

// A 16-byte serial tail whose byte 6 is the edition character.
std::vector<unsigned char> tail(char edition) {
    // Every other byte is the filler 'X', so only byte 6 can steer the edition; the tail must be
    // 16 bytes, since a 15-byte one is refused.
    std::vector<unsigned char> t(16, 'X');
    t[6] = static_cast<unsigned char>(edition);
    return t;
}

// Builds a 4-byte identification: family byte, sub-code, then the build high byte first.
// firmware(0x01, 0, 0x0100) gives {0x01, 0x00, 0x01, 0x00}, read as build 256, which is above
// every threshold and so sets the late flags.
std::vector<unsigned char> firmware(uint8_t family, uint8_t sub, uint16_t build) {
    return {family, sub, static_cast<unsigned char>(build >> 8), static_cast<unsigned char>(build & 0xFF)};
}

// One table row: the inputs to setFeatures and the expected return code, flagsOf word and
// m_editionCode.
struct Case {
    const char *name;
    _COSAPI_COSTYPE cosType;
    std::vector<unsigned char> firmwareId;
    std::vector<unsigned char> serialTail;  // empty: none given
    // The expected return; every row expecting COSAPI_ARGUMENTBAD also expects no flags and the
    // unknown edition, so a refused call leaves the decoder as it was.
    uint32_t rc;
    uint32_t flags;
    uint32_t edition;
};

TEST(COSFeatureFPModule, DecodesEditionsAndBuilds) {
    // The family is the low four bits of byte 0, so 0xF1 decodes as family 1. In the Q7 rows,
    // whenever the sensor-id flag is set the edition stays unknown, and edition '1' maps to 1 only
    // on a serial COS type such as 20, and to 14 on COS type 51.
    const std::vector<Case> cases = {
        // Q7 family: the edition character decides how early the features start.
        {"q7 edition 2 build 8", 198, firmware(0x01, 0, 8), tail('2'), COSAPI_OK, BASIC | F4, 3},
        {"q7 edition 4 build 10: sensor id, no edition", 198, firmware(0x01, 0, 10), tail('4'), COSAPI_OK,
         BASIC | F4 | SID, kUnknown},
        {"q7 edition 4 build 9", 198, firmware(0x01, 0, 9), tail('4'), COSAPI_OK, BASIC | F4, 4},
        {"q7 edition 0 build 1: nothing", 198, firmware(0x01, 0, 1), tail('0'), COSAPI_OK, 0, 0},
        {"q7 edition 3 build 7", 198, firmware(0x01, 0, 7), tail('3'), COSAPI_OK, BASIC, 2},
        {"q7 edition 3 build 12: sensor id", 198, firmware(0x01, 0, 12), tail('3'), COSAPI_OK, BASIC | F4 | SID,
         kUnknown},
        {"q7 edition 1 build 14: every late flag", 198, firmware(0x01, 0, 14), tail('1'), COSAPI_OK,
         BASIC | F4 | SID | LATE, kUnknown},
        {"q7 other edition, build 0", 198, firmware(0x01, 0, 0), tail('Z'), COSAPI_OK, BASIC | F4, kUnknown},
        {"q7 other edition, build 13", 198, firmware(0x01, 0, 13), tail('Z'), COSAPI_OK, BASIC | F4 | SID, kUnknown},
        {"q7 build read high byte first", 198, firmware(0x01, 0, 0x0100), tail('2'), COSAPI_OK,
         BASIC | F4 | SID | LATE, kUnknown},
        {"q7 edition 1 on a serial kind", 20, firmware(0x01, 0, 2), tail('1'), COSAPI_OK, BASIC, 1},
        {"q7 edition 1 on COS type 51", 51, firmware(0x01, 0, 2), tail('1'), COSAPI_OK, BASIC, 14},
        {"q7 edition 1 elsewhere", 198, firmware(0x01, 0, 2), tail('1'), COSAPI_OK, BASIC, kUnknown},
        {"family from the low four bits", 198, firmware(0xF1, 0, 8), tail('2'), COSAPI_OK, BASIC | F4, 3},
        {"q7 without serial tail", 198, firmware(0x01, 0, 8), {}, COSAPI_ARGUMENTBAD, 0, kUnknown},
        {"q7 with a 15-byte tail", 198, firmware(0x01, 0, 8), std::vector<unsigned char>(15, '2'),
         COSAPI_ARGUMENTBAD, 0, kUnknown},

        // Vesk families 2 to 4: features by build, edition by COS type, then firmware.
        {"vesk 2 build 7, serial kind, sub-code 2", 20, firmware(0x02, 2, 7), {}, COSAPI_OK, BASIC | F4, 13},
        {"vesk 2 build 7 on COS type 198", 198, firmware(0x02, 2, 7), {}, COSAPI_OK, BASIC | F4, kUnknown},
        {"vesk 2 build 1: no features", 20, firmware(0x02, 0, 1), {}, COSAPI_OK, 0, 13},
        {"vesk 2 sub-code 3", 34, firmware(0x02, 3, 2), {}, COSAPI_OK, BASIC, 4},
        {"vesk 2 sub-code 1", 52, firmware(0x02, 1, 2), {}, COSAPI_OK, BASIC, kUnknown},
        {"vesk 3 serial kind", 18, firmware(0x03, 9, 2), {}, COSAPI_OK, BASIC, 5},
        {"vesk 4 serial kind", 32, firmware(0x04, 9, 2), {}, COSAPI_OK, BASIC, 6},
        {"vesk 3 build 11: sensor id, no edition", 18, firmware(0x03, 0, 11), {}, COSAPI_OK, BASIC | F4 | SID,
         kUnknown},
        {"COS type 33 before the firmware", 33, firmware(0x04, 0, 2), {}, COSAPI_OK, BASIC, 12},
        {"COS type 24", 24, firmware(0x02, 0, 2), {}, COSAPI_OK, BASIC, 5},
        {"COS type 53", 53, firmware(0x02, 0, 2), {}, COSAPI_OK, BASIC, 4},
        {"COS type 61", 61, firmware(0x02, 0, 2), {}, COSAPI_OK, BASIC, 4},
        {"COS type 63", 63, firmware(0x02, 0, 2), {}, COSAPI_OK, BASIC, 4},
        {"COS type 150", 150, firmware(0x03, 0, 2), {}, COSAPI_OK, BASIC, 16},
        {"COS type 151", 151, firmware(0x03, 0, 2), {}, COSAPI_OK, BASIC, 16},
        {"COS type 66", 66, firmware(0x03, 0, 2), {}, COSAPI_OK, BASIC, 16},
        {"COS type 75", 75, firmware(0x03, 0, 2), {}, COSAPI_OK, BASIC, 32},

        // WRZ family: everything but the late flags, whatever the build.
        {"wrz build 0", 198, firmware(0x05, 0, 0), {}, COSAPI_OK, BASIC | F4 | SID, kUnknown},

        // Families without features.
        {"family 0", 198, firmware(0x00, 0, 99), tail('2'), COSAPI_OK, 0, kUnknown},
        {"family 6", 198, firmware(0x06, 0, 99), tail('2'), COSAPI_OK, 0, kUnknown},
        {"family 15", 198, firmware(0x0F, 0, 99), tail('2'), COSAPI_OK, 0, kUnknown},

        // A 3-byte identification is refused by every family that reads the build.
        {"3 bytes, family 1", 198, {0x01, 0, 0}, tail('2'), COSAPI_ARGUMENTBAD, 0, kUnknown},
        {"3 bytes, family 2", 20, {0x02, 0, 0}, {}, COSAPI_ARGUMENTBAD, 0, kUnknown},
        {"3 bytes, family 4", 20, {0x04, 0, 0}, {}, COSAPI_ARGUMENTBAD, 0, kUnknown},
        {"3 bytes, family 5", 198, {0x05, 0, 0}, {}, COSAPI_ARGUMENTBAD, 0, kUnknown},
        {"3 bytes, family 0", 198, {0x00, 0, 0}, {}, COSAPI_OK, 0, kUnknown},
        {"1 byte, family 6", 198, {0x06}, {}, COSAPI_OK, 0, kUnknown},
    };

    for (const Case &c : cases) {
        // Puts the row name into any failure message, since the table runs in one test.
        SCOPED_TRACE(c.name);
        COSFeature_FPModule decoder;
        // An empty tail is passed as an explicit null pointer with length 0, so the no-tail case
        // does not depend on what data() of an empty vector returns.
        const unsigned char *t = c.serialTail.empty() ? nullptr : c.serialTail.data();
        EXPECT_EQ(c.rc, decoder.setFeatures(c.cosType, c.firmwareId.data(), c.firmwareId.size(), t,
                                            c.serialTail.size()));
        EXPECT_EQ(c.flags, flagsOf(decoder));
        EXPECT_EQ(c.edition, decoder.m_editionCode);
        EXPECT_EQ(0, decoder.m_statusPush) << "the decoder never sets the status-push flag";
    }
}

// A decoder before any call has every flag clear and the unknown edition.
TEST(COSFeatureFPModule, StartsClearWithUnknownEdition) {
    COSFeature_FPModule decoder;
    EXPECT_EQ(0u, flagsOf(decoder));
    EXPECT_EQ(0xFFFFu, decoder.m_editionCode);
}

// A null identification with length 4 and a real one with length 0 are both refused, and neither
// touches the flags or the edition.
TEST(COSFeatureFPModule, RefusesMissingIdentification) {
    COSFeature_FPModule decoder;
    const auto t = tail('2');
    const unsigned char id[] = {0x01, 0, 0, 8};
    EXPECT_EQ(COSAPI_ARGUMENTBAD, decoder.setFeatures(198, nullptr, 4, t.data(), t.size()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, decoder.setFeatures(198, id, 0, t.data(), t.size()));
    EXPECT_EQ(0u, flagsOf(decoder));
    EXPECT_EQ(kUnknown, decoder.m_editionCode);
}

// setFeatures only adds flags and never clears them, while the edition code is computed again on
// each call.
TEST(COSFeatureFPModule, SecondCallKeepsFlagsAndReplacesEdition) {
    COSFeature_FPModule decoder;
    const auto late = tail('Z');
    // The vector from firmware() lives until the end of this full expression, so its data()
    // pointer stays valid through the call.
    ASSERT_EQ(COSAPI_OK, decoder.setFeatures(198, firmware(0x01, 0, 14).data(), 4, late.data(), late.size()));
    ASSERT_EQ(BASIC | F4 | SID | LATE, flagsOf(decoder));

    // A module that would set nothing leaves every flag of the first call.
    const auto early = tail('0');
    // On a fresh decoder, edition '0' at build 1 would set nothing (see the "nothing" row), yet
    // every flag from the first call survives here.
    ASSERT_EQ(COSAPI_OK, decoder.setFeatures(198, firmware(0x01, 0, 1).data(), 4, early.data(), early.size()));
    EXPECT_EQ(BASIC | F4 | SID | LATE, flagsOf(decoder));
    // The sensor-id flag, still set, keeps the edition code from being computed.
    EXPECT_EQ(kUnknown, decoder.m_editionCode);

    COSFeature_FPModule vesk;
    ASSERT_EQ(COSAPI_OK, vesk.setFeatures(20, firmware(0x03, 0, 2).data(), 4, nullptr, 0));
    ASSERT_EQ(5u, vesk.m_editionCode);
    // COS type 198 with family 3 has no edition in the table, so the 5 from the first call is
    // replaced by the unknown edition while BASIC stays.
    ASSERT_EQ(COSAPI_OK, vesk.setFeatures(198, firmware(0x03, 0, 0).data(), 4, nullptr, 0));
    EXPECT_EQ(BASIC, flagsOf(vesk));
    EXPECT_EQ(kUnknown, vesk.m_editionCode);
}

// Each family helper checks its own input: a 3-byte identification, a null tail with length 16, a
// 15-byte tail, a null Vesk identification, and 3-byte Vesk and WRZ identifications are all
// refused, and none of them leaves a flag or an edition behind.
TEST(COSFeatureFPModule, FamilyDecodersCheckTheirOwnArguments) {
    COSFeature_FPModule d;
    const auto t = tail('2');
    const auto id = firmware(0x01, 0, 8);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, d.setQ7Features(id.data(), 3, t.data(), t.size()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, d.setQ7Features(id.data(), 4, nullptr, 16));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, d.setQ7Customers(198, id.data(), 4, t.data(), 15));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, d.setVeskFeatures(nullptr, 4));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, d.setVeskCustomers(20, id.data(), 3));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, d.setWRZFeatures(id.data(), 3));
    EXPECT_EQ(0u, flagsOf(d));
    EXPECT_EQ(kUnknown, d.m_editionCode);
}

TEST(COSFeatureFPModule, SerialCOSTypes) {
    // Sweeps COS types 0 to 299. Exactly five of them, 18, 20, 32, 34 and 52, answer COSAPI_OK;
    // these are the "serial kind" types in the table. Every other type answers
    // COSAPI_IN_DATA_INVALID.
    for (_COSAPI_COSTYPE t = 0; t < 300; ++t) {
        const bool serial = t == 18 || t == 20 || t == 32 || t == 34 || t == 52;
        EXPECT_EQ(serial ? COSAPI_OK : COSAPI_IN_DATA_INVALID, COSFeature_FPModule::isSerialCOSType(t)) << t;
    }
}

// This decoder checks only its input: four bytes with a non-null pointer pass, and three bytes or
// a null pointer are refused. The form that takes a COS type is not supported.
TEST(COSFeatureUSBMultiCard, OnlyValidates) {
    COSFeature_USBMultiCard card;
    const unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(1, card.hostLittleEndian());  // every target is little-endian
    EXPECT_EQ(0, card.reserved());
    EXPECT_EQ(COSAPI_OK, card.setFeatures(data, 4, nullptr, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, card.setFeatures(data, 3, nullptr, 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, card.setFeatures(nullptr, 4, nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, card.setFeatures(198, data, 4, nullptr, 0));
}

TEST(COSFeatureBase, DefaultsAnswerNotSupported) {
    // A subclass that overrides nothing answers COSAPI_NOT_SUPPORTED through both setFeatures
    // forms.
    struct Bare : COSFeature {};
    Bare bare;
    const unsigned char data[4] = {};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, bare.setFeatures(data, 4, data, 4));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, bare.setFeatures(198, data, 4, data, 4));

    // The module decoder keeps the default of the form without COS type.
    COSFeature_FPModule module;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, module.setFeatures(data, 4, data, 4));
}

// of() recovers the module decoder from the COSFeature pointer that a transport holds, and yields
// nullptr for any other subclass or for null.
TEST(COSFeatureBase, TransportPointerLeadsBackToTheModuleDecoder) {
    COSFeature_FPModule module;
    const auto t = tail('2');
    ASSERT_EQ(COSAPI_OK, module.setFeatures(198, firmware(0x01, 0, 8).data(), 4, t.data(), t.size()));
    COSFeature *held = &module;  // what a transport keeps
    ASSERT_EQ(&module, COSFeature_FPModule::of(held));
    // Q7 edition '2' at build 8 sets BASIC, so the verify-list byte read through of() is 1.
    EXPECT_EQ(1, COSFeature_FPModule::of(held)->m_verifyList);
    // The virtual call through the base reaches the module decoder.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, held->setFeatures(198, nullptr, 4, nullptr, 0));

    struct Other : COSFeature {};
    Other other;
    EXPECT_EQ(nullptr, COSFeature_FPModule::of(&other));
    EXPECT_EQ(nullptr, COSFeature_FPModule::of(nullptr));
}

}  // namespace
