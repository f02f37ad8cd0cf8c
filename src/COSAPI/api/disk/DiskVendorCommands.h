// The vendor command blocks of the SCSI disks (fingerprint, QMTR and tax disks,
// the secure disks and the Vesk disks), their data phases and the exchanges
// that carry them. Every disk API object builds its blocks here and talks to
// its transport through a VendorDiskLink.
//
// Command block: 16 bytes. Byte 0 is 0x3C (the host reads a data phase after
// the block) or 0x3B (the host writes one); byte 1 the function; byte 2 the
// sub-function (for transfers the area: 0x05 user area, 0x00 ISO area); the
// parameters after it are little-endian; every byte not named is zero. Two
// markers belong to the blocks that carry them: 01 at byte 13 with 4F at byte
// 14 (the third-party blocks), 01 at byte 8 with 4F at byte 14 (the lock
// blocks and the Vesk disk's own identification, random, authentication and
// LUN blocks).
//
// Data phase: whole 512-byte sectors. A one-sector payload is the bytes, then
// zeros (cut to 512); a trailer sector is the bytes, zeros up to 508 (cut to
// 508), then F6 28 55 AA (DISK_FRAME_TRAILER stored little-endian); a
// multi-sector payload is raised to whole sectors with zeros.
//
// The exchanges (the transport adds the block's length byte in front):
//   raw write    the block and its data phase, nothing read back
//   raw read     the block, then exactly the number of bytes asked for; the
//                answer is not tested for the busy marker
//   Quorin       a framed command behind the transport's WRITE BUFFER block,
//                the framed answer read behind its READ BUFFER block while
//                the disk answers busy; the (echoed command, status) pair is
//                mapped with RecvParser_Quorin and the data used only on success
//   post / poll  the two halves of a Quorin exchange on their own, behind
//                the blocks the caller names: post writes the framed command
//                and reads nothing; poll reads one framed answer and does not
//                wait (a busy answer is COSAPI_DEV_WAITING)
// Each passes a channel key of the caller's choice: none, the transport's own
// record (transportKey()) or a temporary record; the block itself never
// travels enciphered.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <variant>
#include <vector>

#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx;
class BaseAPIEx_SafeDisk;
class BaseAPIEx_SimpleDisk;
class BaseAPIEx_Vesk;
class CmdCryptParam;
class CmdSet;
struct CmdControlParam;

