// A short log line through CommUtil_RecLog against the same line written with
// a plain syslog() call.
#include <syslog.h>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "bench/RatioReporter.h"

static void BM_ShortLine_ours(benchmark::State &state) {
    for (auto _ : state) {
        CommUtil_RecLog("bench", 4, "bench_CommLog.cpp", "BM_ShortLine", 1, "enter function %s", "ops_verify");
    }
}
BENCHMARK(BM_ShortLine_ours)->Name("RecLog_short/ours");

static void BM_ShortLine_raw(benchmark::State &state) {
    for (auto _ : state) {
        openlog("bench", LOG_PID | LOG_CONS, LOG_SYSLOG);
        syslog(LOG_DEBUG, "%s:%d:%s: enter function %s", "bench_CommLog.cpp", 1, "BM_ShortLine", "ops_verify");
        closelog();
    }
}
BENCHMARK(BM_ShortLine_raw)->Name("RecLog_short/raw");

BV_BENCHMARK_MAIN()
