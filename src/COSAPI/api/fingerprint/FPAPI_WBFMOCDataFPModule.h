// Fingerprint interface of the USB match-on-chip modules that keep, next to
// their templates, a table of 64-byte finger records (_UUIDRecord).
//
// The module enrols, stores and matches fingers itself and knows them by
// index. The record table adds to each enrolled index a 32-byte identifier the
// host draws at random when the enrolment starts and writes to the module when
// it completes, so a finger is named either by an index record (kind 1) or by a
// data record (kind 2: index high byte first, then the identifier). An index
// enrolled again gets a new identifier, so a host entry that carries one stays
// bound to one enrolment.
//
// Calling order: abortFP, enrollFP, then getEnrollFPState until it answers a
// final code; abortFP, verifyFP, then getVerifyFPState until it answers a final
// code. The status polls answer the module's intermediate codes until then.
// The caller serialises the operations on one device; the object takes no lock.
//
// Every operation checks, in this order: the transport (COSAPI_BASEAPI_INVALID),
// the reply parser (COSAPI_RECVPARSER_INVALID), then its own arguments
// (COSAPI_ARGUMENTBAD). Indexes and counts must fit their fields: a table
// index above 1023 (the table's byte offsets are 16-bit), a 16-bit field above
// 0xFFFF or a candidate of a list verification above 255 is refused with
// COSAPI_ARGUMENTBAD, never cut to its low bits.
//
// With the LED-actions flag set, the operations schedule LED actions with the
// process's ActionManager; the object cancels its pending actions, and waits
// for a running one, before it goes away.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/api/fingerprint/ActionManager.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCBase.h"

class FPAPI_WBFMOCDataFPModule : public FPAPI_WBFMOCBase {
public:
    // The transport is kept, not owned; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    FPAPI_WBFMOCDataFPModule(BaseAPIEx_WBFKey *transport, bool ledActions);
    ~FPAPI_WBFMOCDataFPModule() override;

    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getEnrollFPState;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;
    using FPAPI::verifyFP;

    // Starts the enrolment of the finger at the message's index record, with
    // the message's presses (at most 255) and options.
    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    // One status poll. On completion writes the finger's record to the table
    // and reports the finger as a data record (record of kind 2 on entry) or
    // an index record. COSAPI_DEV_STATE_INVALID, with nothing written, when
    // the module reports a completion that no accepted enrolment of this
    // object is waiting for.
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    // Starts a match against an index range (kind 1) or a candidate list (kind 2).
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    // One status poll; on a match the finger (a data record when the result's
    // record is of kind 2 on entry) and the module's detail value; count 1.
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;

    // The enrolled fingers: index records, or data records when the first
    // element is of kind 2 on entry. count: the array's capacity in, the
    // number of fingers out; a short array answers COSAPI_FPLIST_TOO_SHORT
    // and leaves the array untouched. A null count answers COSAPI_BASEAPI_INVALID.
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    // Deletes the listed fingers in order (the first failure ends the call),
    // or every finger for a null list.
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    // 0 when both records name the same finger with the same identifier (an
    // index record stands for its table record), else COSAPI_IN_DATA_INVALID.
    uint32_t isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                              const _COSAPI_FPRecord *b) override;

    // Cancels the pending LED actions and waits for a running one.
    void stopWorkers() override;

    // A data record of 2 to 62 bytes as a table record; never asks the module.
    static uint32_t fpRecord2UUID(const _COSAPI_FPRecord *record, _UUIDRecord &out);
    // Makes record the data record [index BE16][identifier] (index at most
    // 0xFFFF, identifier at most 60 bytes); releases its earlier bytes.
    static uint32_t uuid2FPRecord(uint64_t index, const unsigned char *identifier, size_t length,
                                  _COSAPI_FPRecord *record);

    // The table records of the indexes (sorted ascending in place), one per
    // index in that order, read in one range. A module without a table, or a
    // stored record that belongs to another index, gives the default record.
    uint32_t readUUIDRecords(void *handle, void *context, std::vector<uint64_t> &indexes,
                             std::vector<_UUIDRecord> &records);
    // Writes the records (sorted by index in place) at their indexes, keeping
    // the table's other records in the range. On a module without a table the
    // records' identifiers become the default identifier and nothing is written.
    uint32_t writeUUIDRecords(void *handle, void *context, std::vector<_UUIDRecord> &records);

    static void quickSort(std::vector<uint64_t> &indexes);
    static void quickSort(std::vector<_UUIDRecord> &records);

    // LED hooks of the scheduled actions; this edition does nothing.
    uint32_t led_start(void *handle, void *context);
    uint32_t led_stop(void *handle, void *context);

    bool ledActions() const { return m_ledActions; }
    // The enrolment the object waits to complete, if any.
    bool enrollPending() const { return m_enrollPending; }
    const _UUIDRecord &pendingEnrollRecord() const { return m_enrollRecord; }

protected:
    // A twin on another transport: its seam and its table of calls.
    FPAPI_WBFMOCDataFPModule(ModuleExchange *link, const MOCCommandCalls &calls, bool ledActions);

    // The enrolment start command's 5 data bytes, and the finger record the
    // table gets when that enrolment completes (with a new random
    // identifier), kept for acceptEnroll.
    uint32_t prepareEnroll(const _COSAPI_EnrollFPMessage *message, unsigned char data[5]);
    // The module accepted the prepared enrolment: its record is pending.
    void acceptEnroll();
    // A completed enrolment: the pending record written to the table, the
    // given record (if any) made the finger's data record (kind 2 on entry)
    // or index record.
    uint32_t completeEnroll(void *handle, void *context, _COSAPI_FPRecord *record);
    // The verification start command and its data.
    uint32_t verifyCommand(const _COSAPI_VerifyFPMessage *message, unsigned char *command,
                           std::vector<unsigned char> &data) const;
    // A match: the result (if any) names the matched finger, as a data record
    // when its record is of kind 2 on entry, with the detail value; count 1.
    uint32_t reportMatch(void *handle, void *context, uint64_t matched, uint32_t detail,
                         _COSAPI_VerifyFPResult *results, size_t *count);
    // Reads the table bytes of indexes first to last into range.
    uint32_t readRange(void *handle, void *context, uint64_t first, uint64_t last, std::vector<unsigned char> &range);
    // Schedules an LED action bound to this object, the handle and a copy of the context.
    void scheduleLed(ActionManager::ActionType type, unsigned long delay, void *handle, void *context);

    _UUIDRecord m_enrollRecord{};
    _UUIDRecord m_preparedRecord{};
    bool m_enrollPending = false;
    bool m_ledActions;

private:
    uint32_t startEnroll(void *handle, void *context, const _COSAPI_EnrollFPMessage *message);
    uint32_t pollEnroll(void *handle, void *context, _COSAPI_FPRecord *record);
    uint32_t pollVerify(void *handle, void *context, _COSAPI_VerifyFPResult *results, size_t *count);
    // The record's finger index: an index record's index, a data record's first two bytes.
    static uint32_t recordIndex(const _COSAPI_FPRecord &record, uint64_t *index);
    // A record of any kind in data form, into out.
    uint32_t toDataRecord(void *handle, void *context, const _COSAPI_FPRecord &record, _COSAPI_FPRecord *out);
};
