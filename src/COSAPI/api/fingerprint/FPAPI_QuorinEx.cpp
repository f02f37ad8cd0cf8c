/*
 * Implements the QuorinEx disks' fingerprint commands over the MassDiskLink, and leaves the state
 * poll and its ordering with aborts to the subclass. Each operation checks ready(), packs a
 * one-byte index into P1 or P2 and sends one quorin exchange, or one per record when deleting.
 * enrollFP stores the current list as the start list. Once poll maps the state to success,
 * getEnrollFPState reads the list again into the completion list and lets findDiff pick the added
 * index. getFPList and getVerifyFPState hand back index records.
 */
#include "COSAPI/api/fingerprint/FPAPI_QuorinEx.h"

#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/transport/CmdSet.h"

using namespace cosapi::massdisk;

namespace {

// Every byte value is a valid index, so byteIndex only rejects indexes above 255 and records of
// another type.
constexpr uint64_t kMaxIndex = 0xFF;
constexpr unsigned char kOneFinger = 0x01;
constexpr unsigned char kEveryFinger = 0x00;
constexpr unsigned char kWithTarget = 0x01;
constexpr unsigned char kListIndexes = 0x01;
constexpr unsigned char kListCount = 0x00;

// The one-byte index of an index record; false for any other record.
bool byteIndex(const _COSAPI_FPRecord *record, unsigned char *index) {
    // Null records and non-index records are rejected before anything is sent.
    if (!record || record->dataType != FP_DATA_INDEX || record->index > kMaxIndex) return false;
    *index = static_cast<unsigned char>(record->index);
    return true;
}

// Makes a caller's record an index record, releasing bytes it owned.
void setIndexRecord(_COSAPI_FPRecord &record, unsigned char index) {
    COSAPI_FreeFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
}

}  // namespace

void FPAPI_QuorinEx::ListDeleter::operator()(_COSAPI_FPRecord *records) const {
    // Uses the same count the constructor allocates each list with.
    COSAPI_DeleteFPRecord(records, kListCapacity);
}

FPAPI_QuorinEx::FPAPI_QuorinEx(MassDiskLink link) : m_link(link), m_recvParser(new RecvParser_QuorinEx) {
    _COSAPI_FPRecord *list = nullptr;
    // An allocation failure leaves the list null instead of throwing. enrollFP and
    // getEnrollFPState then answer COSAPI_HOST_MEMORY.
    if (COSAPI_NewFPRecord(kListCapacity, &list) == COSAPI_OK) m_startList.reset(list);
    list = nullptr;
    if (COSAPI_NewFPRecord(kListCapacity, &list) == COSAPI_OK) m_completionList.reset(list);
}

FPAPI_QuorinEx::~FPAPI_QuorinEx() = default;

uint32_t FPAPI_QuorinEx::ready() const {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t FPAPI_QuorinEx::poll(void *handle, void *context, CmdSet_QuorinEx &reply) {
    const uint32_t rc = pollState(handle, context, reply);
    if (rc != COSAPI_OK) return rc;
    // The exchange itself succeeded; the reply command and status now decide the result.
    return RecvParser_QuorinEx::receiveData2COSRet(reply.m_replyCmd, reply.m_status);
}

uint32_t FPAPI_QuorinEx::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!m_startList) return COSAPI_HOST_MEMORY;
    // The capacity goes in as the room available, and getFPList overwrites it with the number of
    // fingers.
    m_startCount = kListCapacity;
    // The start list is taken before the message is checked, so a refused message still replaces
    // the start list.
    rc = getFPList(handle, context, m_startList.get(), &m_startCount);
    if (rc != COSAPI_OK) {
        // A failed list leaves the start count at zero, so a later completion check compares
        // against an empty list.
        m_startCount = 0;
        return rc;
    }
    unsigned char p1 = 0x00;
    unsigned char index = 0x00;
    if (message) {
        if (!byteIndex(&message->record, &index)) return COSAPI_ARGUMENTBAD;
        // With a message, P1 1 tells the disk to use P2 as the target index; without one, both
        // stay 0.
        p1 = kWithTarget;
    }
    CmdSet_QuorinEx reply;
    return m_link.quorin(handle, context, QUORIN_EX_CMD_ENROLL, p1, index, reply);
}

uint32_t FPAPI_QuorinEx::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                          _COSAPI_FPRecord *record) {
    // The whole body, checks included, runs under the twin's serialisedPoll, so the list read
    // after a completed poll belongs to the same serialised step.
    return serialisedPoll([&]() -> uint32_t {
        uint32_t rc = ready();
        if (rc != COSAPI_OK) return rc;
        CmdSet_QuorinEx reply;
        rc = poll(handle, context, reply);
        if (rc != COSAPI_OK) return rc;
        if (!m_completionList) return COSAPI_HOST_MEMORY;
        m_completionCount = kListCapacity;
        // This is reached only when the mapped poll status is COSAPI_OK.
        rc = getFPList(handle, context, m_completionList.get(), &m_completionCount);
        if (rc != COSAPI_OK) {
            m_completionCount = 0;
            return rc;
        }
        // There is room for one record. findDiff takes the completion list first, so only indexes
        // added since enrollFP count.
        size_t room = 1;
        return findDiff(m_completionList.get(), m_completionCount, m_startList.get(), m_startCount, record, &room);
    });
}

