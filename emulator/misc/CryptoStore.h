// The TF card's emulated block store, reachable through the DeviceIo registry
// under device type 41. It takes no bytes: each call's control record names
// the request (kind 2 size query, 3 block write, 4 block read) and points at
// its record (src/COSAPI/transport/BlockStoreRecords.h), and the store carries
// it out over blocks kept in memory. The block size is a setting of the
// emulator (512 bytes by default); a write or read must cover whole blocks
// within the store's block count. Any other kind is refused with
// DEVIO_COMMAND_INVALID.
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

// The block size new stores take.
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

    explicit CryptoStore(uint64_t blockCount = 4096);

    uint32_t exchange(const _deviceContext *context, const uint8_t *out, size_t n, uint8_t *in, size_t *inLength);
    // The next call fails with this DeviceIo code.
    void failNext(uint32_t code);

    std::vector<Call> calls() const;
    uint64_t blockSize() const { return m_blockSize; }
    // The stored bytes of one block (zeros when never written).
    Bytes block(uint64_t address) const;

private:
    bool covers(uint64_t address, uint64_t length) const;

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
