/*
 * Keeps fingerprint records as fixed-size files. Each record is one file named by a decimal number
 * inside a per-group folder of the store folder. Folders are opened one path component at a time
 * without following links, and each record is written to a hidden file that is then renamed, so a
 * record file is whole or absent. The FingerStorage methods run their work inside cosapiGuard. The
 * group methods check the group name, list the digit-named regular files, and read or write whole
 * records. reconcile compares a group with the module's fingerprint list, deletes the stored
 * records the module no longer holds that the filter selects, and hands the rest to
 * getValidRecords or getValidStores.
 */
#include "devices/FingerStorage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommFile.h"
#include "bvbio_log.h"
#include "bvbio_paths.h"

namespace {

// Every record file holds exactly this many bytes when written and at most this many are read
// back.
constexpr size_t kRecordSize = sizeof(_bv_store_data);
constexpr size_t kDataCapacity = sizeof(_bv_store_data::data);
constexpr size_t kNameCapacity = sizeof(_bv_store_data::name);
// The number of module record slots that reconcile allocates and asks COSAPI_GetFPList to fill.
constexpr size_t kModuleListCapacity = 100;
// The deepest folder nesting removeTree will descend into before giving up.
constexpr int kMaxTreeDepth = 64;
// How many more times reconcile rereads a group that grew between its count and its read.
constexpr int kGroupReadRetries = 3;

using commutil::Fd;

// closedir also closes the duplicated descriptor that fdopendir took over.
struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Opens only folders, refuses a final link, and keeps the descriptor out of executed programs.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder at `path` one component at a time, from "/" for an
// absolute path and from the current folder otherwise, following no link.
// With `create`, a missing folder is made with mode 0700 and logged.
uint32_t openFolder(const std::string &path, bool create, Fd &out) {
    // Paths are checked against kMaxPathLength before any folder is opened.
    if (path.size() >= FingerStorage::kMaxPathLength) return COSAPI_IN_DATA_INVALID;
    // An empty path starts from "." and, with no parts, returns the current folder itself.
    Fd current(::open(path.compare(0, 1, "/") == 0 ? "/" : ".", kDirFlags));
    if (!current.valid()) return COSAPI_FILE_NOT_FOUND;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        // Empty parts from doubled or trailing slashes, and "." parts, are skipped. Example:
        // "a//b/" opens "a" then "b".
        if (!part.empty() && part != ".") {
            Fd next(::openat(current.get(), part.c_str(), kDirFlags));
            // Only a missing folder is created. EEXIST is tolerated because another process may
            // have made it between the open and the mkdir; the folder is then opened again.
            if (!next.valid() && errno == ENOENT && create) {
                const std::string prefix = path.substr(0, end);
                BVBIO_LOG("mkdir %s", prefix.c_str());
                if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
                    BVBIO_LOG("mkdir %s failed: %s", prefix.c_str(), strerror(errno));
                    return COSAPI_FILE_NOT_FOUND;
                }
                next = Fd(::openat(current.get(), part.c_str(), kDirFlags));
            }
            if (!next.valid()) return COSAPI_FILE_NOT_FOUND;
            current = std::move(next);
        }
        // After the last part, end equals the path size, so start passes it and the loop ends.
        start = end + 1;
    }
    out = std::move(current);
    return COSAPI_OK;
}

// Splits a file path into its folder and its last component.
bool splitPath(const char *path, std::string &folder, std::string &leaf) {
    // Trailing slashes are dropped except for a lone "/". Example: "/data/x/" gives folder "/data"
    // and leaf "x", while "/" gives an empty leaf and false.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        leaf = p;
    } else {
        folder = slash == 0 ? "/" : p.substr(0, slash);
        leaf = p.substr(slash + 1);
    }
    return !leaf.empty() && leaf != "." && leaf != "..";
}

// Renames `from` to `to` in the folder unless `to` exists. Where the file
// system cannot rename that way, a hard link does the same.
bool moveNoReplace(int folder, const char *from, const char *to) {
    // RENAME_NOREPLACE fails with EEXIST when the target exists. The link fallback also refuses an
    // existing target. A failed unlink of the source afterwards is ignored, which leaves both
    // names in place.
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(folder, from, folder, to, 0) != 0) return false;
    ::unlinkat(folder, from, 0);
    return true;
}

