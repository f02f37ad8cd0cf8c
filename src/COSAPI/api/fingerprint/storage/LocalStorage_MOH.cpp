/*
 * Stores match-on-host template records as one file per finger index in the store's folder, and
 * lists, reads, writes and removes them. The path helpers turn an index, or an index record, into
 * the folder path plus an eight-digit name. The static readRecord/writeRecord pair moves whole
 * MOHRecord buffers between memory and file, deciphering or enciphering everything after the
 * format word with the Template key when that word is 2. Each record handed out is one
 * malloc/calloc block of header plus template, released with freeMOHRecord. getRecordList scans
 * the folder through checkRecordFileName, and removeRecord uses its count to drop the folder once
 * it is empty.
 */
#include "COSAPI/api/fingerprint/storage/LocalStorage_MOH.h"

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/storage/StorageFiles.h"
#include "COSAPI/transport/COSReturnCode.h"

using cosapi::cosapiGuard;
using namespace cosapi::storage;

namespace {

// Record file names are exactly this many decimal digits; checkRecordFileName also requires the
// terminator right after them.
constexpr size_t kRecordNameLength = 8;

// These deleters let each early return in readRecord and getRecordList close the file or
// directory, or free the malloc buffer, without explicit cleanup.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// The header fields of a record buffer of `size` bytes, checked: the header
// fits, the identifier is at most 64 bytes, the template lies inside.
bool recordFits(const unsigned char *bytes, size_t size) {
    // The memcpy below reads a whole header, so shorter buffers are rejected first; this also
    // keeps size - kMOHHeaderSize from wrapping.
    if (size < kMOHHeaderSize) return false;
    MOHRecord header;
    std::memcpy(&header, bytes, sizeof(header));
    // Example: a 300-byte record allows templateLength up to 8 (300 - 292); a claim of 9 fails.
    return header.idLength <= kMOHIdMax && header.templateLength <= size - kMOHHeaderSize;
}

MOHRecord *newRecord(size_t templateLength) {
    // Guards the addition below from wrapping; callers report the null result as HOST_MEMORY.
    if (templateLength > SIZE_MAX - kMOHHeaderSize) return nullptr;
    // calloc zeroes the header, so the reserved bytes, idLength and id start as zero.
    return static_cast<MOHRecord *>(std::calloc(1, kMOHHeaderSize + templateLength));
}

}  // namespace

LocalStorage_MOH::LocalStorage_MOH(const std::string &folder) : LocalStorage(folder) {}

LocalStorage_MOH::~LocalStorage_MOH() = default;

uint32_t LocalStorage_MOH::getRecordFilePath(uint64_t index, char *out, size_t *length) const {
    if (length == nullptr) return COSAPI_ARGUMENTBAD;
    char name[32];
    // Index 7 gives the name "00000007".
    std::snprintf(name, sizeof(name), "%08zd", static_cast<ssize_t>(index));
    std::string path;
    const uint32_t rv = pathOf(name, path);
    if (rv != COSAPI_OK) return rv;
    // The need counts the terminator, and a null out only asks for it.
    const size_t need = path.size() + 1;
    if (out == nullptr) {
        *length = need;
        return COSAPI_OK;
    }
    if (*length < need) return COSAPI_BUFFER_TOO_SMALL;
    std::memcpy(out, path.c_str(), need);
    *length = need;
    return COSAPI_OK;
}

