// The host template folder of the match-on-host fingerprint modules: one file
// per finger index, named by the index in eight decimal digits, holding a
// MOHRecord (a 292-byte header and the algorithm kit's template bytes).
//
// File form of a record whose format word is 2 (the only form written by the
// modules): the format word in clear, then the SM4-CBC (PKCS#7) ciphertext of
// the record's bytes after the format word (the Template storage key). Any
// other format word: the record's bytes as they are.
//
// Records read from a file are checked before they are handed out: a file
// shorter than its format word, a record shorter than its header or than its
// template length claims, or an identifier longer than 64 bytes answers
// COSAPI_IN_DATA_INVALID.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "COSAPI/COSAPIType.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage.h"

// The template record, in memory as in a file (little-endian). The template
// bytes follow the header directly: mohTemplateBytes().
#pragma pack(push, 1)
struct MOHRecord {
    uint32_t format;                // 2: the file form is enciphered; any other value: plain
    unsigned char reserved[212];    // zero
    uint32_t idLength;              // 0 to 64
    unsigned char id[64];           // identifier bytes
    uint64_t templateLength;        // L, the number of template bytes after the header
};
#pragma pack(pop)
static_assert(sizeof(MOHRecord) == 292, "template record header layout");

constexpr uint32_t kMOHFormatEnciphered = 2;
constexpr size_t kMOHHeaderSize = sizeof(MOHRecord);
constexpr size_t kMOHIdMax = 64;
// The part of the header after the format word (enciphered with the template).
constexpr size_t kMOHSealedHeaderSize = kMOHHeaderSize - 4;

inline unsigned char *mohTemplateBytes(MOHRecord *record) {
    return reinterpret_cast<unsigned char *>(record) + kMOHHeaderSize;
}
inline const unsigned char *mohTemplateBytes(const MOHRecord *record) {
    return reinterpret_cast<const unsigned char *>(record) + kMOHHeaderSize;
}

class LocalStorage_MOH : public LocalStorage {
public:
    explicit LocalStorage_MOH(const std::string &folder);
    ~LocalStorage_MOH() override;

    // The path of a finger's file ("%08zd" of the index after the folder). Null
    // out: 0 with the needed length (path length + 1); length below the need:
    // BUFFER_TOO_SMALL; otherwise the path and the need in length.
    uint32_t getRecordFilePath(uint64_t index, char *out, size_t *length) const;
    // The same for an index record; a null record or another type: ARGUMENTBAD.
    uint32_t getRecordFilePath(const _COSAPI_FPRecord *record, char *out, size_t *length) const;

    // Reads a record file; the new record is the caller's (freeMOHRecord).
    // FILE_NOT_FOUND, HOST_MEMORY, CRYPTO_FAIL (does not decipher), IN_DATA_INVALID (see above).
    static uint32_t readRecord(const char *path, MOHRecord **out);
    // Writes a record file: private, replaced atomically.
    static uint32_t writeRecord(const char *path, const MOHRecord *record);
    uint32_t readRecord(uint64_t index, MOHRecord **out) const;
    uint32_t readRecord(const _COSAPI_FPRecord *record, MOHRecord **out) const;
    // Creates the folder first (its result ignored).
    uint32_t writeRecord(uint64_t index, const MOHRecord *record) const;
    uint32_t writeRecord(const _COSAPI_FPRecord *record, const MOHRecord *mohRecord) const;

    // A new zero-filled record of format 2 around a copy of the template bytes.
    static uint32_t initMOHRecord(const unsigned char *templateBytes, size_t length, MOHRecord **out);
    // A new record with the old record's header and new template bytes.
    static uint32_t copyMOHRecord(const MOHRecord *old, const unsigned char *templateBytes, size_t length,
                                  MOHRecord **out);
    // Frees a record made by the functions above (null allowed); answers 0.
    static uint32_t freeMOHRecord(MOHRecord *record);

    // 0 for a record file name (exactly eight digits); null ARGUMENTBAD; else IN_DATA_INVALID.
    static uint32_t checkRecordFileName(const char *name);

    // Lists the stored fingers, sorted by index. Null records: the count only;
    // count below the number of files: BUFFER_TOO_SMALL and the number. Records
    // the caller prepared as data records receive the stored identifier; the
    // others become index records. A missing folder lists nothing.
    uint32_t getRecordList(_COSAPI_FPRecord *records, size_t *count) const;
    // Deletes a finger's file (a missing file is no error; a failed deletion
    // UNKOWN); the folder goes with its last record file.
    uint32_t removeRecord(const _COSAPI_FPRecord *record) const;

    // Sort order of the record list: the low 32 bits of the indexes' difference.
    static int compare_index(const void *a, const void *b);
};
