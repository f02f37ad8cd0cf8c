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

#include <memory>
#include <vector>

#include "COSAPI/api/devmgmt/SModuleDevCommands.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

class FPAPI_WBFMOCFPModule : public FPAPI {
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
    uint32_t abortFP(void *handle, void *context) override;
    uint32_t calibrateFP(void *handle, void *context) override;
    // The enrolled fingers as index records; a short array answers
    // COSAPI_FPLIST_TOO_SHORT with the needed count. Null count: COSAPI_BASEAPI_INVALID.
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    uint32_t getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    // Deletes the listed index records in order (the first failure ends the
    // call), or every finger for a null list.
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    uint32_t getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                            size_t *length) override;
    // 0 when the module holds the same finger under both indexes (equal
    // indexes: 0 without asking), the module's code otherwise.
    uint32_t isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                              const _COSAPI_FPRecord *b) override;

    uint32_t readSysPara(void *handle, void *context, _AutoModuleSysParam *out);
    uint32_t deleteCharacter(void *handle, void *context, uint64_t start, uint64_t count);
    uint32_t deleteAllCharacters(void *handle, void *context);
    uint32_t readIndexTable(void *handle, void *context, unsigned char bios, _COSAPI_FPRecord *records,
                            size_t *count);

    uint64_t pendingEnrollIndex() const { return m_enrollIndex; }

protected:
    uint32_t ready() const;
    // The enrolment command's first 5 data bytes; COSAPI_ARGUMENTBAD unless
    // the message holds an index record that fits.
    static uint32_t enrollData(const _COSAPI_EnrollFPMessage *message, unsigned char out[5]);
    // The verification start command and its data.
    uint32_t verifyCommand(const _COSAPI_VerifyFPMessage *message, unsigned char *command,
                           std::vector<unsigned char> &data) const;
    // One command with the context copied and its time-out set; the status mapped.
    uint32_t exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                      const unsigned char *data, size_t length, CmdSet_SModule &reply, bool keepData);
    uint32_t exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                      const unsigned char *data = nullptr, size_t length = 0);
    // One command with the caller's context unchanged.
    uint32_t exchangeAsIs(void *handle, void *context, unsigned char command, const unsigned char *data,
                          size_t length);

    BaseAPIEx_WBFKey *m_baseAPI;
    std::unique_ptr<RecvParser_SModule> m_recvParser;
    uint64_t m_enrollIndex = 0;
};
