#include "COSAPI/DeviceIo/CommUtility/CommLog.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

std::atomic<commutil::LogSink> g_logSink{nullptr};

constexpr size_t kSmallMessage = 1024;

// The system log is opened once and stays open; it is opened again only when
// a line comes with another identity or facility. openlog() keeps a pointer
// to the identity, so its text lives here, and this state is never destroyed:
// a line written while the process exits still finds it.
struct SystemLog {
    std::mutex lock;
    bool open = false;
    std::string identity;
    int facility = 0;

    void write(const char *ident, int facilityWanted, int priority, const char *f, int line, const char *fn,
               const char *message) noexcept {
        std::lock_guard<std::mutex> hold(lock);
        if (!open || facility != facilityWanted || identity != ident) {
            std::string next;
            try {
                next = ident;
            } catch (...) {
                return;  // no memory for the identity: the line is dropped
            }
            // closelog() lets go of the old identity before its text changes.
            if (open) closelog();
            identity.swap(next);
            facility = facilityWanted;
            openlog(identity.c_str(), LOG_PID | LOG_CONS, facility);
            open = true;
        }
        syslog(priority, "%s:%d:%s: %s", f, line, fn, message);
    }
};

// Null only when the process had no memory for it.
SystemLog *systemLog() {
    static SystemLog *log = new (std::nothrow) SystemLog;
    return log;
}

void writeLine(const char *tag, int priority, const char *file, const char *function, int line, const char *message) {
    const char *identity = tag ? tag : COMMUTIL_DEFAULT_LOG_TAG;
    const char *f = file ? file : "";
    const char *fn = function ? function : "";
    commutil::LogSink sink = g_logSink.load(std::memory_order_acquire);
    if (sink) {
        // The sink sees the same line syslog would.
        int need = std::snprintf(nullptr, 0, "%s:%d:%s: %s", f, line, fn, message);
        if (need < 0) return;
        std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(need) + 1]);
        if (!text) return;
        std::snprintf(text.get(), static_cast<size_t>(need) + 1, "%s:%d:%s: %s", f, line, fn, message);
        sink(identity, priority, text.get());
        return;
    }
    if (SystemLog *log = systemLog()) log->write(identity, LOG_SYSLOG, priority, f, line, fn, message);
}

}  // namespace

namespace commutil {

LogSink setLogSink(LogSink sink) { return g_logSink.exchange(sink, std::memory_order_acq_rel); }

}  // namespace commutil

extern "C" {

int CommUtil_Inner_LevelToPriority(unsigned int level) {
    static const int kPriorities[] = {LOG_CRIT, LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG, LOG_DEBUG};
    return level < sizeof(kPriorities) / sizeof(kPriorities[0]) ? kPriorities[level] : LOG_DEBUG;
}

uint32_t CommUtil_RecLog(const char *tag, unsigned int level, const char *file, const char *function, int line,
                         const char *format, ...) {
    if (!format) format = "";
    char small[kSmallMessage];
    va_list args;
    va_start(args, format);
    int need = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (need < 0) return COMMUTIL_UNKNOWN;

    const int priority = CommUtil_Inner_LevelToPriority(level);
    if (static_cast<size_t>(need) < sizeof small) {
        writeLine(tag, priority, file, function, line, small);
        return COMMUTIL_OK;
    }
    // Long message: format again into the large buffer; anything past it is cut.
    std::unique_ptr<char[]> big(new (std::nothrow) char[commutil::kLogMessageMax]);
    if (!big) return COMMUTIL_HOST_MEMORY;
    va_start(args, format);
    std::vsnprintf(big.get(), commutil::kLogMessageMax, format, args);
    va_end(args);
    writeLine(tag, priority, file, function, line, big.get());
    return COMMUTIL_OK;
}

uint32_t CommUtil_RecData(const char *tag, unsigned int level, const char *file, const char *function, int line,
                          const char *title, const unsigned char *data, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    const char *shownTitle = title ? title : "(null)";
    const ssize_t declared = static_cast<ssize_t>(length);
    const auto formatPrefix = [&](char *out, size_t size) {
        return std::snprintf(out, size, "DATA[ %s ] length [ %zd ]: ", shownTitle, declared);
    };
    const int need = formatPrefix(nullptr, 0);
    if (need < 0) return COMMUTIL_UNKNOWN;
    // The whole prefix, however long the title: only the message's own limit cuts it.
    const size_t prefixLen = std::min(static_cast<size_t>(need), commutil::kLogMessageMax - 1);
    if (!data) length = 0;

    // Bytes that fit beside the prefix in the large buffer; the rest is cut.
    const size_t maxBytes = (commutil::kLogMessageMax - prefixLen - 1) / 2;
    const size_t shown = std::min(length, maxBytes);
    const size_t total = prefixLen + 2 * shown + 1;

    char small[kSmallMessage];
    std::unique_ptr<char[]> big;
    char *buf = small;
    if (total > sizeof small) {
        big.reset(new (std::nothrow) char[total]);
        if (!big) return COMMUTIL_HOST_MEMORY;
        buf = big.get();
    }
    formatPrefix(buf, prefixLen + 1);
    char *p = buf + prefixLen;
    for (size_t i = 0; i < shown; ++i) {
        *p++ = kHex[data[i] >> 4];
        *p++ = kHex[data[i] & 0x0F];
    }
    *p = '\0';
    writeLine(tag, CommUtil_Inner_LevelToPriority(level), file, function, line, buf);
    return COMMUTIL_OK;
}

long CommUtil_GetTID(void) { return static_cast<long>(syscall(SYS_gettid)); }

long CommUtil_GetPID(void) { return static_cast<long>(getpid()); }

uint32_t CommUtil_Inner_EntryStub(const void *pointer, int flag) {
    return (pointer && flag) ? COMMUTIL_OK : COMMUTIL_ARGUMENTBAD;
}

uint32_t CommUtil_Inner_ExitStub(const void *pointer, int flag) {
    return (pointer && flag) ? COMMUTIL_OK : COMMUTIL_ARGUMENTBAD;
}

}  // extern "C"
