// File helpers of the utility layer for files that hold private data: whole
// files written atomically with a chosen mode, regular files opened for
// reading without following a final symbolic link, folder trees, and reads
// and writes that stop instead of spinning when they make no progress.
//
// The helpers answer a FileResult; errno keeps the system's reason for the
// caller's log line. Each caller maps the results to the codes of its layer.
#pragma once

#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace commutil {

// An owned file descriptor, closed when it goes; closing keeps errno, so a
// failure's reason survives for the caller's log line.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

enum class FileResult {
    Ok,
    BadArgument,  // null path or data
    OpenFailed,   // the file or its temporary twin cannot be opened or created, or not renamed into place
    NotRegular,   // the path names something other than a regular file (or a symbolic link)
    ReadFailed,   // a read error, or the file ended early (shrank while being read)
    WriteFailed,  // a write or flush error, or a write that made no progress
    TooLarge,     // the file is larger than the caller's cap
    NoMemory,
};

// Writes `length` bytes as the new content of `path`. The bytes go to a
// temporary file beside it (created exclusively with `mode`, so never through
// a link), which is flushed to disk and renamed over `path`; then the folder
// is flushed. A reader sees the old content or the new, never a mixture; a
// symbolic link at `path` is replaced, not followed. Any failure leaves the old
// file as it was and no temporary file behind.
// OpenFailed: the temporary file cannot be created or the rename fails;
// WriteFailed: writing or flushing fails.
FileResult writeFileAtomic(const char *path, const void *data, size_t length, mode_t mode);

// Opens `path` read-only (close-on-exec, not following a final symbolic link,
// without blocking on a FIFO) and checks that it is a regular file. Answers
// the descriptor, or -1 with `result` set to OpenFailed or NotRegular.
int openRegularForRead(const char *path, FileResult *result);

// Reads a whole regular file (opened as above) of at most `cap` bytes into
// `out`. TooLarge when the file holds more.
FileResult readFileCapped(const char *path, size_t cap, std::vector<unsigned char> &out);

// Reads exactly `length` bytes; false on an error or when the file ends first.
bool readFull(int fd, void *data, size_t length);
// Writes all `length` bytes; false on an error or a write that makes no progress.
bool writeFull(int fd, const void *data, size_t length);

// Creates every missing folder along `path` with `mode` (less the umask).
// Any character of `separators` ends a folder name; the path is cut at each
// separator after its first character, and the whole path is created last.
// Folders that exist already are left as they are. OpenFailed when a folder
// cannot be created (errno tells why).
FileResult makeDirs(const char *path, mode_t mode, const char *separators = "/");

}  // namespace commutil
