/*
 * Holds the process-wide storage settings in two function-local statics, each behind its own
 * mutex: the folder and kit-path strings, and the three SM4 key and IV slots. The wall clock is an
 * atomic function pointer. Getters return copies made under the lock, and setters replace values
 * under it. resetSettings puts keys, strings and clock back to the compiled defaults.
 */
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace cosapi {
namespace storage {

namespace {

// Default keys and IVs (16 ASCII characters each).
struct KeyDefault {
    char key[kStorageKeyLength + 1];
    char iv[kStorageKeyLength + 1];
};
constexpr KeyDefault kDefaults[] = {
    {"Q7hWmZ3kTn0xLc5R", "vB8pYe2JfK4sUa9D"},  // File
    {"J2nXq6LtR9wHc3Mz", "p5GdT1kVy8BsN4Qe"},  // FileDecrypt
    {"Zr4Kx9PmW2cHt7Ln", "f3YbQ8vJs6DnA1Ug"},  // Template
};
// The slot count follows the defaults table, and slotOf returns only values below it.
constexpr size_t kKeyCount = sizeof(kDefaults) / sizeof(kDefaults[0]);

// Maps a key to its row in kDefaults and the stored arrays; File, and any value outside the enum,
// use slot 0.
size_t slotOf(StorageKey which) {
    switch (which) {
    case StorageKey::FileDecrypt: return 1;
    case StorageKey::Template: return 2;
    case StorageKey::File: break;
    }
    return 0;
}

// The stored keys; wiped when replaced and when the process ends.
struct KeyStore {
    std::mutex lock;
    unsigned char keys[kKeyCount][kStorageKeyLength];
    unsigned char ivs[kKeyCount][kStorageKeyLength];

    // The store is built on first use, so it starts from the defaults without any setup call.
    KeyStore() { reset(); }
    // Wipes the keys during static destruction at process exit.
    ~KeyStore() { wipe(); }
    void wipe() {
        OPENSSL_cleanse(keys, sizeof(keys));
        OPENSSL_cleanse(ivs, sizeof(ivs));
    }
    void reset() {
        wipe();
        for (size_t i = 0; i < kKeyCount; ++i) {
            // Copies the 16 characters without their terminator.
            std::memcpy(keys[i], kDefaults[i].key, kStorageKeyLength);
            std::memcpy(ivs[i], kDefaults[i].iv, kStorageKeyLength);
        }
    }
};

KeyStore &keyStore() {
    // A function-local static is initialised once, thread-safely, on first call, with no
    // dependency on the order of other static initialisers.
    static KeyStore store;
    return store;
}

int64_t systemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

struct Shared {
    std::mutex lock;
    std::string templateFolder = kDefaultTemplateFolder;
    std::string algorithmFolder = kDefaultAlgorithmFolder;
    std::string imageDumpFolder = kDefaultImageDumpFolder;
    std::string algoKitPath = kDefaultAlgoKitPath;
};

Shared &shared() {
    static Shared instance;
    return instance;
}

// An atomic pointer lets wallClockSeconds and setWallClock run without a lock.
std::atomic<WallClock> g_wallClock{systemSeconds};

// A pointer to member lets one getter serve all four strings; it returns a copy, so no reference
// outlives the lock.
std::string get(std::string Shared::*field) {
    Shared &s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.*field;
}

void put(std::string Shared::*field, const std::string &value) {
    Shared &s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.*field = value;
}

}  // namespace

std::string templateFolder() { return get(&Shared::templateFolder); }
void setTemplateFolder(const std::string &folder) { put(&Shared::templateFolder, folder); }
std::string algorithmFolder() { return get(&Shared::algorithmFolder); }
void setAlgorithmFolder(const std::string &folder) { put(&Shared::algorithmFolder, folder); }
std::string imageDumpFolder() { return get(&Shared::imageDumpFolder); }
void setImageDumpFolder(const std::string &folder) { put(&Shared::imageDumpFolder, folder); }
std::string algoKitPath() { return get(&Shared::algoKitPath); }
void setAlgoKitPath(const std::string &path) { put(&Shared::algoKitPath, path); }

void storageKey(StorageKey which, unsigned char *key, unsigned char *iv) {
    KeyStore &store = keyStore();
    std::lock_guard<std::mutex> hold(store.lock);
    const size_t slot = slotOf(which);
    // A null destination skips that part; non-null buffers must hold kStorageKeyLength bytes.
    if (key != nullptr) std::memcpy(key, store.keys[slot], kStorageKeyLength);
    if (iv != nullptr) std::memcpy(iv, store.ivs[slot], kStorageKeyLength);
}

bool setStorageKey(StorageKey which, const unsigned char *key, size_t keyLength, const unsigned char *iv,
                   size_t ivLength) {
    // A rejected call leaves the slot's key and IV as they were.
    if (key == nullptr || iv == nullptr || keyLength != kStorageKeyLength || ivLength != kStorageKeyLength) {
        return false;
    }
    KeyStore &store = keyStore();
    std::lock_guard<std::mutex> hold(store.lock);
    const size_t slot = slotOf(which);
    OPENSSL_cleanse(store.keys[slot], kStorageKeyLength);
    OPENSSL_cleanse(store.ivs[slot], kStorageKeyLength);
    std::memcpy(store.keys[slot], key, kStorageKeyLength);
    std::memcpy(store.ivs[slot], iv, kStorageKeyLength);
    return true;
}

int64_t wallClockSeconds() { return g_wallClock.load()(); }
void setWallClock(WallClock clock) { g_wallClock.store(clock ? clock : systemSeconds); }

void resetSettings() {
    {
        KeyStore &store = keyStore();
        std::lock_guard<std::mutex> hold(store.lock);
        store.reset();
    }
    setTemplateFolder(kDefaultTemplateFolder);
    setAlgorithmFolder(kDefaultAlgorithmFolder);
    setImageDumpFolder(kDefaultImageDumpFolder);
    setAlgoKitPath(kDefaultAlgoKitPath);
    setWallClock(nullptr);
}

}  // namespace storage
}  // namespace cosapi
