/*
 * Carries out the fingerprint operations for a match-on-chip module that knows fingers only by
 * index records. Every operation first checks ready(), then builds its command bytes and exchanges
 * them through send with the matching entry of m_calls. An enrolment goes through two steps:
 * prepareEnroll keeps the index once the start data is built, and acceptEnroll makes it pending
 * only after the module takes the command. getEnrollFPState and getVerifyFPState each poll once.
 * On a final answer they report the pending index, or the matched index, as an index record.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"

#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

// Milliseconds the module may take to delete every finger.
constexpr uint64_t kDeleteAllTimeout = 5000;

// Largest index that fits the one-byte fields of list verification and record comparison.
constexpr uint64_t kMaxByte = 0xFF;

}  // namespace

// The USB edition builds its table of calls with usbCalls and the delete-all timeout; the
// protected constructor takes any other seam and table.
FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *transport)
    : FPAPI_WBFMOCFPModule(transport, cosapi::moc::usbCalls(kDeleteAllTimeout)) {}

FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(ModuleExchange *link, const MOCCommandCalls &calls)
    : FPAPI_WBFMOCBase(link, calls) {}

FPAPI_WBFMOCFPModule::~FPAPI_WBFMOCFPModule() = default;

// ---- enrolment ----------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::enrollData(const _COSAPI_EnrollFPMessage *message, unsigned char out[5]) {
    // Only index records are accepted, and a null message is refused before anything is written to
    // out.
    if (!message || message->record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    commutil::ByteWriter fields(out, 5);
    // Option flags map to bits 0x04, 0x02 and 0x01; e.g. option1 and option3 give 0x05, so index 3
    // with 6 presses becomes 00 03 06 00 05.
    const unsigned options =
        (message->option1 ? 0x04 : 0) | (message->option2 ? 0x02 : 0) | (message->option3 ? 0x01 : 0);
    // Any field the writer refuses makes the call answer COSAPI_ARGUMENTBAD.
    if (!fields.be16(message->record.index) || !fields.u8(message->presses) || !fields.u8(0x00) ||
        !fields.u8(options))
        return COSAPI_ARGUMENTBAD;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::prepareEnroll(const _COSAPI_EnrollFPMessage *message, unsigned char data[5]) {
    const uint32_t rc = enrollData(message, data);
    // The index is kept only for valid data and is not yet pending.
    if (rc == COSAPI_OK) m_preparedIndex = message->record.index;
    return rc;
}

// Because the prepared and accepted indexes are kept apart, a send the module refuses leaves the
// earlier pending index as it was.
void FPAPI_WBFMOCFPModule::acceptEnroll() { m_enrollIndex = m_preparedIndex; }

uint32_t FPAPI_WBFMOCFPModule::completeEnroll(void *, void *, _COSAPI_FPRecord *record) {
    // A null record is allowed; the call then only confirms completion.
    if (record) setIndexRecord(*record, m_enrollIndex);
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char data[5];
    rc = prepareEnroll(message, data);
    if (rc != COSAPI_OK) return rc;
    rc = send(handle, context, m_calls.enrollStart, SMODULE_INS_ENROLL_START, data, sizeof data);
    if (rc != COSAPI_OK) return rc;
    // The index becomes pending only after the start command succeeds.
    acceptEnroll();
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    rc = send(handle, context, m_calls.enrollPoll, SMODULE_INS_GET_STATUS);
    if (rc != COSAPI_OK) return rc;
    // Intermediate module codes come back through send's result, so the record is filled only once
    // the enrolment completes.
    return completeEnroll(handle, context, record);
}

// ---- verification -------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::verifyCommand(const _COSAPI_VerifyFPMessage *message, unsigned char *command,
                                             std::vector<unsigned char> &data) const {
    if (!message) return COSAPI_ARGUMENTBAD;
    data.clear();
    if (message->kind == VERIFY_MSG_SINGLE) {
        if (message->record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
        // The range is the start index and the count, each big-endian; e.g. index 2 with count 10
        // gives 00 02 00 0A.
        data.resize(4);
        commutil::ByteWriter fields(data.data(), data.size());
        if (!fields.be16(message->record.index) || !fields.be16(message->rangeCount)) return COSAPI_ARGUMENTBAD;
        *command = SMODULE_INS_VERIFY_RANGE;
        return COSAPI_OK;
    }
    if (message->kind == VERIFY_MSG_LIST) {
        // A module without list verification answers COSAPI_NOT_SUPPORTED before the candidates
        // are looked at.
        if (!verifiesByList()) return COSAPI_NOT_SUPPORTED;
        const _COSAPI_FPRecord *list = message->candidates.list;
        // A null list is refused; a non-null list with count 0 sends the command with no data.
        if (!list) return COSAPI_ARGUMENTBAD;
        for (size_t i = 0; i < message->candidates.count; ++i) {
            // One byte per candidate.
            if (list[i].dataType != FP_DATA_INDEX || list[i].index > kMaxByte) return COSAPI_ARGUMENTBAD;
            data.push_back(static_cast<unsigned char>(list[i].index));
        }
        *command = SMODULE_INS_VERIFY_LIST;
        return COSAPI_OK;
    }
    // Any other message kind is refused.
    return COSAPI_ARGUMENTBAD;
}

uint32_t FPAPI_WBFMOCFPModule::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char command = 0;
    std::vector<unsigned char> data;
    rc = verifyCommand(message, &command, data);
    if (rc != COSAPI_OK) return rc;
    return send(handle, context, m_calls.verifyStart, command, data.data(), data.size());
}

uint32_t FPAPI_WBFMOCFPModule::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Results may be null, but count may not, because the poll always reports a count.
    if (!count) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = send(handle, context, m_calls.verifyPoll, SMODULE_INS_GET_STATUS, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    uint16_t matched = 0, detail = 0;
    // Reads the matched index and the module's detail value out of the reply.
    rc = matchAnswer(reply, &matched, &detail);
    if (rc != COSAPI_OK) return rc;
    return reportMatch(handle, context, matched, detail, results, count);
}

uint32_t FPAPI_WBFMOCFPModule::reportMatch(void *, void *, uint64_t matched, uint32_t detail,
                                           _COSAPI_VerifyFPResult *results, size_t *count) {
    if (results) {
        // The match is always reported as an index record, and the count is always 1.
        setIndexRecord(results->record, matched);
        results->detail = detail;
    }
    *count = 1;
    return COSAPI_OK;
}

// ---- lists --------------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    // The null count is checked before ready(), so this call answers COSAPI_BASEAPI_INVALID for
    // it.
    if (!count) return COSAPI_BASEAPI_INVALID;
    return readIndexTable(handle, context, 0, records, count);
}

// ---- deletion ---------------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A null list deletes every finger, whatever the count.
    if (!records) return deleteAllCharacters(handle, context);
    for (size_t i = 0; i < count; ++i) {
        if (records[i].dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
        // Deletes one finger per record; a failure stops the loop, and fingers deleted before it
        // stay deleted.
        rc = deleteCharacter(handle, context, records[i].index, 1);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

// ---- comparison -------------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                                                const _COSAPI_FPRecord *b) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!a || !b || a->dataType != FP_DATA_INDEX || b->dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    // Equal indexes match without asking the module, even above 255.
    if (a->index == b->index) return COSAPI_OK;
    // One byte per index: a wider index would name another finger.
    if (a->index > kMaxByte || b->index > kMaxByte) return COSAPI_ARGUMENTBAD;
    const unsigned char data[2] = {static_cast<unsigned char>(a->index), static_cast<unsigned char>(b->index)};
    // Otherwise the module compares the two fingers, and its answer is the result.
    return send(handle, context, m_calls.compare, SMODULE_INS_COMPARE_RECORDS, data, sizeof data);
}