// Reads the regular file `name` of the folder into a zeroed record: at most
// one record's bytes.
uint32_t readRecordAt(int folder, const char *name, _bv_store_data *stored) {
    // The record is zeroed first, so a short file leaves the rest of the record zero.
    memset(stored, 0, kRecordSize);
    // O_NONBLOCK keeps the open from blocking on a FIFO, and the fstat check then rejects anything
    // that is not a regular file.
    Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return COSAPI_FILE_NOT_FOUND;
    unsigned char *at = reinterpret_cast<unsigned char *>(stored);
    size_t done = 0;
    while (done < kRecordSize) {
        const ssize_t n = ::read(fd.get(), at + done, kRecordSize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            memset(stored, 0, kRecordSize);
            return COSAPI_FILE_NOT_FOUND;
        }
        // End of file before a full record is accepted as it is. Bytes beyond one record are never
        // read.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return COSAPI_OK;
}

// Writes the record as the file `name` of the folder: the bytes go to a
// hidden file beside it (mode 0600) that is then renamed to `name`, so the
// file is whole or absent. With `replace` unset an existing `name` is kept and
// the write fails.
uint32_t writeRecordAt(int folder, const std::string &name, const _bv_store_data *stored, bool replace) {
    // The leading "." keeps the temporary file out of listFingerFiles. Example: record "3" is
    // written as ".3.new".
    const std::string temporary = "." + name + ".new";
    Fd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return COSAPI_FILE_NOT_FOUND;
    // fchmod sets 0600 even when an earlier temporary file already existed, since the O_CREAT mode
    // applies only to new files.
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         commutil::writeFull(fd.get(), stored, kRecordSize);
    // The descriptor is closed before the rename, so a failed close never leaves it open.
    fd.reset();
    if (!written) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return COSAPI_DATA_WRITE_ERROR;
    }
    // With `replace`, renameat overwrites any existing file; otherwise moveNoReplace keeps it and
    // the write fails.
    const bool moved = replace ? ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0
                               : moveNoReplace(folder, temporary.c_str(), name.c_str());
    if (!moved) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return COSAPI_DATA_WRITE_ERROR;
    }
    return COSAPI_OK;
}

// Returns true when every character is a decimal digit, so an empty text also passes.
bool isDigits(const char *text) {
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// One finger file: its parsed number and its name as on disk. "07" and "7" share number 7 but stay
// two entries.
struct FingerFile {
    size_t number;
    std::string name;
};

// The entry kind without following a link.
unsigned char entryKind(int folder, const struct dirent *entry) {
    // d_type is used when the file system fills it. Otherwise fstatat inspects the entry without
    // following a link, and anything that is neither a regular file nor a folder reports
    // DT_UNKNOWN.
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat st;
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    return DT_UNKNOWN;
}

// The finger files of a folder: regular files named by decimal digits whose
// number is a valid file number. In folder order, or ascending with `sorted`.
uint32_t listFingerFiles(int folder, bool sorted, std::vector<FingerFile> &files) {
    files.clear();
    // fdopendir takes over the descriptor it is given, so a duplicate is handed over and the
    // caller's Fd stays open.
    const int fd = ::dup(folder);
    if (fd < 0) return COSAPI_FILE_NOT_FOUND;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return COSAPI_FILE_NOT_FOUND;
    }
    ::rewinddir(dir.get());
    while (const struct dirent *entry = ::readdir(dir.get())) {
        const char *name = entry->d_name;
        if (name[0] == '\0' || name[0] == '.' || !isDigits(name)) continue;
        // At most 18 digits keeps each number below 10^18, which strtoull parses without overflow
        // into 64 bits.
        if (strlen(name) > 18) continue;  // beyond any file number the store writes
        if (entryKind(folder, entry) != DT_REG) continue;
        files.push_back({static_cast<size_t>(strtoull(name, nullptr, 10)), name});
    }
    if (sorted) {
        // Equal numbers are ordered by name, so "07" comes before "7" and the order is
        // deterministic.
        std::sort(files.begin(), files.end(), [](const FingerFile &a, const FingerFile &b) {
            return a.number != b.number ? a.number < b.number : a.name < b.name;
        });
    }
    return COSAPI_OK;
}

