// The emulated token's APDU engine and its secure messaging: cryptograms made
// here with raw EVP must be accepted, and wrong ones, spent challenges and
// exhausted tries must be refused.
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using namespace tokentest;
using bvemu::token::CommandApdu;

// The fields give the expected outcome of parsing: form is the APDU case from 1 to 4, and dataSize
// and le are checked only when parsing succeeds.
struct ParseCase {
    const char *what;
    Bytes bytes;
    bool ok;
    int form;
    size_t dataSize;
    uint32_t le;
};

TEST(TokenApdu, ExtendedFormsAndWhatIsNoCommand) {
    // Lengths use the extended encoding: a 00 byte, then two-byte Lc and Le. In the case 4 line,
    // 00 00 02 gives Lc 2, then data 01 02, then 00 03 gives Le 3. A single-byte Lc as in the
    // short form is refused, and so is an Lc of 5 with only two data bytes behind it.
    const ParseCase cases[] = {
        {"case 1", hex("80 04 00 00"), true, 1, 0, 0},
        {"case 2, Le 0", hex("80 04 00 00 00 00 00"), true, 2, 0, 0},
        {"case 2, Le 8", hex("80 50 00 00 00 00 08"), true, 2, 0, 8},
        {"case 3", hex("80 1C 00 00 00 00 02 01 02"), true, 3, 2, 0},
        {"case 4", hex("80 14 00 01 00 00 02 01 02 00 03"), true, 4, 2, 3},
        {"short Lc form", hex("80 1C 00 00 02 01 02"), false, 0, 0, 0},
        {"Lc beyond the data", hex("80 1C 00 00 00 00 05 01 02"), false, 0, 0, 0},
        {"three bytes", hex("80 04 00"), false, 0, 0, 0},
        {"five bytes", hex("80 04 00 00 00"), false, 0, 0, 0},
    };
    for (const ParseCase &c : cases) {
        CommandApdu apdu;
        EXPECT_EQ(c.ok, CommandApdu::parse(c.bytes, &apdu)) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(c.form, apdu.form) << c.what;
        EXPECT_EQ(c.dataSize, apdu.data.size()) << c.what;
        EXPECT_EQ(c.le, apdu.le) << c.what;
    }
}

// Bytes that do not parse as a command come back unchanged and are logged with ins -1. Parsed
// commands are refused by class: 00 is refused, 84 is refused on 04, and 16 is refused without its
// MAC. An unknown instruction gets 6D00. All six exchanges are logged in order.
TEST(TokenApdu, RawBytesEchoAndClassAndInstructionRefusals) {
    SkfToken token;
    EXPECT_EQ(hex("80 04 00"), token.exchange(hex("80 04 00")));
    EXPECT_EQ(hex("80 1C 00 00 00 00 05 01 02"), token.exchange(hex("80 1C 00 00 00 00 05 01 02")));
    EXPECT_EQ(0x6E00, send(token, case2(0x00, 0x04, 0, 0, 0)).sw);
    EXPECT_EQ(0x6E00, send(token, case2(0x84, 0x04, 0, 0, 0)).sw);        // no MAC on 04
    EXPECT_EQ(0x6E00, send(token, case3(0x80, 0x16, 0, 1, Bytes(38))).sw);  // 16 needs its MAC
    EXPECT_EQ(0x6D00, send(token, case2(0x80, 0x99, 0, 0, 0)).sw);

    const auto transcript = token.transcript();
    ASSERT_EQ(6u, transcript.size());
    EXPECT_EQ(-1, transcript[0].ins);
    EXPECT_EQ(0x99, transcript[5].ins);
    EXPECT_EQ(hex("6D 00"), transcript[5].reply);
}

