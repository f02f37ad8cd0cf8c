// Loading the plug-in as the framework does: dlopen of the .so, then
// ops_configure on a fresh record, each time in a fresh process (a forked
// child), for the plug-in as built (no firmware images) and for a copy of it
// that carries the stand-in images (bench_plugin_images, built for this
// benchmark alone and never installed). The time of one load is compared with
// its goal (50 ms); the growth of the process's resident memory is reported
// per load ("rss_growth_kib"), and for the plug-in with images the growth the
// images add against their size ("ratio ...: images growth/images size", at
// most 1: the images are not copied).
//
// The program runs in a private mount namespace with its own logger on
// /dev/log (bench/PrivateLogger.h), where the plug-in's configuration is
// written to the framework's folder.
#include <dlfcn.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/PrivateLogger.h"
#include "bench/RatioReporter.h"
#include "bvbio_driver.h"
#include "devices/firmware/LinkedFirmware.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGoalMs = 50;
constexpr char kConfigFolder[] = "/etc/biometric-auth/extra.conf.d";
constexpr char kConfigName[] = "brintavel-k730r.json";

using ConfigureFn = int (*)(bio_dev *, GKeyFile *);

struct LoadResult {
    double seconds = -1;  // negative: the load failed
    long growthKib = 0;
};

long residentKib() {
    FILE *in = std::fopen("/proc/self/statm", "r");
    if (!in) return 0;
    long size = 0, resident = 0;
    const int read = std::fscanf(in, "%ld %ld", &size, &resident);
    std::fclose(in);
    return read == 2 ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// In the child: one load, its time and the resident memory it added.
LoadResult loadOnce(const char *plugin) {
    GKeyFile *keys = g_key_file_new();
    g_key_file_set_boolean(keys, "brintavel-k730r", "Enable", TRUE);
    g_key_file_set_string(keys, "brintavel-k730r", "Driver", plugin);
    bio_dev *dev = static_cast<bio_dev *>(std::calloc(1, sizeof(bio_dev)));
    LoadResult result;
    const long before = residentKib();
    const auto start = std::chrono::steady_clock::now();
    void *handle = ::dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    ConfigureFn configure = handle ? reinterpret_cast<ConfigureFn>(::dlsym(handle, "ops_configure")) : nullptr;
    const int rc = configure ? configure(dev, keys) : -1;
    const auto end = std::chrono::steady_clock::now();
    if (rc == 0) {
        result.seconds = std::chrono::duration<double>(end - start).count();
        result.growthKib = residentKib() - before;
    }
    return result;
}

// One load in a fresh child process.
LoadResult loadInChild(const char *plugin) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const LoadResult result = loadOnce(plugin);
        const ssize_t written = ::write(pipeFds[1], &result, sizeof result);
        ::_exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    LoadResult result;
    if (child < 0 || ::read(pipeFds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = {};
    ::close(pipeFds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return result;
}

size_t imagesKib() {
    size_t count = 0;
    const LinkedFirmwareImage *images = linkedFirmwareImages(&count);
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += images[i].size;
    return bytes / 1024;
}

long medianGrowthKib(const char *plugin, int runs) {
    std::vector<long> growth;
    for (int i = 0; i < runs; ++i) {
        const LoadResult r = loadInChild(plugin);
        if (r.seconds >= 0) growth.push_back(r.growthKib);
    }
    if (growth.empty()) return 0;
    std::sort(growth.begin(), growth.end());
    return growth[growth.size() / 2];
}

void runLoads(benchmark::State &state, const char *plugin) {
    std::vector<long> growth;
    for (auto _ : state) {
        const LoadResult r = loadInChild(plugin);
        if (r.seconds < 0) {
            state.SkipWithError("dlopen or ops_configure failed");
            return;
        }
        state.SetIterationTime(r.seconds);
        growth.push_back(r.growthKib);
    }
    std::sort(growth.begin(), growth.end());
    if (!growth.empty()) state.counters["rss_growth_kib"] = static_cast<double>(growth[growth.size() / 2]);
    state.counters["goal_ms"] = kGoalMs;
}

void BM_Load_plain(benchmark::State &state) { runLoads(state, BV_DRIVER_SO); }
BENCHMARK(BM_Load_plain)->Name("plugin_load/ours")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Load_images(benchmark::State &state) {
    runLoads(state, BV_DRIVER_IMAGES_SO);
    const size_t images = imagesKib();
    auto growth = state.counters.find("rss_growth_kib");
    if (images > 0 && growth != state.counters.end()) {
        const double added = growth->second.value - static_cast<double>(medianGrowthKib(BV_DRIVER_SO, 3));
        state.counters["ratio_images growth/images size"] = added / static_cast<double>(images);
    }
}
BENCHMARK(BM_Load_images)->Name("plugin_load_images/ours")->UseManualTime()->Unit(benchmark::kMillisecond);

// Writes the driver's default configuration where ops_configure reads it.
bool writeConfig() {
    std::error_code ec;
    fs::create_directories(kConfigFolder, ec);
    if (ec) return false;
    fs::copy_file(BV_DEFAULT_CONFIG_FILE, fs::path(kConfigFolder) / kConfigName,
                  fs::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace

int main(int argc, char **argv) {
    const int outside = bvbench::runWithPrivateLogger(argc, argv, "bench-plugin");
    if (outside >= 0) return outside;
    if (!writeConfig()) {
        std::fprintf(stderr, "bench_PluginLoad: cannot write the configuration under %s\n", kConfigFolder);
        return 1;
    }
    return ::bvbench::runWithRatios(argc, argv);
}
