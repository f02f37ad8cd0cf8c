/*
 * Binds the two secure-disk editions to the shared vendor-disk code. Both are built keyed and read
 * the 24-byte LUN table, and they differ only in the base added to every sector address.
 */
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

DiskAPI_SafeDisk::DiskAPI_SafeDisk(BaseAPIEx_SafeDisk *transport)
    : DiskAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true) {}

DiskAPI_SafeDisk::~DiskAPI_SafeDisk() = default;

uint32_t DiskAPI_SafeDisk::readBlockData(void *handle, void *context, size_t address, unsigned char *buffer,
                                         size_t count) {
    // Adds m_userAreaBase to the address: with the base 0x80000, address 5 becomes sector 0x80005,
    // and an address that pushes the sum past 32 bits is refused.
    return readSectors(handle, context, m_userAreaBase, address, buffer, count);
}

uint32_t DiskAPI_SafeDisk::writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                                          size_t count) {
    return writeSectors(handle, context, m_userAreaBase, address, data, count);
}

uint32_t DiskAPI_SafeDisk::getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) {
    // The table is read under key(), and its entries are converted by readLunInfo24.
    return readLunInfo24(handle, context, list, count);
}

DiskAPI_Safe2Disk::DiskAPI_Safe2Disk(BaseAPIEx_SafeDisk *transport)
    : DiskAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true) {}

DiskAPI_Safe2Disk::~DiskAPI_Safe2Disk() = default;

uint32_t DiskAPI_Safe2Disk::readBlockData(void *handle, void *context, size_t address, unsigned char *buffer,
                                          size_t count) {
    // Base 0, so address 5 goes out as sector 5.
    return readSectors(handle, context, 0, address, buffer, count);
}

uint32_t DiskAPI_Safe2Disk::writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                                           size_t count) {
    return writeSectors(handle, context, 0, address, data, count);
}

uint32_t DiskAPI_Safe2Disk::getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) {
    return readLunInfo24(handle, context, list, count);
}
