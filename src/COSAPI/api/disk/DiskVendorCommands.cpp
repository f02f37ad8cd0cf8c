/*
 * Builds the vendor command blocks (Cdb), the 512-byte data phases and the little- and big-endian
 * field codecs, and performs the exchanges the disk APIs use. VendorDiskLink holds one of several
 * transport pointer types in a variant and routes every exchange to it through std::visit. Those
 * exchanges are raw block reads and writes, Quorin commands sent and status-checked in one call,
 * post (a Quorin command through a given write block) and poll (a reply read through a read block
 * without waiting). RuvLink does the same for RUV commands over a single transport. Every exchange
 * runs inside cosapiGuard, and a missing transport answers COSAPI_BASEAPI_INVALID.
 */
#include "COSAPI/api/disk/DiskVendorCommands.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"
#include "COSAPI/transport/RecvParser.h"
#include "COSAPI/transport/TransportSettings.h"

namespace cosapi {
namespace disk {

namespace {

// A block from its leading bytes and the two markers.
Cdb make(std::initializer_list<unsigned char> head, bool channelMarker = false, bool vendorMarker = false) {
    // Zero-initialised, so every byte that neither head nor a marker sets goes out as 0.
    Cdb cdb{};
    std::copy(head.begin(), head.end(), cdb.begin());
    if (channelMarker) cdb[13] = 0x01;
    if (vendorMarker) cdb[8] = 0x01;
    if (channelMarker || vendorMarker) cdb[14] = 0x4F;
    return cdb;
}

Cdb transfer(unsigned char op, unsigned char function, unsigned char area, uint32_t first, uint32_t count) {
    Cdb cdb = make({op, function, area});
    // Example: readBlocksCdb(0x80005, 2) yields 3C 02 05, then 05 00 08 00 in bytes 3 to 6 and 02
    // 00 00 00 in bytes 7 to 10.
    putLe32(&cdb[3], first);
    putLe32(&cdb[7], count);
    return cdb;
}

constexpr unsigned char kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
constexpr size_t kLengthByte = 1;

// The bytes a read leaves in a reply set, as a vector.
void take(const CmdSet &set, Bytes &out) {
    const unsigned char *data = set.m_inData.get();
    // A missing buffer and a zero length both yield an empty vector, never a stale answer.
    if (data == nullptr || set.m_inLen == 0) {
        out.clear();
        return;
    }
    out.assign(data, data + set.m_inLen);
}

// An empty vector passes a null pointer on to compose rather than a pointer to nothing.
const unsigned char *dataOrNull(const Bytes &bytes) { return bytes.empty() ? nullptr : bytes.data(); }

}  // namespace

// clang-format off
const Cdb DISK_CDB_THIRD_PARTY_SWITCH = make({0x3B, 0x03, 0x05}, true);
const Cdb DISK_CDB_TO_LOADER          = make({0x3B, 0x01, 0x00});
const Cdb DISK_CDB_READ_SERIAL        = make({0x3C, 0x03, 0x00});
const Cdb DISK_CDB_READ_IDENTITY      = make({0x3C, 0x05, 0x01});
// Each _VESK block is the plain block of the same head with the vendor marker added: byte 8 = 01
// and byte 14 = 4F.
const Cdb DISK_CDB_READ_IDENTITY_VESK = make({0x3C, 0x05, 0x01}, false, true);
const Cdb DISK_CDB_READ_CHALLENGE     = make({0x3C, 0x06, 0x01});
const Cdb DISK_CDB_READ_CHALLENGE_VESK = make({0x3C, 0x06, 0x01}, false, true);
const Cdb DISK_CDB_EXTERNAL_AUTH_VESK = make({0x3B, 0x07, 0x01}, false, true);
const Cdb DISK_CDB_ACTIVATE           = make({0x3B, 0x06, 0x00});
const Cdb DISK_CDB_WRITE_SERIAL       = make({0x3B, 0x04, 0x00});
const Cdb DISK_CDB_READ_LUNS          = make({0x3C, 0x04, 0x02});
const Cdb DISK_CDB_READ_LUNS_VESK     = make({0x3C, 0x04, 0x02}, false, true);
const Cdb DISK_CDB_WRITE_LUNS         = make({0x3B, 0x08, 0x00});
const Cdb DISK_CDB_WRITE_LOCK         = make({0x3B, 0x09, 0x03}, false, true);
// clang-format on

Cdb externalAuthCdb(unsigned char keyNumber) { return make({0x3B, 0x07, 0x01, keyNumber}); }
// The ISO and user-area transfers share one layout and differ only in the area byte, 00 or 05. The
// 3B blocks write and the 3C blocks read.
Cdb writeIsoCdb(uint32_t sectorOffset, uint32_t count) { return transfer(0x3B, 0x05, 0x00, sectorOffset, count); }
Cdb readIsoCdb(uint32_t sectorOffset, uint32_t count) { return transfer(0x3C, 0x02, 0x00, sectorOffset, count); }
Cdb writeBlocksCdb(uint32_t address, uint32_t count) { return transfer(0x3B, 0x05, 0x05, address, count); }
Cdb readBlocksCdb(uint32_t address, uint32_t count) { return transfer(0x3C, 0x02, 0x05, address, count); }

Cdb readLockStateCdb(unsigned char selector) {
    Cdb cdb = make({0x3C, 0x04, 0x05}, false, true);
    // Byte 6 takes the selector after the vendor marker is set; the two do not overlap.
    cdb[6] = selector;
    return cdb;
}

// ---- data phases ----

Bytes oneSector(const unsigned char *data, size_t length) {
    // The sector is zero-filled, so shorter data is padded and longer data is cut at 512 bytes;
    // null data gives a sector of zeros.
    Bytes sector(kSectorSize, 0);
    if (data != nullptr) std::memcpy(sector.data(), data, std::min(length, kSectorSize));
    return sector;
}

Bytes trailerSector(const unsigned char *data, size_t length) {
    Bytes sector(kSectorSize, 0);
    // Caller bytes are cut at kTrailerOffset so they end before the four trailer bytes written
    // next.
    if (data != nullptr) std::memcpy(sector.data(), data, std::min(length, kTrailerOffset));
    std::memcpy(sector.data() + kTrailerOffset, kTrailer, sizeof(kTrailer));
    return sector;
}

// Rounds up: 0 gives 0, 512 gives 1, 513 gives 2.
size_t sectorsFor(size_t length) { return length / kSectorSize + (length % kSectorSize != 0 ? 1 : 0); }

Bytes wholeSectors(const unsigned char *data, size_t length) {
    Bytes bytes(sectorsFor(length) * kSectorSize, 0);
    // The last sector is zero-padded, and a zero length gives an empty vector.
    if (data != nullptr && length != 0) std::memcpy(bytes.data(), data, length);
    return bytes;
}

bool sectorsFitOneWrite(size_t sectors) {
    // The transport buffer must hold the length byte and the block besides the sectors, so the
    // count allowed is what remains divided by 512.
    const size_t head = kLengthByte + std::tuple_size<Cdb>::value;
    return sectors <= (COSAPI_TRANSPORT_BUFFER_SIZE - head) / kSectorSize;
}

Bytes lockSector(unsigned char operation, bool trailer) {
    const unsigned char head[2] = {0xFE, operation};
    // Byte 0 is FE and byte 1 the operation. The rest of the sector is zero, with the trailer at
    // kTrailerOffset when trailer is set.
    return trailer ? trailerSector(head, sizeof(head)) : oneSector(head, sizeof(head));
}

Bytes serialSector(const unsigned char *serial, size_t length) {
    // At most kTrailerOffset - 1 serial bytes follow the length byte, so the payload never reaches
    // the trailer. Byte 0 takes the low eight bits of length as given.
    Bytes payload(1 + std::min(length, kTrailerOffset - 1));
    payload[0] = static_cast<unsigned char>(length);
    if (serial != nullptr && payload.size() > 1) std::memcpy(payload.data() + 1, serial, payload.size() - 1);
    return trailerSector(payload.data(), payload.size());
}

DiskLockState lockStateOf(const Bytes &answer) {
    // Only the first two bytes are looked at; anything but AA 55 or 55 AA is Other.
    if (answer.size() < 2) return DiskLockState::Other;
    if (answer[0] == 0xAA && answer[1] == 0x55) return DiskLockState::Locked;
    if (answer[0] == 0x55 && answer[1] == 0xAA) return DiskLockState::Unlocked;
    return DiskLockState::Other;
}

// ---- fields ----

uint32_t le32(const unsigned char *p) {
    // Example: bytes 01 02 03 04 read as 0x04030201 here and as 0x01020304 in be32.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The low word comes from p[0..3] and the high word from p[4..7].
uint64_t le64(const unsigned char *p) { return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

uint32_t be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void putLe32(unsigned char *p, uint32_t value) {
    // Lowest byte first: 0x00080005 is stored as 05 00 08 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void putLe64(unsigned char *p, uint64_t value) {
    putLe32(p, static_cast<uint32_t>(value));
    putLe32(p + 4, static_cast<uint32_t>(value >> 32));
}

// ---- exchanges ----

void diskPause(uint32_t milliseconds) {
    // The pause goes through the clock that cosapi::transport::clock() returns, with that clock's
    // own context.
    const cosapi::transport::Clock clock = cosapi::transport::clock();
    clock.pause(clock.context, milliseconds);
}

bool VendorDiskLink::present() const {
    // True when whichever transport pointer the variant holds is non-null.
    return std::visit([](auto *transport) { return transport != nullptr; }, m_transport);
}

BaseAPIEx *VendorDiskLink::transport() const {
    return std::visit([](auto *transport) -> BaseAPIEx * { return transport; }, m_transport);
}

const CmdCryptParam *VendorDiskLink::transportKey() const {
    // Gives the address of the bound transport's own m_cryptParam, or null when no transport is
    // bound.
    return std::visit(
        [](auto *transport) -> const CmdCryptParam * { return transport ? &transport->m_cryptParam : nullptr; },
        m_transport);
}

uint32_t VendorDiskLink::initCommunicateMutex(const unsigned char *name, size_t length) {
    return std::visit(
        [&](auto *transport) -> uint32_t {
            return transport ? transport->initCommunicateMutex(name, length) : COSAPI_BASEAPI_INVALID;
        },
        m_transport);
}

uint32_t VendorDiskLink::rawWrite(void *handle, void *context, const Cdb &cdb, const Bytes &data,
                                  const CmdCryptParam *key, const CmdControlParam *control) {
    return cosapiGuard([&]() -> uint32_t {
        ProtocalParam_SafeDisk param{};
        // Raw mode is set for both raw exchanges, unlike post and exchange. The data phase is a
        // Quorin set composed with command 0 around data.
        param.rawMode = 1;
        param.cdb = cdb.data();
        param.cdbLength = cdb.size();
        CmdSet_Quorin request;
        const uint32_t rc = request.compose(0, dataOrNull(data), data.size());
        if (rc != COSAPI_OK) return rc;
        return std::visit(
            [&](auto *transport) -> uint32_t {
                if (!transport) return COSAPI_BASEAPI_INVALID;
                return transport->sendOutput(handle, context, key, control, &param, &request);
            },
            m_transport);
    });
}

uint32_t VendorDiskLink::rawRead(void *handle, void *context, const Cdb &cdb, size_t length,
                                 const CmdCryptParam *key, Bytes &answer, const CmdControlParam *control) {
    return cosapiGuard([&]() -> uint32_t {
        // Cleared first, so any failure leaves answer empty.
        answer.clear();
        ProtocalParam_SafeDisk param{};
        param.rawMode = 1;
        // hasReadLength is set only for lengths other than 512, while readLength is filled either
        // way.
        param.hasReadLength = length != kSectorSize ? 1 : 0;
        param.readLength = length;
        param.cdb = cdb.data();
        param.cdbLength = cdb.size();
        CmdSet_Quorin response;
        uint32_t rc = response.resetInData();
        if (rc != COSAPI_OK) return rc;
        rc = std::visit(
            [&](auto *transport) -> uint32_t {
                if (!transport) return COSAPI_BASEAPI_INVALID;
                return transport->sendInput(handle, context, key, control, &param, &response);
            },
            m_transport);
        if (rc != COSAPI_OK) return rc;
        take(response, answer);
        return COSAPI_OK;
    });
}

uint32_t VendorDiskLink::quorin(void *handle, void *context, const CmdCryptParam *key, unsigned char command,
                                const unsigned char *data, size_t length, Bytes *answer) {
    return cosapiGuard([&]() -> uint32_t {
        CmdSet_Quorin request;
        uint32_t rc = request.compose(command, data, length);
        if (rc != COSAPI_OK) return rc;
        CmdSet_Quorin response;
        CmdControlParam wait;
        // quorin always sets the wait flag, whereas poll clears it.
        wait.m_waitWhileIdle = 1;
        rc = exchange(handle, context, key, &wait, request, response);
        if (rc != COSAPI_OK) return rc;
        // A transport success is still checked against the reply's command and status bytes. A
        // device error ends here with answer untouched.
        rc = RecvParser_Quorin::receiveData2COSRet(response.m_cmd, response.m_status);
        if (rc != COSAPI_OK) return rc;
        if (answer != nullptr) take(response, *answer);
        return COSAPI_OK;
    });
}

uint32_t VendorDiskLink::exchange(void *handle, void *context, const CmdCryptParam *key,
                                  const CmdControlParam *control, const CmdSet &request, CmdSet &response) {
    return cosapiGuard([&]() -> uint32_t {
        // The response's input data is reset before sending, and a failed reset sends nothing.
        const uint32_t rc = response.resetInData();
        if (rc != COSAPI_OK) return rc;
        // The parameters stay zeroed: no raw mode and no block.
        ProtocalParam_SafeDisk param{};
        return std::visit(
            [&](auto *transport) -> uint32_t {
                if (!transport) return COSAPI_BASEAPI_INVALID;
                return transport->sendCommand(handle, context, key, control, &param, &request, &response);
            },
            m_transport);
    });
}

uint32_t VendorDiskLink::post(void *handle, void *context, const CmdCryptParam *key, const Cdb &writeBlock,
                              unsigned char command, const unsigned char *data, size_t length) {
    return cosapiGuard([&]() -> uint32_t {
        CmdSet_Quorin request;
        const uint32_t rc = request.compose(command, data, length);
        if (rc != COSAPI_OK) return rc;
        ProtocalParam_SafeDisk param{};
        // The command travels in writeBlock's data phase, without raw mode or control parameters.
        param.cdb = writeBlock.data();
        param.cdbLength = writeBlock.size();
        return std::visit(
            [&](auto *transport) -> uint32_t {
                if (!transport) return COSAPI_BASEAPI_INVALID;
                return transport->sendOutput(handle, context, key, nullptr, &param, &request);
            },
            m_transport);
    });
}

uint32_t VendorDiskLink::poll(void *handle, void *context, const CmdCryptParam *key, const Cdb &readBlock,
                              Bytes *answer) {
    return cosapiGuard([&]() -> uint32_t {
        CmdSet_Quorin response;
        uint32_t rc = response.resetInData();
        if (rc != COSAPI_OK) return rc;
        ProtocalParam_SafeDisk param{};
        // One sector is read, with the wait flag cleared.
        param.readLength = kSectorSize;
        param.cdb = readBlock.data();
        param.cdbLength = readBlock.size();
        CmdControlParam noWait;
        noWait.m_waitWhileIdle = 0;
        rc = std::visit(
            [&](auto *transport) -> uint32_t {
                if (!transport) return COSAPI_BASEAPI_INVALID;
                return transport->sendInput(handle, context, key, &noWait, &param, &response);
            },
            m_transport);
        // An idle device is reported as COSAPI_DEV_WAITING. Other transport failures pass on as
        // they come.
        if (rc == COSAPI_DEV_RETURN_IDLE) return COSAPI_DEV_WAITING;
        if (rc != COSAPI_OK) return rc;
        rc = RecvParser_Quorin::receiveData2COSRet(response.m_cmd, response.m_status);
        if (rc != COSAPI_OK) return rc;
        if (answer != nullptr) take(response, *answer);
        return COSAPI_OK;
    });
}

// ---- the boot loader's RUV blocks ----

uint32_t RuvLink::initCommunicateMutex(const unsigned char *name, size_t length) {
    return m_transport ? m_transport->initCommunicateMutex(name, length) : COSAPI_BASEAPI_INVALID;
}

uint32_t RuvLink::write(void *handle, void *context, unsigned char command, const unsigned char *params,
                        size_t count, const unsigned char *payload, size_t length) {
    return cosapiGuard([&]() -> uint32_t {
        if (!m_transport) return COSAPI_BASEAPI_INVALID;
        CmdSet_RUV request;
        // The parameter bytes and the payload go into one RUV set. No key and no control
        // parameters are sent.
        const uint32_t rc = request.compose(command, params, count, payload, length);
        if (rc != COSAPI_OK) return rc;
        ProtocalParam_SimpleDisk param{};
        return m_transport->sendOutput(handle, context, nullptr, nullptr, &param, &request);
    });
}

uint32_t RuvLink::read(void *handle, void *context, unsigned char command, const unsigned char *params,
                       size_t count, size_t expected, Bytes &answer) {
    return cosapiGuard([&]() -> uint32_t {
        answer.clear();
        if (!m_transport) return COSAPI_BASEAPI_INVALID;
        CmdSet_RUV exchangeSet;
        // The same set carries the command out and the reply back, so its input data is reset
        // after composing.
        uint32_t rc = exchangeSet.compose(command, params, count, nullptr, 0);
        if (rc != COSAPI_OK) return rc;
        rc = exchangeSet.resetInData();
        if (rc != COSAPI_OK) return rc;
        ProtocalParam_SimpleDisk param{};
        // replyLength carries expected. The answer is whatever the set holds afterwards, possibly
        // nothing.
        param.replyLength = expected;
        rc = m_transport->sendInput(handle, context, nullptr, nullptr, &param, &exchangeSet);
        if (rc != COSAPI_OK) return rc;
        take(exchangeSet, answer);
        return COSAPI_OK;
    });
}

// ---- the third-party channel ----

namespace {
// The connect and disconnect payloads, each padded to one sector by oneSector.
const unsigned char kConnect[2] = {0xAA, 0x55};
const unsigned char kDisconnect[2] = {0x55, 0xAA};
}  // namespace

uint32_t ThirdPartyChannel::connect(VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key) {
    const uint32_t rc =
        link.rawWrite(handle, context, DISK_CDB_THIRD_PARTY_SWITCH, oneSector(kConnect, sizeof(kConnect)), key);
    // m_connected changes only on a successful write, so a failed connect leaves the channel
    // marked as before.
    if (rc == COSAPI_OK) m_connected = true;
    return rc;
}

uint32_t ThirdPartyChannel::disconnect(VendorDiskLink &link, void *handle, void *context,
                                       const CmdCryptParam *key) {
    const uint32_t rc = link.rawWrite(handle, context, DISK_CDB_THIRD_PARTY_SWITCH,
                                      oneSector(kDisconnect, sizeof(kDisconnect)), key);
    if (rc == COSAPI_OK) m_connected = false;
    return rc;
}

void ThirdPartyChannel::release(VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key) {
    // Only a marked connection is disconnected, and the flag is cleared even when that disconnect
    // fails, so release never leaves it set.
    if (m_connected) disconnect(link, handle, context, key);
    m_connected = false;
}

// ---- the parts of every disk API object ----

VendorDiskParts::VendorDiskParts(VendorDiskLink link, bool keyed)
    : m_link(link), m_recvParser(new RecvParser_Quorin), m_keyed(keyed) {}

VendorDiskParts::~VendorDiskParts() = default;

// The parser made in the constructor is only tested for presence here.
uint32_t VendorDiskParts::checks() const {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t readVerifyState(VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                         VerifySubject kind, uint64_t subject, unsigned char *state) {
    // Subjects above kMaxVerifyStateSubject are refused before the query byte is built.
    if (!state || subject > kMaxVerifyStateSubject) return COSAPI_ARGUMENTBAD;
    // The query byte is subject * 16, plus 1 for a PIN: subject 2 gives 0x21 for a PIN and 0x20
    // otherwise.
    const unsigned char query = static_cast<unsigned char>(subject * 16 + (kind == VerifySubject::Pin ? 1 : 0));
    const uint32_t verdict = link.quorin(handle, context, key, QUORIN_CMD_GET_VERIFY_STATE, &query, 1, nullptr);
    // A failed PIN verification is an answer, not an error: it reports state 0 with COSAPI_OK. Any
    // other failure is returned with *state untouched.
    if (verdict != COSAPI_OK && verdict != COSAPI_DEV_PIN_VERIFY_FAIL) return verdict;
    *state = verdict == COSAPI_OK ? 1 : 0;
    return COSAPI_OK;
}

bool listHolds(const void *list, size_t n, size_t *count, uint32_t &result) {
    // count must not be null. It always comes back as n, the number of entries the caller needs.
    const size_t capacity = *count;
    *count = n;
    result = COSAPI_OK;
    if (!list) return false;
    // Example: capacity 2 and n 3 give *count 3 and COSAPI_BUFFER_TOO_SMALL, and the callers shown
    // write nothing to the list.
    if (capacity < n) {
        result = COSAPI_BUFFER_TOO_SMALL;
        return false;
    }
    return true;
}

}  // namespace disk
}  // namespace cosapi