std::string storeFolder() { return bvbio::path(bvbio::paths::kFingerStoreDir); }

// The group's folder path ("<store>/<group>/"), checked for size.
uint32_t groupFolderPath(const char *group, std::string &path) {
    const uint32_t rc = FingerStorage::validateGroupName(group);
    if (rc != COSAPI_OK) return rc;
    path = storeFolder() + group + "/";
    // The same length limit as openFolder, checked here so the error comes before any file access.
    return path.size() < FingerStorage::kMaxPathLength ? COSAPI_OK : COSAPI_IN_DATA_INVALID;
}

// Opens the group's folder; `path` gets its path for log lines.
uint32_t openGroup(const char *group, bool create, Fd &folder, std::string &path) {
    const uint32_t rc = groupFolderPath(group, path);
    if (rc != COSAPI_OK) return rc;
    return openFolder(path, create, folder);
}

// The name field as a text: up to its first NUL, never beyond the field.
std::string storedName(const _bv_store_data &stored) {
    // A name that fills the whole field has no NUL, so strnlen stops at the field's end.
    return std::string(stored.name, strnlen(stored.name, kNameCapacity));
}

// Compares every byte of the two records, including any padding.
bool sameBytes(const _bv_store_data &a, const _bv_store_data &b) { return memcmp(&a, &b, kRecordSize) == 0; }

// Reads the group's finger files in turn (ascending indexes when sorted) and
// hands each to visit(folder, path, file, record, stop); the first failure, or
// a visit that sets stop, ends the walk with its code.
template <class Visit>
uint32_t forEachStoredFinger(const char *group, bool sorted, Visit &&visit) {
    // The group folder is never created here, so a missing group returns openFolder's error.
    Fd folder;
    std::string path;
    uint32_t rc = openGroup(group, false, folder, path);
    if (rc != COSAPI_OK) return rc;
    std::vector<FingerFile> files;
    rc = listFingerFiles(folder.get(), sorted, files);
    if (rc != COSAPI_OK) return rc;
    // One heap record is reused for every file, and visit may change it before it is overwritten.
    std::unique_ptr<_bv_store_data> record(new _bv_store_data);
    for (const FingerFile &f : files) {
        rc = readRecordAt(folder.get(), f.name.c_str(), record.get());
        if (rc != COSAPI_OK) return rc;
        bool stop = false;
        rc = visit(folder.get(), path, f, *record, stop);
        // A visit that sets stop with COSAPI_OK ends the walk with success.
        if (rc != COSAPI_OK || stop) return rc;
    }
    return COSAPI_OK;
}

// Removes the folder `leaf` of `parent` with its regular files and folders,
// at most kMaxTreeDepth folders deep.
uint32_t removeTree(int parent, const std::string &leaf, const std::string &path, int depth) {
    // A missing top folder gives COSAPI_FILE_NOT_FOUND; a subfolder that cannot be opened gives
    // COSAPI_UNKOWN.
    Fd folder(::openat(parent, leaf.c_str(), kDirFlags));
    if (!folder.valid()) return depth == 0 ? COSAPI_FILE_NOT_FOUND : COSAPI_UNKOWN;
    // The depth limit is checked after the open. Hitting it fails the whole removal and keeps
    // whatever was already removed.
    if (depth >= kMaxTreeDepth) return COSAPI_UNKOWN;

    struct Entry {
        std::string name;
        unsigned char kind;
    };
    // All entries are collected before anything is removed, so unlinking never runs during the
    // directory scan.
    std::vector<Entry> entries;
    {
        const int fd = ::dup(folder.get());
        if (fd < 0) return COSAPI_UNKOWN;
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return COSAPI_UNKOWN;
        }
        while (const struct dirent *entry = ::readdir(dir.get())) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            entries.push_back({entry->d_name, entryKind(folder.get(), entry)});
        }
    }
    // prefix only builds paths for log lines; removal goes through descriptors.
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (const Entry &e : entries) {
        // Entries that are neither folders nor regular files, such as links, are left in place.
        // The final AT_REMOVEDIR then fails on a non-empty folder.
        if (e.kind == DT_DIR) {
            if (removeTree(folder.get(), e.name, prefix + e.name, depth + 1) != COSAPI_OK) return COSAPI_UNKOWN;
        } else if (e.kind == DT_REG) {
            if (::unlinkat(folder.get(), e.name.c_str(), 0) != 0) return COSAPI_UNKOWN;
        }
    }
    if (::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) != 0) {
        BVBIO_LOG("remove %s failed: %s", path.c_str(), strerror(errno));
        return COSAPI_UNKOWN;
    }
    return COSAPI_OK;
}

