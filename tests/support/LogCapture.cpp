/*
 * Routes the library's log lines into one process-wide list instead of syslog. install() hands
 * sink to commutil::setLogSink; from then on sink appends each line, and clear, lines, last and
 * contains read or reset the same list. Every access takes the one mutex, so lines logged from
 * other threads can be read while they arrive.
 */
#include "support/LogCapture.h"

#include <mutex>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"

namespace bvtest {
namespace {

// Function-local statics are built on first use, so sink works even when a line is logged before
// any other static of this file is constructed.
std::mutex &captureMutex() {
    static std::mutex m;
    return m;
}

std::vector<LogLine> &captured() {
    static std::vector<LogLine> v;
    return v;
}

void sink(const char *identity, int priority, const char *line) {
    std::lock_guard<std::mutex> lock(captureMutex());
    // Keep memory bounded in long suites.
    if (captured().size() > 100000) captured().erase(captured().begin(), captured().begin() + 50000);
    // A null identity or line is stored as an empty string.
    captured().push_back({identity ? identity : "", priority, line ? line : ""});
}

}  // namespace

void LogCapture::install() { commutil::setLogSink(&sink); }

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(captureMutex());
    captured().clear();
}

std::vector<LogLine> LogCapture::lines() {
    std::lock_guard<std::mutex> lock(captureMutex());
    // Returns a copy taken under the lock, so a caller can walk it while the sink keeps appending.
    return captured();
}

LogLine LogCapture::last() {
    std::lock_guard<std::mutex> lock(captureMutex());
    return captured().empty() ? LogLine{"", -1, ""} : captured().back();
}

bool LogCapture::contains(const std::string &text) {
    std::lock_guard<std::mutex> lock(captureMutex());
    for (const auto &l : captured()) {
        if (l.text.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace bvtest
