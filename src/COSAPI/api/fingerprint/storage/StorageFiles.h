// Internal helpers of the host stores: private file writes, the SM4-CBC step
// under a storage key, and a key copy that wipes itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/DeviceIo/CommUtility/CommFile.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"

namespace cosapi {
namespace storage {

// A copy of one storage key and its IV, wiped when it goes.
struct KeyCopy {
    explicit KeyCopy(StorageKey which);
    ~KeyCopy();
    KeyCopy(const KeyCopy &) = delete;
    KeyCopy &operator=(const KeyCopy &) = delete;
    unsigned char key[kStorageKeyLength];
    unsigned char iv[kStorageKeyLength];
};

// The COSAPI code of a file helper's result.
uint32_t fileResultToCode(commutil::FileResult result);

// Replaces the file at path with the bytes: mode 0600, atomically. Logs failures.
uint32_t writePrivateFile(const char *path, const unsigned char *data, size_t length);

// SM4-CBC with PKCS#7 under the key: out must hold inLength + 16 bytes when
// enciphering, inLength when deciphering (in and out may be one buffer).
// Cipher failures are converted to COSAPI codes.
uint32_t sm4File(StorageKey which, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength,
                 bool encipher);

}  // namespace storage
}  // namespace cosapi
