/*
 * Carries out the lock rules, LUN-table reads and user-area sector transfers that the
 * vendor-command disk editions share, each as raw block reads and writes through m_link. Sector
 * transfers go without a key and with the wait flag set. Lock and LUN exchanges use key() and send
 * no control parameters. The sector size reported is fixed at 512 bytes.
 */
#include "COSAPI/api/disk/DiskAPI_VendorDisk.h"

#include <algorithm>
#include <cstring>

#include "COSAPI/transport/CmdProtocal.h"

using cosapi::disk::Bytes;
using cosapi::disk::DiskLockState;
using cosapi::disk::kSectorSize;

namespace {

constexpr size_t kLunCountOffset = 7;
constexpr size_t kLunEntriesOffset = 8;
constexpr size_t kLunEntry = 24;
constexpr uint64_t kLowWord = 0xFFFFFFFFu;

// Used by both sector transfers; the lock and LUN exchanges pass no control parameters.
CmdControlParam waitWhileBusy() {
    CmdControlParam control;
    control.m_waitWhileIdle = 1;
    return control;
}

// The sector address the block carries: address + base, refused beyond 32 bits.
bool sectorAddress(uint64_t base, size_t address, uint32_t &out) {
    // Example: base 0x80000 with address 0xFFF80000 leaves kLowWord - address = 0x7FFFF, which is
    // below the base, so the sum is refused instead of wrapping to a small sector.
    if (address > kLowWord || base > kLowWord - address) return false;
    out = static_cast<uint32_t>(base + address);
    return true;
}

}  // namespace

DiskAPI_VendorDisk::DiskAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed) : VendorDiskParts(link, keyed) {}

DiskAPI_VendorDisk::~DiskAPI_VendorDisk() = default;

uint32_t DiskAPI_VendorDisk::sectorSize(size_t *size) {
    if (!size) return COSAPI_ARGUMENTBAD;
    *size = kSectorSize;
    return COSAPI_OK;
}

// ---- locks ----

DiskAPI_VendorDisk::LockRule DiskAPI_VendorDisk::ruleFor(unsigned char selector, unsigned char operation,
                                                         bool trailerAndPause) {
    // Only the lock operation refuses on Locked, with COSAPI_DISK_ALREADY_LOCKED. Any other
    // operation byte is treated as an unlock and is refused on Unlocked.
    const bool lock = operation == cosapi::disk::DISK_LOCK_OP_LOCK;
    return {selector,
            lock ? DiskLockState::Locked : DiskLockState::Unlocked,
            lock ? COSAPI_DISK_ALREADY_LOCKED : COSAPI_DISK_ALREADY_UNLOCKED,
            operation,
            trailerAndPause,
            trailerAndPause ? kLockPauseMs : 0};
}

uint32_t DiskAPI_VendorDisk::readLockState(void *handle, void *context, unsigned char selector,
                                           const CmdCryptParam *key, DiskLockState &state) {
    Bytes answer;
    const uint32_t rc =
        m_link.rawRead(handle, context, cosapi::disk::readLockStateCdb(selector), kSectorSize, key, answer);
    if (rc != COSAPI_OK) return rc;
    // Fewer than two bytes cannot carry either marker, so a short answer is an error here rather
    // than the Other state.
    if (answer.size() < 2) return COSAPI_RECEIVE_DATA_INVALID;
    state = cosapi::disk::lockStateOf(answer);
    return COSAPI_OK;
}

uint32_t DiskAPI_VendorDisk::writeLockSector(void *handle, void *context, unsigned char operation, bool trailer,
                                             uint32_t pauseMs, const CmdCryptParam *key) {
    const uint32_t rc = m_link.rawWrite(handle, context, cosapi::disk::DISK_CDB_WRITE_LOCK,
                                        cosapi::disk::lockSector(operation, trailer), key);
    if (rc != COSAPI_OK) return rc;
    if (pauseMs != 0) cosapi::disk::diskPause(pauseMs);
    return COSAPI_OK;
}

uint32_t DiskAPI_VendorDisk::applyLockRule(void *handle, void *context, const LockRule &rule,
                                           const CmdCryptParam *key) {
    DiskLockState state = DiskLockState::Other;
    const uint32_t rc = readLockState(handle, context, rule.selector, key, state);
    if (rc != COSAPI_OK) return rc;
    // Other never equals refuseOn, so an unrecognised answer lets the write go ahead.
    if (state == rule.refuseOn) return rule.refusal;
    return writeLockSector(handle, context, rule.operation, rule.trailer, rule.pauseMs, key);
}

