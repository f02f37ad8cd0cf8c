/*
 * Keeps one function-local spy instance and defines C-linkage replacements of the system log entry
 * points that record into it, so tests can count opens, closes and lines.
 */
#include "SyslogSpy.h"

namespace bvtest {

SyslogSpy &SyslogSpy::seen() {
    static SyslogSpy spy;
    return spy;
}

void SyslogSpy::reset() { seen() = SyslogSpy{}; }

}  // namespace bvtest

extern "C" {
void openlog(const char *ident, int option, int facility) {
    bvtest::SyslogSpy::seen().opens.push_back({ident ? ident : "", option, facility});
}
void closelog(void) { ++bvtest::SyslogSpy::seen().closes; }
void syslog(int, const char *, ...) { ++bvtest::SyslogSpy::seen().lines; }
void __syslog_chk(int, int, const char *, ...) { ++bvtest::SyslogSpy::seen().lines; }
}  // extern "C"
