// The device, device-authentication and PIN commands:
//
//   80 02  set label (at most 32 bytes)
//   80 04  device information: 234 bytes, integers big-endian (serial number
//          at 164, firmware version at 198)
//   80 10  device authentication, P2 0 (SM4): SM4-ECB(device key, R8 || 0^8)
//          of the challenge R8; a wrong one 6300; P2 1 and 2 (SSF33, SM1) 6A81
//   84 12  new device key, SM4-ECB under the current one, with a command MAC
//          under the current one; 80 12 the new key in clear, only after
//          device authentication (6982 before)
//   80 50  random bytes (Le 0: the settings' length); their last 8 are the
//          challenge, good for the next command only
//   80 14  PIN information: max tries, tries left, still the default PIN
//   80 18  verify: application id, SM4-ECB(K, 08 00 || R8 || 80 00..) with K
//          from SHA-1 or SM3 of the PIN; a wrong one 63Cx, the last try 6983
//   84 16  change PIN (P2 type), 84 1A unlock the user PIN with the
//          administrator's: application id, SM4-ECB(K, 10 00 || PIN16 ||
//          80 00..), command MAC under K; a bad MAC 6988
//   80 1C  clear an application's security state
// Without a fresh challenge 80 10, 84 12, 80 18, 84 16 and 84 1A answer 6985.
#include <algorithm>

#include "emulator/token/TokenCommandSupport.h"

