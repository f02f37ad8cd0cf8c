/*
 * Implements the threaded editions. Each start operation checks ready(), waits on the workers,
 * sends its start command through them, and then starts a polling worker. Each state operation
 * reads only what the workers published. Only after a success does it make its follow-up device
 * exchange, and it does so in a copy of the caller's context carrying kThreadedFollowUpTimeoutMs.
 * The explicit instantiations at the end let the template's definitions stay in this file.
 */
#include "COSAPI/api/fingerprint/skf/SKFFingerThreaded.h"

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSerial.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUartUKey.h"
#include "COSAPI/transport/BaseAPIEx.h"

using namespace cosapi::skffp;

namespace {

// A copy of the caller's context with the follow-up time-out.
uint32_t followUpContext(void *context, _cosDeviceContext *copy) {
    const uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), copy);
    if (rc != COSAPI_OK) return rc;
    // The copy is marked as carrying a time-out, and that value replaces whatever the caller's
    // context held.
    copy->timeoutValid = 1;
    copy->timeout = kThreadedFollowUpTimeoutMs;
    return COSAPI_OK;
}

}  // namespace

template <class Base>
uint32_t SKFFingerThreaded<Base>::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    // The wait comes before the list snapshot and the start command, so this enrolment's exchanges
    // begin only after it returns.
    m_workers.waitEnroll();
    // The list snapshot must precede the enrol command so that reportNewFinger can later find the
    // new index against it.
    rc = this->takeBeforeList(handle, context);
    if (rc != COSAPI_OK) return rc;
    rc = m_workers.command(handle, context, SKF_FP_INS_ENROLL);
    if (rc != COSAPI_OK) return rc;
    return m_workers.startEnroll(handle, context);
}

template <class Base>
uint32_t SKFFingerThreaded<Base>::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                   _COSAPI_FPRecord *record) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    // A status other than COSAPI_OK, including COSAPI_DEV_WAITING while nothing has been
    // published, returns without any device exchange.
    const uint32_t status = m_workers.takeEnrollStatus();
    if (status != COSAPI_OK) return status;
    _cosDeviceContext copy;
    rc = followUpContext(context, &copy);
    if (rc != COSAPI_OK) return rc;
    return this->reportNewFinger(handle, &copy, record);
}

template <class Base>
uint32_t SKFFingerThreaded<Base>::startVerification(void *handle, void *context, const unsigned char *data,
                                                    size_t length) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    m_workers.waitVerify();
    rc = m_workers.command(handle, context, SKF_FP_INS_VERIFY, data, length);
    if (rc != COSAPI_OK) return rc;
    // The matched indexes are cleared only after the start command succeeded and while no
    // verification worker runs (waitVerify came first).
    m_workers.clearMatched();
    return m_workers.startVerify(handle, context);
}

template <class Base>
uint32_t SKFFingerThreaded<Base>::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *) {
    return startVerification(handle, context, nullptr, 0);
}

template <class Base>
uint32_t SKFFingerThreaded<Base>::verifyFP(void *handle, void *context, unsigned short selector) {
    // The selector goes most significant byte first: 0x0102 becomes {0x01, 0x02}.
    const unsigned char data[2] = {static_cast<unsigned char>(selector >> 8), static_cast<unsigned char>(selector)};
    return startVerification(handle, context, data, sizeof data);
}

template <class Base>
uint32_t SKFFingerThreaded<Base>::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                   _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    const uint32_t status = m_workers.verifyStatus(nullptr, nullptr);
    if (status != COSAPI_OK) return status;
    _cosDeviceContext copy;
    rc = followUpContext(context, &copy);
    if (rc != COSAPI_OK) return rc;
    const std::vector<uint16_t> &matched = m_workers.matched();
    // The workers' 16-bit indexes are copied into the byte vector that reportMatched takes.
    std::vector<unsigned char> indexes(matched.begin(), matched.end());
    return this->reportMatched(handle, &copy, indexes, results, count);
}

template <class Base>
uint32_t SKFFingerThreaded<Base>::abortFP(void *handle, void *context) {
    const uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    // This only sends the abort; a worker that is still reading consumes the token's answer.
    return m_workers.abort(handle, context);
}

template <class Base>
void SKFFingerThreaded<Base>::stopWorkers() {
    m_workers.stop();
}

// One instantiation for each Base that the editions use.
template class SKFFingerThreaded<FPAPI_SKFSerial>;
template class SKFFingerThreaded<FPAPI_SKFUKey>;
template class SKFFingerThreaded<FPAPI_SKFUartUKey>;
