// Benchmarks whose code logs run with a real system logger that is theirs
// alone: the program runs itself again inside a private mount namespace
// (tests/e2e/namespace, as the end-to-end run does) where bv-syslog-sink
// listens on /dev/log, so every log line costs what it costs under a real
// logger and none reaches the machine's own logger or its console. The
// namespace also binds scratch folders over the framework's fixed folders.
//
//   int main(int argc, char **argv) {
//       const int outside = bvbench::runWithPrivateLogger(argc, argv, "bench-x");
//       if (outside >= 0) return outside;   // this was the outer run
//       ...                                  // inside: the benchmarks
//   }
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bvbench {

constexpr char kInsidePrivateLogger[] = "BV_BENCH_PRIVATE_LOGGER";

// True inside the namespace, once the logger listens on /dev/log.
inline bool privateLoggerListening() {
    struct stat st {};
    return std::getenv(kInsidePrivateLogger) && ::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

// Inside the namespace: -1 (go on with the benchmarks). Outside: runs the
// program again inside it and returns its exit status; 0 with a line saying
// why when that cannot be done (not root, no mount namespaces).
inline int runWithPrivateLogger(int argc, char **argv, const char *tag) {
    if (std::getenv(kInsidePrivateLogger)) return -1;
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (::geteuid() != 0) {
        std::printf("%s: skipped: needs root and a private mount namespace for its own logger on /dev/log\n",
                    name.c_str());
        return 0;
    }
    char scratch[] = "/tmp/bench-ns-XXXXXX";
    if (!::mkdtemp(scratch)) return 1;
    std::vector<std::string> args = {BV_NAMESPACE_SCRIPT, scratch, tag, "--syslog", BV_SYSLOG_SINK, "/dev/null", "--"};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char *> raw;
    for (std::string &a : args) raw.push_back(a.data());
    raw.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kInsidePrivateLogger, "1", 1);
        ::execv(raw[0], raw.data());
        std::_Exit(127);
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        std::printf("%s: skipped: the private mount namespace could not be set up\n", name.c_str());
        return 0;
    }
    return WEXITSTATUS(status);
}

}  // namespace bvbench
