/*
 * Holds the keys, guards and loader inputs that the device APIs read at run time. All of them live
 * in one lazily built Store, whose constructor fills in the compiled-in defaults. Every getter
 * copies a value out and every setter copies one in under the store's single mutex, so a reader
 * sees either the old value or the new one whole. Setters check pointers and lengths before taking
 * the lock and change nothing when they refuse. resetSettings puts every default back.
 */
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"

#include <cstring>
#include <mutex>

namespace cosapi {
namespace devmgmt {

namespace {

// Default SM2 public key of the module channel (x then y).
constexpr unsigned char kDefaultChannelPublicKey[kChannelPublicKeyLength] = {
    0xBA, 0x6A, 0xEE, 0x26, 0x46, 0x0A, 0xFB, 0x21, 0xEC, 0x44, 0x6B, 0xA8, 0x3F, 0x03, 0x28, 0x15,
    0xA6, 0xD2, 0xA9, 0xBA, 0x42, 0x8F, 0xBE, 0x65, 0xD2, 0x1E, 0x2F, 0x19, 0x87, 0x34, 0x67, 0xF9,
    0xF5, 0x3C, 0x40, 0x4C, 0x10, 0x27, 0x88, 0xD5, 0xD2, 0x08, 0x97, 0xF4, 0x59, 0xCF, 0x5A, 0x01,
    0x11, 0x52, 0x78, 0x57, 0xD1, 0x17, 0x09, 0x20, 0x26, 0x45, 0x87, 0x23, 0x00, 0xBC, 0xA3, 0xA6,
};

// Default SM2 public key the secure-sensor modules' start-up signature must
// verify under (x then y).
constexpr unsigned char kDefaultModuleAuthPublicKey[kModuleAuthPublicKeyLength] = {
    0x74, 0xA3, 0xF7, 0x2C, 0xF7, 0x0C, 0xE0, 0x14, 0xEB, 0xC2, 0x40, 0x3C, 0x11, 0x46, 0x2C, 0x77,
    0xC0, 0xA7, 0xB7, 0x80, 0xB5, 0x5E, 0xCE, 0xDF, 0x45, 0x54, 0x3A, 0xF4, 0x9C, 0x44, 0xF1, 0xB9,
    0x50, 0x88, 0x4B, 0x5A, 0x96, 0x87, 0x76, 0xB6, 0xF0, 0x31, 0x19, 0xA0, 0xC5, 0x5A, 0x75, 0x8D,
    0x38, 0x1E, 0x01, 0x48, 0x0C, 0x24, 0x4B, 0xD2, 0x2B, 0xCF, 0xF3, 0xD4, 0xDF, 0x64, 0x57, 0x8D,
};

// Default to-loader guards of loader protocol versions 1, 2 and 3.
constexpr unsigned char kDefaultToLoaderGuards[kToLoaderVersionCount][kToLoaderGuardLength] = {
    {0x4C, 0x44, 0x52, 0xA1},
    {0x4C, 0x44, 0x52, 0xB2},
    {0x4C, 0x44, 0x52, 0xC3},
};

// Default clear guard block: byte i is (i * 37 + 0x5B) mod 256, so no two
// neighbours are equal and the block is not a fill pattern.
struct DefaultClearGuard {
    unsigned char bytes[kClearGuardBlockLength];
    constexpr DefaultClearGuard() : bytes() {
        // The cast keeps the low 8 bits, so in a block of six or more bytes, byte 5 is 5 * 37 +
        // 0x5B = 276, stored as 20.
        for (size_t i = 0; i < kClearGuardBlockLength; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 0x5B);
    }
};
// Evaluated at compile time, so reset only copies bytes that are already finished.
constexpr DefaultClearGuard kDefaultClearGuard{};

// A default block of n bytes whose byte i is (i * step + start) mod 256.
template <size_t n>
struct DefaultSeries {
    unsigned char bytes[n];
    // bytes() zero-fills the array first, which a constexpr constructor needs before the loop
    // assigns to it.
    constexpr DefaultSeries(unsigned step, unsigned start) : bytes() {
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * step + start);
    }
};

// Default clear guard block of the MOH80 modules: a series of its own.
constexpr DefaultSeries<kClearGuardBlockLength> kDefaultMoh80ClearGuard{53, 0x29};

// Default to-loader guard of the lock modules.
constexpr unsigned char kDefaultLockToLoaderGuard[kLockToLoaderGuardLength] = {0x4C, 0x4B, 0x52, 0xD4};

// Default inputs of the encrypted loaders' transfer key: a two-key 3DES key
// (its third part repeats the first) and the block deciphered under it.
constexpr unsigned char kDefaultTransferKey[kTransferKeyLength] = {
    0x3A, 0x71, 0xC4, 0x58, 0x2E, 0x9B, 0x06, 0xD3, 0x84, 0x1F, 0x6D, 0xB2,
    0x57, 0xE0, 0x39, 0xA6, 0x3A, 0x71, 0xC4, 0x58, 0x2E, 0x9B, 0x06, 0xD3,
};
constexpr unsigned char kDefaultTransferKeyBlock[kTransferKeyBlockLength] = {
    0x5C, 0x12, 0xE7, 0x8A, 0x33, 0xD9, 0x40, 0x6F, 0xB1, 0x2D, 0x94, 0x07, 0xCE, 0x68, 0x1B, 0xF5,
};

// Default 6801 configuration record and routine: placeholders of this library.
constexpr DefaultSeries<kLoader6801RecordLength> kDefaultLoader6801Record{1, 0xC0};
// Byte 0 is 0x11 and byte 1 is 29 + 0x11 = 46; past 255 the values wrap, so a byte 9 would be 278
// mod 256 = 22.
constexpr DefaultSeries<kLoader6801RoutineLength> kDefaultLoader6801Routine{29, 0x11};

// Default RSA public modulus (1024 bits) of the e-wallet signing key.
constexpr unsigned char kDefaultEWalletSigningModulus[] = {
    0xD0, 0xC8, 0x15, 0xA1, 0x51, 0x2C, 0xDF, 0x3D, 0x91, 0x95, 0xDD, 0x16, 0x15, 0x39, 0xF8, 0xED,
    0xEB, 0x48, 0xF2, 0x73, 0x78, 0xF6, 0x1D, 0x60, 0xCA, 0xB1, 0xC3, 0xA4, 0xF6, 0xB3, 0x5F, 0x3F,
    0x95, 0x51, 0x13, 0xD5, 0x2D, 0x9D, 0xE4, 0xB7, 0xF9, 0x2D, 0x53, 0x4E, 0xCF, 0x20, 0xE7, 0x46,
    0xD9, 0xE2, 0x03, 0x41, 0x78, 0x52, 0x35, 0xD1, 0x53, 0x1E, 0xE6, 0xE0, 0xA5, 0xDD, 0x57, 0x3D,
    0x09, 0x38, 0x92, 0xC4, 0xA9, 0xF7, 0x03, 0x5C, 0xFD, 0x79, 0x5B, 0x89, 0x29, 0x5C, 0x30, 0xFD,
    0x3E, 0x70, 0x5C, 0xA4, 0x7D, 0xDE, 0xE2, 0x4B, 0x99, 0x69, 0x27, 0x98, 0x74, 0xE3, 0xDE, 0x57,
    0x04, 0x6A, 0xEB, 0x33, 0x65, 0x5C, 0xBE, 0xDD, 0x59, 0x6C, 0x8E, 0x48, 0xB4, 0x63, 0x5E, 0xB5,
    0x95, 0xA9, 0x03, 0x71, 0x4B, 0x69, 0x27, 0x51, 0xBD, 0xED, 0xB0, 0x7F, 0x5A, 0xD5, 0x86, 0x89,
};

// One instance holds every setting, and lock guards each of the fields below, so all reads and
// writes go through it.
struct Store {
    std::mutex lock;
    unsigned char channelKey[kChannelPublicKeyLength];
    unsigned char moduleAuthKey[kModuleAuthPublicKeyLength];
    unsigned char toLoader[kToLoaderVersionCount][kToLoaderGuardLength];
    unsigned char clearGuard[kClearGuardBlockLength];
    unsigned char moh80ClearGuard[kClearGuardBlockLength];
    unsigned char lockGuard[kLockToLoaderGuardLength];
    unsigned char transferKey[kTransferKeyLength];
    unsigned char transferKeyBlock[kTransferKeyBlockLength];
    unsigned char loader6801Record[kLoader6801RecordLength];
    unsigned char loader6801Routine[kLoader6801RoutineLength];
    // Sized for the largest modulus; only the first eWalletModulusLength bytes are meaningful and
    // copied out.
    unsigned char eWalletModulus[kEWalletSigningModulusMax];
    size_t eWalletModulusLength;

