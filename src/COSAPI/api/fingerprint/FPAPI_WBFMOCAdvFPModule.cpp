#include "COSAPI/api/fingerprint/FPAPI_WBFMOCAdvFPModule.h"

#include <vector>

FPAPI_WBFMOCAdvFPModule::FPAPI_WBFMOCAdvFPModule(BaseAPIEx_WBFKey *transport)
    : FPAPI_WBFMOCFPModule(transport), m_workers(transport) {}

FPAPI_WBFMOCAdvFPModule::~FPAPI_WBFMOCAdvFPModule() { m_workers.stop(); }

void FPAPI_WBFMOCAdvFPModule::stopWorkers() { m_workers.stop(); }

uint32_t FPAPI_WBFMOCAdvFPModule::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!message) return COSAPI_ARGUMENTBAD;
    m_workers.waitEnroll();
    unsigned char data[5];
    rc = enrollData(message, data);
    if (rc != COSAPI_OK) return rc;
    rc = exchangeAsIs(handle, context, SMODULE_INS_ENROLL_START, data, sizeof data);
    if (rc != COSAPI_OK) return rc;
    m_enrollIndex = message->record.index;
    return m_workers.startEnroll(handle, context);
}

uint32_t FPAPI_WBFMOCAdvFPModule::getEnrollFPState(void *, void *, const _COSAPI_GetFPStatusParam *,
                                                   _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    rc = m_workers.takeEnrollStatus();
    if (rc != COSAPI_OK) return rc;
    if (record) setIndexRecord(*record, m_enrollIndex);
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCAdvFPModule::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!message) return COSAPI_ARGUMENTBAD;
    m_workers.waitVerify();
    unsigned char command = 0;
    std::vector<unsigned char> data;
    rc = verifyCommand(message, &command, data);
    if (rc != COSAPI_OK) return rc;
    rc = exchangeAsIs(handle, context, command, data.data(), data.size());
    if (rc != COSAPI_OK) return rc;
    return m_workers.startVerify(handle, context);
}

uint32_t FPAPI_WBFMOCAdvFPModule::getVerifyFPState(void *, void *, const _COSAPI_GetFPStatusParam *,
                                                   _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    uint16_t matched = 0, detail = 0;
    rc = m_workers.verifyStatus(&matched, &detail);
    if (rc != COSAPI_OK) return rc;
    if (results) {
        setIndexRecord(results->record, matched);
        results->detail = detail;
    }
    *count = 1;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCAdvFPModule::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return m_workers.abort(handle, context);
}
