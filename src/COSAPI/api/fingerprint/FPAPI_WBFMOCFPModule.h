// Fingerprint interface of the USB match-on-chip modules without a finger
// record table: the module enrols, stores and matches fingers and knows them by
// index only, so every record this class accepts or produces is an index
// record (kind 1). Same command set as the record-table module, plus the
// module-side comparison of two indexes (0xA3).
//
// Calling order: abortFP, enrollFP, then getEnrollFPState until a final code;
// abortFP, verifyFP, then getVerifyFPState until a final code. The caller
// serialises the operations on one device; the object takes no lock.
//
// Check order of every operation: the transport (COSAPI_BASEAPI_INVALID), the
// reply parser (COSAPI_RECVPARSER_INVALID), then the arguments
// (COSAPI_ARGUMENTBAD). A value that does not fit its field (an index above
// 0xFFFF, a candidate or compared index above 255, presses above 255) is
// refused with COSAPI_ARGUMENTBAD, never cut to its low bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCBase.h"

class FPAPI_WBFMOCFPModule : public FPAPI_WBFMOCBase {
public:
    // The transport is kept, not owned; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOCFPModule() override;

    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getEnrollFPState;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;
    using FPAPI::verifyFP;

    // Starts the enrolment of the finger at the message's index record.
    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    // One status poll; on completion a given record becomes an index record
    // of the accepted enrolment's index, whatever its kind on entry.
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    // Starts a match against an index range (kind 1) or a candidate list of
    // index records (kind 2).
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    // One status poll; on a match the result's record becomes an index record
    // of the matched index, with the module's detail value; count 1.
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    // The enrolled fingers as index records; a short array answers
    // COSAPI_FPLIST_TOO_SHORT with the needed count. Null count: COSAPI_BASEAPI_INVALID.
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    // Deletes the listed index records in order (the first failure ends the
    // call), or every finger for a null list.
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    // 0 when the module holds the same finger under both indexes (equal
    // indexes: 0 without asking), the module's code otherwise.
    uint32_t isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                              const _COSAPI_FPRecord *b) override;

protected:
    // A twin on another transport: its seam and its table of calls.
    FPAPI_WBFMOCFPModule(ModuleExchange *link, const MOCCommandCalls &calls);

    // The enrolment command's first 5 data bytes; COSAPI_ARGUMENTBAD unless
    // the message holds an index record that fits.
    static uint32_t enrollData(const _COSAPI_EnrollFPMessage *message, unsigned char out[5]);
    // enrollData, and the message's index kept for acceptEnroll.
    uint32_t prepareEnroll(const _COSAPI_EnrollFPMessage *message, unsigned char data[5]);
    // The module accepted the prepared enrolment.
    void acceptEnroll();
    // A completed enrolment: the given record (if any) becomes an index
    // record of the accepted enrolment's index.
    uint32_t completeEnroll(void *handle, void *context, _COSAPI_FPRecord *record);
    // The verification start command and its data.
    uint32_t verifyCommand(const _COSAPI_VerifyFPMessage *message, unsigned char *command,
                           std::vector<unsigned char> &data) const;
    // A match: the result (if any) becomes an index record of the matched
    // index with the detail value; count 1.
    uint32_t reportMatch(void *handle, void *context, uint64_t matched, uint32_t detail,
                         _COSAPI_VerifyFPResult *results, size_t *count);

private:
    uint64_t m_preparedIndex = 0;
};
