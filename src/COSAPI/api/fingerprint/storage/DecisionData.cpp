/*
 * Reads, writes and frees the per-sensor decision block through LocalStorage. Read and write run
 * inside cosapiGuard and check the joined path against LocalStorage::kMaxPath before touching the
 * disk. A read hands out a calloc'd block of kDecisionDataLength bytes, which the caller releases
 * with freeDecisionData.
 */
#include "COSAPI/api/fingerprint/storage/DecisionData.h"

#include <cstdlib>
#include <cstring>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace cosapi {
namespace storage {

std::string decisionDataDir(const std::string &sensorName) { return algorithmFolder() + "/" + sensorName + "/"; }

// The pieces join literally, giving the algorithm folder followed by "/bvfingeralg/./ET520//".
std::string decisionDataDirFixedSerial() { return algorithmFolder() + "/bvfingeralg/" + "./ET520/" + "/"; }

uint32_t readDecisionData(const std::string &folder, unsigned char **data, size_t *length) {
    if (data == nullptr || length == nullptr) return COSAPI_ARGUMENTBAD;
    *data = nullptr;
    return cosapiGuard([&]() -> uint32_t {
        const std::string path = folder + kDecisionDataFile;
        if (path.size() > LocalStorage::kMaxPath) return COSAPI_ARGUMENTBAD;
        // calloc zeroes the block, so a missing file yields all zeros without a further step.
        unsigned char *block = static_cast<unsigned char *>(std::calloc(1, kDecisionDataLength));
        if (block == nullptr) return COSAPI_HOST_MEMORY;

        size_t size = 0;
        // The first call passes no buffer and only asks for the file's size.
        uint32_t rv = LocalStorage::readFile(path.c_str(), nullptr, &size);
        // openForRead maps both an open failure and a non-regular file to COSAPI_FILE_NOT_FOUND,
        // so both start from zeros.
        if (rv == COSAPI_FILE_NOT_FOUND) {  // no decision data yet: start from zeros
            *data = block;
            *length = kDecisionDataLength;
            return COSAPI_OK;
        }
        // A file of 63 or 65 bytes is rejected here, and the block is freed below.
        if (rv == COSAPI_OK && size != kDecisionDataLength) rv = COSAPI_IN_DATA_INVALID;
        if (rv == COSAPI_OK) {
            size = kDecisionDataLength;
            // The second read is capped at 64 bytes, so a file that grew between the two calls
            // fails instead of overflowing the block.
            rv = LocalStorage::readFile(path.c_str(), block, &size);
            if (rv == COSAPI_OK && size != kDecisionDataLength) rv = COSAPI_IN_DATA_INVALID;
        }
        if (rv != COSAPI_OK) {
            // On any failure the block is freed and *data stays null.
            std::free(block);
            return rv;
        }
        *data = block;
        *length = kDecisionDataLength;
        return COSAPI_OK;
    });
}

uint32_t writeDecisionData(const std::string &folder, const unsigned char *data, size_t length) {
    if (data == nullptr) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&]() -> uint32_t {
        const std::string path = folder + kDecisionDataFile;
        if (path.size() > LocalStorage::kMaxPath) return COSAPI_ARGUMENTBAD;
        // The folder is created first, because writeFile does not create parents.
        const uint32_t rv = LocalStorage::mkdirs(folder.c_str());
        if (rv != COSAPI_OK) return rv;
        return LocalStorage::writeFile(path.c_str(), data, length);
    });
}

uint32_t freeDecisionData(unsigned char **data) {
    if (data == nullptr) return COSAPI_ARGUMENTBAD;
    // free accepts null, so freeing twice through this function is harmless.
    std::free(*data);
    *data = nullptr;
    return COSAPI_OK;
}

}  // namespace storage
}  // namespace cosapi
