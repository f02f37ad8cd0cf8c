// Settings of the secure-connection (SDCP) modules: the built-in values the
// host hands out or needs, defined once here. A test or an embedding program
// changes them through the setters below (internal: the driver library does not
// export them).
//
//   first and second CA certificate
//             DER certificates (967 and 1114 bytes by default) returned to the
//             caller inside every secure-connection handshake record, for the
//             caller's own verification of the module's model certificate
//   descrambling seed
//             the 8-byte value whose SHA-256 starts the key chain that
//             descrambles a protected handshake answer; the module firmware
//             scrambles with the same value
//
// The defaults are placeholders of this library (the emulated module uses the
// same seed); a deployment against real modules sets the values that match
// its modules' firmware before connecting.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace cosapi {
namespace sdcp {

constexpr size_t kDefaultFirstCACertificateLength = 967;
constexpr size_t kDefaultSecondCACertificateLength = 1114;
constexpr size_t kDescrambleSeedLength = 8;

std::vector<unsigned char> firstCACertificate();
std::vector<unsigned char> secondCACertificate();
// Replace a certificate; false (nothing changed) for an empty one.
bool setFirstCACertificate(const unsigned char *der, size_t length);
bool setSecondCACertificate(const unsigned char *der, size_t length);

// Copies the descrambling seed into out (kDescrambleSeedLength bytes).
void descrambleSeed(unsigned char *out);
// Replaces it; false (nothing changed) unless length is kDescrambleSeedLength.
bool setDescrambleSeed(const unsigned char *seed, size_t length);

// Puts every setting of this header back to its default.
void resetSettings();

}  // namespace sdcp
}  // namespace cosapi
