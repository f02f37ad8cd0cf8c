/*
 * Lets the plug-in tests drive the driver .so the way the framework does. Before main, the process
 * moves into a private mount namespace and a scratch folder is bound over /etc/biometric-auth. The
 * driver's configuration is therefore read from the scratch tree. configureEntry loads the
 * plug-in, either as one shared object or as a fresh copy per call, and returns its ops_configure.
 * Below, C-linkage definitions of bio_sto_connect_db and of the syslog family send the feature
 * store to a scratch database and the plug-in's log lines into a list guarded by a mutex.
 */
#include "driver/PluginHarness.h"

#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "bvbio_paths.h"

namespace fs = std::filesystem;

// libbiometric creates the tables of a new database with this (exported, not
// in its header).
extern "C" int bio_sto_create_table(sqlite3 *db);

namespace plugintest {
namespace {

constexpr const char kFrameworkConfigFolder[] = "/etc/biometric-auth";
// This path is relative to the configuration folder; configFile() joins the two.
constexpr const char kDriverConfigName[] = "extra.conf.d/brintavel-k730r.json";

std::string readWhole(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds the scratch root and, if setup stopped early, the reason in why; ok becomes true only
// after the bind mount succeeds.
struct Scratch {
    std::string root;
    std::string why;
    bool ok = false;

    Scratch() {
        char pattern[] = "/tmp/bvplugin.XXXXXX";
        if (!::mkdtemp(pattern)) {
            why = "mkdtemp failed";
            return;
        }
        root = pattern;
        std::error_code ec;
        // Created before the bind, so the extra.conf.d folder that configFile() writes into exists
        // under the mount.
        fs::create_directories(root + "/etc/extra.conf.d", ec);
        // Single-threaded still: the whole process moves into the namespace.
        if (::unshare(CLONE_NEWNS) != 0) {
            why = "unshare(CLONE_NEWNS) failed (run as root)";
            return;
        }
        // A shared root mount would carry the bind below back into the parent namespace; making it
        // private recursively keeps it inside this process.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = "cannot make the mounts private";
            return;
        }
        // The mount point must exist before anything can be bound onto it.
        fs::create_directories(kFrameworkConfigFolder, ec);
        if (::mount((root + "/etc").c_str(), kFrameworkConfigFolder, nullptr, MS_BIND, nullptr) != 0) {
            why = "cannot bind the scratch folder over /etc/biometric-auth";
            return;
        }
        ok = true;
    }
    ~Scratch() {
        if (root.empty()) return;
        // The mount is undone only if it was made; MNT_DETACH detaches it even while files are
        // still open.
        if (ok) ::umount2(kFrameworkConfigFolder, MNT_DETACH);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Scratch &scratch() {
    // Constructed on the first call and destroyed at process exit, which unmounts and removes the
    // scratch tree.
    static Scratch s;
    return s;
}
// Before main: no thread runs yet, so the namespace is the process's.
const bool g_scratchMade = (scratch(), true);

// Read by bio_sto_connect_db on every connection, so a change affects only connections opened
// afterwards.
std::atomic<bool> g_readOnly{false};

std::string databaseFile() { return scratch().root + "/biometric.db"; }

std::mutex g_logMutex;
std::vector<std::string> g_log;

// Formats into a 1024-byte stack buffer using a copy of args. If vsnprintf reports a longer
// result, for example n = 1500, it formats again into a heap buffer of 1501 bytes using the
// still-unused original. A negative n records an empty line.
void record(const char *format, va_list args) {
    char stack[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(stack, sizeof(stack), format, copy);
    va_end(copy);
    std::string line;
    if (n >= 0 && static_cast<size_t>(n) >= sizeof(stack)) {
        std::vector<char> heap(static_cast<size_t>(n) + 1);
        vsnprintf(heap.data(), heap.size(), format, args);
        line.assign(heap.data(), static_cast<size_t>(n));
    } else if (n >= 0) {
        line.assign(stack, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_log.push_back(std::move(line));
}

}  // namespace

bool ready(std::string *why) {
    // why is copied even on success, where it stays empty.
    if (why) *why = scratch().why;
    return scratch().ok;
}

std::string configFolder() { return kFrameworkConfigFolder; }
std::string configFile() { return configFolder() + "/" + kDriverConfigName; }

std::string loggedConfigFile() { return bvbio::paths::kConfigFile; }

std::string defaultConfig() { return readWhole(std::string(BV_TEST_BINARY_DIR) + "/data/brintavel-k730r.json"); }

void writeConfig(const std::string &text) {
    // trunc replaces the whole file rather than appending.
    std::ofstream out(configFile(), std::ios::binary | std::ios::trunc);
    out << text;
}

ConfigureFn configureEntry(bool fresh) {
    static void *shared = nullptr;
    static int copies = 0;
    void *handle = nullptr;
    if (fresh) {
        // A copy of its own: the loader tells loaded objects apart by file.
        const std::string copy = scratch().root + "/plugin-" + std::to_string(++copies) + ".so";
        std::error_code ec;
        fs::copy_file(BV_DRIVER_SO, copy, fs::copy_options::overwrite_existing, ec);
        // A failed copy returns nullptr without marking the test failed; only a failed dlopen does
        // that.
        if (ec) return nullptr;
        handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        // The shared handle is opened once and reused; no handle is ever closed.
        if (!shared) shared = ::dlopen(BV_DRIVER_SO, RTLD_NOW | RTLD_LOCAL);
        handle = shared;
    }
    if (!handle) {
        ADD_FAILURE_AT(__FILE__, __LINE__);
        return nullptr;
    }
    // Loaded objects stay: their singletons live until the process ends.
    return reinterpret_cast<ConfigureFn>(::dlsym(handle, "ops_configure"));
}

GKeyFile *frameworkConfig() {
    // Built once on first use and never freed, so every caller gets the same key file.
    static GKeyFile *keys = [] {
        GKeyFile *k = g_key_file_new();
        g_key_file_set_boolean(k, "brintavel-k730r", "Enable", TRUE);
        g_key_file_set_string(k, "brintavel-k730r", "Driver", BV_DRIVER_SO);
        return k;
    }();
    return keys;
}

void RecordDeleter::operator()(bio_dev *dev) const {
    if (!dev) return;
    // The plug-in's ops_free releases its own state first; the record itself came from calloc and
    // so goes to free.
    if (dev->ops_free) dev->ops_free(dev);
    free(dev);
}

// calloc zeroes the record, so ops_free stays null until ops_configure fills it, and the deleter
// then skips it.
Record newRecord() { return Record(static_cast<bio_dev *>(calloc(1, sizeof(bio_dev)))); }

void clearLog() {
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_log.clear();
}

std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> guard(g_logMutex);
    return g_log;
}

size_t countLog(const std::string &text) {
    size_t n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (const std::string &line : logLines()) n += line.find(text) != std::string::npos;
    return n;
}

sqlite3 *openDatabase() { return bio_sto_connect_db(); }

void resetDatabase() {
    std::error_code ec;
    fs::remove(databaseFile(), ec);
    // The journal goes too, so nothing of the old database remains and the next connection creates
    // the tables anew.
    fs::remove(databaseFile() + "-journal", ec);
}

void setDatabaseReadOnly(bool on) { g_readOnly = on; }

}  // namespace plugintest

// ---- seams the plug-in and libbiometric reach through the dynamic linker ----

extern "C" {

// The feature store of libbiometric, the driver's and the framework's own
// calls alike, opens the scratch database.
sqlite3 *bio_sto_connect_db(void) {
    const std::string path = plugintest::databaseFile();
    // Checked before opening, because opening with SQLITE_OPEN_CREATE makes the file; tables are
    // created only for a new file.
    const bool fresh = ::access(path.c_str(), F_OK) != 0;
    // In read-only mode a missing file fails to open and the caller gets nullptr.
    const int flags = plugintest::g_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here.
        sqlite3_close_v2(db);
        return nullptr;
    }
    if (fresh && bio_sto_create_table(db) != 0) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

// The plug-in's log lines.
void vsyslog(int priority, const char *format, va_list args) {
    (void)priority;
    // The priority is ignored, so lines of every level are recorded.
    plugintest::record(format, args);
}
void syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}
// glibc's fortified headers turn syslog calls into these _chk entry points, so they are defined
// too and reach the same recorder.
void __vsyslog_chk(int priority, int flag, const char *format, va_list args) {
    (void)flag;
    vsyslog(priority, format, args);
}
void __syslog_chk(int priority, int flag, const char *format, ...) {
    (void)flag;
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

}  // extern "C"
