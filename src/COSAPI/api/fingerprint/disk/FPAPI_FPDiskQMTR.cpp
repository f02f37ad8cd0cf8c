/*
 * Overrides the vendor disk's enrolment so that the host's chosen index travels with the enrol
 * command and is handed back after a successful poll, instead of comparing finger lists.
 */
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskQMTR.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

namespace {
// The index goes out as one byte, so only 0 to 255 are accepted.
constexpr uint64_t kMaxIndex = 0xFF;
}  // namespace

FPAPI_FPDiskQMTR::FPAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport)
    : FPAPI_VeskDisk(transport) {}

FPAPI_FPDiskQMTR::~FPAPI_FPDiskQMTR() = default;

uint32_t FPAPI_FPDiskQMTR::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!message || message->record.dataType != FP_DATA_INDEX || message->record.index > kMaxIndex)
        return COSAPI_ARGUMENTBAD;
    // Stored before the post, so a failed post still leaves this as the pending index.
    m_pendingIndex = message->record.index;
    const unsigned char index = static_cast<unsigned char>(m_pendingIndex);
    return post(handle, context, cosapi::disk::QUORIN_CMD_ENROLL, &index, 1);
}

uint32_t FPAPI_FPDiskQMTR::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                            _COSAPI_FPRecord *record) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    rc = poll(handle, context, nullptr);
    // A failed poll or a null record returns without touching the record.
    if (rc != COSAPI_OK || !record) return rc;
    setIndexRecord(*record, m_pendingIndex);
    return COSAPI_OK;
}
