// Captures the lines the library would send to syslog. The test main installs
// the capturing sink once; tests clear it and read what was logged.
#pragma once

#include <string>
#include <vector>

namespace bvtest {

struct LogLine {
    std::string identity;
    int priority;
    std::string text;
};

class LogCapture {
public:
    static void clear();
    static std::vector<LogLine> lines();
    // The last captured line; an empty line when none.
    static LogLine last();
    // True when some captured line contains the text.
    static bool contains(const std::string &text);
    static void install();
};

}  // namespace bvtest