    // Construction and resetSettings share reset, so both restore the same defaults.
    Store() { reset(); }
    void reset() {
        std::memcpy(channelKey, kDefaultChannelPublicKey, sizeof(channelKey));
        std::memcpy(moduleAuthKey, kDefaultModuleAuthPublicKey, sizeof(moduleAuthKey));
        std::memcpy(toLoader, kDefaultToLoaderGuards, sizeof(toLoader));
        std::memcpy(clearGuard, kDefaultClearGuard.bytes, sizeof(clearGuard));
        std::memcpy(moh80ClearGuard, kDefaultMoh80ClearGuard.bytes, sizeof(moh80ClearGuard));
        std::memcpy(lockGuard, kDefaultLockToLoaderGuard, sizeof(lockGuard));
        std::memcpy(transferKey, kDefaultTransferKey, sizeof(transferKey));
        std::memcpy(transferKeyBlock, kDefaultTransferKeyBlock, sizeof(transferKeyBlock));
        std::memcpy(loader6801Record, kDefaultLoader6801Record.bytes, sizeof(loader6801Record));
        std::memcpy(loader6801Routine, kDefaultLoader6801Routine.bytes, sizeof(loader6801Routine));
        // Copies only the default's own 128 bytes, not the whole buffer; the rest keeps whatever
        // it held.
        std::memcpy(eWalletModulus, kDefaultEWalletSigningModulus, sizeof(kDefaultEWalletSigningModulus));
        eWalletModulusLength = sizeof(kDefaultEWalletSigningModulus);
    }
};

Store &store() {
    // A function-local static is built on first use, and C++ makes that construction thread-safe,
    // so no getter sees a half-filled store.
    static Store instance;
    return instance;
}

// Versions count from 1 while rows count from 0, so version 2 reads toLoader[1]; 0, or any version
// past kToLoaderVersionCount, is refused.
bool knownVersion(int version) { return version >= 1 && version <= kToLoaderVersionCount; }

}  // namespace

void channelPublicKey(unsigned char *out) {
    // A null destination does nothing, and with no return value, nothing tells the caller.
    if (!out) return;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.channelKey, kChannelPublicKeyLength);
}

