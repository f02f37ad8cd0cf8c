// The threaded-polling edition of the plain match-on-chip module (index
// records only): the module answers a status request only when something has
// happened, so after an accepted start a worker thread asks it, and the
// status polls report what the worker received last (MOCStatusWorkers).
//
//   enrollFP, verifyFP   the start command with the caller's context as it is;
//                        on acceptance a worker starts and the call returns.
//                        A start first waits for the previous worker of its
//                        kind: send abortFP before starting over.
//   getEnrollFPState     COSAPI_DEV_WAITING until the worker has an answer;
//                        each answer reaches one poll; on completion the
//                        given record becomes an index record of the index.
//   getVerifyFPState     the verify worker's code, the same on every poll
//                        until the next verifyFP; on a match the result's
//                        record becomes an index record of the matched index.
//   abortFP              writes the abort and returns; the waiting worker
//                        receives the module's answer (COSAPI_DEV_OP_CANCEL).
//
// stopWorkers (called by the owning instance while the transport exists) and
// the destructor end the workers within about one read slice.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"

class FPAPI_WBFMOCAdvFPModule : public FPAPI_WBFMOCFPModule {
public:
    explicit FPAPI_WBFMOCAdvFPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOCAdvFPModule() override;

    using FPAPI_WBFMOCFPModule::abortFP;
    using FPAPI_WBFMOCFPModule::enrollFP;
    using FPAPI_WBFMOCFPModule::getEnrollFPState;
    using FPAPI_WBFMOCFPModule::getVerifyFPState;
    using FPAPI_WBFMOCFPModule::verifyFP;

    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    uint32_t abortFP(void *handle, void *context) override;
    void stopWorkers() override;

private:
    MOCStatusWorkers m_workers;
};
