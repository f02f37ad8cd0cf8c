// Settings of the fingerprint modules' device management: the built-in values
// the module families share, defined once here. A test or an embedding program
// changes them through the setters below (internal: the driver library does not
// export them).
//
//   channel public key   the module family's SM2 public key (64 bytes, x then y)
//                        under which setCommCryptKey encrypts a channel key for
//                        the module (USB, serial and HID twins alike)
//   module-authentication public key
//                        the SM2 public key (64 bytes, x then y) under which the
//                        secure-sensor modules' signature over the start-up
//                        challenge must verify
//   to-loader guards     three 4-byte values, one per loader protocol version
//                        (1, 2, 3), all different: the data of the to-loader command
//   clear guard block    one 128-byte value: the data of the firmware erase command
//   MOH80 clear guard block
//                        the 128-byte erase guard of the serial MOH80 modules, a
//                        value of their own
//   lock to-loader guard the 4-byte data of the lock modules' to-loader package
//                        (USB, serial and HID lock modules)
//   loader transfer key  the two values the encrypted serial loaders build their
//                        3DES transfer key from: a 24-byte two-key 3DES key and a
//                        16-byte block (deciphered under that key, the block is the
//                        transfer key's first two parts)
//   6801 configuration   the 32-byte configuration record and the 212-byte
//                        configuration routine the 6801 serial loader takes with
//                        every download (device data of the loader's maker)
//   e-wallet signing modulus
//                        the RSA public modulus (exponent 65537; 128 to 512 bytes,
//                        a multiple of 128) under which an e-wallet's signature
//                        over its key-transport modulus must verify before the
//                        host hands it a channel key (1024 bits by default)
//
// The module firmware must know the same values. The defaults are placeholders
// of this library (the emulated module uses them too); a deployment against
// real modules sets the family's own values before connecting.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace cosapi {
namespace devmgmt {

constexpr size_t kChannelPublicKeyLength = 64;
constexpr size_t kModuleAuthPublicKeyLength = 64;
constexpr size_t kToLoaderGuardLength = 4;
constexpr size_t kClearGuardBlockLength = 128;
constexpr int kToLoaderVersionCount = 3;
constexpr size_t kEWalletSigningModulusMax = 512;
constexpr size_t kLockToLoaderGuardLength = 4;
constexpr size_t kTransferKeyLength = 24;
constexpr size_t kTransferKeyBlockLength = 16;
constexpr size_t kLoader6801RecordLength = 32;
constexpr size_t kLoader6801RoutineLength = 212;

// Copies the channel public key into out (kChannelPublicKeyLength bytes).
void channelPublicKey(unsigned char *out);
// Replaces it; false (nothing changed) unless length is kChannelPublicKeyLength.
bool setChannelPublicKey(const unsigned char *key, size_t length);

// Copies the module-authentication public key into out (kModuleAuthPublicKeyLength bytes).
void moduleAuthPublicKey(unsigned char *out);
// Replaces it; false (nothing changed) unless length is kModuleAuthPublicKeyLength.
bool setModuleAuthPublicKey(const unsigned char *key, size_t length);

// Copies the guard of loader protocol version 1, 2 or 3 into out
// (kToLoaderGuardLength bytes); false for any other version.
bool toLoaderGuard(int version, unsigned char *out);
bool setToLoaderGuard(int version, const unsigned char *guard, size_t length);

// Copies the clear guard block into out (kClearGuardBlockLength bytes).
void clearGuardBlock(unsigned char *out);
bool setClearGuardBlock(const unsigned char *block, size_t length);

// Copies the MOH80 modules' clear guard block into out (kClearGuardBlockLength bytes).
void moh80ClearGuardBlock(unsigned char *out);
bool setMoh80ClearGuardBlock(const unsigned char *block, size_t length);

// Copies the lock modules' to-loader guard into out (kLockToLoaderGuardLength bytes).
void lockToLoaderGuard(unsigned char *out);
bool setLockToLoaderGuard(const unsigned char *guard, size_t length);

// Copies the two values of the encrypted loaders' transfer key: the 24-byte
// key (kTransferKeyLength) and the 16-byte block (kTransferKeyBlockLength).
void transferKeyInputs(unsigned char *key, unsigned char *block);
// Replaces them; false (nothing changed) unless the lengths are as above.
bool setTransferKeyInputs(const unsigned char *key, size_t keyLength, const unsigned char *block,
                          size_t blockLength);

// Copies the 6801 loader's configuration record (kLoader6801RecordLength
// bytes) and routine (kLoader6801RoutineLength bytes).
void loader6801Configuration(unsigned char *record, unsigned char *routine);
bool setLoader6801Configuration(const unsigned char *record, size_t recordLength, const unsigned char *routine,
                                size_t routineLength);

// Copies the e-wallet signing modulus into out (room for
// kEWalletSigningModulusMax bytes) and returns its length.
size_t eWalletSigningModulus(unsigned char *out);
// Replaces it; false (nothing changed) unless length is a non-zero multiple of
// 128 up to kEWalletSigningModulusMax.
bool setEWalletSigningModulus(const unsigned char *modulus, size_t length);

// Puts every setting of this header back to its default.
void resetSettings();

}  // namespace devmgmt
}  // namespace cosapi
