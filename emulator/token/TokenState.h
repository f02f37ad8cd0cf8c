// What an emulated GM/T 0016 token keeps: its settings, the device key and
// authentication, the challenge of the last GET CHALLENGE, the applications
// with their PINs, files and containers (key pairs, certificates, session
// keys), running key agreements, the digest in progress and the fingerprint
// set's state and script.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/token/TokenCrypto.h"
#include "emulator/token/TokenRsa.h"
#include "emulator/token/TokenSettings.h"

namespace bvemu {
namespace token {

// File access rights (GM/T 0016).
namespace rights {
constexpr uint32_t kNever = 0x00;
constexpr uint32_t kAdmin = 0x01;
constexpr uint32_t kUser = 0x10;
constexpr uint32_t kAnyone = 0xFF;
}  // namespace rights

struct PinState {
    Bytes block;  // the PIN zero-filled to 16 bytes
    uint32_t maxTries = 0;
    uint32_t triesLeft = 0;
    bool isDefault = false;

    bool locked() const { return triesLeft == 0; }
};

// One key pair of a container: SM2 (32-byte scalar, 64-byte point) or RSA.
struct ContainerKey {
    enum class Kind { None, Ecc, Rsa };
    Kind kind = Kind::None;
    Bytes eccPrivate;
    Bytes eccPublic;
    rsa::KeyPair rsa;

    uint32_t bits() const;
    bool present() const { return kind != Kind::None; }
    void clear();
};

// A symmetric key the token holds under a handle, with the cipher, MAC and
// HMAC running over it.
struct SessionKey {
    uint32_t algorithm = 0;
    Bytes key;
    Sm4Stream cipher;
    bool encrypting = false;  // the direction the cipher was started in
    bool macRunning = false;
    Bytes macIv;
    bool macPadding = false;
    Bytes macData;
    HmacStream hmac;
};

struct Container {
    uint16_t id = 0;
    bool open = false;
    ContainerKey signing;
    ContainerKey exchange;                // the encryption pair
    std::map<bool, Bytes> certificates;   // by signing flag
    std::map<uint16_t, SessionKey> sessionKeys;

    // The pair that unwraps session keys and agrees keys: the encryption
    // pair, or the signing pair of a container that has none.
    const ContainerKey &exchangeKey() const { return exchange.present() ? exchange : signing; }
};

struct TokenFile {
    Bytes data;  // its size is the file's size
    uint32_t readRights = rights::kAnyone;
    uint32_t writeRights = rights::kAnyone;
};

struct Application {
    uint16_t id = 0;
    bool open = false;
    PinState admin;
    PinState user;
    uint32_t createFileRights = rights::kAnyone;
    bool adminVerified = false;
    bool userVerified = false;
    std::map<std::string, TokenFile> files;
    std::map<std::string, Container> containers;
    uint16_t nextContainerId = kFirstObjectId;

    bool allows(uint32_t accessRights) const;
    void clearSecurity() { adminVerified = userVerified = false; }
};

// The initiator's half of a key agreement, kept under its handle until
// GENERATE KEY WITH ECC completes it.
struct Agreement {
    uint16_t application = 0;
    uint16_t container = 0;
    uint32_t algorithm = 0;
    Bytes ephemeralPrivate;
    Bytes ephemeralPoint;
    Bytes sponsorId;
};

// One answer of the fingerprint set's state poll (80 F5 P1 0): a state byte
// answered as data with 9000, or as the status word 6Fxx. A final state of a
// verification reports `matched` (empty: the first enrolled finger).
struct FingerStep {
    FingerStep(uint8_t stateByte = 0xE0, bool statusWord = false, std::vector<uint8_t> matchedFingers = {})
        : state(stateByte), asStatusWord(statusWord), matched(std::move(matchedFingers)) {}

    uint8_t state;
    bool asStatusWord;
    std::vector<uint8_t> matched;
};

struct FingerState {
    enum class Operation { None, Enroll, Verify };
    Operation operation = Operation::None;
    bool abortPending = false;
    std::vector<uint8_t> enrolled;        // finger indexes, in the order enrolled
    std::vector<uint8_t> matched;         // of the last verification
    std::deque<FingerStep> script;        // the next state polls, first first
    std::vector<Bytes> selectors;         // data of every selector-form command, in order
};

struct TokenState {
    TokenSettings settings;

    Bytes deviceKey;
    bool deviceAuthenticated = false;
    std::string label;
    std::optional<Bytes> challenge;  // valid for the next command only

    std::map<std::string, Application> applications;
    uint16_t nextApplicationId = kFirstObjectId;
    uint16_t nextSessionHandle = kFirstObjectId;
    uint32_t nextAgreementHandle = kFirstObjectId;
    std::map<uint32_t, Agreement> agreements;

    DigestStream digest;
    FingerState finger;
    size_t firmwareErases = 0;  // accepted 80 ED commands

    Application *applicationById(uint16_t id);
    size_t usedSpace() const;
};

// A zero-filled 16-byte PIN block; false for a PIN longer than 16 bytes.
bool pinBlock(const Bytes &pin, Bytes *block);

}  // namespace token
}  // namespace bvemu
