/*
 * Runs the vendor disks' fingerprint commands through the link's post, poll and quorin exchanges,
 * each under key(). Enrolment spans two calls: enrollFP snapshots the finger list into m_before
 * and posts the enrol command. getEnrollFPState then polls and, on success, lists again into
 * m_after so that FPAPI::findDiff can report what was added. Verification likewise posts, then
 * polls for the matched index bytes. Every public method first returns any failure of checks().
 */
#include "COSAPI/api/fingerprint/disk/FPAPI_VendorDisk.h"

#include <algorithm>
#include <cstring>

#include "COSAPI/COSAPIRecord.h"

using cosapi::disk::Bytes;

namespace {

// Finger indexes cross the link as single bytes.
constexpr uint64_t kMaxIndex = 0xFF;
// Name-slot offsets are sent as two bytes.
constexpr uint64_t kMaxNameOffset = 0xFFFF;
constexpr unsigned char kSlotLengthHigh = 0x00;
constexpr unsigned char kSlotLength = static_cast<unsigned char>(cosapi::disk::kFingerNameSlot);

bool isIndexRecord(const _COSAPI_FPRecord *record) { return record && record->dataType == FP_DATA_INDEX; }

// The slot address of a finger: offset (16-bit, big-endian), 00, 21. False
// when the offset does not fit 16 bits.
bool nameAddress(uint64_t index, unsigned char *address) {
    // Refuses the index before multiplying, so index × slot size never exceeds 0xFFFF and the two
    // offset bytes hold it exactly.
    if (index > kMaxNameOffset / cosapi::disk::kFingerNameSlot) return false;
    const uint64_t offset = index * cosapi::disk::kFingerNameSlot;
    address[0] = static_cast<unsigned char>(offset >> 8);
    address[1] = static_cast<unsigned char>(offset);
    address[2] = kSlotLengthHigh;
    address[3] = kSlotLength;
    return true;
}

}  // namespace

// Fixed command blocks for post and poll, shared by every instance.
const cosapi::disk::Cdb FPAPI_VendorDisk::m_thirdPartyWrite = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const cosapi::disk::Cdb FPAPI_VendorDisk::m_thirdPartyRead = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// Frees the same kListCapacity records that newList asked for.
void FPAPI_VendorDisk::RecordsDeleter::operator()(_COSAPI_FPRecord *records) const {
    COSAPI_DeleteFPRecord(records, kListCapacity);
}

FPAPI_VendorDisk::RecordList FPAPI_VendorDisk::newList() {
    _COSAPI_FPRecord *records = nullptr;
    // An allocation failure yields an empty list, not an error; the enrolment calls later answer
    // COSAPI_HOST_MEMORY for it.
    if (COSAPI_NewFPRecord(kListCapacity, &records) != COSAPI_OK) return RecordList();
    return RecordList(records);
}

void FPAPI_VendorDisk::setIndexRecord(_COSAPI_FPRecord &record, uint64_t index) {
    // Passes the record's old contents to COSAPI_FreeFPRecord first, so the same record can be
    // refilled on every call.
    COSAPI_FreeFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
}

FPAPI_VendorDisk::FPAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed)
    : VendorDiskParts(link, keyed), m_before(newList()), m_after(newList()) {}

FPAPI_VendorDisk::~FPAPI_VendorDisk() = default;

uint32_t FPAPI_VendorDisk::post(void *handle, void *context, unsigned char command, const unsigned char *data,
                                size_t length) {
    return m_link.post(handle, context, key(), m_thirdPartyWrite, command, data, length);
}

uint32_t FPAPI_VendorDisk::poll(void *handle, void *context, Bytes *answer) {
    return m_link.poll(handle, context, key(), m_thirdPartyRead, answer);
}

// ---- enrolment ----

uint32_t FPAPI_VendorDisk::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!m_before || !m_after) return COSAPI_HOST_MEMORY;
    // On the way in, this is the capacity of m_before; on the way out, the number of fingers
    // getFPList reports.
    m_beforeCount = kListCapacity;
    rc = getFPList(handle, context, m_before.get(), &m_beforeCount);
    if (rc != COSAPI_OK) {
        // A failed snapshot holds nothing (the count may name more fingers than fit).
        m_beforeCount = 0;
        return rc;
    }
    // Posted only after the snapshot, so the snapshot holds the fingers as they were before this
    // enrolment.
    return post(handle, context, cosapi::disk::QUORIN_CMD_ENROLL);
}

uint32_t FPAPI_VendorDisk::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                            _COSAPI_FPRecord *record) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!m_before || !m_after) return COSAPI_HOST_MEMORY;
    // Any poll failure returns before the second list is taken, leaving m_after as it was.
    rc = poll(handle, context, nullptr);
    if (rc != COSAPI_OK) return rc;
    m_afterCount = kListCapacity;
    rc = getFPList(handle, context, m_after.get(), &m_afterCount);
    if (rc != COSAPI_OK) {
        m_afterCount = 0;
        return rc;
    }
    // A capacity of one record when the caller gave one, none otherwise.
    size_t found = record ? 1 : 0;
    return FPAPI::findDiff(m_after.get(), m_afterCount, m_before.get(), m_beforeCount, record, &found);
}