bool setChannelPublicKey(const unsigned char *key, size_t length) {
    // Only a key of exactly kChannelPublicKeyLength bytes is taken; a shorter or longer one
    // returns false and keeps the old key.
    if (!key || length != kChannelPublicKeyLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.channelKey, key, kChannelPublicKeyLength);
    return true;
}

void moduleAuthPublicKey(unsigned char *out) {
    if (!out) return;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.moduleAuthKey, kModuleAuthPublicKeyLength);
}

// The same rule holds for the module-authentication key, which DevAPI_WBFMOSFPModule::initdevice
// reads at each start-up.
bool setModuleAuthPublicKey(const unsigned char *key, size_t length) {
    if (!key || length != kModuleAuthPublicKeyLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.moduleAuthKey, key, kModuleAuthPublicKeyLength);
    return true;
}

bool toLoaderGuard(int version, unsigned char *out) {
    // On false, out is left as it was, so callers such as switchToLoader check the result before
    // sending the guard.
    if (!out || !knownVersion(version)) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.toLoader[version - 1], kToLoaderGuardLength);
    return true;
}

bool setToLoaderGuard(int version, const unsigned char *guard, size_t length) {
    // Replaces one version's guard; the other versions keep theirs.
    if (!guard || length != kToLoaderGuardLength || !knownVersion(version)) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.toLoader[version - 1], guard, kToLoaderGuardLength);
    return true;
}

