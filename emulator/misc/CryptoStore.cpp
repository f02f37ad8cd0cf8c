/*
 * Keeps the sectors of an in-memory block store in a map and serves DeviceIo calls on them.
 * exchange logs each call that has a non-null context, then returns any pending failNext code.
 * Otherwise it carries out a size query, a write or a read. covers turns a request's address,
 * counted in 512-byte units, and its byte length into a range of sectors. The registry glue at the
 * end routes DeviceIo's send callback to the store behind the handle.
 */
#include "emulator/misc/CryptoStore.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "COSAPI/transport/BlockStoreRecords.h"
#include "emulator/serial/NamedDevices.h"

namespace bvemu {

namespace {

// Holds the sector size for stores created later in the process. Each store copies the value once
// in its constructor, so changing it does not affect stores that already exist.
std::atomic<uint64_t> g_blockSize{kDefaultCryptoStoreBlockSize};

}  // namespace

uint64_t cryptoStoreBlockSize() { return g_blockSize.load(); }
void setCryptoStoreBlockSize(uint64_t bytes) { g_blockSize.store(bytes); }

CryptoStore::CryptoStore(uint64_t blockCount) : m_blockSize(cryptoStoreBlockSize()), m_blockCount(blockCount) {}

void CryptoStore::failNext(uint32_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNext = code;
}

bool CryptoStore::covers(uint64_t address, uint64_t length, uint64_t &first, uint64_t &sectors) const {
    if (m_blockSize == 0 || length % m_blockSize != 0) return false;
    // Refuses addresses whose byte offset would overflow 64 bits.
    if (address > UINT64_MAX / kCryptoStoreAddressUnit) return false;
    const uint64_t offset = address * kCryptoStoreAddressUnit;
    // For example, with 4096-byte sectors, address 8 and length 8192 give offset 4096, first
    // sector 1 and 2 sectors. Address 1, which is offset 512, is refused.
    if (offset % m_blockSize != 0) return false;
    first = offset / m_blockSize;
    sectors = length / m_blockSize;
    // The test is written as sectors <= count - first so that first + sectors cannot overflow. A
    // zero length is accepted at any boundary up to the end and touches nothing.
    return first <= m_blockCount && sectors <= m_blockCount - first;
}

uint32_t CryptoStore::exchange(const _deviceContext *context, const uint8_t *out, size_t n, uint8_t *in,
                               size_t *inLength) {
    // A null context is refused before the lock is taken and is not logged.
    if (context == nullptr) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.mode = context->mode;
    call.kind = context->kind;
    call.hasArgument = context->argument != nullptr;
    // The data and reply buffers are only noted here; every request's data travels through its
    // argument record.
    call.wroteBytes = out != nullptr || n != 0;
    call.gaveBuffer = in != nullptr || inLength != nullptr;
    call.context = *context;
    switch (context->kind) {
        case DEVIO_KIND_BLOCK_WRITE:
            if (call.hasArgument) {
                const auto *r = static_cast<const _device_paramter_write_sd *>(context->argument);
                call.address = r->address;
                call.length = r->length;
            }
            break;
        case DEVIO_KIND_BLOCK_READ:
            if (call.hasArgument) {
                const auto *r = static_cast<const _device_paramter_read_sd *>(context->argument);
                call.address = r->address;
                call.length = r->length;
            }
            break;
        default:
            break;
    }
    // The call is logged before the failNext and argument checks, so refused calls also appear in
    // calls().
    m_calls.push_back(call);
    // The injected code is used up by exactly this call, whatever its kind.
    if (m_failNext != 0) {
        const uint32_t code = m_failNext;
        m_failNext = 0;
        return code;
    }
    if (!call.hasArgument) return DEVIO_COMMAND_INVALID;

    switch (context->kind) {
        case DEVIO_KIND_BLOCK_SIZE:
            static_cast<_device_paramter_getsize_sd *>(context->argument)->size = m_blockSize;
            return DEVIO_OK;
        case DEVIO_KIND_BLOCK_WRITE: {
            const auto *r = static_cast<const _device_paramter_write_sd *>(context->argument);
            uint64_t first = 0, sectors = 0;
            if (r->data == nullptr || !covers(r->address, r->length, first, sectors)) return DEVIO_ARGUMENTBAD;
            for (uint64_t i = 0; i < sectors; ++i) {
                const uint8_t *from = r->data + i * m_blockSize;
                // Each written sector is stored as its own copy and replaces any earlier content.
                m_blocks[first + i] = Bytes(from, from + m_blockSize);
            }
            return DEVIO_OK;
        }
        case DEVIO_KIND_BLOCK_READ: {
            auto *r = static_cast<_device_paramter_read_sd *>(context->argument);
            uint64_t first = 0, sectors = 0;
            if (r->buffer == nullptr || !covers(r->address, r->length, first, sectors)) return DEVIO_ARGUMENTBAD;
            for (uint64_t i = 0; i < sectors; ++i) {
                auto found = m_blocks.find(first + i);
                uint8_t *to = r->buffer + i * m_blockSize;
                // Sectors that were never written read back as zeros.
                if (found == m_blocks.end()) std::memset(to, 0, m_blockSize);
                else std::memcpy(to, found->second.data(), m_blockSize);
            }
            return DEVIO_OK;
        }
        default:
            return DEVIO_COMMAND_INVALID;
    }
}

std::vector<CryptoStore::Call> CryptoStore::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

CryptoStore::Bytes CryptoStore::block(uint64_t sector) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_blocks.find(sector);
    return found == m_blocks.end() ? Bytes(m_blockSize, 0) : found->second;
}

// ---- registry glue -----------------------------------------------------------------

namespace {

using Stores = NamedDevices<CryptoStore>;

uint32_t sendStore(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                   unsigned char *in, size_t *inLength) {
    // The DeviceIo handle is used directly as the CryptoStore, and a null handle is refused.
    auto *store = static_cast<CryptoStore *>(handle);
    if (store == nullptr) return DEVIO_ARGUMENTBAD;
    return store->exchange(context, out, outLength, in, inLength);
}

// This device type offers no reset.
uint32_t noReset(void *, void *, unsigned char *, size_t *) { return DEVIO_CALL_NOT_SUPPORTED; }

}  // namespace

uint32_t registerCryptoStoreDeviceType() {
    // Enumeration, connection and disconnection come from the shared named-device registry, and
    // sending goes to sendStore.
    const DeviceIoFuncList list = {Stores::enumerate, Stores::connect, Stores::disconnect, sendStore, noReset};
    return DeviceIo_AddUserDeviceType(kCryptoStoreDeviceType, &list);
}

void attachCryptoStore(const std::string &name, CryptoStore *store) { Stores::attach(name, store); }

void detachCryptoStore(const std::string &name) { Stores::detach(name); }

}  // namespace bvemu