// ---- verification ----

uint32_t FPAPI_VendorDisk::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // The message is ignored; the disk is only told to verify, and the result comes from the poll
    // in getVerifyFPState.
    return post(handle, context, cosapi::disk::QUORIN_CMD_VERIFY);
}

uint32_t FPAPI_VendorDisk::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                            _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    Bytes matched;
    // Each byte of the poll's answer is one matched finger index.
    rc = poll(handle, context, &matched);
    if (rc != COSAPI_OK) return rc;
    // When listHolds declines, the code it left in rc is returned.
    if (!cosapi::disk::listHolds(results, matched.size(), count, rc)) return rc;
    for (size_t i = 0; i < matched.size(); ++i) setIndexRecord(results[i].record, matched[i]);
    return COSAPI_OK;
}

// ---- single exchanges ----

uint32_t FPAPI_VendorDisk::abortFP(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // Only posts; no reply is read.
    return post(handle, context, cosapi::disk::QUORIN_CMD_ABORT);
}

uint32_t FPAPI_VendorDisk::calibrateFP(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // One full exchange with no data out and no answer kept.
    return m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_CALIBRATE, nullptr, 0, nullptr);
}

uint32_t FPAPI_VendorDisk::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    Bytes indexes;
    // The answer holds one byte per enrolled finger, so every listed index is 0 to 255.
    rc = m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_LIST, nullptr, 0, &indexes);
    if (rc != COSAPI_OK) return rc;
    if (!cosapi::disk::listHolds(records, indexes.size(), count, rc)) return rc;
    for (size_t i = 0; i < indexes.size(); ++i) setIndexRecord(records[i], indexes[i]);
    return COSAPI_OK;
}

uint32_t FPAPI_VendorDisk::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // Without records, the delete command goes out with no index byte.
    if (!records) return m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_DELETE, nullptr, 0, nullptr);
    if (count == 0) return COSAPI_OK;
    // Records are checked one at a time inside the loop. Those before an invalid record or a
    // failing delete are already deleted when the error returns.
    for (size_t i = 0; i < count; ++i) {
        if (!isIndexRecord(&records[i]) || records[i].index > kMaxIndex) return COSAPI_ARGUMENTBAD;
        const unsigned char index = static_cast<unsigned char>(records[i].index);
        const uint32_t deleted =
            m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_DELETE, &index, 1, nullptr);
        if (deleted != COSAPI_OK) return deleted;
    }
    return COSAPI_OK;
}

uint32_t FPAPI_VendorDisk::writeFPName(void *handle, void *context, const _COSAPI_FPRecord *record,
                                       const char *name) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!name || !isIndexRecord(record)) return COSAPI_ARGUMENTBAD;
    const size_t length = std::strlen(name);
    // Four address bytes, then the slot. The buffer starts zeroed, so the bytes after the name are
    // sent as zero.
    unsigned char data[4 + cosapi::disk::kFingerNameSlot] = {};
    if (length > cosapi::disk::kFingerNameMax || !nameAddress(record->index, data)) return COSAPI_ARGUMENTBAD;
    // Slot byte 0 is the length, and the name follows without a terminator: "Thumb" gives data[4]
    // = 5 and data[5..9] = its five letters.
    data[4] = static_cast<unsigned char>(length);
    std::memcpy(data + 5, name, length);
    return m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_WRITE_FP_NAME, data, sizeof(data),
                         nullptr);
}

uint32_t FPAPI_VendorDisk::readFPName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                                      size_t *length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!buffer || !isIndexRecord(record) || !length) return COSAPI_ARGUMENTBAD;
    unsigned char address[4];
    if (!nameAddress(record->index, address)) return COSAPI_ARGUMENTBAD;
    Bytes slot;
    rc = m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_READ_FP_NAME, address, sizeof(address),
                       &slot);
    if (rc != COSAPI_OK) return rc;
    // The slot must be full size and its length byte within kFingerNameMax, or the answer is
    // refused.
    if (slot.size() < cosapi::disk::kFingerNameSlot || slot[0] > cosapi::disk::kFingerNameMax)
        return COSAPI_RECEIVE_DATA_INVALID;
    const size_t nameLength = slot[0];
    // *length is the buffer size going in and the written size coming out, terminator counted: a
    // length byte of 5 needs at least 6 and reports 6. When the buffer is too small, *length is
    // left unchanged.
    if (*length < nameLength + 1) return COSAPI_BUFFER_TOO_SMALL;
    std::memcpy(buffer, slot.data() + 1, nameLength);
    buffer[nameLength] = '\0';
    *length = nameLength + 1;
    return COSAPI_OK;
}

uint32_t FPAPI_VendorDisk::getFPVerifyState(void *handle, void *context, const _COSAPI_FPRecord *record,
                                            unsigned char *state) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!record) return COSAPI_ARGUMENTBAD;
    // Only the record's index is passed on, together with the finger subject.
    return cosapi::disk::readVerifyState(m_link, handle, context, key(), cosapi::disk::VerifySubject::Finger,
                                         record->index, state);
}