// Frees a module record list made by COSAPI_NewFPRecord.
struct ModuleList {
    _COSAPI_FPRecord *records = nullptr;
    // Frees the list with the same capacity it was allocated with.
    ~ModuleList() { COSAPI_DeleteFPRecord(records, kModuleListCapacity); }
};

// The reconciliation shared by getValidRecords and getValidStores: `emit` is
// called for each valid stored record with its first matching module record.
template <class Emit>
uint32_t reconcile(const char *group, _COSAPIContext *context, _COSAPI_FPDataType dataType, bool counting,
                   size_t *count, FingerStoreFilter filter, void *argument, const char *name, Emit emit) {
    // The steps run in order: check the arguments, read the module's list, read the group, match
    // and prune, then count or emit. The filter must be set because both the matching and the
    // pruning call it.
    if (!filter || !count) return COSAPI_ARGUMENTBAD;
    uint32_t rc = FingerStorage::validateGroupName(group);
    if (rc != COSAPI_OK) return rc;

    ModuleList module;
    rc = COSAPI_NewFPRecord(kModuleListCapacity, &module.records);
    if (rc != COSAPI_OK) return rc;
    // Every slot gets the requested data type before the module fills the list.
    for (size_t i = 0; i < kModuleListCapacity; ++i) module.records[i].dataType = dataType;
    size_t moduleCount = kModuleListCapacity;
    rc = COSAPI_GetFPList(context, nullptr, module.records, &moduleCount);
    if (rc != COSAPI_OK) return rc;
    // A module count larger than the allocated list is cut to kModuleListCapacity.
    moduleCount = std::min(moduleCount, kModuleListCapacity);

    size_t storedCount = 0;
    // A null buffer asks readFingers only for the number of finger files.
    rc = FingerStorage::readFingers(group, nullptr, &storedCount);
    if (rc != COSAPI_OK) return rc;
    if (storedCount == 0) {
        *count = 0;
        return COSAPI_OK;
    }
    std::vector<_bv_store_data> stored(storedCount);  // zeroed
    rc = FingerStorage::readFingers(group, stored.data(), &storedCount);
    // A finger file added since the count: read the group again at its new
    // size, so that the caller is never told to grow a buffer of its own.
    for (int retry = 0; rc == COSAPI_BUFFER_TOO_SMALL && retry < kGroupReadRetries; ++retry) {
        stored.assign(storedCount, _bv_store_data{});
        rc = FingerStorage::readFingers(group, stored.data(), &storedCount);
    }
    if (rc == COSAPI_BUFFER_TOO_SMALL) {
        BVBIO_LOG("group %s keeps growing while it is read", group);
        return COSAPI_UNKOWN;
    }
    if (rc != COSAPI_OK) return rc;
    // readFingers may return fewer records than allocated (zero after a failed read), so the
    // vector is trimmed to what was read.
    stored.resize(storedCount);
    if (stored.empty()) {
        *count = 0;
        return COSAPI_OK;
    }

    // First pass: which stored records the module still holds; the others
    // that the filter selects lose their file.
    std::vector<const _COSAPI_FPRecord *> match(stored.size(), nullptr);
    size_t valid = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        // Records under another name are neither matched nor deleted.
        if (name && storedName(stored[i]) != name) continue;
        // A module record matches only with an equal data type and an isSameRecord success.
        // isSameRecord also applies the filter, so a record the filter rejects never matches.
        for (size_t j = 0; j < moduleCount && !match[i]; ++j) {
            if (module.records[j].dataType == stored[i].dataType &&
                FingerStorage::isSameRecord(&stored[i], &module.records[j], filter, argument) == COSAPI_OK)
                match[i] = &module.records[j];
        }
        if (match[i]) {
            ++valid;
        } else if (filter(&stored[i], argument) == 0) {
            BVBIO_LOG("delete records that not exists in device");
            rc = FingerStorage::deleteFingers(group, &stored[i], 1);
            if (rc != COSAPI_OK) return rc;
        }
    }

    // A null output buffer makes this a count of the matched records, with no copy.
    if (counting) {
        *count = valid;
        return COSAPI_OK;
    }
    // On entry, *count is the caller's capacity. A too-small buffer learns the needed size.
    if (*count < valid) {
        *count = valid;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    size_t copied = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (!match[i]) continue;
        // Matched records fill consecutive slots in stored order, whatever their index in
        // `stored`.
        rc = emit(copied, stored[i], *match[i]);
        if (rc != COSAPI_OK) return rc;
        ++copied;
    }
    *count = copied;
    return COSAPI_OK;
}

}  // namespace

