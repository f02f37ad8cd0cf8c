/*
 * Drives the token's own fingerprint engine with one-APDU exchanges over a TokenLink. command maps
 * only the status word, query also copies the reply bytes, and pollState repeats one F5 state
 * exchange as often as the profile allows. Enrolment snapshots the finger list into m_before and
 * then sends F1; the caller polls getEnrollFPState until the state is success, and that poll takes
 * m_after and reports the finger found only in the later list. Verification is F2 followed by
 * polls, and a match brings a second F5 for the matched indexes. Each operation that talks to the
 * token checks ready() first, so a missing transport, parser or snapshot array fails before any
 * exchange.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/RecvParser.h"

using cosapi::skf::Apdu;
using cosapi::skf::CommandData;
using cosapi::skf::TokenExchange;
using namespace cosapi::skffp;

namespace {

// A finger record that frees its identifier bytes when it goes.
struct LocalRecord {
    // Starts the record empty, so the destructor's free has a defined record even when nothing was
    // filled in.
    LocalRecord() { COSAPI_InitFPRecord(&record); }
    ~LocalRecord() { COSAPI_FreeFPRecord(&record); }
    // Copying is deleted so two records never free the same identifier bytes.
    LocalRecord(const LocalRecord &) = delete;
    LocalRecord &operator=(const LocalRecord &) = delete;
    _COSAPI_FPRecord record;
};

}  // namespace

FPAPI_SKFFingerSet::FPAPI_SKFFingerSet(std::unique_ptr<cosapi::skf::TokenLink> link, FingerProfile profile)
    : m_link(std::move(link)), m_parser(new RecvParser_SKF), m_profile(profile) {
    // Each snapshot array holds kListCapacity records, which is the count takeBeforeList and
    // reportNewFinger offer getFPList.
    COSAPI_NewFPRecord(kListCapacity, &m_before);
    COSAPI_NewFPRecord(kListCapacity, &m_after);
}

FPAPI_SKFFingerSet::~FPAPI_SKFFingerSet() {
    // Deleted with the same capacity the arrays were made with; a null array is skipped.
    if (m_before) COSAPI_DeleteFPRecord(m_before, kListCapacity);
    if (m_after) COSAPI_DeleteFPRecord(m_after, kListCapacity);
}

uint32_t FPAPI_SKFFingerSet::ready() const {
    if (!m_link || !m_link->hasTransport()) return COSAPI_BASEAPI_INVALID;
    if (!m_parser) return COSAPI_RECVPARSER_INVALID;
    // m_before and m_after start null, so an allocation that left them unset is caught here rather
    // than in getFPList.
    if (!m_before || !m_after) return COSAPI_HOST_MEMORY;
    return COSAPI_OK;
}

// ---- single exchanges ------------------------------------------------------------------

namespace {

// Without data, the APDU asks for Le 0. With data, it carries the data and no expected length,
// which is the form a single-finger delete and the selector verify rely on.
Apdu fingerApdu(unsigned char ins, unsigned char p1, const CommandData *data) {
    Apdu apdu(ins, p1);
    apdu.fingerprint();
    if (data) return apdu.with(*data);
    return apdu.expect(0);
}

}  // namespace

uint32_t FPAPI_SKFFingerSet::command(void *handle, void *context, unsigned char ins, unsigned char p1,
                                     const CommandData *data) {
    return cosapi::skf::sendOnly(*m_link, handle, context, fingerApdu(ins, p1, data));
}

uint32_t FPAPI_SKFFingerSet::query(void *handle, void *context, unsigned char ins, unsigned char p1,
                                   const CommandData *data, std::vector<unsigned char> &out) {
    // Cleared first, so every failure leaves out empty rather than holding stale bytes.
    out.clear();
    TokenExchange exchange(*m_link, handle, context);
    const uint32_t rc = exchange.send(fingerApdu(ins, p1, data), true);
    if (rc != COSAPI_OK) return rc;
    out.assign(exchange.replyData(), exchange.replyData() + exchange.replyLength());
    return COSAPI_OK;
}

uint32_t FPAPI_SKFFingerSet::pollState(void *handle, void *context, bool verification, uint32_t *state) {
    // The attempts repeat the exchange; the status word of the one that
    // went through is mapped after it.
    std::unique_ptr<CmdSet_Apdu> request = m_link->newApduSet();
    // The request is composed once and reused by every attempt; only the reply set is renewed.
    request->compose(SKF_FP_CLA, SKF_FP_INS_GET_STATE, SKF_FP_STATE_OPERATION, 0, 0);
    std::unique_ptr<CmdSet_Apdu> reply;
    uint32_t rc = COSAPI_OK;
    // A profile count of 0 is treated as 1 so the loop always makes at least one exchange. For
    // example, with 3 attempts and exchanges that fail, fail, then succeed, the loop stops at the
    // third and maps that reply.
    const unsigned attempts = m_profile.stateAttempts != 0 ? m_profile.stateAttempts : 1;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        reply = m_link->newApduSet();
        // A fresh, reset reply for each attempt keeps a failed attempt's partial data out of the
        // one that succeeds.
        rc = reply->resetInData();
        if (rc != COSAPI_OK) return rc;
        cosapi::skf::TokenOperationState operation;
        rc = m_link->exchange(handle, context, operation, *request, *reply);
        if (rc == COSAPI_OK) break;
        // Only verification polls pause, and only when the profile gives a non-zero pause;
        // enrolment polls retry at once.
        if (verification && m_profile.verifyRetryPauseMs != 0) CommUtil_Sleep(m_profile.verifyRetryPauseMs);
    }
    if (rc != COSAPI_OK) return rc;
    // A transport success can still carry an error status word from the token; it is mapped here
    // with the fingerprint-command flag.
    rc = RecvParser_SKF::commandRet(reply->m_sw, /*fingerprintCommand=*/true);
    if (rc != COSAPI_OK) return rc;
    // Guards the read of the state byte below, which needs at least one reply byte.
    if (reply->m_inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
    *state = RecvParser_SKF::fpState2COSRet(reply->m_inData[0]);
    return COSAPI_OK;
}

