/*
 * Implements host file storage for the fingerprint code. LocalStorage binds names to one absolute
 * folder, and static helpers read, write, create and remove files and folders. Whole files can
 * also be passed through SM4-CBC with keys that storageKey supplies. Reads open regular files
 * only, through commutil. Writes through writePrivateFile are atomic and use the private file
 * mode. Every path is capped at kMaxPath characters. The encrypted helpers hold whole contents in
 * memory: they size a file by seeking to its end, read it from the start, and give the cipher 16
 * spare bytes. Failures become COSAPI codes through fileResultToCode.
 */
#include "COSAPI/api/fingerprint/storage/LocalStorage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommFile.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/api/fingerprint/storage/StorageFiles.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/COSReturnCode.h"

using cosapi::cosapiGuard;
using namespace cosapi::storage;

namespace cosapi {
namespace storage {

uint32_t fileResultToCode(commutil::FileResult result) {
    switch (result) {
    case commutil::FileResult::Ok: return COSAPI_OK;
    case commutil::FileResult::BadArgument: return COSAPI_ARGUMENTBAD;
    case commutil::FileResult::OpenFailed:
    // A directory or other non-regular file is reported like a missing file, so callers that treat
    // absence as empty do the same for those.
    case commutil::FileResult::NotRegular: return COSAPI_FILE_NOT_FOUND;
    case commutil::FileResult::ReadFailed:
    case commutil::FileResult::TooLarge: return COSAPI_DATA_LEN_ERROR;
    case commutil::FileResult::WriteFailed: return COSAPI_DATA_WRITE_ERROR;
    case commutil::FileResult::NoMemory: return COSAPI_HOST_MEMORY;
    }
    // Reached only for a value outside the enumerators.
    return COSAPI_UNKOWN;
}

uint32_t writePrivateFile(const char *path, const unsigned char *data, size_t length) {
    // Null data is accepted only with length 0, which writes an empty file.
    if (path == nullptr || (data == nullptr && length != 0)) return COSAPI_ARGUMENTBAD;
    if (std::strlen(path) > LocalStorage::kMaxPath) return COSAPI_ARGUMENTBAD;
    const commutil::FileResult rv = commutil::writeFileAtomic(path, data, length, kPrivateFileMode);
    if (rv != commutil::FileResult::Ok) {
        // errno is captured right after the failure, before the logging calls can change it.
        const int reason = errno;
        CommUtil_RecLog(COMMUTIL_DEFAULT_LOG_TAG, 2, __FILE__, __func__, __LINE__, "cannot write %s: %s", path,
                        std::strerror(reason));
    }
    return fileResultToCode(rv);
}

uint32_t sm4File(StorageKey which, const unsigned char *in, size_t inLength, unsigned char *out, size_t *outLength,
                 bool encipher) {
    // The key and IV are wiped when this copy goes out of scope, on every return path.
    KeyCopy key(which);
    uint64_t produced = 0;
    const uint32_t rv = CommUtil_sm4_cbc(key.key, key.iv, in, inLength, out, &produced, 1, encipher ? 1 : 0);
    // A cipher failure is mapped from the commutil code, and *outLength is left untouched.
    if (rv != 0) return COSCommon_CommUtilRetConvert(rv);
    *outLength = static_cast<size_t>(produced);
    return COSAPI_OK;
}

KeyCopy::KeyCopy(StorageKey which) { storageKey(which, key, iv); }
KeyCopy::~KeyCopy() {
    // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
    // away.
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
}

}  // namespace storage
}  // namespace cosapi

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool tooLong(const char *path) { return std::strlen(path) > LocalStorage::kMaxPath; }

// Reads the whole open file from its start into a new vector.
uint32_t readWhole(std::FILE *file, std::vector<unsigned char> &bytes) {
    size_t size = 0;
    // The first call sizes the file; the second fills a vector of exactly that size.
    uint32_t rv = LocalStorage::readFileData(file, nullptr, &size);
    if (rv != COSAPI_OK) return rv;
    bytes.assign(size, 0);
    rv = LocalStorage::readFileData(file, bytes.data(), &size);
    // A short read, for example a file truncated between the two calls, becomes
    // COSAPI_DATA_LEN_ERROR.
    if (rv == COSAPI_OK && size != bytes.size()) rv = COSAPI_DATA_LEN_ERROR;
    return rv;
}

