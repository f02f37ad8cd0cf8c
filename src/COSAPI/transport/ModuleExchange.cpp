/*
 * Runs the shared sequence behind every module call. It resolves the context the command goes out
 * with, composes the command into a CmdSet_SModule where one is sent, waits the call's pause, and
 * then hands off to the transport's transactModule, transact, transmit or receive hook, with the
 * channel key picked by cryptFor. Each public method keeps the `copy` context on its own stack, so
 * the pointer prepare hands back stays valid only until that method returns. Only moduleCommand
 * maps the reply's status byte and resends on the CRC-error status.
 */
#include "COSAPI/transport/ModuleExchange.h"

#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/RecvParser.h"
#include "COSAPI/transport/SerialIo.h"

ModuleExchange::~ModuleExchange() = default;

// *used is set to the caller's context first, so a zero time-out hands it on untouched. Otherwise
// the copy is built from the caller's context by init_cosctx, and its error is returned as it
// stands. For example, within(5000) yields a copy with timeout 5000 marked valid.
uint32_t ModuleExchange::prepare(void *context, const ModuleCall &call, _cosDeviceContext &copy, void **used) {
    *used = context;
    if (call.timeoutMs == 0) return COSAPI_OK;
    const uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    copy.timeoutValid = 1;
    copy.timeout = call.timeoutMs;
    *used = &copy;
    return COSAPI_OK;
}

const CmdCryptParam *ModuleExchange::cryptFor(const ModuleCall &call) const {
    // A plain call always passes a null crypt; any other call takes whatever the channel reports
    // as active.
    return call.plain ? nullptr : activeCryptParam();
}

uint32_t ModuleExchange::transactModule(void *handle, void *context, const ModuleCall &call,
                                        const CmdCryptParam *crypt, const CmdSet_SModule &request,
                                        CmdSet_SModule &reply) {
    // By default this forwards to transact; a transport with a repeating module form overrides it.
    return transact(handle, context, call, crypt, request, reply);
}

uint32_t ModuleExchange::compose(void *context, const ModuleCall &call, unsigned char command,
                                 const unsigned char *data, size_t length, _cosDeviceContext &copy, void **used,
                                 CmdSet_SModule &request) {
    const uint32_t rc = prepare(context, call, copy, used);
    if (rc != COSAPI_OK) return rc;
    // A zero length passes null data even when the caller gave a pointer, so the command is
    // composed empty.
    return request.compose(command, length ? data : nullptr, length);
}

uint32_t ModuleExchange::moduleCommand(void *handle, void *context, const ModuleCall &call, unsigned char command,
                                       const unsigned char *data, size_t length, CmdSet_SModule *reply) {
    _cosDeviceContext copy;
    void *used = nullptr;
    CmdSet_SModule request;
    uint32_t rc = compose(context, call, command, data, length, copy, &used, request);
    if (rc != COSAPI_OK) return rc;
    // Without a reply set of the caller's the status alone is kept.
    CmdSet_SModule statusOnly;
    CmdSet_SModule &answer = reply ? *reply : statusOnly;
    // The caller's reply data are reset before the first send. The status-only set is freshly
    // constructed and is never reset.
    if (reply) {
        rc = reply->resetInData();
        if (rc != COSAPI_OK) return rc;
    }
    // The pause comes once, before the first send only; CRC-error resends follow without it.
    if (call.pauseBeforeMs > 0) SerialIo::pauseMs(call.pauseBeforeMs);
    // resends counts extra sends. With crcResends 2 the command goes out at most three times: CRC
    // errors at resends 0 and 1 loop again, and at resends 2 the CRC error is returned.
    for (unsigned resends = 0;; ++resends) {
        rc = transactModule(handle, used, call, cryptFor(call), request, answer);
        // A transport failure returns at once, without looking at the status byte.
        if (rc != COSAPI_OK) return rc;
        rc = RecvParser_SModule::receiveData2COSRet(answer.m_status);
        // Any mapped code other than a CRC error ends the loop, including non-OK codes such as
        // COSAPI_DEV_WAITING.
        if (rc != COSAPI_COMMAND_CRC_ERROR || resends >= call.crcResends) return rc;
        if (reply) {
            // The reply data are reset again so that the resend's reply starts afresh.
            rc = reply->resetInData();
            if (rc != COSAPI_OK) return rc;
        }
    }
}

// This method returns the transport's own code. The status byte stays in reply.m_status for the
// caller, and the command is never resent.
uint32_t ModuleExchange::moduleTransact(void *handle, void *context, const ModuleCall &call, unsigned char command,
                                        const unsigned char *data, size_t length, CmdSet_SModule &reply) {
    _cosDeviceContext copy;
    void *used = nullptr;
    CmdSet_SModule request;
    uint32_t rc = compose(context, call, command, data, length, copy, &used, request);
    if (rc != COSAPI_OK) return rc;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    if (call.pauseBeforeMs > 0) SerialIo::pauseMs(call.pauseBeforeMs);
    return transactModule(handle, used, call, cryptFor(call), request, reply);
}

// Only the write half is sent; nothing is read or reset, and the exchange lock is not taken here.
uint32_t ModuleExchange::moduleWrite(void *handle, void *context, const ModuleCall &call, unsigned char command,
                                     const unsigned char *data, size_t length) {
    _cosDeviceContext copy;
    void *used = nullptr;
    CmdSet_SModule request;
    const uint32_t rc = compose(context, call, command, data, length, copy, &used, request);
    if (rc != COSAPI_OK) return rc;
    if (call.pauseBeforeMs > 0) SerialIo::pauseMs(call.pauseBeforeMs);
    return transmit(handle, used, call, cryptFor(call), request);
}

// Nothing is composed and pauseBeforeMs is not used; only the context and the reply buffer are
// prepared.
uint32_t ModuleExchange::moduleRead(void *handle, void *context, const ModuleCall &call, CmdSet_SModule &reply) {
    _cosDeviceContext copy;
    void *used = nullptr;
    uint32_t rc = prepare(context, call, copy, &used);
    if (rc != COSAPI_OK) return rc;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    return receive(handle, used, call, cryptFor(call), reply);
}

// The call goes to transact directly rather than transactModule, so a transport's repeating module
// form never applies here. There is no pause and no reply reset either.
uint32_t ModuleExchange::exchangeSets(void *handle, void *context, const ModuleCall &call, const CmdSet &request,
                                      CmdSet &reply) {
    _cosDeviceContext copy;
    void *used = nullptr;
    const uint32_t rc = prepare(context, call, copy, &used);
    if (rc != COSAPI_OK) return rc;
    return transact(handle, used, call, cryptFor(call), request, reply);
}