uint32_t FPAPI_SKFFingerSet::getUserID(void *handle, void *context, unsigned char *out) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!out) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> reply;
    rc = query(handle, context, SKF_FP_INS_GET_USER_ID, 0, nullptr, reply);
    if (rc != COSAPI_OK) return rc;
    // The identifier must be exactly 32 bytes. A 31-byte reply is invalid data; a 33-byte reply is
    // COSAPI_BUFFER_TOO_SMALL, and out is left untouched in both cases.
    if (reply.size() < kUserIdSize) return COSAPI_RECEIVE_DATA_INVALID;
    if (reply.size() > kUserIdSize) return COSAPI_BUFFER_TOO_SMALL;
    std::copy(reply.begin(), reply.end(), out);
    return COSAPI_OK;
}

uint32_t FPAPI_SKFFingerSet::fillRecord(void *handle, void *context, _COSAPI_FPRecord &record, unsigned char index,
                                        bool userIdForData) {
    // Each data-type-2 record costs its own 7F exchange, so a list of n such records makes n extra
    // round trips.
    if (userIdForData && record.dataType == FP_DATA_DATA) {
        unsigned char id[kUserIdSize];
        const uint32_t rc = getUserID(handle, context, id);
        if (rc != COSAPI_OK) return rc;
        return COSAPI_InitFPRecord_Data(&record, id, sizeof(id));
    }
    // Any identifier bytes the record held are freed before it is turned into an index record.
    COSAPI_FreeFPRecord(&record);
    return COSAPI_InitFPRecord_Index(&record, index);
}

// ---- enrolment ---------------------------------------------------------------------------

uint32_t FPAPI_SKFFingerSet::takeBeforeList(void *handle, void *context) {
    // The count starts at full capacity so getFPList accepts up to 128 fingers into the snapshot.
    m_beforeCount = kListCapacity;
    const uint32_t rc = getFPList(handle, context, m_before, &m_beforeCount);
    // On failure the count drops to 0, so a list from an earlier enrolment is never diffed
    // against.
    if (rc != COSAPI_OK) m_beforeCount = 0;
    return rc;
}

uint32_t FPAPI_SKFFingerSet::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The snapshot must come before F1; taken later, it could already contain the new finger, and
    // the diff would find nothing.
    rc = takeBeforeList(handle, context);
    if (rc != COSAPI_OK) return rc;
    return command(handle, context, SKF_FP_INS_ENROLL, 0);
}

uint32_t FPAPI_SKFFingerSet::reportNewFinger(void *handle, void *context, _COSAPI_FPRecord *record) {
    m_afterCount = kListCapacity;
    uint32_t rc = getFPList(handle, context, m_after, &m_afterCount);
    if (rc != COSAPI_OK) return rc;
    // found owns any bytes findDiff gives it, so they are released on every return path.
    LocalRecord found;
    // Room for one new finger; findDiff sets the code when more than one differs.
    size_t foundCount = 1;
    rc = FPAPI::findDiff(m_after, m_afterCount, m_before, m_beforeCount, &found.record, &foundCount);
    if (rc != COSAPI_OK) return rc;
    // With no record the lists are still taken, and success only means the diff went through.
    if (!record) return COSAPI_OK;
    // The user identifier names the token's user, not a finger: it is the
    // answer whether or not a finger is new (the token may have enrolled
    // again an index it had lost).
    if (record->dataType == FP_DATA_DATA) {
        unsigned char id[kUserIdSize];
        rc = getUserID(handle, context, id);
        if (rc != COSAPI_OK) return rc;
        return COSAPI_InitFPRecord_Data(record, id, sizeof(id));
    }
    // An index needs a new finger.
    if (foundCount == 0) return COSAPI_ARGUMENTBAD;
    // Only reached for a non-data record, and only when exactly one new finger was found.
    return COSAPI_CopyFPRecord(record, &found.record);
}

