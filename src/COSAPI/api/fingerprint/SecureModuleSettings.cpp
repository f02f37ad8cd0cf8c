/*
 * Keeps the secure-connection settings in one store built on first use: two CA certificates and
 * the descrambling seed, all behind one mutex. Getters hand back copies taken under that lock.
 * Setters check their input before locking and keep the old value when they refuse it.
 * resetSettings rebuilds the same defaults the store's constructor made.
 */
#include "COSAPI/api/fingerprint/SecureModuleSettings.h"

#include <cstring>
#include <mutex>

namespace cosapi {
namespace sdcp {

namespace {

constexpr unsigned char kDefaultSeed[kDescrambleSeedLength] = {0x53, 0x44, 0x43, 0x50, 0x9E, 0x27, 0xC4, 0x61};

// A placeholder certificate of the given length: a DER SEQUENCE header with a
// two-byte length, then a fixed byte pattern that differs per certificate.
std::vector<unsigned char> placeholderCertificate(size_t length, unsigned char salt) {
    // Needs a length of at least 4, since the four header bytes are written without a size check.
    // The length field counts the bytes after the header: for 967, that is 963 = 0x03C3, so bytes
    // 2 and 3 are 0x03 and 0xC3.
    std::vector<unsigned char> der(length);
    der[0] = 0x30;
    der[1] = 0x82;
    der[2] = static_cast<unsigned char>((length - 4) >> 8);
    der[3] = static_cast<unsigned char>(length - 4);
    // Each body byte is i × 131 plus the salt, cut to 8 bits, so the two certificates differ only
    // through their salts.
    for (size_t i = 4; i < length; ++i) der[i] = static_cast<unsigned char>(i * 131 + salt);
    return der;
}

struct Store {
    std::mutex lock;
    std::vector<unsigned char> first;
    std::vector<unsigned char> second;
    unsigned char seed[kDescrambleSeedLength];

    Store() { reset(); }
    void reset() {
        first = placeholderCertificate(kDefaultFirstCACertificateLength, 0x11);
        second = placeholderCertificate(kDefaultSecondCACertificateLength, 0x5D);
        std::memcpy(seed, kDefaultSeed, sizeof(seed));
    }
};

Store &store() {
    // Built on first use, so every setting holds its default before any getter or setter runs.
    static Store s;
    return s;
}

bool replace(std::vector<unsigned char> &target, const unsigned char *der, size_t length) {
    // A null or empty certificate is refused before the lock is taken, leaving the current one.
    if (!der || length == 0) return false;
    std::lock_guard<std::mutex> guard(store().lock);
    target.assign(der, der + length);
    return true;
}

}  // namespace

std::vector<unsigned char> firstCACertificate() {
    std::lock_guard<std::mutex> guard(store().lock);
    return store().first;
}

std::vector<unsigned char> secondCACertificate() {
    std::lock_guard<std::mutex> guard(store().lock);
    return store().second;
}

bool setFirstCACertificate(const unsigned char *der, size_t length) { return replace(store().first, der, length); }

bool setSecondCACertificate(const unsigned char *der, size_t length) { return replace(store().second, der, length); }

void descrambleSeed(unsigned char *out) {
    std::lock_guard<std::mutex> guard(store().lock);
    // out must hold kDescrambleSeedLength bytes.
    std::memcpy(out, store().seed, kDescrambleSeedLength);
}

bool setDescrambleSeed(const unsigned char *seed, size_t length) {
    if (!seed || length != kDescrambleSeedLength) return false;
    std::lock_guard<std::mutex> guard(store().lock);
    std::memcpy(store().seed, seed, kDescrambleSeedLength);
    return true;
}

void resetSettings() {
    std::lock_guard<std::mutex> guard(store().lock);
    store().reset();
}

}  // namespace sdcp
}  // namespace cosapi
