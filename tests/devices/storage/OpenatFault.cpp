/*
 * Intercepts every openat() of the process so that tests can change the file system at the moment
 * a file or folder is opened. Constructing an OpenatFault points the global hook at its callback,
 * and destroying it clears the hook. Each openat() call first asks the callback, returning its
 * descriptor unless the answer is kPassThrough. Otherwise it falls through to the next openat()
 * found by dlsym. A thread-local flag sends any openat() made from inside the callback straight
 * through.
 */
#include "devices/storage/OpenatFault.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#include <cstdlib>
#include <utility>

namespace storagetest {
namespace {

std::function<int(int, const char *, int)> *g_onOpen = nullptr;
thread_local bool t_inHook = false;

using OpenatFn = int (*)(int, const char *, int, ...);

OpenatFn realOpenat() {
    // Looked up once, on first use; RTLD_NEXT skips this definition, so the call reaches the
    // openat() behind it.
    static const OpenatFn next = reinterpret_cast<OpenatFn>(::dlsym(RTLD_NEXT, "openat"));
    if (!next) std::abort();
    return next;
}

}  // namespace

OpenatFault::OpenatFault(std::function<int(int, const char *, int)> onOpen) : m_onOpen(std::move(onOpen)) {
    g_onOpen = &m_onOpen;
}

OpenatFault::~OpenatFault() { g_onOpen = nullptr; }

}  // namespace storagetest

// The program's openat(): the store's calls land here before libc's.
extern "C" int openat(int folder, const char *name, int flags, ...) {
    mode_t mode = 0;
    // A mode argument is present only with O_CREAT or O_TMPFILE; O_TMPFILE is compared as a whole
    // because it contains O_DIRECTORY's bit.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    if (storagetest::g_onOpen && !storagetest::t_inHook) {
        storagetest::t_inHook = true;
        const int fd = (*storagetest::g_onOpen)(folder, name, flags);
        storagetest::t_inHook = false;
        if (fd != storagetest::OpenatFault::kPassThrough) return fd;
    }
    return storagetest::realOpenat()(folder, name, flags, mode);
}
