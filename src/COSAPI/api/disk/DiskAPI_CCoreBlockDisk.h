// Block access to the crypto TF card's storage (COS type 44), over the
// crypto-store transport BaseAPIEx_CCoreCryptStore.
//
// A request travels entirely in the control record: each operation copies the
// caller's context (BaseAPIEx::init_cosctx; none gives a zeroed copy), sets
// the copy's control kind and points its argument at a request record on the
// stack (BlockStoreRecords.h); mode, time-out and the other fields stay as the
// caller set them, and the caller's own record is never changed.
//
//   kind 2  sector size   {size}                   filled by the device
//   kind 3  write         {first block, data, bytes}
//   kind 4  read          {first block, buffer, bytes}
//
// A block is 512 bytes for the object's whole life: a request's byte length
// is its block count times 512, whatever sector size the device reports, so a
// caller's buffer of count x 512 bytes is all a request ever covers. Each read,
// write or size query is one DeviceIo call. getSectorSize passes on what the
// device reports and changes nothing. A count whose byte length no 64-bit
// number holds gives COSAPI_ARGUMENTBAD before anything is sent. lockDisk and
// unlockDisk answer COSAPI_NOT_SUPPORTED, as do the partition, lock-state and
// format operations (the interface's defaults).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/BlockStoreRecords.h"

class BaseAPIEx_CCoreCryptStore;

class DiskAPI_CCoreBlockDisk : public DiskAPI {
public:
    // The bytes of one block in every request.
    static constexpr uint64_t kSectorSize = 512;

    // The transport is kept, not owned.
    explicit DiskAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *transport);
    ~DiskAPI_CCoreBlockDisk() override;

    // address: first block; count: number of blocks. A null buffer with a
    // non-zero count gives COSAPI_ARGUMENTBAD before anything is sent.
    uint32_t readBlockData(void *handle, void *context, size_t address, unsigned char *buffer,
                           size_t count) override;
    uint32_t writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                            size_t count) override;
    // What the device reports; a null output gives COSAPI_ARGUMENTBAD.
    uint32_t getSectorSize(void *handle, void *context, size_t *size) override;
    uint32_t lockDisk(void *handle, void *context, size_t value) override;
    uint32_t unlockDisk(void *handle, void *context, size_t value) override;

    // Attach a request record to a context: control kind 4, 3 or 2, the
    // argument pointing at the record, the record's fields filled. A null
    // context or record gives COSAPI_ARGUMENTBAD.
    static uint32_t init_read_sd_context(_cosDeviceContext *context, _device_paramter_read_sd *record,
                                         uint64_t address, unsigned char *buffer, uint64_t length);
    static uint32_t init_write_sd_context(_cosDeviceContext *context, _device_paramter_write_sd *record,
                                          uint64_t address, const unsigned char *data, uint64_t length);
    static uint32_t init_getsize_sd_context(_cosDeviceContext *context, _device_paramter_getsize_sd *record);

    // The sector size block counts are turned into bytes with (always 512).
    uint64_t sectorSize() const { return m_sectorSize; }

private:
    // A read or write: the checks, then the request in its record.
    template <class Record, class Data>
    uint32_t blockRequest(void *handle, void *context, size_t address, Data *data, size_t count,
                          uint32_t (*attach)(_cosDeviceContext *, Record *, uint64_t, Data *, uint64_t));
    // One request with a context that carries it.
    uint32_t send(void *handle, _cosDeviceContext &copy);

    const uint64_t m_sectorSize = kSectorSize;
    BaseAPIEx_CCoreCryptStore *m_baseAPI;
};
