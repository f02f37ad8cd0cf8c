/*
 * Implements the QMTR disk's lock operations on DiskAPI_VendorDisk's helpers, always under key().
 * lockDisk reads the state of selectors 1 and 2 in turn and writes the lock sector for the first
 * one found unlocked. unlockDisk and getLockStatus take area 1 or 2 and use it directly as the
 * selector.
 */
#include "COSAPI/api/disk/DiskAPI_FPDiskQMTR.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

using cosapi::disk::DiskLockState;

namespace {
bool knownArea(size_t area) { return area == 1 || area == 2; }
}  // namespace

DiskAPI_FPDiskQMTR::DiskAPI_FPDiskQMTR(BaseAPIEx_Vesk *transport)
    : DiskAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true) {}

DiskAPI_FPDiskQMTR::~DiskAPI_FPDiskQMTR() = default;

uint32_t DiskAPI_FPDiskQMTR::getSectorSize(void *, void *, size_t *size) {
    return sectorSize(size);
}

uint32_t DiskAPI_FPDiskQMTR::lockDisk(void *handle, void *context, size_t) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // Any failed state read ends the search at once with its code; the later selector is not
    // tried.
    for (unsigned char selector : {1, 2}) {
        // The state starts as Other, so only a read that reports Unlocked leads to a write.
        DiskLockState state = DiskLockState::Other;
        rc = readLockState(handle, context, selector, key(), state);
        if (rc != COSAPI_OK) return rc;
        if (state == DiskLockState::Unlocked)
            return writeLockSector(handle, context, cosapi::disk::DISK_LOCK_OP_LOCK, true, kLockPauseMs, key());
    }
    // Reached only when both selectors read as something other than unlocked.
    return COSAPI_DISK_ALREADY_LOCKED;
}

uint32_t DiskAPI_FPDiskQMTR::unlockDisk(void *handle, void *context, size_t area) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!knownArea(area)) return COSAPI_ARGUMENTBAD;
    // Area 1 gives selector 1 with operation 0, and area 2 gives selector 2 with operation 1.
    const auto selector = static_cast<unsigned char>(area);
    const auto operation = static_cast<unsigned char>(area - 1);
    return applyLockRule(handle, context, ruleFor(selector, operation, true), key());
}

uint32_t DiskAPI_FPDiskQMTR::getLockStatus(void *handle, void *context, size_t area, unsigned char *state) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!knownArea(area) || !state) return COSAPI_ARGUMENTBAD;
    return lockStatus(handle, context, static_cast<unsigned char>(area), state);
}

uint32_t DiskAPI_FPDiskQMTR::getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) {
    return readLunInfo24(handle, context, list, count);
}