// A group name is 1 to kMaxGroupNameLength letters, digits, '_' or '-', so it can contain neither
// '/' nor "..". strnlen reads at most one character past the limit.
uint32_t FingerStorage::validateGroupName(const char *group) {
    if (!group) return COSAPI_ARGUMENTBAD;
    const size_t length = strnlen(group, kMaxGroupNameLength + 1);
    if (length == 0 || length > kMaxGroupNameLength) return COSAPI_IN_DATA_INVALID;
    for (size_t i = 0; i < length; ++i) {
        const char c = group[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) return COSAPI_IN_DATA_INVALID;
    }
    return COSAPI_OK;
}

// Walks the indexes in order, so they are expected in ascending order. It skips those below
// firstIndex and then steps past each consecutive used index. Example: firstIndex 2 and indexes
// {0, 2, 3, 5}: 0 is skipped, 2 and 3 move the candidate to 4, and 5 stops the walk, giving 4.
uint32_t FingerStorage::findFreeIndex(uint64_t firstIndex, const _COSAPI_FPRecord *records, size_t count,
                                      uint64_t *index) {
    if (!index || (!records && count != 0)) return COSAPI_ARGUMENTBAD;
    size_t i = 0;
    while (i < count && records[i].index < firstIndex) ++i;
    uint64_t candidate = firstIndex;
    for (; i < count && records[i].index == candidate; ++i) ++candidate;
    *index = candidate;
    return COSAPI_OK;
}

// The same search as the record version, over a plain array of indexes.
uint32_t FingerStorage::findFreeIndex(uint64_t firstIndex, const uint64_t *indexes, size_t count, uint64_t *index) {
    if (!index || (!indexes && count != 0)) return COSAPI_ARGUMENTBAD;
    size_t i = 0;
    while (i < count && indexes[i] < firstIndex) ++i;
    uint64_t candidate = firstIndex;
    for (; i < count && indexes[i] == candidate; ++i) ++candidate;
    *index = candidate;
    return COSAPI_OK;
}

// Accepts only texts made of decimal digits, as in finger file names.
uint32_t FingerStorage::validateRecordFileName(const char *text) {
    if (!text) return COSAPI_ARGUMENTBAD;
    return isDigits(text) ? COSAPI_OK : COSAPI_IN_DATA_INVALID;
}