// encryptFile and decryptFile: the whole of in, through the cipher, to out.
uint32_t transformFile(const char *in, const char *out, StorageKey which, bool encipher) {
    if (in == nullptr || out == nullptr) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> plain;
    {
        uint32_t rc = COSAPI_OK;
        FilePtr file(LocalStorage::openForRead(in, &rc));
        // An open failure returns COSAPI_ARGUMENTBAD, whatever code openForRead reported.
        if (!file) return COSAPI_ARGUMENTBAD;
        try {
            rc = readWhole(file.get(), plain);
        } catch (const std::bad_alloc &) {
            return COSAPI_ARGUMENTBAD;
        }
        if (rc != COSAPI_OK) return rc;
    }  // in is closed before out is written, so both may name one file
    std::vector<unsigned char> result;
    try {
        // The 16 extra bytes are one SM4 block, room for the cipher output to exceed the input.
        result.assign(plain.size() + 16, 0);
    } catch (const std::bad_alloc &) {
        return COSAPI_ARGUMENTBAD;
    }
    size_t produced = 0;
    uint32_t rv = sm4File(which, plain.data(), plain.size(), result.data(), &produced, encipher);
    if (rv != COSAPI_OK) return rv;
    rv = writePrivateFile(out, result.data(), produced);
    // Any write failure is reported as COSAPI_ARGUMENTBAD.
    return rv == COSAPI_OK ? COSAPI_OK : COSAPI_ARGUMENTBAD;
}

}  // namespace

LocalStorage::LocalStorage(const std::string &folder) {
    char resolved[kPathCapacity] = {};
    // A relative folder is resolved against the executable's directory. If resolution fails,
    // m_dirPath stays empty and pathOf refuses every name.
    if (getRealPath(folder.c_str(), resolved, sizeof(resolved)) == COSAPI_OK) {
        cosapiGuard([&] {
            m_dirPath = resolved;
            return COSAPI_OK;
        });
    }
}

LocalStorage::~LocalStorage() = default;

uint32_t LocalStorage::pathOf(const char *name, std::string &out) const {
    if (name == nullptr || m_dirPath.empty()) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        // No separator is added: a folder of "/var/fp/" and the name "a.bin" give "/var/fp/a.bin",
        // but "/var/fp" gives "/var/fpa.bin".
        std::string path = m_dirPath + name;
        if (path.size() > kMaxPath) return COSAPI_ARGUMENTBAD;
        // The swap happens only after the length check, so out is unchanged on failure.
        out.swap(path);
        return COSAPI_OK;
    });
}

std::FILE *LocalStorage::openForRead(const char *path, uint32_t *rc) {
    uint32_t ignored;
    // rc is optional; without it the code goes to a local variable.
    uint32_t &code = rc ? *rc : ignored;
    if (path == nullptr || tooLong(path)) {
        code = COSAPI_ARGUMENTBAD;
        return nullptr;
    }
    commutil::FileResult result = commutil::FileResult::Ok;
    const int fd = commutil::openRegularForRead(path, &result);
    if (fd < 0) {
        code = cosapi::storage::fileResultToCode(result);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        code = COSAPI_HOST_MEMORY;
        return nullptr;
    }
    code = COSAPI_OK;
    return file;
}

uint32_t LocalStorage::getAbsolutePath(char *out, size_t capacity) {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    char link[kPathCapacity] = {};
    // readlink does not terminate its result; the zeroed buffer, read at one byte short of its
    // size, always keeps a terminator.
    const ssize_t n = ::readlink("/proc/self/exe", link, sizeof(link) - 1);
    if (n <= 0) return COSAPI_UNKOWN;
    const char *slash = std::strrchr(link, '/');
    // A link with no slash returns success and leaves out as it was.
    if (slash == nullptr) return COSAPI_OK;
    // The length keeps the trailing slash: "/usr/bin/app" gives 9 bytes, "/usr/bin/", which needs
    // a capacity of at least 10.
    const size_t length = static_cast<size_t>(slash - link) + 1;
    if (capacity < length + 1) return COSAPI_BUFFER_TOO_SMALL;
    std::memcpy(out, link, length);
    out[length] = '\0';
    return COSAPI_OK;
}