uint32_t FPAPI_SKFFingerSet::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                              _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    uint32_t state = COSAPI_OK;
    rc = pollState(handle, context, false, &state);
    if (rc != COSAPI_OK) return rc;
    // Any state other than success, still busy or failed, comes back as the code, and no list is
    // taken until the token reports success.
    if (state != COSAPI_OK) return state;
    return reportNewFinger(handle, context, record);
}

// ---- verification --------------------------------------------------------------------------

uint32_t FPAPI_SKFFingerSet::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return command(handle, context, SKF_FP_INS_VERIFY, 0);
}

uint32_t FPAPI_SKFFingerSet::verifyFP(void *handle, void *context, unsigned short selector) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    // The selector is sent as the command's 16-bit data, so this form has no Le.
    data.u16(selector);
    return command(handle, context, SKF_FP_INS_VERIFY, 0, &data);
}

uint32_t FPAPI_SKFFingerSet::reportMatched(void *handle, void *context, const std::vector<unsigned char> &indexes,
                                           _COSAPI_VerifyFPResult *results, size_t *count) {
    const size_t n = indexes.size();
    if (!results) {
        *count = n;
        return COSAPI_OK;
    }
    if (*count < n) {
        *count = n;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) {
        // Every result is filled with userIdForData true, so a data-type-2 preset gets the user
        // identifier whatever the profile says.
        const uint32_t rc = fillRecord(handle, context, results[i].record, indexes[i], true);
        if (rc != COSAPI_OK) return rc;
    }
    *count = n;
    return COSAPI_OK;
}

uint32_t FPAPI_SKFFingerSet::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                              _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Checked before any exchange, since reportMatched writes *count on every path.
    if (!count) return COSAPI_ARGUMENTBAD;
    uint32_t state = COSAPI_OK;
    std::vector<unsigned char> matched;
    rc = pollVerification(handle, context, &state, matched);
    if (rc != COSAPI_OK) return rc;
    // A non-match state is returned as the code, and results and count are left unchanged.
    if (!isMatch(state)) return state;
    rc = reportMatched(handle, context, matched, results, count);
    // On success the match state itself is returned, so COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH
    // reaches the caller even with results filled.
    return rc != COSAPI_OK ? rc : state;
}

uint32_t FPAPI_SKFFingerSet::pollVerification(void *handle, void *context, uint32_t *state,
                                              std::vector<unsigned char> &matched) {
    matched.clear();
    const uint32_t rc = pollState(handle, context, true, state);
    // The second exchange, F5 P1 1, is only made on a match; otherwise matched stays empty.
    if (rc != COSAPI_OK || !isMatch(*state)) return rc;
    return query(handle, context, SKF_FP_INS_GET_STATE, SKF_FP_STATE_MATCHED, nullptr, matched);
}

// ---- the rest --------------------------------------------------------------------------------

uint32_t FPAPI_SKFFingerSet::abortFP(void *handle, void *context) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    _cosDeviceContext copy;
    // The caller's context is copied, never changed, and the copy gets a fixed 1000 ms time-out so
    // the abort does not wait on the caller's own time-out.
    rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    copy.timeoutValid = 1;
    copy.timeout = kAbortTimeoutMs;
    return command(handle, &copy, SKF_FP_INS_ABORT, 0);
}

uint32_t FPAPI_SKFFingerSet::calibrateFP(void *, void *) { return COSAPI_NOT_SUPPORTED; }

uint32_t FPAPI_SKFFingerSet::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> indexes;
    // Each reply byte is one enrolled finger index, so the byte count is the finger count.
    rc = query(handle, context, SKF_FP_INS_GET_LIST, SKF_FP_LIST_P1, nullptr, indexes);
    if (rc != COSAPI_OK) return rc;
    const size_t n = indexes.size();
    if (!records) {
        *count = n;
        return COSAPI_OK;
    }
    if (*count < n) {
        *count = n;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) {
        // Whether data-type-2 presets get the user identifier here is up to the profile; otherwise
        // every record becomes an index record.
        rc = fillRecord(handle, context, records[i], indexes[i], m_profile.listGivesUserId);
        if (rc != COSAPI_OK) return rc;
    }
    *count = n;
    return COSAPI_OK;
}

uint32_t FPAPI_SKFFingerSet::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Null records deletes every finger with P1 0 and Le 0, and the count is not looked at.
    if (!records) return command(handle, context, SKF_FP_INS_DELETE, 0);
    // Only one finger per call; any other count, 0 included, is COSAPI_NOT_SUPPORTED.
    if (count != 1) return COSAPI_NOT_SUPPORTED;
    // The index must fit P1 as index + 1 without wrapping: index 254 gives P1 255, while 255 would
    // wrap to 0, the delete-all P1.
    if (records[0].dataType != FP_DATA_INDEX || records[0].index > kMaxFingerIndex) return COSAPI_ARGUMENTBAD;
    // An empty data block makes fingerApdu drop Le, so a single delete is sent without Le, unlike
    // the delete-all form.
    const CommandData empty;
    return command(handle, context, SKF_FP_INS_DELETE, static_cast<unsigned char>(records[0].index + 1), &empty);
}
