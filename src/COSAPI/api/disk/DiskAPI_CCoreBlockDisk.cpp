/*
 * Turns block reads, block writes and the sector-size query into single DeviceIo calls on the
 * crypto-store transport. Each public operation checks its arguments, copies the caller's context,
 * and has a static init_*_sd_context helper stamp a control kind onto the copy and point it at a
 * stack record. send then hands over only that copy. Reads and writes share blockRequest, which
 * picks its record type from the helper it is given.
 */
#include "COSAPI/api/disk/DiskAPI_CCoreBlockDisk.h"

#include <limits>

#include "COSAPI/transport/BaseAPIEx_CCore.h"

DiskAPI_CCoreBlockDisk::DiskAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *transport) : m_baseAPI(transport) {}

DiskAPI_CCoreBlockDisk::~DiskAPI_CCoreBlockDisk() = default;

uint32_t DiskAPI_CCoreBlockDisk::init_read_sd_context(_cosDeviceContext *context, _device_paramter_read_sd *record,
                                                      uint64_t address, unsigned char *buffer, uint64_t length) {
    // On a null argument nothing is touched; otherwise all three record fields are overwritten
    // before the context is pointed at the record.
    if (!context || !record) return COSAPI_ARGUMENTBAD;
    *record = {address, buffer, length};
    context->kind = DEVIO_KIND_BLOCK_READ;
    context->argument = record;
    return COSAPI_OK;
}

uint32_t DiskAPI_CCoreBlockDisk::init_write_sd_context(_cosDeviceContext *context,
                                                       _device_paramter_write_sd *record, uint64_t address,
                                                       const unsigned char *data, uint64_t length) {
    if (!context || !record) return COSAPI_ARGUMENTBAD;
    *record = {address, data, length};
    context->kind = DEVIO_KIND_BLOCK_WRITE;
    context->argument = record;
    return COSAPI_OK;
}

uint32_t DiskAPI_CCoreBlockDisk::init_getsize_sd_context(_cosDeviceContext *context,
                                                         _device_paramter_getsize_sd *record) {
    // The size record is not filled here; the caller zeroes it so that the device's answer is the
    // only value it can hold.
    if (!context || !record) return COSAPI_ARGUMENTBAD;
    context->kind = DEVIO_KIND_BLOCK_SIZE;
    context->argument = record;
    return COSAPI_OK;
}

uint32_t DiskAPI_CCoreBlockDisk::send(void *handle, _cosDeviceContext &copy) {
    // Every other transport buffer is null because the whole request travels through the context's
    // argument pointer.
    return m_baseAPI->sendCommand(handle, &copy, nullptr, nullptr, nullptr, nullptr, nullptr);
}

uint32_t DiskAPI_CCoreBlockDisk::getSectorSize(void *handle, void *context, size_t *size) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!size) return COSAPI_ARGUMENTBAD;
    _cosDeviceContext copy;
    // Working on a copy keeps the caller's context unchanged; the kind and argument set below
    // exist only in this call.
    uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    _device_paramter_getsize_sd record = {0};
    rc = init_getsize_sd_context(&copy, &record);
    if (rc == COSAPI_OK) rc = send(handle, copy);
    // The device's answer is passed on only when the exchange succeeded; on failure *size is left
    // untouched.
    if (rc == COSAPI_OK) *size = static_cast<size_t>(record.size);
    return rc;
}

template <class Record, class Data>
uint32_t DiskAPI_CCoreBlockDisk::blockRequest(void *handle, void *context, size_t address, Data *data, size_t count,
                                              uint32_t (*attach)(_cosDeviceContext *, Record *, uint64_t, Data *,
                                                                 uint64_t)) {
    // The checks run in a fixed order: a missing transport is reported before a bad buffer, and
    // both before anything is sent.
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!data && count != 0) return COSAPI_ARGUMENTBAD;
    // Checked before multiplying: a wrapped length would pass the device a short request.
    if (count > std::numeric_limits<uint64_t>::max() / m_sectorSize) return COSAPI_ARGUMENTBAD;
    // Example: count 8 gives 8 × 512 = 4096 bytes. The check above lets counts up to 2^55 − 1
    // through, since (2^64 − 1) / 512 rounds down to that value.
    const uint64_t bytes = static_cast<uint64_t>(count) * m_sectorSize;
    _cosDeviceContext copy;
    uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    // The record lives in this frame and the copy's argument points at it, so send must complete
    // before this function returns.
    Record record;
    rc = attach(&copy, &record, address, data, bytes);
    return rc == COSAPI_OK ? send(handle, copy) : rc;
}

uint32_t DiskAPI_CCoreBlockDisk::readBlockData(void *handle, void *context, size_t address, unsigned char *buffer,
                                               size_t count) {
    // Record is deduced from the helper, so the read uses _device_paramter_read_sd with kind 4 and
    // the write uses _device_paramter_write_sd with kind 3.
    return blockRequest(handle, context, address, buffer, count, &init_read_sd_context);
}

uint32_t DiskAPI_CCoreBlockDisk::writeBlockData(void *handle, void *context, size_t address,
                                                const unsigned char *data, size_t count) {
    return blockRequest(handle, context, address, data, count, &init_write_sd_context);
}

uint32_t DiskAPI_CCoreBlockDisk::lockDisk(void *, void *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t DiskAPI_CCoreBlockDisk::unlockDisk(void *, void *, size_t) { return COSAPI_NOT_SUPPORTED; }
