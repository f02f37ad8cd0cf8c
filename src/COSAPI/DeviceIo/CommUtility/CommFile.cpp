/*
 * Implements the file helpers over raw POSIX descriptors. writeFileAtomic writes into a uniquely
 * named temporary file beside the target, flushes it, renames it over the target and flushes the
 * folder; the local TempFile holder removes the temporary file on every early return until it is
 * marked renamed. readFileCapped opens through openRegularForRead, sizes its buffer from fstat and
 * fills it with readFull. Every helper reports a FileResult and leaves errno carrying the system's
 * reason.
 */
#include "COSAPI/DeviceIo/CommUtility/CommFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace commutil {

namespace {

// The temporary file of a rewrite: closed and removed unless renamed into place.
class TempFile {
public:
    TempFile(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
    // Saves and restores errno so the reason for the failure that caused an early return survives
    // the cleanup calls.
    ~TempFile() {
        const int saved = errno;
        if (m_fd >= 0) ::close(m_fd);
        if (!m_renamed) ::unlink(m_name.c_str());
        errno = saved;
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return m_fd; }
    const std::string &name() const { return m_name; }
    // Sets m_fd to -1 before closing, so the destructor never closes the descriptor a second time,
    // even when close fails.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }
    void renamed() { m_renamed = true; }

private:
    int m_fd;
    std::string m_name;
    bool m_renamed = false;
};

}  // namespace

bool readFull(int fd, void *data, size_t length) {
    unsigned char *p = static_cast<unsigned char *>(data);
    while (length > 0) {
        // A short read is normal; the loop continues from where it stopped until length reaches
        // zero.
        const ssize_t n = ::read(fd, p, length);
        if (n < 0) {
            // A signal interrupting the call is retried rather than reported.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {  // the file ended first: no progress, give up
            errno = EIO;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeFull(int fd, const void *data, size_t length) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (length > 0) {
        // Like readFull, retries EINTR and keeps going after partial writes.
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {  // no progress: give up rather than spin
            errno = EIO;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

FileResult writeFileAtomic(const char *path, const void *data, size_t length, mode_t mode) {
    // Null data is allowed only with length 0, which writes an empty file.
    if (path == nullptr || *path == '\0' || (data == nullptr && length != 0)) return FileResult::BadArgument;
    try {
        const std::string target(path);
        const size_t slash = target.rfind('/');
        // "a/b/c" gives folder "a/b/" and base "c"; a bare "c" uses folder "." for the later
        // folder flush.
        const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        // A path ending in "/" such as "a/b/" leaves an empty base, which cannot name a file.
        if (base.empty()) {
            errno = EISDIR;
            return FileResult::OpenFailed;
        }

        // "a/b/c" gives "a/b/.c.XXXXXX"; mkostemp replaces the six X's in place, so pattern then
        // holds the real name handed to TempFile.
        std::string pattern = (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
        const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
        if (fd < 0) return FileResult::OpenFailed;
        TempFile temp(fd, pattern);

        // mkostemp creates the file 0600; widen or narrow it to the wanted mode.
        if (::fchmod(temp.fd(), mode) != 0) return FileResult::WriteFailed;
        // The content is flushed before the rename, so the name never points at data that is not
        // yet on disk.
        if (!writeFull(temp.fd(), data, length) || ::fsync(temp.fd()) != 0 || !temp.close()) {
            return FileResult::WriteFailed;
        }
        // On failure the TempFile destructor still unlinks the temporary file.
        if (::rename(temp.name().c_str(), target.c_str()) != 0) return FileResult::OpenFailed;
        // From here the temporary name is the target's, so the destructor must not unlink it.
        temp.renamed();

        // The rename is durable only once the folder is on disk too.
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 || ::fsync(dir.get()) != 0) return FileResult::WriteFailed;
        return FileResult::Ok;
    } catch (const std::bad_alloc &) {
        return FileResult::NoMemory;
    }
}

int openRegularForRead(const char *path, FileResult *result) {
    FileResult ignored;
    // A null result pointer is allowed; results then go to a local that is discarded.
    FileResult &rv = result ? *result : ignored;
    if (path == nullptr) {
        rv = FileResult::BadArgument;
        return -1;
    }
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, mapped to NotRegular; O_NONBLOCK
    // keeps a FIFO with no writer from hanging the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        rv = errno == ELOOP ? FileResult::NotRegular : FileResult::OpenFailed;
        return -1;
    }
    struct stat st;
    // Checks the descriptor already opened, not the path, so the file inspected is the file that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        rv = FileResult::NotRegular;
        return -1;
    }
    // Regular files never block; clear the flag so later users see a plain descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    // A failure to read or clear the flags is ignored; the descriptor is still returned.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    rv = FileResult::Ok;
    return fd;
}

FileResult readFileCapped(const char *path, size_t cap, std::vector<unsigned char> &out) {
    FileResult rv = FileResult::Ok;
    Fd fd(openRegularForRead(path, &rv));
    if (fd.get() < 0) return rv;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return FileResult::ReadFailed;
    // st_size is compared against cap before any allocation.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > cap) {
        errno = EFBIG;
        return FileResult::TooLarge;
    }
    try {
        out.assign(static_cast<size_t>(st.st_size), 0);
    } catch (const std::bad_alloc &) {
        return FileResult::NoMemory;
    }
    // If the file shrank after fstat, readFull meets end of file and the partly filled buffer is
    // cleared.
    if (!readFull(fd.get(), out.data(), out.size())) {
        out.clear();
        return FileResult::ReadFailed;
    }
    return FileResult::Ok;
}

FileResult makeDirs(const char *path, mode_t mode, const char *separators) {
    if (path == nullptr || separators == nullptr) return FileResult::BadArgument;
    try {
        std::string buffer(path);
        auto makeOne = [&](const char *folder) {
            // An existing path is accepted without mkdir; EEXIST also covers a folder created by
            // someone else in between.
            if (::access(folder, F_OK) == 0) return true;
            return ::mkdir(folder, mode) == 0 || errno == EEXIST;
        };
        // Starting at 1 keeps a leading "/" from producing an empty name; "a/b/c" creates "a",
        // then "a/b", then the whole path.
        for (size_t i = 1; i < buffer.size(); ++i) {
            if (std::strchr(separators, buffer[i]) == nullptr) continue;
            const char kept = buffer[i];
            buffer[i] = '\0';
            const bool made = makeOne(buffer.c_str());
            buffer[i] = kept;
            if (!made) return FileResult::OpenFailed;
        }
        // An empty path creates nothing and answers Ok; a trailing separator is harmless, since
        // the whole path then already exists.
        if (!buffer.empty() && !makeOne(buffer.c_str())) return FileResult::OpenFailed;
        return FileResult::Ok;
    } catch (const std::bad_alloc &) {
        return FileResult::NoMemory;
    }
}

}  // namespace commutil