TEST(TokenDevice, InformationRecord) {
    SkfToken token;
    // A label of up to 32 bytes is taken; 33 bytes get 6700.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x02, 0, 0, bytesOf("MY-LABEL"))).sw);
    EXPECT_EQ(0x6700, send(token, case3(kCla, 0x02, 0, 0, Bytes(33, 'x'))).sw);
    const Reply r = send(token, case2(kCla, 0x04, 0, 0, 0));
    ASSERT_EQ(0x9000, r.sw);
    ASSERT_EQ(234u, r.data.size());
    // Nine bytes are compared so that the label must be followed by a zero byte. The serial number
    // follows at offset 164, the firmware version at offsets 198 and 199, and the total space at
    // offset 216.
    EXPECT_EQ(0, std::memcmp(r.data.data() + 132, "MY-LABEL\0", 9));
    const std::string serial = bvemu::token::kDefaultSerialNumber;
    EXPECT_EQ(0, std::memcmp(r.data.data() + 164, serial.data(), serial.size()));
    EXPECT_EQ(be16(bvemu::token::kDefaultFirmwareVersion), Bytes(r.data.begin() + 198, r.data.begin() + 200));
    EXPECT_EQ(bvemu::token::kDefaultTotalSpace, readBe32(r.data, 216));  // total space, big-endian
}

// Only the last 8 of the 16 random bytes become the challenge. A request with Le 0 returns
// kDefaultRandomLength bytes.
TEST(TokenDevice, RandomBytesAndTheirChallenge) {
    SkfToken token;
    const Reply r16 = send(token, case2(kCla, 0x50, 0, 0, 16));
    ASSERT_EQ(16u, r16.data.size());
    // The last eight bytes are the challenge the next command may use.
    Bytes block(r16.data.end() - 8, r16.data.end());
    block.resize(16, 0);
    EXPECT_EQ(0x9000, send(token, case3(kCla, 0x10, 0, 0,
                                         evpSm4("SM4-ECB", true, bvemu::token::kDefaultDeviceKey, {}, block)))
                          .sw);
    EXPECT_EQ(bvemu::token::kDefaultRandomLength, send(token, case2(kCla, 0x50, 0, 0, 0)).data.size());
}

TEST(TokenDevice, AuthenticationAndTheDeviceKey) {
    SkfToken token;
    const Bytes newKey = hex("00112233445566778899AABBCCDDEEFF");
    // 80 12 only after authentication; a wrong cryptogram does not authenticate.
    EXPECT_EQ(0x6982, send(token, case3(kCla, 0x12, 0, 0, newKey)).sw);
    EXPECT_EQ(0x6300, deviceAuth(token, Bytes(16, 0x55)));
    EXPECT_EQ(0x6982, send(token, case3(kCla, 0x12, 0, 0, newKey)).sw);
    // The authentication helper above spent the last challenge, so none is outstanding.
    EXPECT_EQ(0x6985, send(token, case3(kCla, 0x10, 0, 0, Bytes(16))).sw);  // no challenge
    EXPECT_EQ(0x6A81, send(token, case3(kCla, 0x10, 0, 2, Bytes(16))).sw);  // SM1

    // 84 12: the new key under the current one, the MAC under the current one.
    const Bytes current = bvemu::token::kDefaultDeviceKey;
    const Bytes cipher = evpSm4("SM4-ECB", true, current, {}, newKey);
    const Bytes r8 = challenge(token);
    // The header carries extended Lc 0x14, which is 20: the 16 cipher bytes plus a 4-byte MAC.
    // After the cipher come 80 and eight zero bytes, giving 7 + 16 + 9 = 32 bytes.
    const Bytes macInput = cat({hex("84 12 00 00 00 00 14"), cipher, hex("80 00 00 00 00 00 00 00 00")});
    ASSERT_EQ(32u, macInput.size());
    const Bytes mac = commandMac(current, r8, macInput);
    Bytes badMac = mac;
    badMac[0] ^= 1;
    // A single flipped bit is enough for 6988.
    EXPECT_EQ(0x6988, send(token, case3(0x84, 0x12, 0, 0, cat({cipher, badMac}))).sw);
    challenge(token);  // the refused command spent its challenge: the same MAC is stale now
    EXPECT_EQ(0x6988, send(token, case3(0x84, 0x12, 0, 0, cat({cipher, mac}))).sw);
    const Bytes r8b = challenge(token);
    ASSERT_EQ(0x9000, send(token, case3(0x84, 0x12, 0, 0, cat({cipher, commandMac(current, r8b, macInput)}))).sw);
    // After the change only the new key authenticates. The plain 80 12 that follows is taken
    // because authentication has just succeeded, and it puts the old key back.
    EXPECT_EQ(0x6300, deviceAuth(token, current));
    EXPECT_EQ(0x9000, deviceAuth(token, newKey));
    // Authenticated: the plain form is taken.
    EXPECT_EQ(0x9000, send(token, case3(kCla, 0x12, 0, 0, current)).sw);
    EXPECT_EQ(0x9000, deviceAuth(token, current));
}