namespace cosapi {
namespace disk {

using Bytes = std::vector<unsigned char>;
using Cdb = std::array<unsigned char, 16>;

constexpr size_t kSectorSize = 512;
constexpr size_t kTrailerOffset = 508;
// F6 28 55 AA in bytes 508-511 of a trailer sector.
constexpr uint32_t DISK_FRAME_TRAILER = 0xAA5528F6;
// The most sectors one read may ask for: the transports receive at most
// 102400 bytes per exchange.
constexpr size_t kMaxReadSectors = 200;

// ---- command blocks -------------------------------------------------------------

extern const Cdb DISK_CDB_THIRD_PARTY_SWITCH;   // write 1 sector: AA 55 connect, 55 AA disconnect
extern const Cdb DISK_CDB_TO_LOADER;            // write 1 sector: "BOOTROM"
extern const Cdb DISK_CDB_READ_SERIAL;          // read 1 sector: length byte, serial number
extern const Cdb DISK_CDB_READ_IDENTITY;        // read 1 sector: firmware id, 24 UTF-16LE characters
extern const Cdb DISK_CDB_READ_IDENTITY_VESK;   // read 1 sector: the Vesk disk information
extern const Cdb DISK_CDB_READ_CHALLENGE;       // read 1 sector: challenge from offset 32
extern const Cdb DISK_CDB_READ_CHALLENGE_VESK;  // read 1 sector: 32 random bytes at offsets 2-33
extern const Cdb DISK_CDB_EXTERNAL_AUTH_VESK;   // write 1 sector: the device-authentication block
extern const Cdb DISK_CDB_ACTIVATE;             // write 1 sector: activation data
extern const Cdb DISK_CDB_WRITE_SERIAL;         // write 1 trailer sector: length byte, serial number
extern const Cdb DISK_CDB_READ_LUNS;            // read 1 sector: count at 7, 24-byte entries from 8
extern const Cdb DISK_CDB_READ_LUNS_VESK;       // read 1 sector: count at 7, 28-byte entries from 8
extern const Cdb DISK_CDB_WRITE_LUNS;           // write 1 trailer sector: the LUN table
extern const Cdb DISK_CDB_WRITE_LOCK;           // write 1 sector: DiskLockSector

// DISK_CDB_EXTERNAL_AUTH: write 1 sector (the authentication data) for key number keyNumber.
Cdb externalAuthCdb(unsigned char keyNumber);
// DISK_CDB_WRITE_ISO / DISK_CDB_READ_ISO: sectorOffset is the byte offset divided by 512.
Cdb writeIsoCdb(uint32_t sectorOffset, uint32_t count);
Cdb readIsoCdb(uint32_t sectorOffset, uint32_t count);
// DISK_CDB_WRITE_BLOCKS / DISK_CDB_READ_BLOCKS of the user area.
Cdb writeBlocksCdb(uint32_t address, uint32_t count);
Cdb readBlocksCdb(uint32_t address, uint32_t count);
// DISK_CDB_READ_LOCK_STATE with state selector 1, 2 or 3.
Cdb readLockStateCdb(unsigned char selector);

// Quorin commands of the device-management objects, and the verify-state
// query that the PIN and fingerprint objects share.
enum : unsigned char {
    QUORIN_CMD_GET_VERIFY_STATE = 0x51,
    QUORIN_CMD_FORMAT = 0x55,
    QUORIN_CMD_MODULE_TO_LOADER = 0x7A,
    QUORIN_CMD_GET_SERIAL = 0x7E,
    QUORIN_CMD_GET_VERSION = 0x7F,
};

// RUV blocks of the disk's boot loader (simple-disk transport, CmdSet_RUV):
// FC, the command, up to 14 parameter bytes (little-endian fields).
enum : unsigned char {
    RUV_CMD_HANDSHAKE = 0xC0,   // parameters RUV_HANDSHAKE_PARAMS; answer: 4 bytes, the model code
    RUV_CMD_BOOT = 0xC1,        // 00 00 00 00 leave the loader, 00 00 01 00 restart the test COS
    RUV_CMD_ERASE = 0xC3,       // 00 00, address (32-bit), 00 00; or 00 00 00 00 00 00 02 00 (clear the COS)
    RUV_CMD_READ_FLASH = 0xC4,  // length (16-bit), address (32-bit); answer: length bytes
    RUV_CMD_WRITE_FLASH = 0xC5, // length (16-bit), address (32-bit); payload: length bytes (at most 0x8000)
};
// The handshake's parameters: the answer length 4, the set name "RUV" and a zero byte.
constexpr unsigned char RUV_HANDSHAKE_PARAMS[6] = {0x04, 0x00, 'R', 'U', 'V', 0x00};
constexpr size_t RUV_HANDSHAKE_ANSWER = 4;

// ---- data phases ----------------------------------------------------------------

// The bytes, then zeros up to 512 (longer payloads cut to 512).
Bytes oneSector(const unsigned char *data, size_t length);
// The bytes, zeros up to 508 (longer payloads cut to 508), then the trailer.
Bytes trailerSector(const unsigned char *data, size_t length);
// The number of sectors length bytes occupy (0 for 0).
size_t sectorsFor(size_t length);
// The bytes, then zeros up to whole sectors; for a length whose sectors pass
// sectorsFitOneWrite only (a larger one has no size_t byte count).
Bytes wholeSectors(const unsigned char *data, size_t length);
// True when a write of that many sectors fits one transfer of the transports
// (length byte, block and data phase in 102400 bytes). Takes the count, not
// its bytes: a count from a caller is judged before it is multiplied out.
bool sectorsFitOneWrite(size_t sectors);

// DiskLockSector: FE, the operation (0x02 lock; 0x01 or 0x00 unlock), zeros;
// with or without the trailer.
constexpr unsigned char DISK_LOCK_OP_LOCK = 0x02;
Bytes lockSector(unsigned char operation, bool trailer);
// The serial-number trailer sector: the length's low 8 bits, then the number
// (cut so that length byte and number fill at most 508 bytes).
Bytes serialSector(const unsigned char *serial, size_t length);

// DiskLockState: the first two bytes of a lock-state answer.
enum class DiskLockState { Locked, Unlocked, Other };
DiskLockState lockStateOf(const Bytes &answer);

// ---- little-endian fields ---------------------------------------------------------

uint32_t le32(const unsigned char *p);
uint64_t le64(const unsigned char *p);
uint32_t be32(const unsigned char *p);
void putLe32(unsigned char *p, uint32_t value);
void putLe64(unsigned char *p, uint64_t value);

// ---- exchanges ----------------------------------------------------------------------

// A pause between two steps of an operation, on the transports' clock.
void diskPause(uint32_t milliseconds);

// The exchanges of one disk transport (BaseAPIEx_Vesk and BaseAPIEx_VeskBV, or
// BaseAPIEx_SafeDisk), kept without owning it. Every read states its length
// (the SafeDisk transport reads exactly that; the Vesk transports are told so
// when it is not 512). Failures of the transport come back unchanged.
class VendorDiskLink {
public:
    explicit VendorDiskLink(BaseAPIEx_Vesk *transport) : m_transport(transport) {}
    explicit VendorDiskLink(BaseAPIEx_SafeDisk *transport) : m_transport(transport) {}

    // False when the object was given no transport.
    bool present() const;
    BaseAPIEx *transport() const;
    // The transport's own channel-key record (null without a transport).
    const CmdCryptParam *transportKey() const;
    uint32_t initCommunicateMutex(const unsigned char *name, size_t length);

