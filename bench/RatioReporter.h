// A console reporter that also prints, for every pair of benchmarks named
// "<case>/ours" and "<case>/raw", the ratio of their times per iteration (with
// --benchmark_repetitions, the ratio of the medians). Ratios are information
// only: nothing asserts on them.
//
// These counters of an "ours" run add lines of their own:
//   fixed_waits_ms  the fixed waits of one iteration (pauses the protocol asks
//                   for): "ratio <case>: (ours - fixed waits - raw)/fixed waits",
//                   the host's time beyond the fixed waits and the module's
//                   own time (the raw side) against those waits;
//   goal_ms         an absolute goal for one iteration: "ratio <case>: ours/goal";
//   ratio_<what>    a ratio the benchmark worked out: "ratio <case>: <what> = ...".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace bvbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.iterations != 0;
            if (!median && !single) continue;
            // A benchmark timed by hand carries "/manual_time" after its name.
            std::string name = run.run_name.str();
            const std::string manual = "/manual_time";
            if (name.size() > manual.size() && name.compare(name.size() - manual.size(), manual.size(), manual) == 0)
                name.resize(name.size() - manual.size());
            // Seconds per iteration.
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Result &result = median ? m_medians[name] : m_times[name];
            result.seconds = seconds;
            for (const auto &counter : run.counters) {
                if (counter.first == "fixed_waits_ms" || counter.first == "goal_ms" ||
                    counter.first.compare(0, kRatioPrefix.size(), kRatioPrefix) == 0)
                    result.counters[counter.first] = counter.second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &median : m_medians) m_times[median.first] = median.second;
        const std::string suffix = "/ours";
        for (const auto &entry : m_times) {
            const std::string &name = entry.first;
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string base = name.substr(0, name.size() - suffix.size());
            const Result &ours = entry.second;
            auto raw = m_times.find(base + "/raw");
            const bool haveRaw = raw != m_times.end() && raw->second.seconds > 0;
            if (haveRaw) std::printf("ratio %s: ours/raw = %.2f\n", base.c_str(), ours.seconds / raw->second.seconds);
            auto waits = ours.counters.find("fixed_waits_ms");
            if (haveRaw && waits != ours.counters.end() && waits->second > 0) {
                const double fixed = waits->second / 1e3;
                std::printf("ratio %s: (ours - fixed waits - raw)/fixed waits = %.3f\n", base.c_str(),
                            (ours.seconds - fixed - raw->second.seconds) / fixed);
            }
            auto goal = ours.counters.find("goal_ms");
            if (goal != ours.counters.end() && goal->second > 0)
                std::printf("ratio %s: ours/goal = %.2f (goal %.0f ms)\n", base.c_str(),
                            ours.seconds / (goal->second / 1e3), goal->second);
            for (const auto &counter : ours.counters) {
                if (counter.first.compare(0, kRatioPrefix.size(), kRatioPrefix) == 0)
                    std::printf("ratio %s: %s = %.2f\n", base.c_str(), counter.first.c_str() + kRatioPrefix.size(),
                                counter.second);
            }
        }
    }

private:
    static constexpr std::string_view kRatioPrefix = "ratio_";
    struct Result {
        double seconds = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> m_times;
    std::map<std::string, Result> m_medians;
};

// Runs the benchmarks the command line selects, printing the ratios; returns
// what a benchmark program's main returns.
inline int runWithRatios(int argc, char **argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    ::benchmark::Shutdown();
    return 0;
}

// Use in place of BENCHMARK_MAIN().
#define BV_BENCHMARK_MAIN() \
    int main(int argc, char **argv) { return ::bvbench::runWithRatios(argc, argv); }

}  // namespace bvbench