uint32_t LocalStorage_MOH::getRecordFilePath(const _COSAPI_FPRecord *record, char *out, size_t *length) const {
    // Only index records name a file.
    if (record == nullptr || record->dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    return getRecordFilePath(record->index, out, length);
}

uint32_t LocalStorage_MOH::readRecord(const char *path, MOHRecord **out) {
    if (path == nullptr || out == nullptr) return COSAPI_ARGUMENTBAD;
    *out = nullptr;
    uint32_t rv = COSAPI_OK;
    // openForRead leaves its failure code in rv when it returns null.
    FilePtr file(openForRead(path, &rv));
    if (!file) return rv;

    size_t size = 0;
    // The first call with a null buffer only reports the file size; the second reads the bytes.
    rv = readFileData(file.get(), nullptr, &size);
    if (rv != COSAPI_OK) return rv;
    // One byte is allocated for an empty file, so malloc(0) returning null is not taken as
    // HOST_MEMORY.
    Buffer buffer(static_cast<unsigned char *>(std::malloc(size ? size : 1)));
    if (!buffer) return COSAPI_HOST_MEMORY;
    rv = readFileData(file.get(), buffer.get(), &size);
    if (rv != COSAPI_OK) return rv;
    if (size < sizeof(uint32_t)) return COSAPI_IN_DATA_INVALID;

    uint32_t format = 0;
    std::memcpy(&format, buffer.get(), sizeof(format));
    size_t recordSize = size;
    if (format == kMOHFormatEnciphered) {
        // The plaintext goes right after the format word, in the same buffer.
        size_t plainLength = 0;
        // Deciphering in place is possible because the PKCS#7 plaintext is never longer than the
        // ciphertext. Example: a 308-byte file has 304 cipher bytes after the format word, which
        // decipher to 296, so recordSize is 300.
        rv = sm4File(StorageKey::Template, buffer.get() + 4, size - 4, buffer.get() + 4, &plainLength, false);
        if (rv != COSAPI_OK) return rv;
        // recordSize drops the padding; the buffer keeps its larger allocation, and recordFits
        // checks only the plaintext part.
        recordSize = 4 + plainLength;
    }
    if (!recordFits(buffer.get(), recordSize)) return COSAPI_IN_DATA_INVALID;
    *out = reinterpret_cast<MOHRecord *>(buffer.release());
    return COSAPI_OK;
}

uint32_t LocalStorage_MOH::writeRecord(const char *path, const MOHRecord *record) {
    if (path == nullptr || record == nullptr) return COSAPI_ARGUMENTBAD;
    const uint64_t templateLength = record->templateLength;
    // The 32-byte margin keeps recordSize plus the 16 bytes of cipher padding below from
    // overflowing.
    if (templateLength > SIZE_MAX - kMOHHeaderSize - 32) return COSAPI_ARGUMENTBAD;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(record);
    // The record must be its header followed directly by templateLength template bytes.
    const size_t recordSize = kMOHHeaderSize + static_cast<size_t>(templateLength);
    // Any format other than 2 is written byte for byte.
    if (record->format != kMOHFormatEnciphered) return writePrivateFile(path, bytes, recordSize);

    return cosapiGuard([&] {
        // Room for the clear format word, the rest of the record and up to 16 bytes of padding, as
        // sm4File requires. Example: a 300-byte record reserves 316 bytes, gets 304 cipher bytes,
        // and writes 308.
        std::vector<unsigned char> file(4 + (recordSize - 4) + 16);
        // The format word stays in clear, so readRecord can tell from the first four bytes whether
        // to decipher.
        std::memcpy(file.data(), &record->format, 4);
        size_t produced = 0;
        const uint32_t rv = sm4File(StorageKey::Template, bytes + 4, recordSize - 4, file.data() + 4, &produced, true);
        if (rv != COSAPI_OK) return rv;
        return writePrivateFile(path, file.data(), 4 + produced);
    });
}

uint32_t LocalStorage_MOH::readRecord(uint64_t index, MOHRecord **out) const {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    // The path must fit kPathCapacity; a longer one answers BUFFER_TOO_SMALL from
    // getRecordFilePath.
    char path[kPathCapacity];
    size_t length = sizeof(path);
    const uint32_t rv = getRecordFilePath(index, path, &length);
    if (rv != COSAPI_OK) return rv;
    return readRecord(static_cast<const char *>(path), out);
}

uint32_t LocalStorage_MOH::readRecord(const _COSAPI_FPRecord *record, MOHRecord **out) const {
    if (record == nullptr || out == nullptr) return COSAPI_ARGUMENTBAD;
    char path[kPathCapacity];
    size_t length = sizeof(path);
    const uint32_t rv = getRecordFilePath(record, path, &length);
    if (rv != COSAPI_OK) return rv;
    return readRecord(static_cast<const char *>(path), out);
}

uint32_t LocalStorage_MOH::writeRecord(uint64_t index, const MOHRecord *record) const {
    if (record == nullptr) return COSAPI_ARGUMENTBAD;
    char path[kPathCapacity];
    size_t length = sizeof(path);
    const uint32_t rv = getRecordFilePath(index, path, &length);
    if (rv != COSAPI_OK) return rv;
    // The folder is created before each write, since removeRecord deletes it together with its
    // last record file.
    mkdirs(getDirPath().c_str());
    return writeRecord(static_cast<const char *>(path), record);
}

uint32_t LocalStorage_MOH::writeRecord(const _COSAPI_FPRecord *record, const MOHRecord *mohRecord) const {
    if (record == nullptr || mohRecord == nullptr) return COSAPI_ARGUMENTBAD;
    char path[kPathCapacity];
    size_t length = sizeof(path);
    const uint32_t rv = getRecordFilePath(record, path, &length);
    if (rv != COSAPI_OK) return rv;
    mkdirs(getDirPath().c_str());
    return writeRecord(static_cast<const char *>(path), mohRecord);
}

uint32_t LocalStorage_MOH::initMOHRecord(const unsigned char *templateBytes, size_t length, MOHRecord **out) {
    if (templateBytes == nullptr || out == nullptr) return COSAPI_ARGUMENTBAD;
    MOHRecord *record = newRecord(length);
    if (record == nullptr) return COSAPI_HOST_MEMORY;
    record->format = kMOHFormatEnciphered;
    record->templateLength = length;
    // The copy is skipped for an empty template, which leaves the record a bare header.
    if (length) std::memcpy(mohTemplateBytes(record), templateBytes, length);
    *out = record;
    return COSAPI_OK;
}

uint32_t LocalStorage_MOH::copyMOHRecord(const MOHRecord *old, const unsigned char *templateBytes, size_t length,
                                         MOHRecord **out) {
    if (old == nullptr || templateBytes == nullptr || out == nullptr) return COSAPI_ARGUMENTBAD;
    MOHRecord *record = newRecord(length);
    if (record == nullptr) return COSAPI_HOST_MEMORY;
    // The whole header is copied, including the old templateLength, which the next line replaces.
    std::memcpy(record, old, kMOHHeaderSize);
    record->templateLength = length;
    if (length) std::memcpy(mohTemplateBytes(record), templateBytes, length);
    *out = record;
    return COSAPI_OK;
}

uint32_t LocalStorage_MOH::freeMOHRecord(MOHRecord *record) {
    std::free(record);
    return COSAPI_OK;
}

uint32_t LocalStorage_MOH::checkRecordFileName(const char *name) {
    if (name == nullptr) return COSAPI_ARGUMENTBAD;
    for (size_t i = 0; i < kRecordNameLength; ++i) {
        // A terminator or a non-digit among the first eight characters stops the check there, so
        // shorter names fail without reading further.
        if (name[i] < '0' || name[i] > '9') return COSAPI_IN_DATA_INVALID;
    }
    // Exactly eight digits: "000000071" has a ninth character and fails.
    return name[kRecordNameLength] == '\0' ? COSAPI_OK : COSAPI_IN_DATA_INVALID;
}

uint32_t LocalStorage_MOH::getRecordList(_COSAPI_FPRecord *records, size_t *count) const {
    // An empty folder path is rejected before any opendir.
    if (count == nullptr || getDirPath().empty()) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&]() -> uint32_t {
        // One pass over the folder: the names of the record files, in directory order.
        std::vector<std::string> names;
        {
            // The directory is read and closed before any record file is opened.
            DirPtr dir(::opendir(getDirPath().c_str()));
            // A folder that cannot be opened lists as zero records with success.
            if (!dir) {
                *count = 0;
                return COSAPI_OK;
            }
            while (const struct dirent *entry = ::readdir(dir.get())) {
                if (checkRecordFileName(entry->d_name) == COSAPI_OK) names.emplace_back(entry->d_name);
            }
        }
        const size_t found = names.size();
        // A null records array makes this a count query.
        if (records == nullptr) {
            *count = found;
            return COSAPI_OK;
        }
        // The needed count is reported back, so the caller can retry with a larger array.
        if (*count < found) {
            *count = found;
            return COSAPI_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < found; ++i) {
            _COSAPI_FPRecord &record = records[i];
            // The caller's dataType on each entry chooses its form: data records need each file
            // read and deciphered; others take the index straight from the name.
            if (record.dataType == FP_DATA_DATA) {
                std::string path;
                uint32_t rv = pathOf(names[i].c_str(), path);
                if (rv != COSAPI_OK) return rv;
                MOHRecord *stored = nullptr;
                rv = readRecord(path.c_str(), &stored);
                if (rv != COSAPI_OK) return rv;
                // The record gets a buffer of its own that fits the identifier.
                rv = COSAPI_InitFPRecord_Data(&record, stored->id, stored->idLength);
                freeMOHRecord(stored);
                if (rv != COSAPI_OK) return rv;
            } else {
                // Eight decimal digits always fit in uint64_t.
                COSAPI_InitFPRecord_Index(&record, std::strtoull(names[i].c_str(), nullptr, 10));
            }
        }
        *count = found;
        // Sorting after filling puts the list in index order, not directory order.
        std::qsort(records, found, sizeof(_COSAPI_FPRecord), compare_index);
        return COSAPI_OK;
    });
}

uint32_t LocalStorage_MOH::removeRecord(const _COSAPI_FPRecord *record) const {
    char path[kPathCapacity];
    size_t length = sizeof(path);
    uint32_t rv = getRecordFilePath(record, path, &length);
    if (rv != COSAPI_OK) return rv;
    // The folder is counted again only after the file is gone.
    rv = removeFile(path);
    if (rv != COSAPI_OK) return rv;
    size_t left = 0;
    rv = getRecordList(nullptr, &left);
    // The rmdirs result is not checked; the result is the count's code.
    if (rv == COSAPI_OK && left == 0) rmdirs(getDirPath().c_str());
    return rv;
}

int LocalStorage_MOH::compare_index(const void *a, const void *b) {
    const uint64_t left = static_cast<const _COSAPI_FPRecord *>(a)->index;
    const uint64_t right = static_cast<const _COSAPI_FPRecord *>(b)->index;
    // The difference wraps to 32 bits and is read as signed: indexes 3 and 5 give 0xFFFFFFFE,
    // which is -2.
    return static_cast<int32_t>(static_cast<uint32_t>(left - right));
}