uint32_t LocalStorage::getRealPath(const char *path, char *out, size_t capacity) {
    if (path == nullptr || out == nullptr) return COSAPI_ARGUMENTBAD;
    const size_t length = std::strlen(path);
    if (path[0] == '/') {
        if (capacity < length + 1) return COSAPI_BUFFER_TOO_SMALL;
        // An absolute path is copied as it is, terminator included; "." and ".." are not resolved.
        std::memcpy(out, path, length + 1);
        return COSAPI_OK;
    }
    // A program path without a slash leaves out untouched: start from an empty text.
    if (capacity > 0) out[0] = '\0';
    const uint32_t rv = getAbsolutePath(out, capacity);
    if (rv != COSAPI_OK) return rv;
    const size_t base = std::strlen(out);
    // With base "/usr/bin/" (9) and path "data/" (5), the capacity must be at least 15.
    if (capacity < base + length + 1) return COSAPI_BUFFER_TOO_SMALL;
    std::memcpy(out + base, path, length + 1);
    return COSAPI_OK;
}

uint32_t LocalStorage::mkdirs(const char *path) {
    if (path == nullptr) return COSAPI_ARGUMENTBAD;
    // An empty path succeeds without creating anything.
    if (*path == '\0') return COSAPI_OK;
    if (tooLong(path)) return COSAPI_ARGUMENTBAD;
    // Both '/' and '\\' count as separators.
    const commutil::FileResult rv = commutil::makeDirs(path, kPrivateFolderMode, "/\\");
    if (rv == commutil::FileResult::OpenFailed) return COSAPI_FILE_NOT_FOUND;
    return fileResultToCode(rv);
}

uint32_t LocalStorage::rmdirs(const char *path) {
    if (path == nullptr || tooLong(path)) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&]() -> uint32_t {
        std::string folder(path);
        if (folder.empty()) return COSAPI_ARGUMENTBAD;
        // A trailing slash is added so that children join as folder + name.
        if (folder.back() != '/') folder += '/';
        {
            DirPtr dir(::opendir(folder.c_str()));
            if (!dir) return COSAPI_FILE_NOT_FOUND;
            // The directory handle is closed at the end of this block, before rmdir runs on the
            // folder.
            while (const struct dirent *entry = ::readdir(dir.get())) {
                const char *name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                const std::string child = folder + name;
                if (entry->d_type == DT_REG) {
                    // The first failure stops the walk with COSAPI_UNKOWN; entries already deleted
                    // stay deleted.
                    if (child.size() > kMaxPath || ::unlink(child.c_str()) != 0) return COSAPI_UNKOWN;
                } else if (entry->d_type == DT_DIR) {
                    if (rmdirs((child + "/").c_str()) != COSAPI_OK) return COSAPI_UNKOWN;
                }
                // Links, devices and entries of unknown kind stay.
            }
        }
        // rmdir fails if anything was left behind, such as a link, so the result is COSAPI_UNKOWN.
        return ::rmdir(folder.c_str()) == 0 ? COSAPI_OK : COSAPI_UNKOWN;
    });
}

uint32_t LocalStorage::fileExists(const char *path) {
    if (path == nullptr) return COSAPI_ARGUMENTBAD;
    // Only existence is checked, not the file's kind or whether it can be read.
    return ::access(path, F_OK) == 0 ? COSAPI_OK : COSAPI_FILE_NOT_FOUND;
}

uint32_t LocalStorage::removeFile(const char *path) {
    if (path == nullptr) return COSAPI_ARGUMENTBAD;
    // A file already missing counts as removed, so a repeated remove still succeeds.
    if (::unlink(path) == 0 || errno == ENOENT) return COSAPI_OK;
    return COSAPI_UNKOWN;
}

