/*
 * Holds the disk settings in one process-wide store that is created on first use, with the
 * built-in values copied in by its constructor. Every getter and setter holds the store's mutex
 * for the whole copy, so a reader never sees a half-written key, text or guard. Setters check the
 * length before locking and leave the store untouched on a mismatch. resetSettings wipes the keys
 * and reloads every default, and the keys are wiped again when the store is destroyed at process
 * exit.
 */
#include "COSAPI/api/devmgmt/DiskDevSettings.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

namespace cosapi {
namespace diskdev {

namespace {

// Default authentication keys 0 and 1 (32 ASCII characters each).
constexpr char kDefaultAuthKeys[kAuthKeyCount][kAuthKeyLength + 1] = {
    "VARNOKETILSPUDRAWENGLIMBOXFA2951",
    "TROSKELVANIPHUDGEORMBLAZCWE73640",
};
// Each default key must be exactly kAuthKeyLength characters; the extra byte is the literal's
// terminator, which reset never copies.
static_assert(sizeof(kDefaultAuthKeys[0]) == kAuthKeyLength + 1, "key length");

constexpr char kDefaultPlatformId[] = "LNX-BRINTAVEL-K730";
constexpr char kDefaultVendorId[] = "BRINTAVELK";
// The default module loader guard: this text, repeated to fill the block.
constexpr char kDefaultGuardPattern[] = "BRINTAVEL QMTR MODULE TO LOADER ";
// The 32-character pattern fills the 128-byte guard exactly four times; reset repeats it by i %
// pattern, so byte 32 takes the pattern's first character again.
static_assert((sizeof(kDefaultGuardPattern) - 1) * 4 == kModuleLoaderGuardLength, "guard pattern length");

constexpr char kDefaultLoaderModelCode[] = "BVL3";
static_assert(sizeof(kDefaultLoaderModelCode) == kLoaderModelCodeLength + 1, "model code length");

static_assert(sizeof(kDefaultPlatformId) == kVeskPlatformIdLength + 1, "platform identifier length");
static_assert(sizeof(kDefaultVendorId) == kVeskVendorIdLength + 1, "vendor identifier length");

// Only the instance returned by store() exists; lock guards every other member, and the strings
// hold texts of the lengths the setters check or the defaults' asserted lengths.
struct Store {
    std::mutex lock;
    unsigned char keys[kAuthKeyCount][kAuthKeyLength];
    std::string platformId;
    std::string vendorId;
    unsigned char moduleGuard[kModuleLoaderGuardLength];
    std::string loaderModelCode;

    Store() { reset(); }
    ~Store() { OPENSSL_cleanse(keys, sizeof(keys)); }
    void reset() {
        for (int i = 0; i < kAuthKeyCount; ++i) std::memcpy(keys[i], kDefaultAuthKeys[i], kAuthKeyLength);
        platformId = kDefaultPlatformId;
        vendorId = kDefaultVendorId;
        const size_t pattern = sizeof(kDefaultGuardPattern) - 1;
        for (size_t i = 0; i < kModuleLoaderGuardLength; ++i)
            moduleGuard[i] = static_cast<unsigned char>(kDefaultGuardPattern[i % pattern]);
        loaderModelCode = kDefaultLoaderModelCode;
    }
};

// A function-local static, so the defaults are loaded on the first call from any thread and the
// destructor's wipe runs at process exit.
Store &store() {
    static Store instance;
    return instance;
}

// Accepts only 0 and 1 because kAuthKeyCount is 2; negative numbers fail too.
bool knownKey(int number) { return number >= 0 && number < kAuthKeyCount; }

}  // namespace

bool authKey(int number, unsigned char *out) {
    if (!out || !knownKey(number)) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.keys[number], kAuthKeyLength);
    return true;
}

bool setAuthKey(int number, const unsigned char *key, size_t length) {
    if (!key || length != kAuthKeyLength || !knownKey(number)) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    // The number and length were checked before locking, so a rejected call leaves the stored key
    // as it was.
    OPENSSL_cleanse(s.keys[number], kAuthKeyLength);
    std::memcpy(s.keys[number], key, kAuthKeyLength);
    return true;
}

std::string veskPlatformId() {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.platformId;
}

bool setVeskPlatformId(const std::string &text) {
    if (text.size() != kVeskPlatformIdLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.platformId = text;
    return true;
}

std::string veskVendorId() {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.vendorId;
}

bool setVeskVendorId(const std::string &text) {
    if (text.size() != kVeskVendorIdLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.vendorId = text;
    return true;
}

void moduleLoaderGuard(unsigned char *out) {
    if (!out) return;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.moduleGuard, kModuleLoaderGuardLength);
}

bool setModuleLoaderGuard(const unsigned char *guard, size_t length) {
    if (!guard || length != kModuleLoaderGuardLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.moduleGuard, guard, kModuleLoaderGuardLength);
    return true;
}

std::string loaderModelCode() {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.loaderModelCode;
}

bool setLoaderModelCode(const std::string &code) {
    if (code.size() != kLoaderModelCodeLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.loaderModelCode = code;
    return true;
}

void resetSettings() {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    // The keys are wiped and the defaults reloaded under one lock, so no reader sees a mix of old
    // and default values.
    OPENSSL_cleanse(s.keys, sizeof(s.keys));
    s.reset();
}

}  // namespace diskdev
}  // namespace cosapi