// Builds a zeroed record from a module record. The name must leave room for a NUL. Data records
// must hold 1 to kDataCapacity bytes. An index is stored as four big-endian bytes of its low 32
// bits. Example: index 0x0102 is stored as 00 00 01 02 with length 4.
uint32_t FingerStorage::fpRecord2StoreData(const _COSAPI_DevInfo *info, const char *name,
                                           const _COSAPI_FPRecord *record, _bv_store_data *stored) {
    if (!info || !name || !record || !stored) return COSAPI_ARGUMENTBAD;
    if (record->dataType == FP_DATA_DATA) {
        if (record->length == 0 || record->length > kDataCapacity) return COSAPI_DATA_LEN_ERROR;
        if (!record->data) return COSAPI_ARGUMENTBAD;
    }
    const size_t nameLength = strnlen(name, kNameCapacity);
    if (nameLength >= kNameCapacity) return COSAPI_DATA_LEN_ERROR;
    if (record->dataType != FP_DATA_INDEX && record->dataType != FP_DATA_DATA) return COSAPI_NOT_SUPPORTED;

    memset(stored, 0, kRecordSize);
    uint32_t firmwareId;
    // memcpy reads the first four bytes of the firmware ID without needing alignment.
    memcpy(&firmwareId, info->pbFirmwareID, sizeof firmwareId);
    stored->firmwareId = firmwareId;
    memcpy(stored->serialNumber, info->pbSerialNumber, sizeof stored->serialNumber);
    memcpy(stored->name, name, nameLength);
    stored->dataType = static_cast<uint8_t>(record->dataType);
    if (record->dataType == FP_DATA_DATA) {
        stored->dataLength = static_cast<uint32_t>(record->length);
        memcpy(stored->data, record->data, static_cast<size_t>(record->length));
    } else {
        const uint32_t index = static_cast<uint32_t>(record->index);
        stored->dataLength = 4;
        stored->data[0] = static_cast<unsigned char>(index >> 24);
        stored->data[1] = static_cast<unsigned char>(index >> 16);
        stored->data[2] = static_cast<unsigned char>(index >> 8);
        stored->data[3] = static_cast<unsigned char>(index);
    }
    return COSAPI_OK;
}

// The filter runs first, and any nonzero result is returned unchanged. Index records compare the
// four big-endian bytes with the module's index; data records compare the length and then the
// bytes.
uint32_t FingerStorage::isSameRecord(const _bv_store_data *stored, const _COSAPI_FPRecord *record,
                                     FingerStoreFilter filter, void *argument) {
    if (!filter || !record || !stored) return COSAPI_ARGUMENTBAD;
    const uint32_t accepted = filter(stored, argument);
    if (accepted != 0) return accepted;
    if (stored->dataType != record->dataType) return COSAPI_IN_DATA_INVALID;
    const uint32_t length = stored->dataLength;
    if (record->dataType == FP_DATA_INDEX) {
        if (length != 4) return COSAPI_IN_DATA_INVALID;
        const uint32_t index = (uint32_t(stored->data[0]) << 24) | (uint32_t(stored->data[1]) << 16) |
                               (uint32_t(stored->data[2]) << 8) | stored->data[3];
        return index == record->index ? COSAPI_OK : COSAPI_IN_DATA_INVALID;
    }
    if (record->dataType == FP_DATA_DATA) {
        // The stored length comes from a file: it must fit the data field.
        if (length > kDataCapacity || length != record->length) return COSAPI_IN_DATA_INVALID;
        if (length != 0 && (!record->data || memcmp(stored->data, record->data, length) != 0))
            return COSAPI_IN_DATA_INVALID;
        return COSAPI_OK;
    }
    return COSAPI_IN_DATA_INVALID;
}

// The target's folder must already exist. Errors other than a too-long path are reported as
// COSAPI_FILE_NOT_FOUND, and an existing file is replaced as a whole.
uint32_t FingerStorage::write_file(const char *path, const _bv_store_data *stored) {
    if (!path || !stored) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        std::string folderPath, leaf;
        if (!splitPath(path, folderPath, leaf)) return COSAPI_FILE_NOT_FOUND;
        Fd folder;
        const uint32_t rc = openFolder(folderPath, false, folder);
        if (rc != COSAPI_OK) return rc == COSAPI_IN_DATA_INVALID ? rc : COSAPI_FILE_NOT_FOUND;
        return writeRecordAt(folder.get(), leaf, stored, true);
    });
}

// The record is zeroed before the guard, so every early failure also leaves it zero.
uint32_t FingerStorage::read_file(const char *path, _bv_store_data *stored) {
    if (!path || !stored) return COSAPI_ARGUMENTBAD;
    memset(stored, 0, kRecordSize);
    return cosapi::cosapiGuard([&] {
        std::string folderPath, leaf;
        if (!splitPath(path, folderPath, leaf)) return COSAPI_FILE_NOT_FOUND;
        Fd folder;
        const uint32_t rc = openFolder(folderPath, false, folder);
        if (rc != COSAPI_OK) return rc == COSAPI_IN_DATA_INVALID ? rc : COSAPI_FILE_NOT_FOUND;
        return readRecordAt(folder.get(), leaf.c_str(), stored);
    });
}

