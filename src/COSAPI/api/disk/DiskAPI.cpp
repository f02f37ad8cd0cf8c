/*
 * Gives each DiskAPI operation a body that ignores its arguments and answers COSAPI_NOT_SUPPORTED,
 * so a disk class overrides only what its device does. DiskAPI_Default adds nothing and answers
 * the same for every operation.
 */
#include "COSAPI/api/disk/DiskAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// The destructor is declared pure yet still needs this body, because every derived destructor
// calls it; without it the program does not link.
DiskAPI::~DiskAPI() = default;
DiskAPI_Default::~DiskAPI_Default() = default;

uint32_t DiskAPI::readBlockData(void *, void *, size_t, unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI::writeBlockData(void *, void *, size_t, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t DiskAPI::getSectorSize(void *, void *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI::lockDisk(void *, void *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI::unlockDisk(void *, void *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI::getPartitionInfo(void *, void *, _COSAPI_LunInfo *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI::setPartitionInfo(void *, void *, const _COSAPI_LunInfo *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI::getLockStatus(void *, void *, size_t, unsigned char *) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI::formatDisk(void *, void *, size_t) { return COSAPI_NOT_SUPPORTED; }
