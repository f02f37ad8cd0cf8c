// Fingerprint operations of the QuorinEx disk on the BV206 transport (COS type
// 251): FPAPI_QuorinEx's. A state poll (0x06) and an abort (0x04) are written
// alone, and their reply is then awaited through get_received_response: the
// disk may send replies to other commands first, and those are kept in a queue
// for the operation that asks for their command code later.
//
// The queue holds at most replyQueueLimit() replies; a reply for another
// command that finds it full is dropped and the wait answers
// COSAPI_DEV_TIMEOUT. A wait also ends with COSAPI_DEV_TIMEOUT once
// replyWaitLimitMs() have passed on the transports' clock while replies to
// other commands kept arriving (each read is bounded by the transport itself).
// The abort's status is not mapped: its result is that of the wait. The other
// operations' exchanges read the next reply directly and do not consult the
// queue.
//
// Lock protocol: a recursive mutex guards the queue, held only while the queue
// is searched or changed, never during a read. Two threads may wait for
// replies at once; a reply read by one goes to the other through the queue.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_QuorinEx.h"

class FPAPI_DiskBV206Quorin : public FPAPI_QuorinEx {
public:
    // The transport is kept, not owned.
    explicit FPAPI_DiskBV206Quorin(BaseAPIEx_DiskBV206 *transport);
    ~FPAPI_DiskBV206Quorin() override;

    using FPAPI::abortFP;
    uint32_t abortFP(void *handle, void *context) override;

    // The first queued reply that echoes command, or else the next reply read
    // from the disk when it does; a reply to another command goes to the queue
    // and the call answers COSAPI_DEV_RETURN_IDLE (COSAPI_DEV_TIMEOUT when the
    // queue is full). Transport failures come back unchanged.
    uint32_t get_received_response(void *handle, void *context, unsigned char command, CmdSet_QuorinEx &reply);

    // Replies waiting in the queue.
    size_t queuedReplies() const;

protected:
    uint32_t pollState(void *handle, void *context, CmdSet_QuorinEx &reply) override;
    uint32_t serialisedPoll(const std::function<uint32_t()> &body) override;

private:
    struct QueuedReply {
        unsigned char command;
        unsigned char status;
        std::vector<unsigned char> data;
    };

    // Writes a command without data, then waits for its reply.
    uint32_t writeAndAwait(void *handle, void *context, unsigned char command, CmdSet_QuorinEx &reply);

    mutable std::recursive_mutex m_queueLock;
    std::deque<QueuedReply> m_queue;
};