// An empty path succeeds without touching the disk. Otherwise each missing component is created
// with mode 0700.
uint32_t FingerStorage::mkdirs(const char *path) {
    if (!path) return COSAPI_ARGUMENTBAD;
    if (path[0] == '\0') return COSAPI_OK;
    return cosapi::cosapiGuard([&] {
        Fd folder;
        return openFolder(path, true, folder);
    });
}

uint32_t FingerStorage::rmdir(const char *path) {
    if (!path) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        std::string folderPath, leaf;
        // "/" and paths ending in "." or ".." name no folder that may go.
        if (!splitPath(path, folderPath, leaf)) return path[0] ? COSAPI_ARGUMENTBAD : COSAPI_FILE_NOT_FOUND;
        Fd parent;
        const uint32_t rc = openFolder(folderPath, false, parent);
        if (rc != COSAPI_OK) return rc == COSAPI_IN_DATA_INVALID ? rc : COSAPI_FILE_NOT_FOUND;
        return removeTree(parent.get(), leaf, path, 0);
    });
}

// Creates the group folder when it is missing and writes the record under the smallest unused
// number. Example: files 0, 1 and 3 give file 2. Because nothing is replaced, a file that appears
// meanwhile under that name makes the store fail.
uint32_t FingerStorage::storeFinger(const char *group, const _bv_store_data *stored) {
    if (!group || !stored) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        Fd folder;
        std::string path;
        uint32_t rc = openGroup(group, true, folder, path);
        if (rc != COSAPI_OK) return rc;
        std::vector<FingerFile> files;
        rc = listFingerFiles(folder.get(), true, files);
        if (rc != COSAPI_OK) return rc;
        std::set<size_t> numbers;
        for (const FingerFile &f : files) numbers.insert(f.number);
        size_t number = 0;
        while (numbers.count(number)) ++number;
        const std::string name = std::to_string(number);
        BVBIO_LOG("store record in file: %s", (path + name).c_str());
        return writeRecordAt(folder.get(), name, stored, false);
    });
}

// Records come back in ascending file number. A missing or unlistable group, or any unreadable
// file, reports zero records with COSAPI_OK. A null buffer returns only the count.
uint32_t FingerStorage::readFingers(const char *group, _bv_store_data *stored, size_t *count) {
    if (!count) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        Fd folder;
        std::string path;
        uint32_t rc = groupFolderPath(group, path);
        if (rc != COSAPI_OK) return rc;
        std::vector<FingerFile> files;
        if (openFolder(path, false, folder) != COSAPI_OK || listFingerFiles(folder.get(), true, files) != COSAPI_OK) {
            *count = 0;
            return COSAPI_OK;
        }
        if (!stored) {
            *count = files.size();
            return COSAPI_OK;
        }
        if (*count < files.size()) {
            *count = files.size();
            return COSAPI_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            rc = readRecordAt(folder.get(), files[i].name.c_str(), &stored[i]);
            if (rc != COSAPI_OK) {
                BVBIO_LOG("read %s%s failed", path.c_str(), files[i].name.c_str());
                *count = 0;
                return COSAPI_OK;
            }
        }
        *count = files.size();
        return COSAPI_OK;
    });
}

// Every file of the group whose bytes equal any listed record is removed. The walk goes on after a
// match and stops at the first failed unlink.
uint32_t FingerStorage::deleteFingers(const char *group, const _bv_store_data *stored, size_t count) {
    if (!group || !stored || count == 0) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        return forEachStoredFinger(group, true, [&](int folder, const std::string &path, const FingerFile &f,
                                                    _bv_store_data &record, bool &) -> uint32_t {
            const bool listed =
                std::any_of(stored, stored + count, [&](const _bv_store_data &s) { return sameBytes(s, record); });
            if (!listed) return COSAPI_OK;
            BVBIO_LOG("deleting %s", (path + f.name).c_str());
            return ::unlinkat(folder, f.name.c_str(), 0) == 0 ? COSAPI_OK : COSAPI_UNKOWN;
        });
    });
}

