/*
 * Binds FPAPI_QuorinEx to the mass-storage transport, where a state poll and an abort each go out
 * as one complete command exchange over the MassDiskLink. The two are kept apart by the operation
 * mutex and the count of aborts in progress. A poll runs its body only after ready() passes and no
 * abort is pending. abortFP raises the count before it waits for the mutex, so polls that come
 * later hold back until it is done.
 */
#include "COSAPI/api/fingerprint/FPAPI_CommMassExQuorin.h"

#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/transport/CmdSet.h"

using namespace cosapi::massdisk;

namespace {

// A full exchange of a command without data; the status is left to the caller.
uint32_t exchangeUnmapped(MassDiskLink &link, void *handle, void *context, unsigned char command,
                          CmdSet_QuorinEx &reply) {
    CmdSet_QuorinEx request;
    uint32_t rc = request.compose(command, 0x00, 0x00, nullptr, 0);
    if (rc != COSAPI_OK) return rc;
    // The reply's input buffer is reset before the exchange, so it holds only this command's
    // answer.
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    return link.sendCommand(handle, context, request, reply);
}

}  // namespace

FPAPI_CommMassExQuorin::FPAPI_CommMassExQuorin(BaseAPIEx_CommMassEx *transport)
    : FPAPI_QuorinEx(MassDiskLink(transport)) {}

FPAPI_CommMassExQuorin::~FPAPI_CommMassExQuorin() = default;

uint32_t FPAPI_CommMassExQuorin::pollState(void *handle, void *context, CmdSet_QuorinEx &reply) {
    return exchangeUnmapped(m_link, handle, context, QUORIN_EX_CMD_GET_STATE, reply);
}

uint32_t FPAPI_CommMassExQuorin::serialisedPoll(const std::function<uint32_t()> &body) {
    std::unique_lock<std::mutex> hold(m_operation);
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The mutex is released for each 100 ms sleep so the waiting abort can take it. The count is
    // read again only once the mutex is held.
    while (m_aborting.load() != 0) {
        hold.unlock();
        CommUtil_Sleep(kAbortWaitStepMs);
        hold.lock();
    }
    return body();
}

uint32_t FPAPI_CommMassExQuorin::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The counter is raised before the lock wait and lowered on every return, including a failed
    // exchange.
    struct InProgress {
        std::atomic<int> &count;
        explicit InProgress(std::atomic<int> &c) : count(c) { ++count; }
        ~InProgress() { --count; }
    } inProgress(m_aborting);
    std::lock_guard<std::mutex> hold(m_operation);
    CmdSet_QuorinEx reply;
    return exchangeUnmapped(m_link, handle, context, QUORIN_EX_CMD_PC_MODE, reply);
}
