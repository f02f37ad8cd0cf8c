// A short log line through CommUtil_RecLog against the same line written with
// a plain syslog() call on a log opened once.
//
// Both sides write to a real system-logger socket: the program runs itself
// again inside a private mount namespace (tests/e2e/namespace) where
// bv-syslog-sink listens on /dev/log, so no line reaches the machine's own
// logger or its console. Without that (not root, no mount namespaces) it
// writes nothing and says so.
#include <syslog.h>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "bench/PrivateLogger.h"
#include "bench/RatioReporter.h"

namespace {

constexpr char kTag[] = "bench";

void BM_ShortLine_ours(benchmark::State &state) {
    if (!bvbench::privateLoggerListening()) {
        state.SkipWithError("no logger of this run on /dev/log");
        return;
    }
    for (auto _ : state) {
        CommUtil_RecLog(kTag, 4, "bench_CommLog.cpp", "BM_ShortLine", 1, "enter function %s", "ops_verify");
    }
}
BENCHMARK(BM_ShortLine_ours)->Name("RecLog_short/ours");

void BM_ShortLine_raw(benchmark::State &state) {
    if (!bvbench::privateLoggerListening()) {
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

}  // namespace

int main(int argc, char **argv) {
    const int outside = bvbench::runWithPrivateLogger(argc, argv, "bench-log");
    if (outside >= 0) return outside;
    return ::bvbench::runWithRatios(argc, argv);
}
