/*
 * Implements the SKF steps of the status workers. APDUs are composed in the APDU set class of the
 * given link and sent through link(), which comes from MOCStatusWorkers. command and abort run on
 * the caller's thread. enrollStep and verifyStep run on a worker and go through askState, which
 * holds the exchange, writes the state request unless the token pushes it, and reads in slices
 * while watching the stop flag.
 */
#include "COSAPI/api/fingerprint/skf/SKFFingerWorkers.h"

#include <memory>

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"
#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

using namespace cosapi::skffp;

SKFFingerWorkers::SKFFingerWorkers(ModuleExchange *transport, const cosapi::skf::TokenLink &sets, bool pushedStates)
    : MOCStatusWorkers(transport), m_sets(sets), m_pushed(pushedStates) {}

// Stopping here ensures no worker thread is still running a step that uses m_sets or m_matched
// once they go away.
SKFFingerWorkers::~SKFFingerWorkers() { stop(); }

uint32_t SKFFingerWorkers::command(void *handle, void *context, unsigned char ins, const unsigned char *data,
                                   size_t length) {
    std::unique_ptr<CmdSet_Apdu> request = m_sets.newApduSet();
    std::unique_ptr<CmdSet_Apdu> reply = m_sets.newApduSet();
    // Without data, the compose overload that takes no data buffer is used.
    if (data)
        request->compose(SKF_FP_CLA, ins, 0, 0, data, length);
    else
        request->compose(SKF_FP_CLA, ins, 0, 0, 0);
    // ModuleCall::asIs keeps the caller's context and time-out unchanged.
    const uint32_t rc = link()->exchangeSets(handle, context, ModuleCall::asIs(), *request, *reply);
    if (rc != COSAPI_OK) return rc;
    // The transport succeeded, so the result now depends only on the status word, mapped by the
    // fingerprint-command rules.
    return RecvParser_SKF::commandRet(reply->m_sw, /*fingerprintCommand=*/true);
}

uint32_t SKFFingerWorkers::abort(void *handle, const void *context) {
    std::unique_ptr<CmdSet_Apdu> request = m_sets.newApduSet();
    request->compose(SKF_FP_CLA, SKF_FP_INS_ABORT, 0, 0, 0);
    // Write only: reading here would steal the reply that a worker blocked in askState is waiting
    // for.
    return link()->writeSet(handle, const_cast<void *>(context), ModuleCall::within(kAbortTimeoutMs), *request);
}

uint32_t SKFFingerWorkers::askState(void *handle, const _cosDeviceContext &context, unsigned char p1, bool ask,
                                    CmdSet_Apdu &reply) {
    // The stop flag is checked before taking the hold, so a stopped worker does not block the
    // link.
    if (stopping()) return COSAPI_DEV_OP_CANCEL;
    // No command of another thread comes between the request and its
    // answer; the abort goes out meanwhile (the write lock alone).
    const ModuleExchange::ExchangeHold hold(*link());
    void *own = const_cast<_cosDeviceContext *>(&context);
    uint32_t rc = COSAPI_OK;
    // A pushing token sends reports without being asked. The request is written only when the
    // token does not push or when the caller asks explicitly, as for the matched list.
    if (ask || !m_pushed) {
        std::unique_ptr<CmdSet_Apdu> request = m_sets.newApduSet();
        request->compose(SKF_FP_CLA, SKF_FP_INS_GET_STATE, p1, 0, 0);
        rc = link()->writeSet(handle, own, ModuleCall::within(cosapi::threaded::workerWriteTimeoutMs()), *request);
        if (rc != COSAPI_OK) return rc;
    }
    // The token answers when something happens: read in slices until it
    // does, or until the owner stops the worker.
    for (;;) {
        if (stopping()) return COSAPI_DEV_OP_CANCEL;
        // The reply is reset before every slice, so each read starts from an empty body.
        rc = reply.resetInData();
        if (rc != COSAPI_OK) return rc;
        rc = link()->readSet(handle, own, ModuleCall::within(cosapi::threaded::workerReadSliceMs()), reply);
        // Only a slice time-out loops. Success and every other failure end the wait.
        if (rc != COSAPI_DEV_TIMEOUT) return rc;
    }
}

void SKFFingerWorkers::abortTwice(void *handle, const _cosDeviceContext &context) {
    abort(handle, &context);
    abort(handle, &context);
}

uint32_t SKFFingerWorkers::enrollStep(void *handle, const _cosDeviceContext &context, bool *answered) {
    *answered = false;
    std::unique_ptr<CmdSet_Apdu> reply = m_sets.newApduSet();
    uint32_t rc = askState(handle, context, SKF_FP_STATE_OPERATION, false, *reply);
    // On a pushing token, a report that does not unwrap ends the enrolment with two aborts and a
    // cancel code.
    if (rc == COSAPI_RECEIVE_DATA_INVALID && m_pushed) {
        abortTwice(handle, context);
        return COSAPI_DEV_OP_CANCEL;
    }
    if (rc != COSAPI_OK) return rc;
    rc = RecvParser_SKF::commandRet(reply->m_sw, /*fingerprintCommand=*/true);
    if (rc != COSAPI_OK) return rc;
    // A 9000 reply with no state byte is treated as invalid data.
    if (reply->m_inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
    *answered = true;
    return RecvParser_SKF::fpState2COSRet(reply->m_inData[0]);
}

uint32_t SKFFingerWorkers::verifyStep(void *handle, const _cosDeviceContext &context, uint16_t *, uint16_t *) {
    std::unique_ptr<CmdSet_Apdu> reply = m_sets.newApduSet();
    uint32_t rc = askState(handle, context, SKF_FP_STATE_OPERATION, false, *reply);
    // The aborts go out first; the reply check below then still yields COSAPI_UNKOWN.
    if (rc == COSAPI_RECEIVE_DATA_INVALID && m_pushed) abortTwice(handle, context);
    // Every failure of the first exchange, whether transport, status word or empty body, collapses
    // to COSAPI_UNKOWN.
    if (rc != COSAPI_OK || reply->m_sw != 0x9000 || reply->m_inLen == 0) return COSAPI_UNKOWN;
    const uint32_t state = RecvParser_SKF::fpState2COSRet(reply->m_inData[0]);
    if (!FPAPI_SKFFingerSet::isMatch(state)) return state;
    std::unique_ptr<CmdSet_Apdu> list = m_sets.newApduSet();
    // ask is true because the matched list is requested even from a pushing token.
    rc = askState(handle, context, SKF_FP_STATE_MATCHED, true, *list);
    // A failed list request is ignored: the match state is still returned, with m_matched possibly
    // empty.
    if (rc == COSAPI_OK && list->m_sw == 0x9000) {
        // The matched indexes are appended before the state is returned, so they are in place by
        // the time the state is published.
        for (size_t i = 0; i < list->m_inLen; ++i) m_matched.push_back(list->m_inData[i]);
    }
    return state;
}
