// Settings of the host side of the match-on-host fingerprint modules: the
// folders their files live in, the SM4 keys of those files, the algorithm
// kit's library, and the wall clock that names image dumps. Named defaults,
// defined once here, that a test or an embedding program changes through the
// setters below (internal: the driver library does not export them).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace cosapi {
namespace storage {

// ---- folders -----------------------------------------------------------------
// Host template folder, shared by every match-on-host module.
constexpr char kDefaultTemplateFolder[] = "/etc/bvfingers/biometric-fingerprint-driver-brintavel-k730r/";
// Root of the algorithm kit's decision-data folders (one folder per sensor).
constexpr char kDefaultAlgorithmFolder[] = "/etc/bvfingeralg/";
// Root of the fingerprint image-dump folders.
constexpr char kDefaultImageDumpFolder[] = "/etc/bvbiometric/";

std::string templateFolder();
void setTemplateFolder(const std::string &folder);
std::string algorithmFolder();
void setAlgorithmFolder(const std::string &folder);
std::string imageDumpFolder();
void setImageDumpFolder(const std::string &folder);

// Files and folders the stores create: private to the owner.
constexpr unsigned int kPrivateFileMode = 0600;
constexpr unsigned int kPrivateFolderMode = 0700;

// ---- file keys -----------------------------------------------------------------
// The SM4-CBC keys and IVs (16 bytes each) of the host files. They are never
// logged; the stored copies are wiped when replaced and at exit, and every
// user wipes its own copy after use.
constexpr size_t kStorageKeyLength = 16;

enum class StorageKey {
    File,         // whole enciphered files and image dumps enciphered in place
    FileDecrypt,  // the decipherment of whole files into another file
    Template,     // the template files of the match-on-host modules
};

// Copies the key and the IV (kStorageKeyLength bytes each) into the caller's buffers.
void storageKey(StorageKey which, unsigned char *key, unsigned char *iv);
// Replaces a key and its IV; false (nothing changed) unless both are kStorageKeyLength bytes.
bool setStorageKey(StorageKey which, const unsigned char *key, size_t keyLength, const unsigned char *iv,
                   size_t ivLength);

// ---- algorithm kit ---------------------------------------------------------------
// Absolute path of the sensor vendor's algorithm kit, loaded at run time.
constexpr char kDefaultAlgoKitPath[] = "/usr/lib/bvfingeralg/libfpalgokit.so";

std::string algoKitPath();
void setAlgoKitPath(const std::string &path);

// ---- wall clock ------------------------------------------------------------------
// Seconds since the epoch, as the image dumps' names carry them. Default: time().
using WallClock = int64_t (*)();
int64_t wallClockSeconds();
// Installs a clock; null restores the default.
void setWallClock(WallClock clock);

// Puts every setting of this header back to its default.
void resetSettings();

}  // namespace storage
}  // namespace cosapi
