// Disk access shared by the vendor-command disks: the lock rules, the LUN
// table and the user-area sectors, each made of raw reads and writes of the
// blocks in DiskVendorCommands.h (no Quorin command is involved).
//
// Every object holds its transport (not owned), a Quorin status parser (only
// its presence is tested) and its channel-key choice. Every operation tests,
// in order, the transport (COSAPI_BASEAPI_INVALID), the parser
// (COSAPI_RECVPARSER_INVALID) and its arguments (COSAPI_ARGUMENTBAD) before
// anything is sent; transport failures are returned as they come.
//
// A lock rule: read the lock state with its selector (the answer's first two
// bytes: AA 55 locked, 55 AA unlocked); refuse when the state is the one the
// operation would bring about (COSAPI_DISK_ALREADY_LOCKED or
// COSAPI_DISK_ALREADY_UNLOCKED; any other answer permits the write); write the
// lock sector FE <operation> (with or without trailer); pause. After a failed
// write nothing is read again and no pause follows.
//
// LUN table answer: byte 7 holds the entry count n, the entries follow from
// byte 8. A count beyond the entries the answer holds is refused with
// COSAPI_RECEIVE_DATA_INVALID.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/disk/DiskVendorCommands.h"

class CmdCryptParam;

class DiskAPI_VendorDisk : public DiskAPI, public cosapi::disk::VendorDiskParts {
public:
    ~DiskAPI_VendorDisk() override;

protected:
    // keyed: the lock-state, lock and LUN-table exchanges travel under the
    // transport's channel key (where an edition does not choose otherwise).
    DiskAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed);

    // One row of a lock-rule table.
    struct LockRule {
        unsigned char selector;                // state selector of the read
        cosapi::disk::DiskLockState refuseOn;  // the state that refuses the write
        uint32_t refusal;                      // the code of the refusal
        unsigned char operation;               // byte 1 of the lock sector
        bool trailer;                          // the lock sector ends with the trailer
        uint32_t pauseMs;                      // pause after a successful write (0: none)
    };
    static constexpr uint32_t kLockPauseMs = 512;
    // The rule that writes `operation` after reading `selector`: a lock (0x02)
    // is refused on a locked disk, an unlock on an unlocked one. Fingerprint
    // disks end the sector with the trailer and pause kLockPauseMs after it.
    static LockRule ruleFor(unsigned char selector, unsigned char operation, bool trailerAndPause);

    // 512 in *size; a null pointer answers COSAPI_ARGUMENTBAD. Nothing is sent.
    static uint32_t sectorSize(size_t *size);

    // The state read, the refusal test, the write and the pause of one rule.
    uint32_t applyLockRule(void *handle, void *context, const LockRule &rule, const CmdCryptParam *key);
    // One lock-state read with the selector; a short answer is COSAPI_RECEIVE_DATA_INVALID.
    uint32_t readLockState(void *handle, void *context, unsigned char selector, const CmdCryptParam *key,
                           cosapi::disk::DiskLockState &state);
    // The lock sector and the pause.
    uint32_t writeLockSector(void *handle, void *context, unsigned char operation, bool trailer, uint32_t pauseMs,
                             const CmdCryptParam *key);
    // state = 0 when the selector reads unlocked, else 1 (written only after a successful read).
    uint32_t lockStatus(void *handle, void *context, unsigned char selector, unsigned char *state);

    // The LUN table answer of cdb and its entry count n, tested to hold n entries of entrySize bytes.
    uint32_t readLunTable(void *handle, void *context, const cosapi::disk::Cdb &cdb, size_t entrySize,
                          const CmdCryptParam *key, cosapi::disk::Bytes &answer, size_t &n);
    // The 24-byte table into _COSAPI_LunInfo records: mask 0x1F, sector size 512.
    uint32_t readLunInfo24(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count);

    // User-area sectors at address + base (the low 32 bits must hold the sum),
    // at most 200 per read; no channel key; the wait flag set.
    uint32_t readSectors(void *handle, void *context, uint64_t base, size_t address, unsigned char *buffer,
                         size_t count);
    uint32_t writeSectors(void *handle, void *context, uint64_t base, size_t address, const unsigned char *data,
                          size_t count);
};
