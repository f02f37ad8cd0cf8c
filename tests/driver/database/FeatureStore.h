// The framework's feature store on a scratch sqlite file. This program
// defines bio_sto_connect_db(), which takes the place of libbiometric's own
// (for the driver and for libbiometric's internal calls alike).
#pragma once

#include <biometric_storage.h>

#include <string>

namespace bvtest {

enum class StoreMode {
    Normal,    // the file, with the framework's tables made on first use
    NoTables,  // the file without tables: every store and read fails
    Refuse,    // no connection at all
};

// Points the store at `path` (removing the file first) in `mode`.
void useFeatureStore(const std::string &path, StoreMode mode = StoreMode::Normal);
// Changes only the mode.
void setFeatureStoreMode(StoreMode mode);
// Connections opened so far.
int featureStoreConnections();

}  // namespace bvtest
