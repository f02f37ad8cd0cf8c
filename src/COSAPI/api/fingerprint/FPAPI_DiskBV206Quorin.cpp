/*
 * Binds FPAPI_QuorinEx to the BV206 transport, where a command is written and its reply is read
 * separately. writeAndAwait writes the command, then calls get_received_response in a loop. The
 * loop ends when a reply echoing that command arrives, when any answer other than
 * COSAPI_DEV_RETURN_IDLE comes back, or when the timer runs out. Replies to other commands are
 * parked in a deque under a recursive mutex for a later caller. serialisedPoll runs its body with
 * no locking of its own.
 */
#include "COSAPI/api/fingerprint/FPAPI_DiskBV206Quorin.h"

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/api/disk/MassDiskSettings.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/TransportSettings.h"

using namespace cosapi::massdisk;

FPAPI_DiskBV206Quorin::FPAPI_DiskBV206Quorin(BaseAPIEx_DiskBV206 *transport)
    : FPAPI_QuorinEx(MassDiskLink(transport)) {}

FPAPI_DiskBV206Quorin::~FPAPI_DiskBV206Quorin() = default;

size_t FPAPI_DiskBV206Quorin::queuedReplies() const {
    std::lock_guard<std::recursive_mutex> hold(m_queueLock);
    return m_queue.size();
}

uint32_t FPAPI_DiskBV206Quorin::get_received_response(void *handle, void *context, unsigned char command,
                                                      CmdSet_QuorinEx &reply) {
    return cosapi::cosapiGuard([&]() -> uint32_t {
        {
            std::lock_guard<std::recursive_mutex> hold(m_queueLock);
            // The first match wins, so replies to one command code are handed out oldest first.
            // The entry is erased only after its data and status have been copied into reply.
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                if (it->command != command) continue;
                uint32_t rc = reply.resetInData();
                if (rc != COSAPI_OK) return rc;
                rc = reply.storeInData(it->data.data(), it->data.size());
                if (rc != COSAPI_OK) return rc;
                reply.m_replyCmd = it->command;
                reply.m_status = it->status;
                m_queue.erase(it);
                return COSAPI_OK;
            }
        }

        // The queue lock's scope has ended, so another thread can search or add to the queue while
        // this one blocks on the transport read.
        CmdSet_QuorinEx read;
        uint32_t rc = read.resetInData();
        if (rc != COSAPI_OK) return rc;
        rc = m_link.sendInput(handle, context, read);
        if (rc != COSAPI_OK) return rc;
        if (read.m_replyCmd == command) {
            reply = read;
            return COSAPI_OK;
        }

        std::lock_guard<std::recursive_mutex> hold(m_queueLock);
        if (m_queue.size() >= replyQueueLimit()) return COSAPI_DEV_TIMEOUT;
        // The data is copied, m_inLen bytes from m_inData, because read goes out of scope when the
        // call returns.
        m_queue.push_back(QueuedReply{read.m_replyCmd, read.m_status,
                                      std::vector<unsigned char>(read.m_inData.get(), read.m_inData.get() + read.m_inLen)});
        return COSAPI_DEV_RETURN_IDLE;
    });
}

uint32_t FPAPI_DiskBV206Quorin::writeAndAwait(void *handle, void *context, unsigned char command,
                                              CmdSet_QuorinEx &reply) {
    CmdSet_QuorinEx request;
    uint32_t rc = request.compose(command, 0x00, 0x00, nullptr, 0);
    if (rc != COSAPI_OK) return rc;
    rc = m_link.sendOutput(handle, context, request);
    if (rc != COSAPI_OK) return rc;
    // The timer starts only after the write succeeds. Expiry is checked only after an idle answer,
    // so at least one read happens even with a zero limit.
    cosapi::transport::PollTimer timer(replyWaitLimitMs());
    for (;;) {
        rc = get_received_response(handle, context, command, reply);
        if (rc != COSAPI_DEV_RETURN_IDLE) return rc;
        if (timer.expired()) return COSAPI_DEV_TIMEOUT;
    }
}

uint32_t FPAPI_DiskBV206Quorin::pollState(void *handle, void *context, CmdSet_QuorinEx &reply) {
    return writeAndAwait(handle, context, QUORIN_EX_CMD_GET_STATE, reply);
}

// No lock is taken: a concurrent poll and abort sort out their replies by command code through the
// queue.
uint32_t FPAPI_DiskBV206Quorin::serialisedPoll(const std::function<uint32_t()> &body) { return body(); }

uint32_t FPAPI_DiskBV206Quorin::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CmdSet_QuorinEx reply;
    return writeAndAwait(handle, context, QUORIN_EX_CMD_PC_MODE, reply);
}
