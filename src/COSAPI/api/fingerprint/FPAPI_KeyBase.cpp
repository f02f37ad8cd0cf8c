/*
 * Runs the APDU exchanges that the two HID fingerprint keys share, and finds a newly enrolled
 * finger by comparing two finger lists. Every command goes through simple or apdu. These compose a
 * class-FE APDU, exchange it on the kept transport as a fingerprint command and copy the reply
 * data out. snapshotAndStart fills the snapshot list just before an enrolment starts. Once
 * pollState reports completion, getEnrollFPState fills the current list through reportNewFinger
 * and compares it with the snapshot. An enrolment must therefore start through snapshotAndStart,
 * or the comparison uses an empty or earlier snapshot.
 */
#include "COSAPI/api/fingerprint/FPAPI_KeyBase.h"

#include <new>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

// Releases exactly the kListCapacity records that newList allocated, so both must keep the same
// count.
void FPAPI_KeyBase::ListDeleter::operator()(_COSAPI_FPRecord *records) const {
    COSAPI_DeleteFPRecord(records, kListCapacity);
}

FPAPI_KeyBase::RecordList FPAPI_KeyBase::newList() {
    _COSAPI_FPRecord *records = nullptr;
    // An allocation failure throws, so a constructed object holds both lists.
    if (COSAPI_NewFPRecord(kListCapacity, &records) != COSAPI_OK) throw std::bad_alloc();
    return RecordList(records);
}

FPAPI_KeyBase::FPAPI_KeyBase(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF), m_snapshot(newList()), m_current(newList()) {}

FPAPI_KeyBase::~FPAPI_KeyBase() = default;

uint32_t FPAPI_KeyBase::calibrateFP(void *, void *) { return COSAPI_NOT_SUPPORTED; }

uint32_t FPAPI_KeyBase::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                         _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Le 1 asks for the single state byte. Any state that does not map to COSAPI_OK returns here
    // without the list being read.
    rc = pollState(handle, context, 1);
    if (rc != COSAPI_OK) return rc;
    return reportNewFinger(handle, context, record);
}

uint32_t FPAPI_KeyBase::ready() const {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t FPAPI_KeyBase::apdu(void *handle, void *context, const CmdCryptParam *crypt, const CmdSet_Apdu &request,
                             std::vector<unsigned char> *data) {
    CmdSet_UKeyEx reply;
    // Prepares the reply's receive buffer before the exchange; if this fails, nothing is sent.
    uint32_t rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    // Every command of the key's class FE is a fingerprint command.
    rc = cosapi::devmgmt::apduExchange<ProtocalParam_HIDKey>(*m_baseAPI, handle, context, crypt, request, reply,
                                                             /*fingerprintCommand=*/true);
    if (rc != COSAPI_OK) return rc;
    // assign replaces what the vector held, so a reused vector never accumulates replies.
    if (data) data->assign(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    return COSAPI_OK;
}

uint32_t FPAPI_KeyBase::simple(void *handle, void *context, const CmdCryptParam *crypt, unsigned char ins,
                               unsigned char p1, unsigned char p2, long le, std::vector<unsigned char> *data) {
    CmdSet_UKeyEx request;
    // A negative le, for example -1, gives the four-byte header alone; 0 or more adds Le.
    const uint32_t rc = le < 0 ? request.compose(KEY_FP_CLA, ins, p1, p2)
                               : request.compose(KEY_FP_CLA, ins, p1, p2, static_cast<size_t>(le));
    if (rc != COSAPI_OK) return rc;
    return apdu(handle, context, crypt, request, data);
}

uint32_t FPAPI_KeyBase::pollState(void *handle, void *context, long le) {
    std::vector<unsigned char> state;
    const uint32_t rc = simple(handle, context, nullptr, KEY_FP_INS_GET_STATE, 0x00, 0x00, le, &state);
    if (rc != COSAPI_OK) return rc;
    if (state.empty()) return COSAPI_RECEIVE_DATA_INVALID;
    return RecvParser_SKF::fpState2COSRet(state[0]);
}

uint32_t FPAPI_KeyBase::snapshotAndStart(void *handle, void *context, const CmdSet_Apdu &start) {
    size_t count = kListCapacity;
    uint32_t rc = getFPList(handle, context, m_snapshot.get(), &count);
    // A failed list sets the count to zero, so a later comparison sees an empty snapshot; the
    // start command is then not sent.
    m_snapshotCount = rc == COSAPI_OK ? count : 0;
    if (rc != COSAPI_OK) return rc;
    return apdu(handle, context, nullptr, start);
}

uint32_t FPAPI_KeyBase::reportNewFinger(void *handle, void *context, _COSAPI_FPRecord *record) {
    size_t count = kListCapacity;
    const uint32_t rc = getFPList(handle, context, m_current.get(), &count);
    m_currentCount = rc == COSAPI_OK ? count : 0;
    if (rc != COSAPI_OK) return rc;
    // found starts as room for one record. findDiff is given the current list first, so only
    // fingers added since the snapshot count, not removed ones.
    size_t found = 1;
    return findDiff(m_current.get(), static_cast<size_t>(m_currentCount), m_snapshot.get(),
                    static_cast<size_t>(m_snapshotCount), record, &found);
}