// Each test starts with the device authenticated and application APP created with admin-1 and
// user-1 (three tries each) and opened; app holds its id.
class TokenPins : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0x9000, deviceAuth(token));
        ASSERT_EQ(0x9000,
                  send(token, case3(kCla, 0x20, 0, 0, applicationRecord("APP", "admin-1", 3, "user-1", 3))).sw);
        app = openApplication(token, "APP");
    }
    // P2 selects the PIN type and the data is the application id. The 3 reply bytes are the
    // maximum tries, the tries left and a default flag.
    Bytes pinInfo(uint8_t type) { return send(token, case4(kCla, 0x14, 0, type, be16(app), 3)).data; }

    SkfToken token;
    uint16_t app = 0;
};

TEST_F(TokenPins, VerifyBlockFromRawEvpEitherDigest) {
    EXPECT_EQ(0x9000, send(token, verifyApdu(token, app, kUser, "user-1", "SHA1")).sw);
    EXPECT_EQ(0x9000, send(token, verifyApdu(token, app, kUser, "user-1", "SM3")).sw);
    EXPECT_EQ(0x9000, send(token, verifyApdu(token, app, kAdmin, "admin-1", "SM3")).sw);
    // A PIN and the same PIN followed by zero bytes are one PIN block.
    EXPECT_EQ(0x9000, send(token, verifyApdu(token, app, kUser, std::string("user-1\0\0", 8))).sw);
    EXPECT_EQ(hex("03 03 00"), pinInfo(kUser));
}

TEST_F(TokenPins, TriesTable) {
    struct Step {
        const char *pin;
        uint16_t sw;
        Bytes info;  // max, left, default
    };
    // Each wrong PIN takes one try, and 63Cx reports x tries left. At zero tries the PIN is
    // blocked and answers 6983 even to the right PIN, with no try counted.
    const Step steps[] = {
        {"wrong", 0x63C2, hex("03 02 00")},
        {"wrong", 0x63C1, hex("03 01 00")},
        {"wrong", 0x6983, hex("03 00 00")},
        {"user-1", 0x6983, hex("03 00 00")},  // the right PIN comes too late
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.sw, verifyPin(token, app, kUser, s.pin)) << s.pin;
        EXPECT_EQ(s.info, pinInfo(kUser)) << s.pin;
    }
    // The administrator's PIN is counted apart.
    EXPECT_EQ(hex("03 03 00"), pinInfo(kAdmin));
}

TEST_F(TokenPins, AGoodVerifyRestoresTheTries) {
    EXPECT_EQ(0x63C2, verifyPin(token, app, kUser, "nope"));
    EXPECT_EQ(0x9000, verifyPin(token, app, kUser, "user-1"));
    EXPECT_EQ(hex("03 03 00"), pinInfo(kUser));
}