    uint32_t rawWrite(void *handle, void *context, const Cdb &cdb, const Bytes &data, const CmdCryptParam *key,
                      const CmdControlParam *control = nullptr);
    // answer receives the data phase (deciphered when keyed) as delivered.
    uint32_t rawRead(void *handle, void *context, const Cdb &cdb, size_t length, const CmdCryptParam *key,
                     Bytes &answer, const CmdControlParam *control = nullptr);
    // Quorin exchange with the wait flag set; answer (may be null) receives
    // the answer data when the mapped status is success.
    uint32_t quorin(void *handle, void *context, const CmdCryptParam *key, unsigned char command,
                    const unsigned char *data, size_t length, Bytes *answer);
    // One full framed exchange of any set the transport carries, with a
    // zeroed parameter record.
    uint32_t exchange(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                      const CmdSet &request, CmdSet &response);
    // The framed Quorin command behind writeBlock; nothing is read.
    uint32_t post(void *handle, void *context, const CmdCryptParam *key, const Cdb &writeBlock,
                  unsigned char command, const unsigned char *data, size_t length);
    // One framed answer behind readBlock, without waiting: a busy disk gives
    // COSAPI_DEV_WAITING; otherwise the mapped status, and on success the
    // answer data in answer (may be null).
    uint32_t poll(void *handle, void *context, const CmdCryptParam *key, const Cdb &readBlock, Bytes *answer);

private:
    std::variant<BaseAPIEx_Vesk *, BaseAPIEx_SafeDisk *> m_transport;
};

// The RUV blocks of the disk's boot loader over the simple-disk transport,
// kept without owning it. No key and no control parameter travel; failures of
// the transport come back unchanged.
class RuvLink {
public:
    explicit RuvLink(BaseAPIEx_SimpleDisk *transport) : m_transport(transport) {}

    bool present() const { return m_transport != nullptr; }
    BaseAPIEx_SimpleDisk *transport() const { return m_transport; }
    uint32_t initCommunicateMutex(const unsigned char *name, size_t length);
    // The block (command and parameters) and the payload; nothing is read.
    uint32_t write(void *handle, void *context, unsigned char command, const unsigned char *params, size_t count,
                   const unsigned char *payload = nullptr, size_t length = 0);
    // The block, then the answer: at most `expected` bytes, as delivered.
    uint32_t read(void *handle, void *context, unsigned char command, const unsigned char *params, size_t count,
                  size_t expected, Bytes &answer);

private:
    BaseAPIEx_SimpleDisk *m_transport;
};

// The disk's third-party channel as one API object opened it: connect writes
// AA 55 and marks the channel open on success, disconnect writes 55 AA and
// marks it closed on success.
class ThirdPartyChannel {
public:
    uint32_t connect(VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key);
    uint32_t disconnect(VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key);
    // Disconnects when open (the result is not reported) and forgets the channel.
    void release(VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key);
    bool connected() const { return m_connected; }

private:
    bool m_connected = false;
};

// What every disk API object holds besides its interface: the link to its
// transport (not owned), a Quorin status parser (only its presence is
// tested) and its channel-key choice (the transport's own record or none).
class VendorDiskParts {
public:
    // The transport the object talks through.
    BaseAPIEx *transport() const { return m_link.transport(); }
    // True when the object sends its keyed exchanges under the transport's key.
    bool channelKey() const { return m_keyed; }

protected:
    VendorDiskParts(VendorDiskLink link, bool keyed);
    ~VendorDiskParts();
    VendorDiskParts(const VendorDiskParts &) = delete;
    VendorDiskParts &operator=(const VendorDiskParts &) = delete;

    // The transport (COSAPI_BASEAPI_INVALID), then the parser (COSAPI_RECVPARSER_INVALID).
    uint32_t checks() const;
    // The object's channel key: the transport's record or null.
    const CmdCryptParam *key() const { return m_keyed ? m_link.transportKey() : nullptr; }
    const CmdCryptParam *transportKey() const { return m_link.transportKey(); }

    VendorDiskLink m_link;
    std::unique_ptr<RecvParser_Quorin> m_recvParser;

private:
    bool m_keyed;
};

// The verify-state query (QUORIN_CMD_GET_VERIFY_STATE) of a PIN (type x 16 + 1)
// or a finger (index x 16): subjects 0 to 15 (a larger one would name another
// PIN or finger: COSAPI_ARGUMENTBAD, nothing sent). *state = 1 when verified,
// 0 when the disk answers PIN_VERIFY_FAIL (success either way); any other
// failure is returned and *state left as it was.
constexpr uint64_t kMaxVerifyStateSubject = 15;
enum class VerifySubject { Pin, Finger };
uint32_t readVerifyState(VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                         VerifySubject kind, uint64_t subject, unsigned char *state);

// The caller's list against a table of n entries: *count becomes n; a null
// list (result 0) or one shorter than n (result COSAPI_BUFFER_TOO_SMALL)
// answers false; true when the list holds the n entries to fill.
bool listHolds(const void *list, size_t n, size_t *count, uint32_t &result);

}  // namespace disk
}  // namespace cosapi
