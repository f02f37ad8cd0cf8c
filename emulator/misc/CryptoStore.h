// The TF card's emulated block store, reachable through the DeviceIo registry
// under device type 41. It takes no bytes: each call's control record names
// the request (kind 2 size query, 3 block write, 4 block read) and points at
// its record (src/COSAPI/transport/BlockStoreRecords.h), and the store carries
// it out over sectors kept in memory. The sector size is a setting of the
// emulator (512 bytes by default) and is what the size query reports. A
// request addresses the store as the host does, in blocks of 512 bytes
// whatever the sector size, with a length in bytes; like a disk of large
// sectors, the store takes only requests that begin and end on its own sector
// boundaries within its sector count and refuses any other with
// DEVIO_ARGUMENTBAD. Any other kind is refused with DEVIO_COMMAND_INVALID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace bvemu {

constexpr int kCryptoStoreDeviceType = 41;

// The unit of a request's address.
constexpr uint64_t kCryptoStoreAddressUnit = 512;
// The sector (block) size new stores take.
constexpr uint64_t kDefaultCryptoStoreBlockSize = 512;
uint64_t cryptoStoreBlockSize();
void setCryptoStoreBlockSize(uint64_t bytes);

class CryptoStore {
public:
    using Bytes = std::vector<uint8_t>;

    // One call as the store saw it: the control record and a copy of the
    // request record's fields.
    struct Call {
        uint32_t mode = 0;
        uint32_t kind = 0;
        bool hasArgument = false;
        uint64_t address = 0;
        uint64_t length = 0;
        bool wroteBytes = false;   // the host passed data bytes
        bool gaveBuffer = false;   // the host passed a reply buffer
        _deviceContext context;    // the whole control record
    };

    // A store of blockCount sectors.
    explicit CryptoStore(uint64_t blockCount = 4096);

    uint32_t exchange(const _deviceContext *context, const uint8_t *out, size_t n, uint8_t *in, size_t *inLength);
    // The next call fails with this DeviceIo code.
    void failNext(uint32_t code);

    std::vector<Call> calls() const;
    uint64_t blockSize() const { return m_blockSize; }
    // The stored bytes of one sector, counted in sectors (zeros when never written).
    Bytes block(uint64_t sector) const;

private:
    // The first sector and the number of sectors of a request, when it lies on
    // whole sectors within the store.
    bool covers(uint64_t address, uint64_t length, uint64_t &first, uint64_t &sectors) const;

    const uint64_t m_blockSize;
    const uint64_t m_blockCount;
    mutable std::mutex m_mutex;
    std::map<uint64_t, Bytes> m_blocks;
    std::vector<Call> m_calls;
    uint32_t m_failNext = 0;
};

uint32_t registerCryptoStoreDeviceType();
void attachCryptoStore(const std::string &name, CryptoStore *store);
void detachCryptoStore(const std::string &name);

}  // namespace bvemu