TEST_F(TokenPins, AChallengeServesOneCommand) {
    const Bytes apdu = verifyApdu(token, app, kUser, "user-1");
    EXPECT_EQ(0x9000, send(token, apdu).sw);
    EXPECT_EQ(0x6985, send(token, apdu).sw);  // used twice
    // A command in between spends it too.
    const Bytes stale = verifyApdu(token, app, kUser, "user-1");
    send(token, case2(kCla, 0x04, 0, 0, 0));
    EXPECT_EQ(0x6985, send(token, stale).sw);
    EXPECT_EQ(hex("03 03 00"), pinInfo(kUser));  // no try taken
}

TEST_F(TokenPins, ChangePinWithTheMacOverTheFortyEightByteInput) {
    // The MAC input of 84 16 00 01 00 00 22 + 34 bytes: the header with Lc 26
    // (the MAC included), the 34 data bytes, 80 and six zero bytes.
    const Bytes oldKey = pinKey("user-1");
    Bytes newPin = bytesOf("new-pin-77");
    newPin.resize(16, 0);
    // 10 00, the PIN padded to 16 bytes, 80 and thirteen zeros make 2 + 16 + 1 + 13 = 32 bytes,
    // two SM4 blocks under the key derived from the old PIN.
    const Bytes block = cat({{0x10, 0x00}, newPin, {0x80}, Bytes(13, 0)});
    const Bytes cipher = evpSm4("SM4-ECB", true, oldKey, {}, block);
    const Bytes data = cat({be16(app), cipher});
    ASSERT_EQ(34u, data.size());
    // 0x26 is 38: the 34 data bytes plus the 4-byte MAC. The 7 + 34 + 1 + 6 = 48 bytes then fill
    // three SM4 blocks.
    const Bytes macInput = cat({hex("84 16 00 01 00 00 26"), data, {0x80}, Bytes(6, 0)});
    ASSERT_EQ(48u, macInput.size());

    const Bytes r8 = challenge(token);
    ASSERT_EQ(0x9000, send(token, case3(0x84, 0x16, 0, kUser, cat({data, commandMac(oldKey, r8, macInput)}))).sw);
    // The old PIN now fails and costs one try, leaving two.
    EXPECT_EQ(0x63C2, verifyPin(token, app, kUser, "user-1"));
    EXPECT_EQ(0x9000, verifyPin(token, app, kUser, "new-pin-77"));
}

TEST_F(TokenPins, ChangePinRefusals) {
    const Bytes key = pinKey("user-1");
    const Bytes cipher = evpSm4("SM4-ECB", true, key, {}, cat({{0x10, 0x00}, Bytes(16, 'x'), {0x80}, Bytes(13, 0)}));
    const Bytes data = cat({be16(app), cipher});
    const Bytes macInput = cat({hex("84 16 00 01 00 00 26"), data, {0x80}, Bytes(6, 0)});
    // A MAC under another PIN's key, no challenge, a wrong PIN type.
    Bytes r8 = challenge(token);
    // The refused MAC spends r8, so the correct MAC over the same r8 in the next line finds no
    // challenge and gets 6985.
    EXPECT_EQ(0x6988, send(token, case3(0x84, 0x16, 0, kUser, cat({data, commandMac(pinKey("x"), r8, macInput)}))).sw);
    EXPECT_EQ(0x6985, send(token, case3(0x84, 0x16, 0, kUser, cat({data, commandMac(key, r8, macInput)}))).sw);
    r8 = challenge(token);
    // P2 2 is neither PIN type the fixture uses and gets 6A86.
    EXPECT_EQ(0x6A86, send(token, case3(0x84, 0x16, 0, 2, cat({data, commandMac(key, r8, macInput)}))).sw);
    // The old PIN still holds.
    EXPECT_EQ(0x9000, verifyPin(token, app, kUser, "user-1"));
}

