// The threaded editions of the SKF fingerprint keys: a binding of Base (the
// key's class of the command set) that starts an enrolment or verification
// with its start command and hands the state polls to SKFFingerWorkers. The
// caller's state operations answer from what the workers published
// (COSAPI_DEV_WAITING until there is something) and reach the device only
// after a final success: the list after an enrolment and the user identifier
// of data-type-2 results, in a copy of the context with a 2000 ms time-out.
// Everything else is Base's.
//
// Editions: FPAPI_SKFAdvSerial (FPAPI_SKFSerial), FPAPI_SKFAdvUKey
// (FPAPI_SKFUKey), FPAPI_SKFAdvUartUKey (FPAPI_SKFUartUKey, whose token pushes
// its state reports).
#pragma once

#include <memory>

#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/skf/SKFFingerWorkers.h"

namespace cosapi {
namespace skffp {
// The time-out of the device exchanges of the state operations, in a copy
// of the caller's context.
constexpr uint64_t kThreadedFollowUpTimeoutMs = 2000;
}  // namespace skffp
}  // namespace cosapi

template <class Base>
class SKFFingerThreaded : public Base {
public:
    using Base::abortFP;
    using Base::enrollFP;
    using Base::getEnrollFPState;
    using Base::getVerifyFPState;
    using Base::verifyFP;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    // COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH is answered as it is, without results.
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    // 80 F4 written, not read: a waiting worker reads what the token answers.
    uint32_t abortFP(void *handle, void *context) override;
    uint32_t verifyFP(void *handle, void *context, unsigned short selector) override;
    void stopWorkers() override;

protected:
    template <class Transport>
    SKFFingerThreaded(Transport *transport, bool pushedStates)
        : Base(transport), m_workers(transport, this->link(), pushedStates) {}

private:
    uint32_t startVerification(void *handle, void *context, const unsigned char *data, size_t length);

    SKFFingerWorkers m_workers;
};
