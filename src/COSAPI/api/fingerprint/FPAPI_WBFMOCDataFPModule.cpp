/*
 * Implements the record-table match-on-chip module. Besides the bitmap of enrolled fingers, the
 * module keeps a table of fixed-size records, one per finger index, each holding the index and an
 * identifier; this code maps between those records and the caller's index or data records.
 * Enrolment and verification start with one command and finish through repeated status polls:
 * prepareEnroll stages a random identifier, acceptEnroll makes it pending once the module accepts,
 * and pollEnroll writes it to the table on success. Table reads and writes cover the whole span
 * from the lowest index to the highest in one command. With LED actions on, starts and final polls
 * schedule ActionManager callbacks tied to this object.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

// Milliseconds the module may take to delete every finger.
constexpr uint64_t kDeleteAllTimeout = 2000;

// Delays of the LED actions, in milliseconds.
constexpr unsigned long kLedDelay = 10;
constexpr unsigned long kLedStopAfterVerify = 3000;

constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMaxListIndex = 0xFF;
// A data record: index (2 bytes) and an identifier that fits a table record.
constexpr size_t kMinDataRecord = 2;
constexpr size_t kMaxIdentifier = sizeof(_UUIDRecord::identifier);
constexpr size_t kMaxDataRecord = kMinDataRecord + kMaxIdentifier;

// The record reported for an index whose table entry is missing or unusable: the index, the
// standard identifier length, and every identifier byte set to the default byte.
_UUIDRecord defaultRecord(uint64_t index) {
    _UUIDRecord record{};
    record.setFingerIndex(static_cast<uint16_t>(index));
    record.idLength = UUID_IDENTIFIER_LENGTH;
    std::memset(record.identifier, UUID_DEFAULT_IDENTIFIER_BYTE, UUID_IDENTIFIER_LENGTH);
    return record;
}

// The table's range of indexes first..last must be addressable by 16-bit
// byte offsets and lengths.
bool rangeFits(uint64_t first, uint64_t last) {
    // For example, first 3 and last 5 give 3 records, so 3*UUID_RECORD_SIZE bytes must not exceed
    // 0xFFFF. A first above last is refused.
    return first <= last && last <= UUID_MAX_INDEX && (last - first + 1) * UUID_RECORD_SIZE <= kMax16;
}

}  // namespace

// The USB edition: the usbCalls table, with 2000 ms for deleting every finger.
FPAPI_WBFMOCDataFPModule::FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey *transport, bool ledActions)
    : FPAPI_WBFMOCDataFPModule(transport, cosapi::moc::usbCalls(kDeleteAllTimeout), ledActions) {}

FPAPI_WBFMOCDataFPModule::FPAPI_WBFMOCDataFPModule(ModuleExchange *link, const MOCCommandCalls &calls,
                                                   bool ledActions)
    : FPAPI_WBFMOCBase(link, calls), m_ledActions(ledActions) {}

FPAPI_WBFMOCDataFPModule::~FPAPI_WBFMOCDataFPModule() {
    // No scheduled callback may reach the object once it is gone.
    if (m_ledActions) ActionManager::instance().cancel_actions(this);
}

// Drops the LED callbacks still scheduled for this object.
void FPAPI_WBFMOCDataFPModule::stopWorkers() {
    if (m_ledActions) ActionManager::instance().cancel_actions(this);
}

// ---- records -------------------------------------------------------------------

uint32_t FPAPI_WBFMOCDataFPModule::fpRecord2UUID(const _COSAPI_FPRecord *record, _UUIDRecord &out) {
    // Only data records with bytes are decoded: a big-endian 16-bit index, then the identifier.
    // For example, 00 05 AA BB gives index 5, idLength 2 and identifier AA BB, and two bytes alone
    // give an empty identifier. Longer than 2 + kMaxIdentifier is refused, which keeps the copy
    // within the identifier field.
    if (!record || record->dataType != FP_DATA_DATA || !record->data) return COSAPI_ARGUMENTBAD;
    if (record->length < kMinDataRecord || record->length > kMaxDataRecord) return COSAPI_ARGUMENTBAD;
    uint16_t index = 0;
    if (!commutil::ByteReader(record->data, record->length).be16At(0, index)) return COSAPI_ARGUMENTBAD;
    out = _UUIDRecord{};
    out.setFingerIndex(index);
    out.idLength = static_cast<unsigned char>(record->length - kMinDataRecord);
    std::memcpy(out.identifier, record->data + kMinDataRecord, out.idLength);
    return COSAPI_OK;
}

// The inverse of fpRecord2UUID. Index and identifier are packed into a buffer sized for the
// largest data record. An identifier longer than kMaxIdentifier, or an index the writer refuses,
// answers COSAPI_ARGUMENTBAD before the record is initialised.
uint32_t FPAPI_WBFMOCDataFPModule::uuid2FPRecord(uint64_t index, const unsigned char *identifier, size_t length,
                                                 _COSAPI_FPRecord *record) {
    if (!record || !identifier) return COSAPI_ARGUMENTBAD;
    unsigned char bytes[kMaxDataRecord];
    commutil::ByteWriter fields(bytes, sizeof bytes);
    if (!fields.be16(index) || !fields.bytes(identifier, length)) return COSAPI_ARGUMENTBAD;
    return COSAPI_InitFPRecord_Data(record, bytes, fields.position());
}

// Index records give their index directly. Any other kind goes through fpRecord2UUID, which
// refuses everything but a well-formed data record.
uint32_t FPAPI_WBFMOCDataFPModule::recordIndex(const _COSAPI_FPRecord &record, uint64_t *index) {
    if (record.dataType == FP_DATA_INDEX) {
        *index = record.index;
        return COSAPI_OK;
    }
    _UUIDRecord table;
    const uint32_t rc = fpRecord2UUID(&record, table);
    if (rc != COSAPI_OK) return rc;
    *index = table.fingerIndex();
    return COSAPI_OK;
}

// A plain ascending sort; duplicates are kept.
void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<uint64_t> &indexes) { std::sort(indexes.begin(), indexes.end()); }

void FPAPI_WBFMOCDataFPModule::quickSort(std::vector<_UUIDRecord> &records) {
    // Stable: of two records for one index, the later one is written last.
    std::stable_sort(records.begin(), records.end(), [](const _UUIDRecord &a, const _UUIDRecord &b) {
        return a.fingerIndex() < b.fingerIndex();
    });
}

uint32_t FPAPI_WBFMOCDataFPModule::readRange(void *handle, void *context, uint64_t first, uint64_t last,
                                             std::vector<unsigned char> &range) {
    // The offset and length sent are byte positions in the table: first*UUID_RECORD_SIZE and the
    // size of the span.
    if (!rangeFits(first, last)) return COSAPI_ARGUMENTBAD;
    const uint64_t length = (last - first + 1) * UUID_RECORD_SIZE;
    unsigned char data[4];
    commutil::ByteWriter fields(data, sizeof data);
    if (!fields.be16(first * UUID_RECORD_SIZE) || !fields.be16(length)) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    const uint32_t rc =
        send(handle, context, m_calls.readRecords, SMODULE_INS_READ_UUID_RECORDS, data, sizeof data, &reply);
    if (rc != COSAPI_OK) return rc;
    // A longer reply is cut to the requested span; a shorter one is refused.
    if (reply.m_inLen < length) return COSAPI_IN_DATA_INVALID;
    range.assign(reply.m_inData.get(), reply.m_inData.get() + length);
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::readUUIDRecords(void *handle, void *context, std::vector<uint64_t> &indexes,
                                                   std::vector<_UUIDRecord> &records) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Sorting reorders the caller's vector. Records come back in that sorted order, one per entry,
    // duplicates included.
    if (indexes.empty()) return COSAPI_ARGUMENTBAD;
    records.clear();
    quickSort(indexes);
    const uint64_t first = indexes.front();
    std::vector<unsigned char> range;
    // One read covers the whole span from the lowest index to the highest, including entries that
    // were not asked for.
    rc = readRange(handle, context, first, indexes.back(), range);
    if (rc == COSAPI_COMMAND_INVALID) {
        // The module has no table.
        for (uint64_t index : indexes) records.push_back(defaultRecord(index));
        return COSAPI_OK;
    }
    if (rc != COSAPI_OK) return rc;
    for (uint64_t index : indexes) {
        _UUIDRecord record;
        // Each entry sits (index - first) records into the span; for example, index 5 with first 3
        // is the third record.
        std::memcpy(&record, range.data() + (index - first) * UUID_RECORD_SIZE, UUID_RECORD_SIZE);
        // A record stored for another index, or one whose identifier cannot
        // fit, is not this finger's: report the default record.
        if (record.fingerIndex() != index || record.idLength > kMaxIdentifier) {
            record.reserved = 0;
            record.setFingerIndex(static_cast<uint16_t>(index));
            record.idLength = UUID_IDENTIFIER_LENGTH;
            std::memset(record.identifier, UUID_DEFAULT_IDENTIFIER_BYTE, UUID_IDENTIFIER_LENGTH);
        }
        records.push_back(record);
    }
    return COSAPI_OK;
}

// Read, overlay, write back: the span is read first, so entries between the given indexes are
// written back with the bytes they already held. Sorting reorders the caller's vector.
uint32_t FPAPI_WBFMOCDataFPModule::writeUUIDRecords(void *handle, void *context, std::vector<_UUIDRecord> &records) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (records.empty()) return COSAPI_ARGUMENTBAD;
    quickSort(records);
    const uint64_t first = records.front().fingerIndex();
    std::vector<unsigned char> range;
    rc = readRange(handle, context, first, records.back().fingerIndex(), range);
    if (rc == COSAPI_COMMAND_INVALID) {
        // The module has no table: the records carry the default identifier.
        for (_UUIDRecord &record : records)
            std::memset(record.identifier, UUID_DEFAULT_IDENTIFIER_BYTE, std::min<size_t>(record.idLength, kMaxIdentifier));
        return COSAPI_OK;
    }
    if (rc != COSAPI_OK) return rc;
    // After the stable sort, a later duplicate overwrites an earlier one in the span.
    for (const _UUIDRecord &record : records)
        std::memcpy(range.data() + (record.fingerIndex() - first) * UUID_RECORD_SIZE, &record, UUID_RECORD_SIZE);
    // Offset and length, then the range, in a command built at its final size.
    std::vector<unsigned char> data(4 + range.size());
    commutil::ByteWriter fields(data.data(), data.size());
    if (!fields.be16(first * UUID_RECORD_SIZE) || !fields.be16(range.size()) || !fields.bytes(range.data(), range.size()))
        return COSAPI_ARGUMENTBAD;
    return send(handle, context, m_calls.writeRecords, SMODULE_INS_WRITE_UUID_RECORDS, data.data(), data.size());
}

// ---- LED actions -----------------------------------------------------------------

uint32_t FPAPI_WBFMOCDataFPModule::led_start(void *, void *) { return COSAPI_OK; }
uint32_t FPAPI_WBFMOCDataFPModule::led_stop(void *, void *) { return COSAPI_OK; }

// Does nothing when LED actions are off. Otherwise the callback captures this, which is why the
// destructor cancels any actions still pending for this object.
void FPAPI_WBFMOCDataFPModule::scheduleLed(ActionManager::ActionType type, unsigned long delay, void *handle,
                                           void *context) {
    if (!m_ledActions) return;
    // The callback runs after the call returned: it keeps its own copy of the context.
    _cosDeviceContext copy;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    auto callback = [this, type, handle, copy]() mutable {
        if (type == ActionManager::ACTION_LED_START)
            led_start(handle, &copy);
        else
            led_stop(handle, &copy);
    };
    unsigned int id = 0;
    ActionManager::instance().start_new_action(type, delay, std::move(callback), id, this);
}

// ---- enrolment -------------------------------------------------------------------------

uint32_t FPAPI_WBFMOCDataFPModule::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    // The LED action is scheduled 10 ms later whatever the outcome: start after an accepted start,
    // and stop after any failure, bad arguments included.
    const uint32_t rc = startEnroll(handle, context, message);
    scheduleLed(rc == COSAPI_OK ? ActionManager::ACTION_LED_START : ActionManager::ACTION_LED_STOP, kLedDelay, handle,
                context);
    return rc;
}

// For example, index 3, 4 presses, and option1 and option3 set give 00 03 04 00 05. Nothing here
// touches the pending enrolment; m_preparedRecord is only staged for acceptEnroll.
uint32_t FPAPI_WBFMOCDataFPModule::prepareEnroll(const _COSAPI_EnrollFPMessage *message, unsigned char data[5]) {
    if (!message || message->record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    const uint64_t index = message->record.index;
    // The completed enrolment's record goes to the table at 64 x index.
    if (index > UUID_MAX_INDEX || message->presses > 0xFF) return COSAPI_ARGUMENTBAD;

    unsigned char identifier[UUID_IDENTIFIER_LENGTH];
    // The identifier is drawn before anything is sent, so a failure of the random source answers
    // COSAPI_CRYPTO_FAIL with the module untouched.
    if (RAND_bytes(identifier, sizeof identifier) != 1) return COSAPI_CRYPTO_FAIL;

    commutil::ByteWriter fields(data, 5);
    const unsigned options =
        (message->option1 ? 0x04 : 0) | (message->option2 ? 0x02 : 0) | (message->option3 ? 0x01 : 0);
    if (!fields.be16(index) || !fields.u8(message->presses) || !fields.u8(0x00) || !fields.u8(options))
        return COSAPI_ARGUMENTBAD;
    m_preparedRecord = _UUIDRecord{};
    m_preparedRecord.setFingerIndex(static_cast<uint16_t>(index));
    m_preparedRecord.idLength = UUID_IDENTIFIER_LENGTH;
    std::memcpy(m_preparedRecord.identifier, identifier, sizeof identifier);
    return COSAPI_OK;
}

// Runs only after the module accepted the start, so a refused start leaves the earlier pending
// record and flag as they were.
void FPAPI_WBFMOCDataFPModule::acceptEnroll() {
    m_enrollIndex = m_preparedRecord.fingerIndex();
    m_enrollRecord = m_preparedRecord;
    m_enrollPending = true;
}

uint32_t FPAPI_WBFMOCDataFPModule::startEnroll(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char data[5];
    rc = prepareEnroll(message, data);
    if (rc != COSAPI_OK) return rc;
    rc = send(handle, context, m_calls.enrollStart, SMODULE_INS_ENROLL_START, data, sizeof data);
    if (rc != COSAPI_OK) return rc;
    acceptEnroll();
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCDataFPModule::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                    _COSAPI_FPRecord *record) {
    const uint32_t rc = pollEnroll(handle, context, record);
    // Intermediate codes keep the LED going; a success or any final failure schedules the stop.
    if (!isIntermediate(rc)) scheduleLed(ActionManager::ACTION_LED_STOP, kLedDelay, handle, context);
    return rc;
}

uint32_t FPAPI_WBFMOCDataFPModule::pollEnroll(void *handle, void *context, _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // No reply is kept; only the mapped status of the poll matters.
    rc = send(handle, context, m_calls.enrollPoll, SMODULE_INS_GET_STATUS);
    if (rc != COSAPI_OK) {
        // A final failure ends the enrolment.
        if (!isIntermediate(rc)) m_enrollPending = false;
        return rc;
    }
    // Only the enrolment this object started may complete, and only once.
    if (!m_enrollPending) return COSAPI_DEV_STATE_INVALID;
    m_enrollPending = false;
    return completeEnroll(handle, context, record);
}

uint32_t FPAPI_WBFMOCDataFPModule::completeEnroll(void *handle, void *context, _COSAPI_FPRecord *record) {
    m_enrollPending = false;
    // The pending record is written through writeUUIDRecords. On a module without a table, that
    // call replaces the identifier with the default byte, and the reported data record carries
    // those bytes.
    std::vector<_UUIDRecord> written{m_enrollRecord};
    const uint32_t rc = writeUUIDRecords(handle, context, written);
    if (rc != COSAPI_OK) return rc;
    if (!record) return COSAPI_OK;
    // A data record given on entry is replaced by the index plus the identifier; any other kind
    // becomes an index record.
    if (record->dataType == FP_DATA_DATA)
        return uuid2FPRecord(m_enrollIndex, written[0].identifier, written[0].idLength, record);
    return COSAPI_InitFPRecord_Index(record, m_enrollIndex);
}

// ---- verification ------------------------------------------------------------------------

uint32_t FPAPI_WBFMOCDataFPModule::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) {
    uint32_t rc = ready();
    if (rc == COSAPI_OK) {
        unsigned char command = 0;
        std::vector<unsigned char> data;
        // A failed ready or argument check skips the send but still reaches the LED scheduling
        // below.
        rc = verifyCommand(message, &command, data);
        if (rc == COSAPI_OK) rc = send(handle, context, m_calls.verifyStart, command, data.data(), data.size());
    }
    scheduleLed(rc == COSAPI_OK ? ActionManager::ACTION_LED_START : ActionManager::ACTION_LED_STOP, kLedDelay, handle,
                context);
    return rc;
}

uint32_t FPAPI_WBFMOCDataFPModule::verifyCommand(const _COSAPI_VerifyFPMessage *message, unsigned char *command,
                                                 std::vector<unsigned char> &data) const {
    if (!message) return COSAPI_ARGUMENTBAD;
    data.clear();
    uint32_t rc = COSAPI_OK;
    // A single-record message becomes a range verification: the start index from the record, then
    // rangeCount, both big-endian 16-bit. For example, index 2 and count 3 give 00 02 00 03.
    if (message->kind == VERIFY_MSG_SINGLE) {
        uint64_t start = 0;
        if (message->record.dataType != FP_DATA_INDEX && message->record.dataType != FP_DATA_DATA)
            return COSAPI_ARGUMENTBAD;
        rc = recordIndex(message->record, &start);
        if (rc != COSAPI_OK) return rc;
        data.resize(4);
        commutil::ByteWriter fields(data.data(), data.size());
        if (!fields.be16(start) || !fields.be16(message->rangeCount)) return COSAPI_ARGUMENTBAD;
        *command = SMODULE_INS_VERIFY_RANGE;
        return COSAPI_OK;
    }

    if (message->kind == VERIFY_MSG_LIST) {
        // This is checked before the list, so a module without the feature answers
        // COSAPI_NOT_SUPPORTED whatever the candidates are.
        if (!verifiesByList()) return COSAPI_NOT_SUPPORTED;
        const _COSAPI_FPRecord *list = message->candidates.list;
        if (!list) return COSAPI_ARGUMENTBAD;
        data.reserve(message->candidates.count);
        // For example, candidates with indexes 1, 4 and 9 give the payload 01 04 09. A count of 0
        // yields an empty payload.
        for (size_t i = 0; i < message->candidates.count; ++i) {
            uint64_t index = 0;
            if (list[i].dataType != FP_DATA_INDEX && list[i].dataType != FP_DATA_DATA) return COSAPI_ARGUMENTBAD;
            rc = recordIndex(list[i], &index);
            if (rc != COSAPI_OK) return rc;
            // One byte per candidate.
            if (index > kMaxListIndex) return COSAPI_ARGUMENTBAD;
            data.push_back(static_cast<unsigned char>(index));
        }
        *command = SMODULE_INS_VERIFY_LIST;
        return COSAPI_OK;
    }
    return COSAPI_ARGUMENTBAD;
}

uint32_t FPAPI_WBFMOCDataFPModule::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                    _COSAPI_VerifyFPResult *results, size_t *count) {
    const uint32_t rc = pollVerify(handle, context, results, count);
    // The stop is delayed by 3000 ms and skipped only for these two codes; other intermediate
    // codes, such as no finger, also schedule it.
    if (rc != COSAPI_DEV_WAITING && rc != COSAPI_DEV_FP_WAIT_FINGEROFF)
        scheduleLed(ActionManager::ACTION_LED_STOP, kLedStopAfterVerify, handle, context);
    return rc;
}

uint32_t FPAPI_WBFMOCDataFPModule::pollVerify(void *handle, void *context, _COSAPI_VerifyFPResult *results,
                                              size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = send(handle, context, m_calls.verifyPoll, SMODULE_INS_GET_STATUS, nullptr, 0, &reply);
    // The match answer is read only from a successful poll. Intermediate and failure codes return
    // without touching results or count.
    if (rc != COSAPI_OK) return rc;
    uint16_t matched = 0, detail = 0;
    rc = matchAnswer(reply, &matched, &detail);
    if (rc != COSAPI_OK) return rc;
    return reportMatch(handle, context, matched, detail, results, count);
}

uint32_t FPAPI_WBFMOCDataFPModule::reportMatch(void *handle, void *context, uint64_t matched, uint32_t detail,
                                               _COSAPI_VerifyFPResult *results, size_t *count) {
    // A null results still sets *count to 1.
    if (results) {
        // A data record on entry makes the table entry for the matched index be read and packed
        // with its identifier. A missing or mismatched entry yields the default identifier.
        if (results->record.dataType == FP_DATA_DATA) {
            std::vector<uint64_t> indexes{matched};
            std::vector<_UUIDRecord> table;
            uint32_t rc = readUUIDRecords(handle, context, indexes, table);
            if (rc != COSAPI_OK) return rc;
            rc = uuid2FPRecord(matched, table[0].identifier, table[0].idLength, &results->record);
            if (rc != COSAPI_OK) return rc;
        } else {
            COSAPI_InitFPRecord_Index(&results->record, matched);
        }
        results->detail = detail;
    }
    *count = 1;
    return COSAPI_OK;
}

// ---- lists ----------------------------------------------------------------------------------

uint32_t FPAPI_WBFMOCDataFPModule::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    if (!count) return COSAPI_BASEAPI_INVALID;
    // A null records is a count query, passed straight to readIndexTable.
    if (!records) return readIndexTable(handle, context, 0, nullptr, count);
    // The kind is taken from the first element before readIndexTable turns every element into an
    // index record.
    const bool wantData = records[0].dataType == FP_DATA_DATA;
    uint32_t rc = readIndexTable(handle, context, 0, records, count);
    if (rc != COSAPI_OK || !wantData || *count == 0) return rc;

    std::vector<uint64_t> indexes;
    indexes.reserve(*count);
    // readIndexTable lists indexes in ascending order, so the sort inside readUUIDRecords keeps
    // them in place and table[k] belongs to records[k]. Each element is cleared before it is
    // filled as a data record.
    for (size_t k = 0; k < *count; ++k) {
        indexes.push_back(records[k].index);
        COSAPI_InitFPRecord(&records[k]);
    }
    std::vector<_UUIDRecord> table;
    rc = readUUIDRecords(handle, context, indexes, table);
    if (rc != COSAPI_OK) return rc;
    for (size_t k = 0; k < table.size(); ++k) {
        rc = uuid2FPRecord(indexes[k], table[k].identifier, table[k].idLength, &records[k]);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

// ---- deletion ---------------------------------------------------------------------------------

uint32_t FPAPI_WBFMOCDataFPModule::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records,
                                            size_t count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A null list deletes every finger; a non-null list with count 0 sends nothing.
    if (!records) return deleteAllCharacters(handle, context);
    for (size_t i = 0; i < count; ++i) {
        uint64_t index = 0;
        if (records[i].dataType != FP_DATA_INDEX && records[i].dataType != FP_DATA_DATA) return COSAPI_ARGUMENTBAD;
        rc = recordIndex(records[i], &index);
        if (rc != COSAPI_OK) return rc;
        // One deletion of one index per record. A failure stops the loop, and the earlier records
        // stay deleted.
        rc = deleteCharacter(handle, context, index, 1);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

// ---- comparison ------------------------------------------------------------------------------

uint32_t FPAPI_WBFMOCDataFPModule::toDataRecord(void *handle, void *context, const _COSAPI_FPRecord &record,
                                                _COSAPI_FPRecord *out) {
    // Data records are copied as they are, while index records are looked up in the table, so an
    // index and the data record read for it compare equal.
    if (record.dataType == FP_DATA_DATA) return COSAPI_CopyFPRecord(out, &record);
    if (record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    std::vector<uint64_t> indexes{record.index};
    std::vector<_UUIDRecord> table;
    const uint32_t rc = readUUIDRecords(handle, context, indexes, table);
    if (rc != COSAPI_OK) return rc;
    return uuid2FPRecord(record.index, table[0].identifier, table[0].idLength, out);
}

uint32_t FPAPI_WBFMOCDataFPModule::isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                                                    const _COSAPI_FPRecord *b) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!a || !b) return COSAPI_ARGUMENTBAD;
    _COSAPI_FPRecord *pair = nullptr;
    rc = COSAPI_NewFPRecord(2, &pair);
    if (rc != COSAPI_OK) return rc;
    // Frees both scratch records on every return below.
    std::unique_ptr<_COSAPI_FPRecord, void (*)(_COSAPI_FPRecord *)> owned(
        pair, [](_COSAPI_FPRecord *records) { COSAPI_DeleteFPRecord(records, 2); });
    rc = toDataRecord(handle, context, *a, &pair[0]);
    if (rc != COSAPI_OK) return rc;
    rc = toDataRecord(handle, context, *b, &pair[1]);
    if (rc != COSAPI_OK) return rc;
    // Equal only when both length and bytes match. For example, data records 00 05 AA and 00 05 AB
    // differ and answer COSAPI_IN_DATA_INVALID.
    if (pair[0].length != pair[1].length) return COSAPI_IN_DATA_INVALID;
    if (pair[0].length && std::memcmp(pair[0].data, pair[1].data, pair[0].length) != 0) return COSAPI_IN_DATA_INVALID;
    return COSAPI_OK;
}