// Removes the whole store folder with every group in it.
uint32_t FingerStorage::deleteAllFingers() {
    return cosapi::cosapiGuard([&] { return rmdir(storeFolder().c_str()); });
}

// Only the first file in folder order whose name equals oldName is rewritten; no match still
// returns COSAPI_OK. The name field is zeroed first, so the new name is NUL-padded.
uint32_t FingerStorage::renameFinger(const char *group, const char *oldName, const char *newName) {
    if (!group || !oldName || !newName || !oldName[0] || !newName[0]) return COSAPI_ARGUMENTBAD;
    if (strnlen(newName, kNameCapacity) >= kNameCapacity) return COSAPI_DATA_LEN_ERROR;
    return cosapi::cosapiGuard([&] {
        return forEachStoredFinger(group, false, [&](int folder, const std::string &, const FingerFile &f,
                                                     _bv_store_data &record, bool &stop) -> uint32_t {
            if (storedName(record) != oldName) return COSAPI_OK;
            stop = true;
            BVBIO_LOG("rename %s to %s", oldName, newName);
            memset(record.name, 0, kNameCapacity);
            memcpy(record.name, newName, strlen(newName));
            return writeRecordAt(folder, f.name, &record, true);
        });
    });
}

// Renumbers the files 0..n-1 in ascending order. Example: files 0, 2 and 5 become 0, 1 and 2. A
// failed rename stops with COSAPI_UNKOWN and keeps the earlier renames. A missing group counts as
// success.
uint32_t FingerStorage::reorderFinger(const char *group) {
    if (!group) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        Fd folder;
        std::string path;
        uint32_t rc = groupFolderPath(group, path);
        if (rc != COSAPI_OK) return rc;
        std::vector<FingerFile> files;
        if (openFolder(path, false, folder) != COSAPI_OK || listFingerFiles(folder.get(), true, files) != COSAPI_OK)
            return COSAPI_OK;
        for (size_t j = 0; j < files.size(); ++j) {
            const std::string to = std::to_string(j);
            if (files[j].name == to) continue;
            BVBIO_LOG("rename file: %s to %s", (path + files[j].name).c_str(), (path + to).c_str());
            // Never over another finger's file.
            if (!moveNoReplace(folder.get(), files[j].name.c_str(), to.c_str())) {
                BVBIO_LOG("rename file: %s failed: %s", (path + files[j].name).c_str(), strerror(errno));
                return COSAPI_UNKOWN;
            }
        }
        return COSAPI_OK;
    });
}

// A null `records` only counts. Otherwise each match is copied from the module's record with
// COSAPI_CopyFPRecord.
uint32_t FingerStorage::getValidRecords(const char *group, _COSAPIContext *context, _COSAPI_FPDataType dataType,
                                        _COSAPI_FPRecord *records, size_t *count, FingerStoreFilter filter,
                                        void *argument, const char *name) {
    return cosapi::cosapiGuard([&] {
        return reconcile(group, context, dataType, records == nullptr, count, filter, argument, name,
                         [&](size_t slot, const _bv_store_data &, const _COSAPI_FPRecord &module) {
                             return COSAPI_CopyFPRecord(&records[slot], &module);
                         });
    });
}

// A null `stores` only counts. Otherwise each match is copied from the stored record, byte for
// byte.
uint32_t FingerStorage::getValidStores(const char *group, _COSAPIContext *context, _COSAPI_FPDataType dataType,
                                       _bv_store_data *stores, size_t *count, FingerStoreFilter filter,
                                       void *argument, const char *name) {
    return cosapi::cosapiGuard([&] {
        return reconcile(group, context, dataType, stores == nullptr, count, filter, argument, name,
                         [&](size_t slot, const _bv_store_data &stored, const _COSAPI_FPRecord &) {
                             memcpy(&stores[slot], &stored, kRecordSize);
                             return static_cast<uint32_t>(COSAPI_OK);
                         });
    });
}
