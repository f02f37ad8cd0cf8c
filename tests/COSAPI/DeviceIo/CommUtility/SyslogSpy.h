// This test program's own openlog, closelog and syslog: they count what the
// logging calls hand to the system log while a test has removed the capturing
// sink. Kept apart from <syslog.h>, whose checked builds define syslog inline.
#pragma once

#include <string>
#include <vector>

namespace bvtest {

struct SyslogSpy {
    struct Open {
        std::string identity;
        int option;
        int facility;
    };
    std::vector<Open> opens;
    int closes = 0;
    int lines = 0;

    // What has reached the system log since the last reset.
    static SyslogSpy &seen();
    static void reset();
};

}  // namespace bvtest