uint32_t DiskAPI_VendorDisk::lockStatus(void *handle, void *context, unsigned char selector, unsigned char *state) {
    DiskLockState read = DiskLockState::Other;
    const uint32_t rc = readLockState(handle, context, selector, key(), read);
    // On failure *state is left as it was. After a read, anything but Unlocked, Other included,
    // gives 1.
    if (rc != COSAPI_OK) return rc;
    *state = read == DiskLockState::Unlocked ? 0 : 1;
    return COSAPI_OK;
}

// ---- LUN tables ----

uint32_t DiskAPI_VendorDisk::readLunTable(void *handle, void *context, const cosapi::disk::Cdb &cdb,
                                          size_t entrySize, const CmdCryptParam *key, Bytes &answer, size_t &n) {
    const uint32_t rc = m_link.rawRead(handle, context, cdb, kSectorSize, key, answer);
    if (rc != COSAPI_OK) return rc;
    if (answer.size() < kLunEntriesOffset) return COSAPI_RECEIVE_DATA_INVALID;
    // The count is a single byte, so at most 255 entries can be claimed.
    n = answer[kLunCountOffset];
    // Dividing rather than multiplying keeps the test free of overflow: a 512-byte answer holds
    // (512 - 8) / 24 = 21 entries of 24 bytes, so a count of 22 is refused.
    if (n > (answer.size() - kLunEntriesOffset) / entrySize) return COSAPI_RECEIVE_DATA_INVALID;
    return COSAPI_OK;
}

uint32_t DiskAPI_VendorDisk::readLunInfo24(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    Bytes answer;
    size_t n = 0;
    rc = readLunTable(handle, context, cosapi::disk::DISK_CDB_READ_LUNS, kLunEntry, key(), answer, n);
    if (rc != COSAPI_OK) return rc;
    // listHolds stores n in *count. A null list ends here with COSAPI_OK as a count query, and a
    // short list ends with COSAPI_BUFFER_TOO_SMALL.
    if (!cosapi::disk::listHolds(list, n, count, rc)) return rc;
    for (size_t i = 0; i < n; ++i) {
        // Entry i starts at 8 + 24 * i. LUN number and type are little-endian 32-bit values, and
        // start and size are little-endian 64-bit values.
        const unsigned char *e = answer.data() + kLunEntriesOffset + i * kLunEntry;
        list[i].fieldMask = 0x1F;
        list[i].lunNumber = cosapi::disk::le32(e);
        list[i].lunType = cosapi::disk::le32(e + 4);
        list[i].start = cosapi::disk::le64(e + 8);
        list[i].size = cosapi::disk::le64(e + 16);
        list[i].sectorSize = kSectorSize;
    }
    return COSAPI_OK;
}

// ---- user-area sectors ----

uint32_t DiskAPI_VendorDisk::readSectors(void *handle, void *context, uint64_t base, size_t address,
                                         unsigned char *buffer, size_t count) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    uint32_t sector = 0;
    // Example: count 3 asks for 1536 bytes. A count of 0, or one above kMaxReadSectors, is refused
    // before anything is sent.
    if (count == 0 || count > cosapi::disk::kMaxReadSectors || !sectorAddress(base, address, sector))
        return COSAPI_ARGUMENTBAD;
    Bytes answer;
    const CmdControlParam control = waitWhileBusy();
    rc = m_link.rawRead(handle, context, cosapi::disk::readBlocksCdb(sector, static_cast<uint32_t>(count)),
                        count * kSectorSize, nullptr, answer, &control);
    if (rc != COSAPI_OK) return rc;
    // A shorter answer fills only the front of the buffer and leaves the rest as it was. A longer
    // one is cut at count sectors. A null buffer discards the data but still succeeds.
    if (buffer && !answer.empty()) std::memcpy(buffer, answer.data(), std::min(answer.size(), count * kSectorSize));
    return COSAPI_OK;
}

uint32_t DiskAPI_VendorDisk::writeSectors(void *handle, void *context, uint64_t base, size_t address,
                                          const unsigned char *data, size_t count) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    uint32_t sector = 0;
    // count is bounded by kLowWord so that its cast to 32 bits in the block is exact.
    if (!data || count == 0 || count > kLowWord || !sectorAddress(base, address, sector)) return COSAPI_ARGUMENTBAD;
    // Tested after the arguments, so a well-formed write too large for one transfer answers
    // COSAPI_BUFFER_TOO_SMALL rather than COSAPI_ARGUMENTBAD.
    if (!cosapi::disk::sectorsFitOneWrite(count)) return COSAPI_BUFFER_TOO_SMALL;
    const CmdControlParam control = waitWhileBusy();
    // data must hold count * 512 bytes, which are copied into the block's data phase.
    const Bytes sectors(data, data + count * kSectorSize);
    return m_link.rawWrite(handle, context, cosapi::disk::writeBlocksCdb(sector, static_cast<uint32_t>(count)),
                           sectors, nullptr, &control);
}
