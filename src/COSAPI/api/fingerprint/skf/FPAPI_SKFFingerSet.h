// The fingerprint command set of the SKF tokens and keys, once, over any
// transport that carries their APDUs. The token enrols and matches fingers
// itself and keeps its own table of enrolled fingers, each known by a
// one-byte index; the host drives it with CLA 80 and
//
//   7F  the user identifier (32 bytes)      F4  abort
//   F1  start enrolment                     F5  P1 0 the state byte, P1 1 the matched indexes
//   F2  start verification                  F6  P1 80 the enrolled indexes
//   F3  delete (P1 0 all, P1 index + 1 one finger)
//
// every command P2 0, Le 0 (seven bytes), or with its selector data (no Le).
// Enrolment and verification are a start command and state polls that the
// caller repeats; the index of a newly enrolled finger is the one the list
// taken when the token reports success holds and the list taken before the
// start did not.
//
// A class of this family is a final binding over this template: its link
// (cosapi::skf::TokenLink: the transport call, the protocol record of each
// command, the channel record) and its profile (FingerProfile). The template
// keeps no state between calls but the before-list of the last enrolment.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/transport/COSReturnCode.h"

class RecvParser_SKF;

namespace cosapi {
namespace skf {
class TokenLink;
class CommandData;
}  // namespace skf

namespace skffp {

enum : unsigned char {
    SKF_FP_CLA = 0x80,
    SKF_FP_INS_GET_USER_ID = 0x7F,
    SKF_FP_INS_ENROLL = 0xF1,
    SKF_FP_INS_VERIFY = 0xF2,
    SKF_FP_INS_DELETE = 0xF3,
    SKF_FP_INS_ABORT = 0xF4,
    SKF_FP_INS_GET_STATE = 0xF5,
    SKF_FP_INS_GET_LIST = 0xF6,
};
enum : unsigned char {
    SKF_FP_STATE_OPERATION = 0x00,  // F5 P1: the state byte
    SKF_FP_STATE_MATCHED = 0x01,    // F5 P1: the matched indexes
    SKF_FP_LIST_P1 = 0x80,
};

constexpr size_t kUserIdSize = 32;
// Fingers a snapshot list holds.
constexpr size_t kListCapacity = 128;
// The highest finger index a delete can name: P1 is the index + 1, and P1 0
// deletes every finger.
constexpr uint64_t kMaxFingerIndex = 254;
// The time-out of an abort, in a copy of the caller's context.
constexpr uint64_t kAbortTimeoutMs = 1000;

// What a binding does differently.
struct FingerProfile {
    // getFPList fills records the caller preset to data type 2 with the user identifier.
    bool listGivesUserId = false;
    // Attempts of the first state exchange of a state poll, and the pause after
    // a failed attempt of the verification poll (the enrolment poll tries again at once).
    unsigned stateAttempts = 1;
    unsigned verifyRetryPauseMs = 0;
};

}  // namespace skffp
}  // namespace cosapi

class FPAPI_SKFFingerSet : public FPAPI {
public:
    ~FPAPI_SKFFingerSet() override;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    uint32_t abortFP(void *handle, void *context) override;
    // COSAPI_NOT_SUPPORTED, without a look at the transport.
    uint32_t calibrateFP(void *handle, void *context) override;
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    uint32_t verifyFP(void *handle, void *context, unsigned short selector) override;
    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getEnrollFPState;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;

    // The token's 32-byte user identifier into out.
    uint32_t getUserID(void *handle, void *context, unsigned char *out);

    // A verification state that comes with matched fingers.
    static bool isMatch(uint32_t state) { return state == COSAPI_OK || state == COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH; }

    FPAPI_SKFFingerSet(const FPAPI_SKFFingerSet &) = delete;
    FPAPI_SKFFingerSet &operator=(const FPAPI_SKFFingerSet &) = delete;

protected:
    FPAPI_SKFFingerSet(std::unique_ptr<cosapi::skf::TokenLink> link, cosapi::skffp::FingerProfile profile);

    cosapi::skf::TokenLink &link() const { return *m_link; }
    // The transport, then the parser object.
    uint32_t ready() const;

    // One command whose reply is not read; its status word mapped.
    uint32_t command(void *handle, void *context, unsigned char ins, unsigned char p1,
                     const cosapi::skf::CommandData *data = nullptr);
    // One command whose reply bytes go to out; its status word mapped.
    uint32_t query(void *handle, void *context, unsigned char ins, unsigned char p1,
                   const cosapi::skf::CommandData *data, std::vector<unsigned char> &out);
    // A state poll (F5 P1 0), its exchange tried as often as the profile
    // says: *state is the state byte mapped; the code is the exchange's, then
    // its status word's (an empty reply COSAPI_RECEIVE_DATA_INVALID).
    uint32_t pollState(void *handle, void *context, bool verification, uint32_t *state);

    // A verification poll: *state from F5 P1 0 and, on a match (0 or
    // COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH), the matched indexes from F5 P1 1.
    // The code is that of the exchanges.
    uint32_t pollVerification(void *handle, void *context, uint32_t *state, std::vector<unsigned char> &matched);

    // Snapshots: the before-list by enrollFP, the after-list by the state poll.
    uint32_t takeBeforeList(void *handle, void *context);
    // After a final success: the after-list, the one new finger into record
    // (the user identifier for a data-type-2 preset, new finger or not). Two
    // new fingers are COSAPI_BUFFER_TOO_SMALL; no new finger is
    // COSAPI_ARGUMENTBAD for an index record and 0 without a record.
    uint32_t reportNewFinger(void *handle, void *context, _COSAPI_FPRecord *record);
    // Result record i of a finger: the user identifier for a data-type-2
    // preset when userIdForData, otherwise the index.
    uint32_t fillRecord(void *handle, void *context, _COSAPI_FPRecord &record, unsigned char index, bool userIdForData);
    // Indexes into results by the output rule (null: the count; short:
    // COSAPI_BUFFER_TOO_SMALL with the count).
    uint32_t reportMatched(void *handle, void *context, const std::vector<unsigned char> &indexes,
                           _COSAPI_VerifyFPResult *results, size_t *count);

private:
    std::unique_ptr<cosapi::skf::TokenLink> m_link;
    std::unique_ptr<RecvParser_SKF> m_parser;
    const cosapi::skffp::FingerProfile m_profile;
    _COSAPI_FPRecord *m_before = nullptr;
    size_t m_beforeCount = 0;
    _COSAPI_FPRecord *m_after = nullptr;
    size_t m_afterCount = 0;
};
