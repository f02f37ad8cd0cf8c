/*
 * Defines the threaded editions' operations. Each start runs the base's checks and start command
 * itself, then hands the rest to a MOCStatusWorkers worker. Each poll reads that worker's latest
 * result and passes only a success on to the base's completion or match report. The four explicit
 * instantiations at the end are the bases this code is built for.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCThreaded.h"

#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"

template <class Base>
FPAPI_WBFMOCThreaded<Base>::~FPAPI_WBFMOCThreaded() {
    // Ends the workers while the base, whose link they use, still exists.
    m_workers.stop();
}

template <class Base>
void FPAPI_WBFMOCThreaded<Base>::stopWorkers() {
    // The own workers end before the base's stopWorkers runs.
    m_workers.stop();
    Base::stopWorkers();
}

template <class Base>
uint32_t FPAPI_WBFMOCThreaded<Base>::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    if (!message) return COSAPI_ARGUMENTBAD;
    // Blocks until the previous enrolment worker has ended; without an abortFP first, this lasts
    // until the module answers that enrolment.
    m_workers.waitEnroll();
    unsigned char data[5];
    rc = this->prepareEnroll(message, data);
    if (rc != COSAPI_OK) return rc;
    rc = this->send(handle, context, this->m_calls.enrollStart, SMODULE_INS_ENROLL_START, data, sizeof data);
    if (rc != COSAPI_OK) return rc;
    // acceptEnroll runs only after the module took the start, so a refused start leaves the
    // previously accepted index in place.
    this->acceptEnroll();
    return m_workers.startEnroll(handle, context);
}

template <class Base>
uint32_t FPAPI_WBFMOCThreaded<Base>::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                      _COSAPI_FPRecord *record) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    // Any code other than COSAPI_OK, including COSAPI_DEV_WAITING, is returned as it is; only a
    // completion reaches completeEnroll.
    rc = m_workers.takeEnrollStatus();
    if (rc != COSAPI_OK) return rc;
    return this->completeEnroll(handle, context, record);
}

template <class Base>
uint32_t FPAPI_WBFMOCThreaded<Base>::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    if (!message) return COSAPI_ARGUMENTBAD;
    m_workers.waitVerify();
    unsigned char command = 0;
    std::vector<unsigned char> data;
    rc = this->verifyCommand(message, &command, data);
    if (rc != COSAPI_OK) return rc;
    rc = this->send(handle, context, this->m_calls.verifyStart, command, data.data(), data.size());
    if (rc != COSAPI_OK) return rc;
    return m_workers.startVerify(handle, context);
}

template <class Base>
uint32_t FPAPI_WBFMOCThreaded<Base>::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                      _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    uint16_t matched = 0, detail = 0;
    rc = m_workers.verifyStatus(&matched, &detail);
    if (rc != COSAPI_OK) return rc;
    // matched arrives from the worker as 16 bits and is widened to reportMatch's 64-bit index.
    return this->reportMatch(handle, context, matched, detail, results, count);
}

template <class Base>
uint32_t FPAPI_WBFMOCThreaded<Base>::abortFP(void *handle, void *context) {
    const uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    // Only writes the abort and returns at once; the running worker reads the module's answer.
    return m_workers.abort(handle, context);
}

template class FPAPI_WBFMOCThreaded<FPAPI_WBFMOCFPModule>;
template class FPAPI_WBFMOCThreaded<FPAPI_WBFMOCDataFPModule>;
template class FPAPI_WBFMOCThreaded<FPAPI_SerialMOCFPModule>;
template class FPAPI_WBFMOCThreaded<FPAPI_SerialMOCDataFPModule>;
