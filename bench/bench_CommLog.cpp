// A short log line through CommUtil_RecLog against the same line written with
// a plain syslog() call on a log opened once.
//
// Both sides write to a real system-logger socket: the program runs itself
// again inside a private mount namespace (tests/e2e/namespace) where
// bv-syslog-sink listens on /dev/log, so no line reaches the machine's own
// logger or its console. Without that (not root, no mount namespaces) it
// writes nothing and says so.
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "bench/RatioReporter.h"

namespace {

constexpr char kInside[] = "BV_BENCH_LOG_NAMESPACE";
constexpr char kTag[] = "bench";

bool loggerListening() {
    struct stat st {};
    return std::getenv(kInside) && ::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

void BM_ShortLine_ours(benchmark::State &state) {
    if (!loggerListening()) {
        state.SkipWithError("no logger of this run on /dev/log");
        return;
    }
    for (auto _ : state) {
        CommUtil_RecLog(kTag, 4, "bench_CommLog.cpp", "BM_ShortLine", 1, "enter function %s", "ops_verify");
    }
}
BENCHMARK(BM_ShortLine_ours)->Name("RecLog_short/ours");

void BM_ShortLine_raw(benchmark::State &state) {
    if (!loggerListening()) {
        state.SkipWithError("no logger of this run on /dev/log");
        return;
    }
    openlog(kTag, LOG_PID | LOG_CONS, LOG_SYSLOG);
    for (auto _ : state) {
        syslog(LOG_DEBUG, "%s:%d:%s: enter function %s", "bench_CommLog.cpp", 1, "BM_ShortLine", "ops_verify");
    }
    closelog();
}
BENCHMARK(BM_ShortLine_raw)->Name("RecLog_short/raw");

// Runs this program again inside the namespace; its exit status, or -1 when
// it could not be started.
int runInsideNamespace(int argc, char **argv) {
    char scratch[] = "/tmp/bench-log-XXXXXX";
    if (!::mkdtemp(scratch)) return -1;
    std::vector<std::string> args = {BV_NAMESPACE_SCRIPT, scratch, "bench-log", "--syslog", BV_SYSLOG_SINK,
                                     "/dev/null", "--"};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char *> raw;
    for (std::string &a : args) raw.push_back(a.data());
    raw.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kInside, "1", 1);
        ::execv(raw[0], raw.data());
        std::_Exit(127);
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char **argv) {
    if (!std::getenv(kInside)) {
        const int status = ::geteuid() == 0 ? runInsideNamespace(argc, argv) : -1;
        if (status >= 0) return status;
        std::puts("bench_CommLog: skipped: needs root and a private mount namespace for its own logger on /dev/log");
        return 0;
    }
    return ::bvbench::runWithRatios(argc, argv);
}