namespace bvemu {
namespace token {

namespace {

constexpr size_t kLabelMax = 32;
constexpr size_t kDevInfoSize = 234;
constexpr uint8_t kPinAdmin = 0;
constexpr uint8_t kPinUser = 1;
constexpr uint8_t kDevAuthSm4 = 0;
constexpr uint8_t kDevAuthSsf33 = 1;
constexpr uint8_t kDevAuthSm1 = 2;

// Capabilities reported in the device information.
constexpr uint32_t kSymmetricCaps = 0x0000041F;  // SM4 ECB, CBC, CFB, OFB, MAC
constexpr uint32_t kAsymmetricCaps = 0x00030100; // SM2, RSA
constexpr uint32_t kHashCaps = 0x00000007;       // SM3, SHA-1, SHA-256
constexpr uint32_t kDevAuthAlgorithm = 0x00000401;
constexpr uint16_t kMaxApduData = 4096;

Bytes text(const std::string &value, size_t size) {
    Bytes out(value.begin(), value.end());
    out.resize(size, 0);
    return out;
}

std::string trimmed(const Bytes &bytes) {
    std::string out(bytes.begin(), bytes.end());
    const size_t end = out.find('\0');
    return end == std::string::npos ? out : out.substr(0, end);
}

PinState *pinOf(Application &app, uint8_t type) { return type == kPinAdmin ? &app.admin : &app.user; }

void setVerified(Application &app, uint8_t type, bool verified) {
    (type == kPinAdmin ? app.adminVerified : app.userVerified) = verified;
}

// One failed presentation of a PIN.
Response pinFailure(PinState &pin) {
    if (pin.triesLeft > 0) --pin.triesLeft;
    return Response::fail(pin.locked() ? sw::kPinLocked : sw::triesLeft(pin.triesLeft));
}

// Application id at the head of a PIN command's data, the application open.
Application *pinApplication(TokenState &state, const CommandApdu &apdu, uint16_t *status) {
    if (apdu.data.size() < 2) {
        *status = sw::kWrongLength;
        return nullptr;
    }
    return openApplication(state, be16(apdu.data.data()), status);
}

Response setLabel(TokenState &state, const CommandApdu &apdu) {
    if (apdu.data.size() > kLabelMax) return Response::fail(sw::kWrongLength);
    state.label = trimmed(apdu.data);
    return Response::ok();
}

Response deviceInfo(TokenState &state, const CommandApdu &) {
    const TokenSettings &s = state.settings;
    Bytes info = {0x01, 0x00, 0x01, 0x00};  // record and interface versions
    info = concat({info, text(s.manufacturer, 64), text(s.issuer, 64), text(state.label, 32),
                   text(s.serialNumber, 32)});
    putBe16(info, s.hardwareVersion);
    putBe16(info, s.firmwareVersion);
    putBe32(info, kSymmetricCaps);
    putBe32(info, kAsymmetricCaps);
    putBe32(info, kHashCaps);
    putBe32(info, kDevAuthAlgorithm);
    putBe32(info, s.totalSpace);
    const size_t used = state.usedSpace();
    putBe32(info, used < s.totalSpace ? static_cast<uint32_t>(s.totalSpace - used) : 0);
    putBe16(info, kMaxApduData);
    putBe16(info, 0);
    putBe16(info, 0);
    info.push_back(0);
    info.push_back(0);
    putBe16(info, 0);
    info.resize(kDevInfoSize, 0);
    return Response::ok(info);
}

Response random(TokenState &state, const CommandApdu &apdu) {
    const size_t n = apdu.le != 0 ? apdu.le : state.settings.randomLength;
    Bytes out = randomBytes(n);
    if (n >= 8) state.challenge = Bytes(out.end() - 8, out.end());
    return Response::ok(out);
}

Response deviceAuth(TokenState &state, const CommandApdu &apdu) {
    if (apdu.p2 == kDevAuthSsf33 || apdu.p2 == kDevAuthSm1) return Response::fail(sw::kNotSupported);
    if (apdu.p2 != kDevAuthSm4) return Response::fail(sw::kWrongP1P2);
    if (apdu.data.size() != 16) return Response::fail(sw::kWrongLength);
    if (!state.challenge) return Response::fail(sw::kConditions);
    Bytes block = *state.challenge;
    block.resize(16, 0);
    Bytes expected;
    if (!sm4(Sm4Mode::Ecb, true, state.deviceKey, {}, block, false, &expected)) return Response::fail(sw::kBadData);
    state.deviceAuthenticated = expected == apdu.data;
    return state.deviceAuthenticated ? Response::ok() : Response::fail(sw::kVerifyFailed);
}

Response changeDeviceKey(TokenState &state, const CommandApdu &apdu) {
    if (apdu.cla == 0x80) {
        if (!state.deviceAuthenticated) return Response::fail(sw::kNeedPin);
        if (apdu.data.size() != 16) return Response::fail(sw::kWrongLength);
        wipe(state.deviceKey);
        state.deviceKey = apdu.data;
        return Response::ok();
    }
    if (apdu.p2 == kDevAuthSsf33 || apdu.p2 == kDevAuthSm1) return Response::fail(sw::kNotSupported);
    if (apdu.p2 != kDevAuthSm4) return Response::fail(sw::kWrongP1P2);
    if (apdu.data.size() != 16 + 4) return Response::fail(sw::kWrongLength);
    if (!state.challenge) return Response::fail(sw::kConditions);
    Bytes cipher;
    if (!commandMacMatches(apdu, state.deviceKey, *state.challenge, &cipher)) return Response::fail(sw::kBadMac);
    Bytes key;
    if (!sm4(Sm4Mode::Ecb, false, state.deviceKey, {}, cipher, false, &key)) return Response::fail(sw::kBadData);
    wipe(state.deviceKey);
    state.deviceKey = std::move(key);
    return Response::ok();
}

Response pinInfo(TokenState &state, const CommandApdu &apdu) {
    if (apdu.p2 != kPinAdmin && apdu.p2 != kPinUser) return Response::fail(sw::kWrongP1P2);
    uint16_t status = sw::kOk;
    Application *app = pinApplication(state, apdu, &status);
    if (app == nullptr) return Response::fail(status);
    const PinState &pin = *pinOf(*app, apdu.p2);
    return Response::ok({static_cast<uint8_t>(pin.maxTries), static_cast<uint8_t>(pin.triesLeft),
                         static_cast<uint8_t>(pin.isDefault ? 1 : 0)});
}

Response verifyPin(TokenState &state, const CommandApdu &apdu) {
    if (apdu.p2 != kPinAdmin && apdu.p2 != kPinUser) return Response::fail(sw::kWrongP1P2);
    uint16_t status = sw::kOk;
    Application *app = pinApplication(state, apdu, &status);
    if (app == nullptr) return Response::fail(status);
    if (apdu.data.size() != 2 + 16) return Response::fail(sw::kWrongLength);
    PinState &pin = *pinOf(*app, apdu.p2);
    if (pin.locked()) return Response::fail(sw::kPinLocked);
    if (!state.challenge) return Response::fail(sw::kConditions);
    const Bytes expected = concat({{0x08, 0x00}, *state.challenge, {0x80, 0, 0, 0, 0, 0}});
    const Bytes cryptogram(apdu.data.begin() + 2, apdu.data.end());
    for (Bytes &key : pinKeys(pin.block)) {
        Bytes plain;
        const bool match = sm4(Sm4Mode::Ecb, false, key, {}, cryptogram, false, &plain) && plain == expected;
        wipe(key);
        if (match) {
            pin.triesLeft = pin.maxTries;
            setVerified(*app, apdu.p2, true);
            return Response::ok();
        }
    }
    setVerified(*app, apdu.p2, false);
    return pinFailure(pin);
}

// 84 16 and 84 1A: the MAC under a key of the presented PIN, then the new PIN.
Response setPinWithMac(TokenState &state, const CommandApdu &apdu, PinState &proof, PinState &target) {
    if (apdu.data.size() != 2 + 32 + 4) return Response::fail(sw::kWrongLength);
    if (proof.locked()) return Response::fail(sw::kPinLocked);
    if (!state.challenge) return Response::fail(sw::kConditions);
    for (Bytes &key : pinKeys(proof.block)) {
        Bytes body;
        Bytes plain;
        const bool macOk = commandMacMatches(apdu, key, *state.challenge, &body);
        const bool decrypted =
            macOk && sm4(Sm4Mode::Ecb, false, key, {}, Bytes(body.begin() + 2, body.end()), false, &plain);
        wipe(key);
        if (!macOk) continue;
        const bool wellFormed = decrypted && plain.size() == 32 && plain[0] == 0x10 && plain[1] == 0x00 &&
                                plain[18] == 0x80 &&
                                std::all_of(plain.begin() + 19, plain.end(), [](uint8_t b) { return b == 0; });
        if (!wellFormed) {
            wipe(plain);
            return Response::fail(sw::kBadData);
        }
        proof.triesLeft = proof.maxTries;
        wipe(target.block);
        target.block.assign(plain.begin() + 2, plain.begin() + 18);
        target.triesLeft = target.maxTries;
        target.isDefault = false;
        wipe(plain);
        return Response::ok();
    }
    return Response::fail(sw::kBadMac);
}

Response changePin(TokenState &state, const CommandApdu &apdu) {
    if (apdu.p2 != kPinAdmin && apdu.p2 != kPinUser) return Response::fail(sw::kWrongP1P2);
    uint16_t status = sw::kOk;
    Application *app = pinApplication(state, apdu, &status);
    if (app == nullptr) return Response::fail(status);
    PinState &pin = *pinOf(*app, apdu.p2);
    return setPinWithMac(state, apdu, pin, pin);
}

Response unlockPin(TokenState &state, const CommandApdu &apdu) {
    uint16_t status = sw::kOk;
    Application *app = pinApplication(state, apdu, &status);
    if (app == nullptr) return Response::fail(status);
    return setPinWithMac(state, apdu, app->admin, app->user);
}

Response clearSecureState(TokenState &state, const CommandApdu &apdu) {
    if (apdu.data.size() != 2) return Response::fail(sw::kWrongLength);
    Application *app = state.applicationById(be16(apdu.data.data()));
    if (app == nullptr) return Response::fail(sw::kAppNotFound);
    app->clearSecurity();
    return Response::ok();
}

// 80 ED: the firmware erase, behind its 32-byte guard (counted; the token
// keeps answering).
Response eraseFirmware(TokenState &state, const CommandApdu &apdu) {
    if (apdu.data.size() != 32) return Response::fail(sw::kWrongLength);
    const Bytes &guard = state.settings.eraseGuard;
    if (guard.empty() || apdu.data != guard) return Response::fail(sw::kBadData);
    ++state.firmwareErases;
    return Response::ok();
}

}  // namespace

void installDeviceCommands(TokenCommands &commands) {
    commands[0x02] = setLabel;
    commands[0x04] = deviceInfo;
    commands[0x10] = deviceAuth;
    commands[0x12] = changeDeviceKey;
    commands[0x14] = pinInfo;
    commands[0x16] = changePin;
    commands[0x18] = verifyPin;
    commands[0x1A] = unlockPin;
    commands[0x1C] = clearSecureState;
    commands[0x50] = random;
    commands[0xED] = eraseFirmware;
}

}  // namespace token
}  // namespace bvemu
