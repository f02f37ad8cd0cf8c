#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"

#include <vector>

FPAPI_WBFMOCDataAdvFPModule::FPAPI_WBFMOCDataAdvFPModule(BaseAPIEx_WBFKey *transport)
    : FPAPI_WBFMOCDataFPModule(transport, false), m_workers(transport) {}

FPAPI_WBFMOCDataAdvFPModule::~FPAPI_WBFMOCDataAdvFPModule() { m_workers.stop(); }

void FPAPI_WBFMOCDataAdvFPModule::stopWorkers() {
    m_workers.stop();
    FPAPI_WBFMOCDataFPModule::stopWorkers();
}

uint32_t FPAPI_WBFMOCDataAdvFPModule::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!message) return COSAPI_ARGUMENTBAD;
    m_workers.waitEnroll();
    unsigned char data[5];
    _UUIDRecord pending;
    rc = enrollCommand(message, data, pending);
    if (rc != COSAPI_OK) return rc;
    rc = exchangeAsIs(handle, context, SMODULE_INS_ENROLL_START, data, sizeof data);
    if (rc != COSAPI_OK) return rc;
    acceptEnroll(pending);
    return m_workers.startEnroll(handle, context);
}

uint32_t FPAPI_WBFMOCDataAdvFPModule::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                       _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    rc = m_workers.takeEnrollStatus();
    if (rc != COSAPI_OK) return rc;
    m_enrollPending = false;
    return completeEnroll(handle, context, record);
}

uint32_t FPAPI_WBFMOCDataAdvFPModule::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) {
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

uint32_t FPAPI_WBFMOCDataAdvFPModule::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                       _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    uint16_t matched = 0, detail = 0;
    rc = m_workers.verifyStatus(&matched, &detail);
    if (rc != COSAPI_OK) return rc;
    return reportMatch(handle, context, matched, detail, results, count);
}

uint32_t FPAPI_WBFMOCDataAdvFPModule::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return m_workers.abort(handle, context);
}
