// A console reporter that also prints, for every pair of benchmarks named
// "<case>/ours" and "<case>/raw", the ratio of their times per iteration (with
// --benchmark_repetitions, the ratio of the medians). Ratios are information
// only: nothing asserts on them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace bvbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.str()] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Iteration && run.iterations != 0)
                m_times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &median : m_medians) m_times[median.first] = median.second;
        for (const auto &entry : m_times) {
            const std::string &name = entry.first;
            const std::string suffix = "/ours";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string base = name.substr(0, name.size() - suffix.size());
            auto raw = m_times.find(base + "/raw");
            if (raw == m_times.end() || raw->second <= 0) continue;
            std::printf("ratio %s: ours/raw = %.2f\n", base.c_str(), entry.second / raw->second);
        }
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_medians;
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
