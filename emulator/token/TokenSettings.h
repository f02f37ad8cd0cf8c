// The emulated GM/T 0016 token's settings: every default the token starts
// from is named here, once. A test changes them on its own token through
// SkfToken::withState (the settings live in the state) or gives them to the
// constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bvemu {
namespace token {

using Bytes = std::vector<uint8_t>;

// Device authentication key (SM4, 16 bytes).
inline const Bytes kDefaultDeviceKey = {'1', '2', '3', '4', '5', '6', '7', '8',
                                        '1', '2', '3', '4', '5', '6', '7', '8'};
// PINs an application gets when CREATE APPLICATION leaves its PIN field all
// zero, and the tries it gets when the count is 0.
inline const std::string kDefaultAdminPin = "12345678";
inline const std::string kDefaultUserPin = "123456";
constexpr uint32_t kDefaultPinTries = 10;
// Where the application id stands in OPEN APPLICATION's 10 reply bytes: the
// host takes it from one of the two 16-bit fields (offset 6 or 8).
constexpr size_t kDefaultApplicationIdOffset = 8;
// The first id handed out for applications and containers.
constexpr uint16_t kFirstObjectId = 1;

// The version text of the fingerprint module inside the HID token.
inline const std::string kDefaultModuleVersion = "BV-TOKEN-FP 1.02";

// Device information (GET DEVICE INFO, 234 bytes).
inline const std::string kDefaultManufacturer = "Brintavel emulated token";
inline const std::string kDefaultIssuer = "Brintavel test issuer";
inline const std::string kDefaultLabel = "BV-TOKEN";
inline const std::string kDefaultSerialNumber = "BVTOKEN0000000001";
constexpr uint16_t kDefaultHardwareVersion = 0x0100;
constexpr uint16_t kDefaultFirmwareVersion = 0x0203;
constexpr uint32_t kDefaultTotalSpace = 256 * 1024;

// Random bytes of GET CHALLENGE when the host asks for Le 0.
constexpr size_t kDefaultRandomLength = 8;

// The fingerprint set: the user identifier answered to 80 7F and the number
// of fingers the token keeps.
inline const std::string kDefaultFingerUserId = "BV-TOKEN-FINGER-USER";
constexpr size_t kDefaultFingerCapacity = 10;

// Where the two bindings of the token interface send the same command bytes
// and expect different answers, the token cannot tell them apart: the
// profile says which one it serves.
enum class AgreementReplies {
    Single,  // 82 and 84 answer one key field (the first forms)
    Double,  // 82 and 84 answer two key fields (the _v2 forms)
};
// Section order of IMPORT ECC KEY PAIR (80 72) after its 16-byte head.
enum class ImportOrder {
    Either,      // whichever order the data parse in (the first form when both do)
    WrappedFirst,  // wrapped key, third word, plain block, length-prefixed block
    WrappedLast,   // length-prefixed block, plain block, third word, wrapped key
};

// How NEW RSA KEY PAIR (80 54) hands out the container's new public key: the
// host copies it as it comes, whatever its length.
enum class PublicKeyLayout {
    ModulusExponent,  // n (B / 8) || e (4)
    Prefixed,         // u32 bits, u16 length and n, u16 length and e (B / 8 + 12)
};

struct TokenProfile {
    AgreementReplies agreementReplies = AgreementReplies::Single;
    ImportOrder importOrder = ImportOrder::Either;
    PublicKeyLayout publicKeyLayout = PublicKeyLayout::ModulusExponent;
};

struct TokenSettings {
    Bytes deviceKey = kDefaultDeviceKey;
    std::string defaultAdminPin = kDefaultAdminPin;
    std::string defaultUserPin = kDefaultUserPin;
    uint32_t defaultPinTries = kDefaultPinTries;
    size_t applicationIdOffset = kDefaultApplicationIdOffset;
    TokenProfile profile;

    std::string manufacturer = kDefaultManufacturer;
    std::string issuer = kDefaultIssuer;
    std::string label = kDefaultLabel;
    std::string serialNumber = kDefaultSerialNumber;
    uint16_t hardwareVersion = kDefaultHardwareVersion;
    uint16_t firmwareVersion = kDefaultFirmwareVersion;
    uint32_t totalSpace = kDefaultTotalSpace;
    size_t randomLength = kDefaultRandomLength;

    std::string fingerUserId = kDefaultFingerUserId;
    size_t fingerCapacity = kDefaultFingerCapacity;

    // The 32 bytes the firmware erase (80 ED) must carry; empty: no guard is
    // right (the test gives the host's).
    Bytes eraseGuard;
    // The version text of the module behind the HID token (module packet A9).
    std::string moduleVersion = kDefaultModuleVersion;
};

}  // namespace token
}  // namespace bvemu
