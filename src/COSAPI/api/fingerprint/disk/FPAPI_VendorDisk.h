// Fingerprint operations of the SCSI fingerprint disks (base, Type1-3, Vesk
// and QMTR editions). The disk enrols and matches fingers itself and keeps a
// table of finger indexes (one byte each) and of 33-byte name slots.
//
// Enrolment and verification are a start that only writes a framed Quorin
// command behind m_thirdPartyWrite, and a status poll that only reads one
// framed answer behind m_thirdPartyRead without waiting (a busy disk answers
// COSAPI_DEV_WAITING, a press status its own code: the caller polls again).
// Every other operation is one full exchange that waits while the disk is
// busy. The (echoed command, status) answer is mapped with RecvParser_Quorin.
//
//   0x01 enrol       base and Vesk: no data; QMTR: the target index
//   0x02 verify      no data; the poll's answer: one byte per matched finger
//   0x03 delete      the index; no data deletes every finger
//   0x04 abort       no data, no answer read
//   0x05 list        answer: one byte per enrolled finger
//   0x07 calibrate
//   0x51 verify state   finger index x 16 (indexes 0 to 15)
//   0x56 read name   offset (16-bit, index x 33), 00 21; answer: the slot
//   0x57 write name  offset, 00 21, the slot
// Name slot: length L (0 to 32), the L name bytes, zeros up to 33 bytes.
//
// Base and Vesk editions learn the index of a new finger by listing the
// fingers before the enrolment (at most 128, else the enrolment is not
// started) and after it; the QMTR edition names the index itself.
//
// Indexes travel as one byte: an index above 255 is refused, as is a name
// slot whose offset does not fit 16 bits. Answers shorter than the fields
// they must hold give COSAPI_RECEIVE_DATA_INVALID.
//
// Every operation tests, in order, the transport (COSAPI_BASEAPI_INVALID),
// the parser (COSAPI_RECVPARSER_INVALID) and its arguments
// (COSAPI_ARGUMENTBAD) before anything is sent. Out-parameters keep their
// values on failure, except counts, which report the needed size with
// COSAPI_BUFFER_TOO_SMALL.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/disk/DiskVendorCommands.h"
#include "COSAPI/api/fingerprint/FPAPI.h"

namespace cosapi {
namespace disk {
enum : unsigned char {
    QUORIN_CMD_ENROLL = 0x01,
    QUORIN_CMD_VERIFY = 0x02,
    QUORIN_CMD_DELETE = 0x03,
    QUORIN_CMD_ABORT = 0x04,
    QUORIN_CMD_LIST = 0x05,
    QUORIN_CMD_CALIBRATE = 0x07,
    QUORIN_CMD_READ_FP_NAME = 0x56,
    QUORIN_CMD_WRITE_FP_NAME = 0x57,
};
constexpr size_t kFingerNameSlot = 33;
constexpr size_t kFingerNameMax = kFingerNameSlot - 1;
}  // namespace disk
}  // namespace cosapi

class FPAPI_VendorDisk : public FPAPI, public cosapi::disk::VendorDiskParts {
public:
    // The fingers a list snapshot holds.
    static constexpr size_t kListCapacity = 128;
    // WRITE BUFFER and READ BUFFER blocks of the start and the status poll
    // (the same bytes as the transport's own).
    static const cosapi::disk::Cdb m_thirdPartyWrite;
    static const cosapi::disk::Cdb m_thirdPartyRead;

    ~FPAPI_VendorDisk() override;

    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getEnrollFPState;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;
    using FPAPI::verifyFP;

    // Lists the fingers into the before-list, then starts the enrolment (the message is not read).
    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    // One poll; on success the first finger the list gained since enrollFP
    // goes into *record (untouched when none; COSAPI_BUFFER_TOO_SMALL when
    // more than one; a null record only counts).
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    // Starts a verification against every enrolled finger (the message is not read).
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    // One poll; on success *count = the matched fingers, written as index
    // records when results holds them all (else COSAPI_BUFFER_TOO_SMALL).
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    // Writes the abort command; success means it was written.
    uint32_t abortFP(void *handle, void *context) override;
    uint32_t calibrateFP(void *handle, void *context) override;
    // *count = the enrolled fingers; records (may be null) receive them as index records.
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    // Null records: every finger. Count 0: nothing is sent. Otherwise one
    // delete per record, in order, up to the first failure; every record must
    // be an index record.
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    // A name of at most 32 bytes into the finger's slot.
    uint32_t writeFPName(void *handle, void *context, const _COSAPI_FPRecord *record, const char *name) override;
    // The name and a zero byte; *length in: the buffer's size, out: L + 1
    // (unchanged with COSAPI_BUFFER_TOO_SMALL).
    uint32_t readFPName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                        size_t *length) override;
    // *state = 1 when the disk reports the finger verified, 0 when it answers PIN_VERIFY_FAIL.
    uint32_t getFPVerifyState(void *handle, void *context, const _COSAPI_FPRecord *record,
                              unsigned char *state) override;

protected:
    // keyed: every exchange travels under the transport's channel key.
    FPAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed);

    // The start of an operation: the framed command, nothing read.
    uint32_t post(void *handle, void *context, unsigned char command, const unsigned char *data = nullptr,
                  size_t length = 0);
    // One status poll; answer (may be null) receives the data on success.
    uint32_t poll(void *handle, void *context, cosapi::disk::Bytes *answer);
    // An index record in place of whatever the record held.
    static void setIndexRecord(_COSAPI_FPRecord &record, uint64_t index);

private:
    struct RecordsDeleter {
        void operator()(_COSAPI_FPRecord *records) const;
    };
    using RecordList = std::unique_ptr<_COSAPI_FPRecord[], RecordsDeleter>;
    static RecordList newList();

    RecordList m_before;
    size_t m_beforeCount = 0;
    RecordList m_after;
    size_t m_afterCount = 0;
};
