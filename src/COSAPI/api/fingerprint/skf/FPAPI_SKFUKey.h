// The SKF fingerprint command set (FPAPI_SKFFingerSet) on a USB key (COS 169,
// 196, 254, 255): the APDU is the body of a WBF frame in a default
// ProtocalParam_WBFKey, plain. It adds the selector forms, which report
// fingers as plain 32-bit indexes under a 16-bit selector and an 8-bit
// sub-selector that the host passes through to the token unchanged.
#pragma once

#include <vector>

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"

class BaseAPIEx_WBFKey;

class FPAPI_SKFUKey : public FPAPI_SKFFingerSet {
public:
    explicit FPAPI_SKFUKey(BaseAPIEx_WBFKey *transport);
    ~FPAPI_SKFUKey() override;

    using FPAPI_SKFFingerSet::abortFP;
    using FPAPI_SKFFingerSet::deleteFP;
    using FPAPI_SKFFingerSet::enrollFP;
    using FPAPI_SKFFingerSet::getEnrollFPState;
    using FPAPI_SKFFingerSet::getFPList;
    using FPAPI_SKFFingerSet::getVerifyFPState;

    uint32_t getFPList(void *handle, void *context, unsigned short selector, unsigned char subSelector,
                       unsigned int *list, size_t *count) override;
    uint32_t enrollFP(void *handle, void *context, unsigned short selector, unsigned char subSelector) override;
    // On success with no new index the output is left as it was.
    uint32_t getEnrollFPState(void *handle, void *context, unsigned short selector, unsigned int *index) override;
    uint32_t verifyFP_v2(void *handle, void *context, unsigned short selector, unsigned char subSelector) override;
    uint32_t getVerifyFPState(void *handle, void *context, unsigned short selector, unsigned int *list,
                              size_t *count) override;
    // The plain abort; the selector is not sent.
    uint32_t abortFP(void *handle, void *context, unsigned short selector) override;
    uint32_t deleteFP(void *handle, void *context, unsigned short selector, const unsigned int *list,
                      size_t count) override;

    BaseAPIEx_WBFKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_WBFKey *const m_baseAPI;
    std::vector<unsigned int> m_beforeIndexes;
    size_t m_beforeIndexCount = 0;
    std::vector<unsigned int> m_afterIndexes;
    size_t m_afterIndexCount = 0;
    unsigned char m_subSelector = 0;
};
