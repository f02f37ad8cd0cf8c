// Settings of the vendor-command disks' device management: the built-in values
// the disk firmware must know as well, defined once here. A test or an
// embedding program changes them through the setters below (internal: the
// driver library does not export them).
//
//   authentication keys 0 and 1
//                  two AES-256 keys (32 bytes each) under which the fingerprint
//                  and secure disks check the host's answer to their challenge
//                  (externalAuth with key number 0 or 1)
//   Vesk platform identifier, Vesk vendor identifier
//                  the two texts (18 and 10 ASCII characters) of the Vesk disks'
//                  device-authentication block
//   module loader guard
//                  the 128-byte block the QMTR disk's fingerprint module must
//                  receive before it leaves for its loader
//   loader model code
//                  the four ASCII characters the fingerprint disk's boot loader
//                  answers to its handshake
//
// The defaults are placeholders of this library (the emulated disks are
// configured with them by the tests); a deployment against real disks sets the
// family's own values before connecting. The keys are never logged; the stored
// copies are wiped when replaced and when the process ends.
#pragma once

#include <stddef.h>

#include <string>

namespace cosapi {
namespace diskdev {

constexpr size_t kAuthKeyLength = 32;
constexpr int kAuthKeyCount = 2;
constexpr size_t kVeskPlatformIdLength = 18;
constexpr size_t kVeskVendorIdLength = 10;
constexpr size_t kModuleLoaderGuardLength = 128;
constexpr size_t kLoaderModelCodeLength = 4;

// Copies authentication key 0 or 1 into out (kAuthKeyLength bytes); false
// (nothing written) for any other number. The caller wipes its copy.
bool authKey(int number, unsigned char *out);
// Replaces key 0 or 1; false (nothing changed) for another number or unless
// length is kAuthKeyLength.
bool setAuthKey(int number, const unsigned char *key, size_t length);

std::string veskPlatformId();
// False (nothing changed) unless the text has kVeskPlatformIdLength characters.
bool setVeskPlatformId(const std::string &text);
std::string veskVendorId();
// False (nothing changed) unless the text has kVeskVendorIdLength characters.
bool setVeskVendorId(const std::string &text);

// Copies the module loader guard into out (kModuleLoaderGuardLength bytes).
void moduleLoaderGuard(unsigned char *out);
// False (nothing changed) unless length is kModuleLoaderGuardLength.
bool setModuleLoaderGuard(const unsigned char *guard, size_t length);

std::string loaderModelCode();
// False (nothing changed) unless the code has kLoaderModelCodeLength characters.
bool setLoaderModelCode(const std::string &code);

// Puts every setting of this header back to its default.
void resetSettings();

}  // namespace diskdev
}  // namespace cosapi