uint32_t LocalStorage::readFile(const char *path, unsigned char *buffer, size_t *length) {
    if (path == nullptr || length == nullptr) return COSAPI_ARGUMENTBAD;
    uint32_t rv = COSAPI_OK;
    FilePtr file(openForRead(path, &rv));
    // The code from openForRead is returned, for example COSAPI_FILE_NOT_FOUND.
    if (!file) return rv;
    return readFileData(file.get(), buffer, length);
}

uint32_t LocalStorage::writeFile(const char *path, const unsigned char *data, size_t length) {
    return writePrivateFile(path, data, length);
}

uint32_t LocalStorage::readFileData(std::FILE *file, unsigned char *buffer, size_t *length) {
    if (file == nullptr || length == nullptr) return COSAPI_ARGUMENTBAD;
    // The file is sized by seeking to its end, then rewound, so a caller's earlier read position
    // is lost.
    if (::fseeko(file, 0, SEEK_END) != 0) return COSAPI_DATA_LEN_ERROR;
    const off_t end = ::ftello(file);
    if (end < 0) return COSAPI_DATA_LEN_ERROR;
    std::rewind(file);
    const size_t size = static_cast<size_t>(end);
    // A null buffer makes this a size query.
    if (buffer == nullptr) {
        *length = size;
        return COSAPI_OK;
    }
    // The needed size is reported and nothing is read.
    if (*length < size) {
        *length = size;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    size_t got = 0;
    while (got < size) {
        const size_t n = std::fread(buffer + got, 1, size - got, file);
        if (n == 0) return COSAPI_DATA_LEN_ERROR;  // an error or an early end: no progress
        got += n;
    }
    *length = size;
    return COSAPI_OK;
}

uint32_t LocalStorage::writeFileData(std::FILE *file, const unsigned char *data, size_t length) {
    if (file == nullptr || (data == nullptr && length != 0)) return COSAPI_ARGUMENTBAD;
    size_t put = 0;
    while (put < length) {
        // fwrite may write less than asked, so the loop continues from where it stopped; zero
        // progress ends it.
        const size_t n = std::fwrite(data + put, 1, length - put, file);
        if (n == 0) return COSAPI_DATA_WRITE_ERROR;
        put += n;
    }
    return COSAPI_OK;
}

uint32_t LocalStorage::readEncFile(std::FILE *file, unsigned char *out, size_t *length) {
    if (file == nullptr || length == nullptr) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        std::vector<unsigned char> bytes;
        uint32_t rv = readWhole(file, bytes);
        if (rv != COSAPI_OK) return rv;
        size_t plainLength = 0;
        // The data is decrypted in place; the plain text is never longer than the cipher text it
        // comes from.
        rv = sm4File(StorageKey::File, bytes.data(), bytes.size(), bytes.data(), &plainLength, false);
        if (rv != COSAPI_OK) return rv;
        // Even a size query with null out decrypts the whole file, since the plain length is known
        // only after the cipher runs.
        if (out != nullptr) {
            if (*length < plainLength) {
                *length = plainLength;
                return COSAPI_BUFFER_TOO_SMALL;
            }
            std::memcpy(out, bytes.data(), plainLength);
        }
        *length = plainLength;
        return COSAPI_OK;
    });
}

uint32_t LocalStorage::writeEncFile(std::FILE *file, const unsigned char *data, size_t length) {
    // Unlike writeFile, empty data is refused here.
    if (file == nullptr || data == nullptr || length == 0) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        std::vector<unsigned char> cipher(length + 16);
        size_t produced = 0;
        const uint32_t rv = sm4File(StorageKey::File, data, length, cipher.data(), &produced, true);
        if (rv != COSAPI_OK) return rv;
        // The data is written at the file's current position with no atomic replace, unlike
        // writePrivateFile.
        return writeFileData(file, cipher.data(), produced);
    });
}

uint32_t LocalStorage::encryptFile(const char *in, const char *out) {
    // The whole file is read, enciphered with the File key, and written back; in and out may name
    // the same file.
    return transformFile(in, out, StorageKey::File, true);
}

uint32_t LocalStorage::decryptFile(const char *in, const char *out) {
    // Deciphering uses StorageKey::FileDecrypt, not the File key that encryptFile uses.
    return transformFile(in, out, StorageKey::FileDecrypt, false);
}