uint32_t FPAPI_QuorinEx::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CmdSet_QuorinEx reply;
    return m_link.quorin(handle, context, QUORIN_EX_CMD_VERIFY, 0x00, 0x00, reply);
}

uint32_t FPAPI_QuorinEx::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                          _COSAPI_VerifyFPResult *results, size_t *count) {
    return serialisedPoll([&]() -> uint32_t {
        uint32_t rc = ready();
        if (rc != COSAPI_OK) return rc;
        if (!count) return COSAPI_ARGUMENTBAD;
        CmdSet_QuorinEx reply;
        rc = poll(handle, context, reply);
        if (rc != COSAPI_OK) return rc;
        // Each answer byte is one matched finger index: bytes 02 05 give two records, with indexes
        // 2 and 5.
        const size_t matched = reply.m_inLen;
        if (!results) {
            *count = matched;
            return COSAPI_OK;
        }
        // A short array is left untouched and only learns the needed count.
        if (*count < matched) {
            *count = matched;
            return COSAPI_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < matched; ++i) setIndexRecord(results[i].record, reply.m_inData[i]);
        *count = matched;
        return COSAPI_OK;
    });
}

uint32_t FPAPI_QuorinEx::calibrateFP(void *, void *) { return COSAPI_OK; }

uint32_t FPAPI_QuorinEx::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    CmdSet_QuorinEx reply;
    if (!records) {
        // P2 0 asks for the count alone, which is read from byte 0; an empty answer is invalid.
        rc = m_link.quorin(handle, context, QUORIN_EX_CMD_LIST, 0x00, kListCount, reply);
        if (rc != COSAPI_OK) return rc;
        if (reply.m_inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
        *count = reply.m_inData[0];
        return COSAPI_OK;
    }
    rc = m_link.quorin(handle, context, QUORIN_EX_CMD_LIST, 0x00, kListIndexes, reply);
    if (rc != COSAPI_OK) return rc;
    // With P2 1, the answer length is the finger count, one index byte per finger.
    const size_t fingers = reply.m_inLen;
    if (*count < fingers) {
        *count = fingers;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < fingers; ++i) setIndexRecord(records[i], reply.m_inData[i]);
    *count = fingers;
    return COSAPI_OK;
}

uint32_t FPAPI_QuorinEx::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CmdSet_QuorinEx reply;
    // Null records delete every finger and ignore count. A count of 0 with records sends nothing
    // and succeeds.
    if (!records) return m_link.quorin(handle, context, QUORIN_EX_CMD_DELETE, kEveryFinger, 0x00, reply);
    for (size_t i = 0; i < count; ++i) {
        unsigned char index = 0;
        // Records are checked one at a time, so an invalid record after valid ones stops only
        // after their deletions have been sent.
        if (!byteIndex(&records[i], &index)) return COSAPI_ARGUMENTBAD;
        rc = m_link.quorin(handle, context, QUORIN_EX_CMD_DELETE, kOneFinger, index, reply);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

uint32_t FPAPI_QuorinEx::writeFPName(void *handle, void *context, const _COSAPI_FPRecord *record, const char *name) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char index = 0;
    // strnlen stops scanning at 32, and any name of 32 or more characters is refused, so at least
    // one trailing zero is always sent.
    if (!name || !byteIndex(record, &index) || strnlen(name, kNameLength) >= kNameLength) return COSAPI_ARGUMENTBAD;
    unsigned char data[kNameLength] = {};
    // At most 31 bytes are copied and the rest of data stays zero; for example, a 4-character name
    // is followed by 28 zeros.
    std::memcpy(data, name, std::strlen(name));
    CmdSet_QuorinEx request;
    CmdSet_QuorinEx reply;
    return m_link.quorin(handle, context, QUORIN_EX_CMD_WRITE_FP_NAME, 0x00, index, data, sizeof(data), request,
                         reply);
}

uint32_t FPAPI_QuorinEx::readFPName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                                    size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char index = 0;
    if (!length || !byteIndex(record, &index)) return COSAPI_ARGUMENTBAD;
    CmdSet_QuorinEx reply;
    rc = m_link.quorin(handle, context, QUORIN_EX_CMD_READ_FP_NAME, 0x00, index, reply);
    if (rc != COSAPI_OK) return rc;
    const unsigned char *answer = reply.m_inData.get();
    // memchr is skipped on an empty answer, which then gives a name of length 0.
    const void *zero = reply.m_inLen != 0 ? std::memchr(answer, 0, reply.m_inLen) : nullptr;
    const size_t nameLength = zero ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - answer)
                                   : reply.m_inLen;
    // The size counts the terminating zero, so an answer starting abc followed by a zero gives
    // nameLength 3 and size 4.
    const size_t size = nameLength + 1;
    if (!buffer) {
        *length = size;
        return COSAPI_OK;
    }
    // A short buffer leaves *length as given, so the size is reported only by a call with a null
    // buffer.
    if (*length < size) return COSAPI_BUFFER_TOO_SMALL;
    if (nameLength != 0) std::memcpy(buffer, answer, nameLength);
    buffer[nameLength] = '\0';
    *length = size;
    return COSAPI_OK;
}
