// Fingerprint operations of the QuorinEx disk on the mass-storage transport
// (COS type 250): FPAPI_QuorinEx's, with the transport's own wait for a reply.
//
// Lock protocol. An abort may come from another thread while a thread polls.
// Each state poll holds the operation mutex for its whole run; one that finds
// an abort in progress (after its checks) lets go of the mutex, sleeps in
// steps of 100 ms until no abort is in progress, and takes it again before it
// sends its poll. abortFP marks itself in progress before it waits for the
// mutex, so at most the running poll completes before the abort (0x04, its
// status not mapped: the transport's result) is sent, and no poll is sent while
// it runs. The other operations take no lock.
#pragma once

#include <atomic>
#include <mutex>

#include "COSAPI/api/fingerprint/FPAPI_QuorinEx.h"

class FPAPI_CommMassExQuorin : public FPAPI_QuorinEx {
public:
    // Step of a poll's wait for an abort to end.
    static constexpr int kAbortWaitStepMs = 100;

    // The transport is kept, not owned.
    explicit FPAPI_CommMassExQuorin(BaseAPIEx_CommMassEx *transport);
    ~FPAPI_CommMassExQuorin() override;

    using FPAPI::abortFP;
    uint32_t abortFP(void *handle, void *context) override;

    // True while an abort waits for the mutex or runs.
    bool abortInProgress() const { return m_aborting.load() != 0; }

protected:
    uint32_t pollState(void *handle, void *context, CmdSet_QuorinEx &reply) override;
    uint32_t serialisedPoll(const std::function<uint32_t()> &body) override;

private:
    std::mutex m_operation;
    // Aborts in progress.
    std::atomic<int> m_aborting{0};
};
