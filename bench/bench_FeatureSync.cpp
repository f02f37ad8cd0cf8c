// The resynchronisation a session runs when it opens (bvbio_resync: the
// database pass, then the module pass) with 1000 feature entries and 100
// module records that agree, against the bare reads it cannot avoid: the entry
// list from the feature store, once, and the module's record list, once per
// pass (each pass lists the module, as before). Goal: under 50 ms.
//
// Both sides run with the transport's pauses taken out (the module's own time
// is not the host's) and with a system logger of their own on /dev/log, so the
// driver's log lines cost what they cost under a real logger.
#include <stdlib.h>
#include <unistd.h>

#include <biometric_common.h>
#include <biometric_storage.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "COSAPI/transport/TransportSettings.h"
#include "bench/PrivateLogger.h"
#include "bench/RatioReporter.h"
#include "bvbio_database.h"
#include "bvbio_paths.h"
#include "devices/DeviceManager.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"

extern "C" int bio_sto_create_table(sqlite3 *db);  // exported, not declared in the header

namespace {

constexpr int kModuleRecords = 100;
constexpr int kUsers = 100;
constexpr int kFingersPerUser = 10;  // 1000 entries in all
constexpr int kFirstUid = 50001;     // users without a home folder

std::string g_dbPath;
std::unique_ptr<bvemu::FingerModule> g_module;
char g_deviceName[] = "brintavel-k730r";
bio_dev g_dev{};

}  // namespace

// The feature store on a scratch file.
extern "C" sqlite3 *bio_sto_connect_db() {
    const bool fresh = access(g_dbPath.c_str(), F_OK) != 0;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(g_dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    if (fresh && bio_sto_create_table(db) != 0) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

namespace {

constexpr double kGoalMs = 50;

void BM_OpenSync_ours(benchmark::State &state) {
    for (auto _ : state) {
        uint32_t database = 1, records = 1;
        bvbio_resync(&g_dev, &database, &records);
        if (database != 0 || records != 0) {
            state.SkipWithError("resynchronisation failed");
            break;
        }
    }
    state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(BM_OpenSync_ours)->Name("open_sync_1000x100/ours")->Unit(benchmark::kMillisecond);

void BM_OpenSync_raw(benchmark::State &state) {
    FingerDevice *device = static_cast<FingerDevice *>(g_dev.dev_priv);
    for (auto _ : state) {
        sqlite3 *db = bio_sto_connect_db();
        feature_info *entries = bio_sto_get_feature_info(db, -1, g_dev.bioinfo.biotype, g_deviceName, 0, -1);
        benchmark::DoNotOptimize(entries);
        bio_sto_free_feature_info_list(entries);
        bio_sto_disconnect_db(db);
        for (int pass = 0; pass < 2; ++pass) {
            _COSAPI_FPRecord *list = nullptr;
            size_t count = 0;
            if (device->getFPList(&list, &count) != 0 || count != kModuleRecords) {
                state.SkipWithError("module list failed");
                return;
            }
            FingerDevice::freeFPList(list, count);
        }
    }
}
BENCHMARK(BM_OpenSync_raw)->Name("open_sync_1000x100/raw")->Unit(benchmark::kMillisecond);

std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The scratch root with the default configuration, the module with its
// records and the feature store with the entries that hold them.
bool prepare(std::string &root, std::string *error) {
    char pattern[] = "/tmp/bvbench.XXXXXX";
    if (!mkdtemp(pattern)) {
        *error = "mkdtemp failed";
        return false;
    }
    root = pattern;
    bvbio::setPathRootForTesting(root);
    const std::string exe = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string config = readWhole(exe + "/data/brintavel-k730r.json");
    if (config.empty()) {
        *error = "no default configuration next to the program";
        return false;
    }
    const std::filesystem::path configPath(bvbio::path(bvbio::paths::kConfigFile));
    std::filesystem::create_directories(configPath.parent_path());
    std::ofstream(configPath, std::ios::binary) << config;
    if (ConfigManager::getInstance()->loadConfig(1) != 0) {
        *error = "configuration did not load";
        return false;
    }
    g_dbPath = root + "/biometric.db";

    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(error);
    if (!testbed) return false;
    bvemu::ModuleConfig moduleConfig;
    moduleConfig.name = "bench";
    moduleConfig.vendorId = BV_USB_VENDOR_ID;
    moduleConfig.productId = 0x8050;
    moduleConfig.capacity = 200;
    g_module = bvemu::FingerModule::create(*testbed, moduleConfig, error);
    if (!g_module) return false;
    g_module->withState([](bvemu::ModuleState &s) {
        for (int i = 0; i < kModuleRecords; ++i) s.records[static_cast<uint32_t>(i)] = "f" + std::to_string(i);
        return 0;
    });
    FingerDevice *device = nullptr;
    unsigned char already = 0;
    if (DeviceManager::getInstance()->getDevice(&device, already) != 0 || !device) {
        *error = "the module did not connect";
        return false;
    }
    fingerDevFeature feature = device->getDevFeature();
    feature.m_fpdata_type = FP_DATA_INDEX;
    feature.m_start_enroll_id = 0;
    feature.m_max_total_record_count = kModuleRecords;
    feature.m_sync_device_records = 1;
    feature.m_sn_binding = 1;
    device->setDevFeature(feature);
    g_dev.device_name = g_deviceName;
    g_dev.bioinfo.biotype = BioT_FingerPrint;
    g_dev.dev_priv = device;

    // 1000 entries, ten per user, each holding one of the module's records.
    feature_info *head = nullptr;
    for (int u = kUsers - 1; u >= 0; --u) {
        for (int f = kFingersPerUser - 1; f >= 0; --f) {
            _COSAPI_FPRecord record{};
            record.dataType = FP_DATA_INDEX;
            record.index = static_cast<uint64_t>((u * kFingersPerUser + f) % kModuleRecords);
            feature_info *entry = nullptr;
            const std::string name = "finger" + std::to_string(f);
            if (bvbio_record_2_feature_info(&g_dev, kFirstUid + u, f, name.c_str(), &record, &entry) != 0) {
                *error = "entry not built";
                bio_sto_free_feature_info_list(head);
                return false;
            }
            entry->next = head;
            head = entry;
        }
    }
    sqlite3 *db = bio_sto_connect_db();
    const int stored = db ? bio_sto_set_feature_info(db, head) : -1;
    bio_sto_free_feature_info_list(head);
    if (db) bio_sto_disconnect_db(db);
    if (stored != 0) {
        *error = "entries not stored";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const int outside = bvbench::runWithPrivateLogger(argc, argv, "bench-sync");
    if (outside >= 0) return outside;
    // libusb meets the emulated module only under the umockdev preload.
    if (!bvemu::UsbTestbed::reexecWithPreload(argv)) {
        std::perror("bench_FeatureSync: restart with libumockdev-preload");
        return 1;
    }
    cosapi::transport::setExchangePauses(false);
    std::string root;
    std::string error;
    if (!prepare(root, &error)) {
        std::fprintf(stderr, "bench_FeatureSync: %s\n", error.c_str());
        return 1;
    }
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::bvbench::RatioReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    ::benchmark::Shutdown();
    DeviceManager::getInstance()->disconnect();
    g_module.reset();
    bvbio::setPathRootForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