// The user PIN is blocked first. The unlock (1A) uses the administrator PIN's key, here the SM3
// derivation, to set a new user PIN and restore all three tries.
TEST_F(TokenPins, UnlockWithTheAdministratorPin) {
    for (int i = 0; i < 3; ++i) verifyPin(token, app, kUser, "wrong");
    ASSERT_EQ(0x6983, verifyPin(token, app, kUser, "user-1"));
    const Bytes key = pinKey("admin-1", "SM3");  // either derivation
    Bytes pin = bytesOf("fresh-1");
    pin.resize(16, 0);
    const Bytes data = cat({be16(app), evpSm4("SM4-ECB", true, key, {}, cat({{0x10, 0x00}, pin, {0x80}, Bytes(13, 0)}))});
    const Bytes macInput = cat({hex("84 1A 00 00 00 00 26"), data, {0x80}, Bytes(6, 0)});
    const Bytes r8 = challenge(token);
    ASSERT_EQ(0x9000, send(token, case3(0x84, 0x1A, 0, 0, cat({data, commandMac(key, r8, macInput)}))).sw);
    EXPECT_EQ(hex("03 03 00"), pinInfo(kUser));
    EXPECT_EQ(0x9000, verifyPin(token, app, kUser, "fresh-1"));
}

TEST_F(TokenPins, ApplicationsMustBeOpenAndDefaultsFillEmptyFields) {
    // Closing the application makes a verify answer 6A8B. An id that was never opened answers 6A8B
    // as well.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x28, 0, 0, be16(app))).sw);
    EXPECT_EQ(0x698A, verifyPin(token, app, kUser, "user-1"));
    EXPECT_EQ(0x6A8B, verifyPin(token, 0x7777, kUser, "user-1"));

    // Empty PINs and zero tries are accepted; a second application with the same name gets 6A89.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x20, 0, 0, applicationRecord("DEF", "", 0, "", 0))).sw);
    EXPECT_EQ(0x6A89, send(token, case3(kCla, 0x20, 0, 0, applicationRecord("DEF", "", 0, "", 0))).sw);
    const uint16_t def = openApplication(token, "DEF");
    const uint8_t tries = static_cast<uint8_t>(bvemu::token::kDefaultPinTries);
    // The filled-in application gets kDefaultPinTries for both counts, and the third byte is 1
    // while the PIN is still the default one.
    EXPECT_EQ((Bytes{tries, tries, 1}), send(token, case4(kCla, 0x14, 0, kUser, be16(def), 3)).data);
    EXPECT_EQ(0x9000, verifyPin(token, def, kUser, bvemu::token::kDefaultUserPin));
    EXPECT_EQ(0x9000, verifyPin(token, def, kAdmin, bvemu::token::kDefaultAdminPin));
}

TEST(TokenSettings, ApplicationIdFieldAndDeviceKeyAreSettings) {
    bvemu::token::TokenSettings settings;
    // The offset 6 places the application id at bytes 6 and 7 of the 10-byte open reply. With a
    // device key other than the default, authentication with the default key gets 6300.
    settings.applicationIdOffset = 6;
    settings.deviceKey = Bytes(16, 0x42);
    SkfToken token(settings);
    EXPECT_EQ(0x6300, deviceAuth(token));
    ASSERT_EQ(0x9000, deviceAuth(token, Bytes(16, 0x42)));
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x20, 0, 0, applicationRecord("A", "a", 3, "u", 3))).sw);
    const Reply r = send(token, case4(kCla, 0x26, 0, 0, bytesOf("A"), 10));
    ASSERT_EQ(10u, r.data.size());
    // The id is read big-endian from those two bytes, and the two bytes after it must be zero.
    const uint16_t id = static_cast<uint16_t>((r.data[6] << 8) | r.data[7]);
    EXPECT_EQ(hex("00 00"), Bytes(r.data.begin() + 8, r.data.end()));
    EXPECT_EQ(0x9000, verifyPin(token, id, kUser, "u"));
}

}  // namespace
