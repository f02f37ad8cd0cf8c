// What the two HID keys that match on the device share (the u2f key,
// FPAPI_Key, and the module key, FPAPI_ModuleKey): APDUs of class FE over the
// HID key transport in its default reports, one state byte polled for
// enrolment and verification, and the way a newly enrolled finger is found:
// the key's finger list taken when the enrolment starts (the snapshot) and
// again when it completes; the finger the second list has and the first had
// not is the new one (FPAPI::findDiff, capacity 1: a second new finger gives
// COSAPI_BUFFER_TOO_SMALL, none leaves the caller's record as it was).
//
// The subclass gives its commands and its list (getFPList, in its records).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;
class CmdCryptParam;
class CmdSet_Apdu;

class FPAPI_KeyBase : public FPAPI {
public:
    // Records of each list.
    static constexpr size_t kListCapacity = 128;
    static constexpr unsigned char KEY_FP_CLA = 0xFE;
    static constexpr unsigned char KEY_FP_INS_GET_STATE = 0x75;
    static constexpr unsigned char KEY_FP_INS_GET_LIST = 0x76;

    ~FPAPI_KeyBase() override;

    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;
    using FPAPI::verifyFP;

    uint32_t calibrateFP(void *handle, void *context) override;
    // The state request with Le 1; on completion the new finger into record.
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;

protected:
    // The transport is kept, not owned.
    explicit FPAPI_KeyBase(BaseAPIEx_HIDKey *transport);

    // The transport and the parser: COSAPI_BASEAPI_INVALID, COSAPI_RECVPARSER_INVALID or 0.
    uint32_t ready() const;
    // One APDU in the default reports with that channel key; the status word
    // mapped. With data, the reply's data there.
    uint32_t apdu(void *handle, void *context, const CmdCryptParam *crypt, const CmdSet_Apdu &request,
                  std::vector<unsigned char> *data = nullptr);
    // FE INS P1 P2 with Le (extended form) or alone when le is negative.
    uint32_t simple(void *handle, void *context, const CmdCryptParam *crypt, unsigned char ins, unsigned char p1,
                    unsigned char p2, long le, std::vector<unsigned char> *data = nullptr);
    // The state request FE 75 P1 00 with Le: an empty reply
    // COSAPI_RECEIVE_DATA_INVALID, else the state byte mapped.
    uint32_t pollState(void *handle, void *context, long le);
    // Snapshot (the object's own getFPList), then the start command.
    uint32_t snapshotAndStart(void *handle, void *context, const CmdSet_Apdu &start);
    // After a completed enrolment: the current list, and its new finger into record.
    uint32_t reportNewFinger(void *handle, void *context, _COSAPI_FPRecord *record);

    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;

private:
    struct ListDeleter {
        void operator()(_COSAPI_FPRecord *records) const;
    };
    using RecordList = std::unique_ptr<_COSAPI_FPRecord, ListDeleter>;
    static RecordList newList();

    RecordList m_snapshot;
    uint64_t m_snapshotCount = 0;
    RecordList m_current;
    uint64_t m_currentCount = 0;
};
