/*
 * Gives the fingerprint interface its default behaviour. Nearly every device operation answers
 * COSAPI_NOT_SUPPORTED, so each device family overrides only the calls it implements. The shared
 * helpers work without a device. isFPRecordsIdentical compares two records by their data type.
 * findDiff lists the elements of one array missing from another; it has a record form and an id
 * form, both built on one template that handles sizing and buffer overflow.
 */
#include "COSAPI/api/fingerprint/FPAPI.h"

#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/transport/COSReturnCode.h"

FPAPI::~FPAPI() = default;
FPAPI_Default::~FPAPI_Default() = default;

// The handle and context are ignored here; only an override uses them.
uint32_t FPAPI::enrollFP(void *, void *, const _COSAPI_EnrollFPMessage *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getEnrollFPState(void *, void *, const _COSAPI_GetFPStatusParam *, _COSAPI_FPRecord *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::verifyFP(void *, void *, const _COSAPI_VerifyFPMessage *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getVerifyFPState(void *, void *, const _COSAPI_GetFPStatusParam *, _COSAPI_VerifyFPResult *,
                                 size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::abortFP(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::calibrateFP(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getFPList(void *, void *, _COSAPI_FPRecord *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getFPListBios(void *, void *, _COSAPI_FPRecord *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::deleteFP(void *, void *, const _COSAPI_FPRecord *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getEnrollFPData(void *, void *, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getEnrollFPModule(void *, void *, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::importFPData(void *, void *, const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::importFPModule(void *, void *, const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::enrollImage(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getSensorImage(void *, void *, unsigned char, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::writeFPName(void *, void *, const _COSAPI_FPRecord *, const char *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::readFPName(void *, void *, const _COSAPI_FPRecord *, char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
// This default compares locally, so every family gets record comparison without a device round
// trip.
uint32_t FPAPI::isFPRecordsEqual(void *, void *, const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b) {
    return isFPRecordsIdentical(a, b);
}
uint32_t FPAPI::getFPVerifyState(void *, void *, const _COSAPI_FPRecord *, unsigned char *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::setFPSensorParam(void *, void *, const _COSAPI_FPSensorParam *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getFPSensorParam(void *, void *, _COSAPI_FPSensorParam *) { return COSAPI_NOT_SUPPORTED; }

uint32_t FPAPI::get_cert_sizes(void *, void *, size_t *, size_t *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::connect_secure(void *, void *, const _COSAPI_SDCP_Handshake_Host *,
                               _COSAPI_SDCP_Handshake_Device **) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::reconnect_secure(void *, void *, const _COSAPI_SDCP_Reconnect_Host *,
                                 _COSAPI_SDCP_Reconnect_Device **) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::enroll_begin(void *, void *, _COSAPI_DATA_BLOB **) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::enroll_commit(void *, void *, const _COSAPI_DATA_BLOB *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::enroll_discard(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::identify_confirm(void *, void *, const _COSAPI_DATA_BLOB *, _COSAPI_DATA_BLOB **,
                                 _COSAPI_DATA_BLOB **) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::get_secure_fp_list(void *, void *, _COSAPI_SDCP_SecureFingerType, _COSAPI_FPRecord *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::set_cert_protect(void *, void *, bool) { return COSAPI_NOT_SUPPORTED; }

uint32_t FPAPI::verifyFP(void *, void *, unsigned short) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getFPList(void *, void *, unsigned short, unsigned char, unsigned int *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::enrollFP(void *, void *, unsigned short, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getEnrollFPState(void *, void *, unsigned short, unsigned int *) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::verifyFP_v2(void *, void *, unsigned short, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::getVerifyFPState(void *, void *, unsigned short, unsigned int *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t FPAPI::abortFP(void *, void *, unsigned short) { return COSAPI_NOT_SUPPORTED; }
uint32_t FPAPI::deleteFP(void *, void *, unsigned short, const unsigned int *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}

// A no-op by default, for families without background work.
void FPAPI::stopWorkers() {}

uint32_t FPAPI::isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b) {
    // Records of different types never compare equal; that case answers COSAPI_ARGUMENTBAD, not a
    // mismatch.
    if (!a || !b || a->dataType != b->dataType) return COSAPI_ARGUMENTBAD;
    switch (a->dataType) {
    case FP_DATA_INDEX:
        return a->index == b->index ? COSAPI_OK : COSAPI_DEV_FP_COMMON_ERROR;
    case FP_DATA_DATA:
        if (a->length != b->length) return COSAPI_DEV_FP_COMMON_ERROR;
        // Two empty records match whatever their data pointers are.
        if (a->length == 0) return COSAPI_OK;
        // With a nonzero length, a null data pointer matches only another null one, and memcmp is
        // never given null.
        if (!a->data || !b->data) return a->data == b->data ? COSAPI_OK : COSAPI_DEV_FP_COMMON_ERROR;
        return std::memcmp(a->data, b->data, a->length) == 0 ? COSAPI_OK : COSAPI_DEV_FP_COMMON_ERROR;
    default:
        return COSAPI_ARGUMENTBAD;
    }
}

namespace {

// Both forms of findDiff: `matches(x, y)` tells whether two elements are equal,
// `copy(out, x)` stores a difference and answers a COSAPI code.
template <class T, class Matches, class Copy>
uint32_t findDiffOf(const T *a, size_t countA, const T *b, size_t countB, T *out, size_t *outCount,
                    Matches matches, Copy copy) {
    // a must be non-null even when countA is 0, while b may be null only when countB is 0.
    if (!a || !outCount || (!b && countB > 0)) return COSAPI_ARGUMENTBAD;
    if (countA == 0) {
        *outCount = 0;
        return COSAPI_OK;
    }
    // outCount carries the buffer's capacity in and the number of differences out.
    const size_t capacity = *outCount;
    size_t found = 0;
    bool tooSmall = false;
    for (size_t i = 0; i < countA; ++i) {
        bool inB = false;
        // Scans the whole of b for each element of a, so the cost is countA × countB comparisons.
        // An element repeated in a is reported each time it appears.
        for (size_t j = 0; j < countB && !inB; ++j) inB = matches(a[i], b[j]);
        if (inB) continue;
        // A null out only counts the differences, so a first call can learn the size to allocate.
        if (out) {
            if (found < capacity) {
                const uint32_t rc = copy(&out[found], a[i]);
                // A failed copy ends the scan at once and leaves outCount at the capacity passed
                // in.
                if (rc != COSAPI_OK) return rc;
            } else {
                // Counting goes on past a full buffer. For example, with 3 differences and a
                // capacity of 2, the first two are copied, outCount becomes 3 and the call answers
                // COSAPI_BUFFER_TOO_SMALL.
                tooSmall = true;
            }
        }
        ++found;
    }
    *outCount = found;
    return tooSmall ? COSAPI_BUFFER_TOO_SMALL : COSAPI_OK;
}

}  // namespace

uint32_t FPAPI::findDiff(const _COSAPI_FPRecord *a, size_t countA, const _COSAPI_FPRecord *b, size_t countB,
                         _COSAPI_FPRecord *out, size_t *outCount) {
    // Records match by isFPRecordsIdentical and are copied with COSAPI_CopyFPRecord, so a copy
    // failure ends the scan.
    return findDiffOf(
        a, countA, b, countB, out, outCount,
        [](const _COSAPI_FPRecord &x, const _COSAPI_FPRecord &y) { return isFPRecordsIdentical(&x, &y) == COSAPI_OK; },
        [](_COSAPI_FPRecord *slot, const _COSAPI_FPRecord &x) { return COSAPI_CopyFPRecord(slot, &x); });
}

uint32_t FPAPI::findDiff(const unsigned int *a, size_t countA, const unsigned int *b, size_t countB,
                         unsigned int *out, size_t *outCount) {
    // Ids match by plain equality, and storing one cannot fail.
    return findDiffOf(
        a, countA, b, countB, out, outCount, [](unsigned int x, unsigned int y) { return x == y; },
        [](unsigned int *slot, unsigned int x) {
            *slot = x;
            return COSAPI_OK;
        });
}
