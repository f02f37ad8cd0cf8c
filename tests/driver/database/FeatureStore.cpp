/*
 * Stands in for the feature store's bio_sto_connect_db, pointing it at a scratch sqlite file in a
 * chosen mode. The path and mode are set under one mutex, and successful connections are counted.
 */
#include "driver/database/FeatureStore.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

extern "C" int bio_sto_create_table(sqlite3 *db);  // exported, not declared in the header

namespace {

std::mutex g_lock;
std::string g_path;
bvtest::StoreMode g_mode = bvtest::StoreMode::Refuse;
std::atomic<int> g_connections{0};

}  // namespace

extern "C" sqlite3 *bio_sto_connect_db() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Refuse mode, or no path yet, gives no connection.
    if (g_mode == bvtest::StoreMode::Refuse || g_path.empty()) return nullptr;
    const bool fresh = access(g_path.c_str(), F_OK) != 0;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    // NoTables mode leaves the new file without the framework's tables.
    if (fresh && g_mode == bvtest::StoreMode::Normal && bio_sto_create_table(db) != 0) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Only successful connections are counted.
    ++g_connections;
    return db;
}

namespace bvtest {

void useFeatureStore(const std::string &path, StoreMode mode) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Removing the old file makes the next connection create a fresh one with tables.
    unlink(path.c_str());
    g_path = path;
    g_mode = mode;
}

void setFeatureStoreMode(StoreMode mode) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_mode = mode;
}

int featureStoreConnections() { return g_connections.load(); }

}  // namespace bvtest