void clearGuardBlock(unsigned char *out) {
    if (!out) return;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.clearGuard, kClearGuardBlockLength);
}

bool setClearGuardBlock(const unsigned char *block, size_t length) {
    if (!block || length != kClearGuardBlockLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.clearGuard, block, kClearGuardBlockLength);
    return true;
}

// The MOH80 block has the same length as the general clear guard but is kept and set separately.
void moh80ClearGuardBlock(unsigned char *out) {
    if (!out) return;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.moh80ClearGuard, kClearGuardBlockLength);
}

bool setMoh80ClearGuardBlock(const unsigned char *block, size_t length) {
    if (!block || length != kClearGuardBlockLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.moh80ClearGuard, block, kClearGuardBlockLength);
    return true;
}

void lockToLoaderGuard(unsigned char *out) {
    if (!out) return;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.lockGuard, kLockToLoaderGuardLength);
}

bool setLockToLoaderGuard(const unsigned char *guard, size_t length) {
    if (!guard || length != kLockToLoaderGuardLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.lockGuard, guard, kLockToLoaderGuardLength);
    return true;
}

// Either pointer may be null to fetch only the other part. Both are copied under one lock, so the
// key and block come from the same setting.
void transferKeyInputs(unsigned char *key, unsigned char *block) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    if (key) std::memcpy(key, s.transferKey, kTransferKeyLength);
    if (block) std::memcpy(block, s.transferKeyBlock, kTransferKeyBlockLength);
}

bool setTransferKeyInputs(const unsigned char *key, size_t keyLength, const unsigned char *block,
                          size_t blockLength) {
    // Key and block are checked together and written together, so a refused call changes neither.
    if (!key || keyLength != kTransferKeyLength || !block || blockLength != kTransferKeyBlockLength) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.transferKey, key, kTransferKeyLength);
    std::memcpy(s.transferKeyBlock, block, kTransferKeyBlockLength);
    return true;
}

// Record and routine are read under one lock, and a null pointer skips that part.
void loader6801Configuration(unsigned char *record, unsigned char *routine) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    if (record) std::memcpy(record, s.loader6801Record, kLoader6801RecordLength);
    if (routine) std::memcpy(routine, s.loader6801Routine, kLoader6801RoutineLength);
}

bool setLoader6801Configuration(const unsigned char *record, size_t recordLength, const unsigned char *routine,
                                size_t routineLength) {
    // Both parts must have their exact lengths, or nothing is stored.
    if (!record || recordLength != kLoader6801RecordLength || !routine || routineLength != kLoader6801RoutineLength)
        return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.loader6801Record, record, kLoader6801RecordLength);
    std::memcpy(s.loader6801Routine, routine, kLoader6801RoutineLength);
    return true;
}

size_t eWalletSigningModulus(unsigned char *out) {
    // out must hold the stored length, at most kEWalletSigningModulusMax bytes; the return value
    // is how many bytes were written, or 0 for a null out.
    if (!out) return 0;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(out, s.eWalletModulus, s.eWalletModulusLength);
    return s.eWalletModulusLength;
}

bool setEWalletSigningModulus(const unsigned char *modulus, size_t length) {
    // Accepts whole multiples of 128 bytes up to the buffer size. So 128 (1024 bits) or 256 (2048
    // bits) pass if they fit, while 0 or 200 do not.
    if (!modulus || length == 0 || length % 128 != 0 || length > kEWalletSigningModulusMax) return false;
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::memcpy(s.eWalletModulus, modulus, length);
    // The length is stored with the bytes, so the getter returns exactly what was set.
    s.eWalletModulusLength = length;
    return true;
}

// Every setting returns to its compiled-in default, which overwrites anything set since the store
// was built.
void resetSettings() {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.reset();
}

}  // namespace devmgmt
}  // namespace cosapi
