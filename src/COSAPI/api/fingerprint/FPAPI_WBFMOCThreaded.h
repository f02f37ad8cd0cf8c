// The threaded-polling editions of the USB match-on-chip classes, over either
// base (FPAPI_WBFMOCFPModule: index records only; FPAPI_WBFMOCDataFPModule:
// record table). Those modules answer a status request only when something
// has happened, so after an accepted start a worker thread asks the module and
// the status polls report what the worker received last (MOCStatusWorkers).
//
//   enrollFP, verifyFP   the base's start command, sent with the caller's
//                        context as it is; on acceptance a worker starts and
//                        the call returns. A start first waits for the
//                        previous worker of its kind: send abortFP before
//                        starting over.
//   getEnrollFPState     COSAPI_DEV_WAITING until the worker has an answer;
//                        each answer reaches one poll; a completion is
//                        reported as the base reports it (the record-table
//                        edition writes the finger's record first).
//   getVerifyFPState     the verify worker's code, the same on every poll
//                        until the next verifyFP; a match is reported as the
//                        base reports it.
//   abortFP              writes the abort and returns; the waiting worker
//                        receives the module's answer (COSAPI_DEV_OP_CANCEL).
//
// stopWorkers (called by the owning instance while the transport exists) and
// the destructor end the workers within about one read slice.
//
// Base provides ready(), send(), verifyCommand(), prepareEnroll(),
// acceptEnroll(), completeEnroll() and reportMatch(), and its seam and table
// of calls; the starts go out with the table's enrollStart and verifyStart,
// which the constructor sets to the caller's context unchanged. The template
// is instantiated for the two bases in FPAPI_WBFMOCThreaded.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>

#include "COSAPI/COSAPIType.h"
#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"
#include "COSAPI/transport/ModuleExchange.h"

template <class Base>
class FPAPI_WBFMOCThreaded : public Base {
public:
    // The base's constructor arguments, its seam first.
    template <class Transport, class... Args>
    explicit FPAPI_WBFMOCThreaded(Transport *transport, Args &&...args)
        : Base(transport, std::forward<Args>(args)...), m_workers(this->link()) {
        this->m_calls.enrollStart = ModuleCall::asIs();
        this->m_calls.verifyStart = ModuleCall::asIs();
    }
    ~FPAPI_WBFMOCThreaded() override;

    using Base::abortFP;
    using Base::enrollFP;
    using Base::getEnrollFPState;
    using Base::getVerifyFPState;
    using Base::verifyFP;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    uint32_t abortFP(void *handle, void *context) override;
    void stopWorkers() override;

protected:
    const MOCStatusWorkers &workers() const { return m_workers; }

private:
    MOCStatusWorkers m_workers;
};
