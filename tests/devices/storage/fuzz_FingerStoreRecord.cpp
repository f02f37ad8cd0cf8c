// Stored finger records as a file may hold them (any bytes, cut or padded to
// one record as the store reads them): comparing one with module records
// must stay within the record whatever its lengths and name claim.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "devices/FingerStorage.h"

namespace {
uint32_t acceptAll(const _bv_store_data *, void *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    commutil::setLogSink([](const char *, int, const char *) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> file(sizeof(_bv_store_data), 0);
    if (size > 0) memcpy(file.data(), data, size < file.size() ? size : file.size());
    _bv_store_data stored;
    memcpy(&stored, file.data(), sizeof stored);

    // The module records the stored one is held against: its own claims.
    _COSAPI_FPRecord index{};
    index.dataType = FP_DATA_INDEX;
    index.index = (uint32_t(stored.data[0]) << 24) | (uint32_t(stored.data[1]) << 16) |
                  (uint32_t(stored.data[2]) << 8) | stored.data[3];
    const uint32_t claimed = stored.dataLength;
    std::vector<unsigned char> bytes(claimed <= sizeof stored.data ? claimed : 1, 0x5A);
    // An empty vector's data pointer may be null: nothing is copied then.
    if (claimed > 0 && claimed <= sizeof stored.data) memcpy(bytes.data(), stored.data, claimed);
    _COSAPI_FPRecord identifier{};
    identifier.dataType = FP_DATA_DATA;
    identifier.data = bytes.data();
    identifier.length = claimed;  // may claim more than the buffer, as a lying record would

    const uint32_t sameIndex = FingerStorage::isSameRecord(&stored, &index, acceptAll, nullptr);
    // A length beyond the data field must be refused before any byte is compared.
    const uint32_t sameBytes = FingerStorage::isSameRecord(&stored, &identifier, acceptAll, nullptr);
    if (sameIndex == COSAPI_OK && (stored.dataType != FP_DATA_INDEX || stored.dataLength != 4)) abort();
    if (sameBytes == COSAPI_OK && stored.dataType != FP_DATA_DATA) abort();

    // A record is always the same finger as the module record it was made from.
    _COSAPI_DevInfo info{};
    _bv_store_data rebuilt;
    const char *name = reinterpret_cast<const char *>(file.data()) + 40;
    if (memchr(name, 0, 128) && stored.dataType == FP_DATA_DATA && claimed > 0 && claimed <= sizeof stored.data) {
        identifier.length = claimed;
        if (FingerStorage::fpRecord2StoreData(&info, name, &identifier, &rebuilt) != COSAPI_OK) abort();
        if (FingerStorage::isSameRecord(&rebuilt, &identifier, acceptAll, nullptr) != COSAPI_OK) abort();
    }
    return 0;
}
