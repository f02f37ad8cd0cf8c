// Fingerprint operations of the QuorinEx disks, whose module enrols and
// matches fingers on the disk and keeps them by a one-byte index, over the
// binding of one of their two transports (MassDiskLink.h). The twins
// FPAPI_CommMassExQuorin (COS type 250) and FPAPI_DiskBV206Quorin (251) give
// the transport and differ in how a state poll waits for its answer and how an
// abort meets a running poll (pollState, serialisedPoll, abortFP).
//
//   enrollFP          the finger list as it stands (the start list), then
//                     0x01: P1 1 and P2 the target index, or P1 0 (the disk
//                     picks the index) without a message; started on status 37
//   getEnrollFPState  state poll 0x06; on completion the finger list again and
//                     the one finger it has more than the start list, as an
//                     index record (none: the record untouched; more than one:
//                     the first, and COSAPI_BUFFER_TOO_SMALL)
//   verifyFP          0x02 (the message is not read: the disk compares with
//                     every finger); started on status 37
//   getVerifyFPState  state poll 0x06; on success one index record per matched
//                     index byte of the answer
//   getFPList         0x05 P2 1: one index byte per finger; without records
//                     P2 0: the count in byte 0
//   deleteFP          0x03 P1 1 P2 index, record by record, stopping at the
//                     first failure; without records P1 0 (every finger)
//   writeFPName       0x0B P2 index: the name (at most 31 characters) zero-filled
//                     to 32 bytes
//   readFPName        0x0C P2 index: the name up to its zero byte (an answer
//                     without one: all of it), size counted with the zero
//   calibrateFP       success without an exchange
//
// A finger index travels as one byte: a record whose index does not fit one
// answers COSAPI_ARGUMENTBAD and nothing is sent for it. Statuses are mapped
// with RecvParser_QuorinEx. The start and completion lists hold 128 records
// each, made once with the object.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>

#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/transport/RecvParser.h"

class CmdSet_QuorinEx;

class FPAPI_QuorinEx : public FPAPI {
public:
    static constexpr size_t kListCapacity = 128;
    static constexpr size_t kNameLength = 32;

    ~FPAPI_QuorinEx() override;

    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getEnrollFPState;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;
    using FPAPI::verifyFP;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    uint32_t calibrateFP(void *handle, void *context) override;
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    uint32_t writeFPName(void *handle, void *context, const _COSAPI_FPRecord *record, const char *name) override;
    uint32_t readFPName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                        size_t *length) override;

    BaseAPIEx *transport() const { return m_link.transport(); }

protected:
    explicit FPAPI_QuorinEx(cosapi::massdisk::MassDiskLink link);

    // The transport and parser checks every operation starts with.
    uint32_t ready() const;
    // Sends the state poll and delivers its answer, the status not mapped.
    virtual uint32_t pollState(void *handle, void *context, CmdSet_QuorinEx &reply) = 0;
    // Runs the body of a state poll operation (its checks, the poll and what
    // follows) in the twin's order with an abort.
    virtual uint32_t serialisedPoll(const std::function<uint32_t()> &body) = 0;

    cosapi::massdisk::MassDiskLink m_link;
    std::unique_ptr<RecvParser_QuorinEx> m_recvParser;

private:
    struct ListDeleter {
        void operator()(_COSAPI_FPRecord *records) const;
    };
    using RecordList = std::unique_ptr<_COSAPI_FPRecord[], ListDeleter>;

    // The poll and its mapped status; the answer stays in reply.
    uint32_t poll(void *handle, void *context, CmdSet_QuorinEx &reply);

    RecordList m_startList;
    size_t m_startCount = 0;
    RecordList m_completionList;
    size_t m_completionCount = 0;
};
