/*
 * Implements the selector forms of the SKF fingerprint operations for the USB key. Each method
 * first checks ready() and, where it has one, builds its payload with CommandData as a 16-bit
 * selector followed by an 8-bit sub-selector. It then sends the payload through the base class's
 * query or command helpers. Enrolment keeps state between calls: enrollFP stores the finger list
 * and the sub-selector, and getEnrollFPState later compares a fresh list against that stored list.
 * So enrollFP must run on the same object before the state poll.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUKey.h"

#include <algorithm>

#include "COSAPI/api/fingerprint/skf/SKFFingerLinks.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

using cosapi::skf::CommandData;
using namespace cosapi::skffp;

// Both index buffers are sized to kListCapacity once here, so later list reads never reallocate
// them.
FPAPI_SKFUKey::FPAPI_SKFUKey(BaseAPIEx_WBFKey *transport)
    : FPAPI_SKFFingerSet(plainLink<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>(transport), FingerProfile()),
      m_baseAPI(transport),
      m_beforeIndexes(kListCapacity),
      m_afterIndexes(kListCapacity) {}

FPAPI_SKFUKey::~FPAPI_SKFUKey() = default;

uint32_t FPAPI_SKFUKey::getFPList(void *handle, void *context, unsigned short selector, unsigned char subSelector,
                                  unsigned int *list, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(selector).u8(subSelector);
    std::vector<unsigned char> indexes;
    rc = query(handle, context, SKF_FP_INS_GET_LIST, SKF_FP_LIST_P1, &data, indexes);
    if (rc != COSAPI_OK) return rc;
    const size_t n = indexes.size();
    // A null list is a size query that only sets *count. Otherwise, if the token reports 3 indexes
    // and *count is 2, *count becomes 3 and nothing is copied.
    if (list && *count < n) {
        *count = n;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    // Each byte index from the token is widened to an unsigned int entry.
    if (list) std::copy(indexes.begin(), indexes.end(), list);
    *count = n;
    return COSAPI_OK;
}

uint32_t FPAPI_SKFUKey::enrollFP(void *handle, void *context, unsigned short selector, unsigned char subSelector) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The stored list is taken before the enrol command goes out, so getEnrollFPState has the list
    // as it stood before this enrolment.
    m_beforeIndexCount = kListCapacity;
    rc = getFPList(handle, context, selector, subSelector, m_beforeIndexes.data(), &m_beforeIndexCount);
    if (rc != COSAPI_OK) {
        // On failure the stored count is zeroed, so a later diff compares against an empty list
        // rather than a stale one.
        m_beforeIndexCount = 0;
        return rc;
    }
    // Kept for getEnrollFPState, which has no sub-selector parameter and reuses this one.
    m_subSelector = subSelector;
    CommandData data;
    data.u16(selector).u8(subSelector);
    return command(handle, context, SKF_FP_INS_ENROLL, 0, &data);
}

uint32_t FPAPI_SKFUKey::getEnrollFPState(void *handle, void *context, unsigned short selector, unsigned int *index) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    uint32_t state = COSAPI_OK;
    rc = pollState(handle, context, false, &state);
    if (rc != COSAPI_OK) return rc;
    // Any state other than COSAPI_OK, for example one still in progress, is returned before the
    // list is read.
    if (state != COSAPI_OK) return state;
    m_afterIndexCount = kListCapacity;
    rc = getFPList(handle, context, selector, m_subSelector, m_afterIndexes.data(), &m_afterIndexCount);
    if (rc != COSAPI_OK) return rc;
    unsigned int found = 0;
    // findDiff may report at most one entry.
    size_t foundCount = 1;
    rc = FPAPI::findDiff(m_afterIndexes.data(), m_afterIndexCount, m_beforeIndexes.data(), m_beforeIndexCount, &found,
                         &foundCount);
    if (rc != COSAPI_OK) return rc;
    // The index is written only when findDiff reported exactly one entry.
    if (foundCount == 1 && index) *index = found;
    return COSAPI_OK;
}

uint32_t FPAPI_SKFUKey::verifyFP_v2(void *handle, void *context, unsigned short selector, unsigned char subSelector) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    data.u16(selector).u8(subSelector);
    return command(handle, context, SKF_FP_INS_VERIFY, 0, &data);
}

uint32_t FPAPI_SKFUKey::getVerifyFPState(void *handle, void *context, unsigned short, unsigned int *list,
                                         size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    uint32_t state = COSAPI_OK;
    std::vector<unsigned char> matched;
    rc = pollVerification(handle, context, &state, matched);
    if (rc != COSAPI_OK) return rc;
    // A state that is not a match is returned without touching list or count.
    if (!isMatch(state)) return state;
    const size_t n = matched.size();
    if (list && *count < n) {
        *count = n;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    if (list) std::copy(matched.begin(), matched.end(), list);
    *count = n;
    // The match state itself is returned rather than COSAPI_OK, so the caller can tell which kind
    // of match occurred.
    return state;
}

uint32_t FPAPI_SKFUKey::abortFP(void *handle, void *context, unsigned short) { return abortFP(handle, context); }

uint32_t FPAPI_SKFUKey::deleteFP(void *handle, void *context, unsigned short selector, const unsigned int *list,
                                 size_t count) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    data.u16(selector);
    // With no list, the delete goes out with P1 0.
    if (!list) return command(handle, context, SKF_FP_INS_DELETE, 0, &data);
    if (count != 1) return COSAPI_NOT_SUPPORTED;
    if (list[0] > kMaxFingerIndex) return COSAPI_ARGUMENTBAD;
    // One index i goes out as P1 i + 1, so index 0 is sent as 1 and never collides with the P1 0
    // of the no-list form. A list with any other count, including 0, is refused.
    return command(handle, context, SKF_FP_INS_DELETE, static_cast<unsigned char>(list[0] + 1), &data);
}
