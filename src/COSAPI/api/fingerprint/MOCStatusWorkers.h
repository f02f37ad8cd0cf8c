// The worker threads of the threaded-polling match-on-chip modules.
//
// Those modules answer a status request (0xF1) of a running enrolment or
// verification only when something has happened. After an accepted start the
// fingerprint class hands the status requests to a worker of this object: the
// verify worker asks once and keeps the answer (status, matched index,
// detail); the enrol worker asks again after every intermediate answer and
// keeps the last one until a poll takes it. The polls only read what the
// workers stored, under the object's lock.
//
// A worker's status read waits in slices of workerReadSliceMs(): between two
// slices it looks at the stop flag, so stop() (and the destructor) end every
// worker within about two slices after writing the abort, even on a module
// that never answers (the slice begun after the stop still reads, so an answer
// the module gives to that abort is taken, not left for the next command); a
// stopped worker stores COSAPI_DEV_OP_CANCEL unless an answer is waiting to be
// taken. A new start of one kind first waits for the previous
// worker of that kind to end, as the module answers it (send abortFP first).
//
// The status request and its read are calls on the module-command seam
// (ModuleExchange: its write half, then its read half, under the transport's
// exchange lock like every whole exchange, so a command of another thread
// waits for the worker's answer instead of taking it), so the workers serve
// any module transport that has both halves. The seam is kept, not owned, and
// must outlive the workers: the owner calls stop() before it goes.
//
// Another command set on the same transports is a subclass that gives its own
// steps (enrollStep, verifyStep, keepsWaiting, abort); the threads, the
// publication of what they read and the stop stay here. Such a subclass
// calls stop() in its own destructor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/COSReturnCode.h"

class ModuleExchange;
class CmdSet_SModule;

namespace cosapi {
namespace threaded {

// Milliseconds one read of a worker waits before it looks at its stop flag; default 200.
unsigned workerReadSliceMs();
void setWorkerReadSliceMs(unsigned milliseconds);
// Milliseconds the workers' status request and the abort may take to be written; default 1000.
unsigned workerWriteTimeoutMs();
void setWorkerWriteTimeoutMs(unsigned milliseconds);
// Restores the defaults.
void resetSettings();

}  // namespace threaded
}  // namespace cosapi

class MOCStatusWorkers {
public:
    explicit MOCStatusWorkers(ModuleExchange *link);
    // stop().
    virtual ~MOCStatusWorkers();

    // Waits for the previous worker of the kind to end and lets it go.
    void waitVerify();
    void waitEnroll();
    // Starts a worker with the device handle and a copy of the context taken now;
    // the previous one of the kind must have ended (waitVerify, waitEnroll).
    // COSAPI_HOST_MEMORY when the thread cannot be started.
    uint32_t startVerify(void *handle, const void *context);
    uint32_t startEnroll(void *handle, const void *context);

    // The verify worker's code (COSAPI_DEV_WAITING while it waits); on 0 the
    // matched index and detail of the answer. Not consumed.
    uint32_t verifyStatus(uint16_t *matched, uint16_t *detail) const;
    // COSAPI_DEV_WAITING while no answer waits; otherwise takes it.
    uint32_t takeEnrollStatus();

    // Writes the abort (0xF2) without reading a reply; the write's code.
    virtual uint32_t abort(void *handle, const void *context);
    // Ends the workers: the abort written when one runs, the stop flag set,
    // both joined. The object can start workers again afterwards.
    void stop();
    // True while a worker waits for the module.
    bool running() const;

    // The worker bodies.
    void verify_thread(void *handle, _cosDeviceContext context);
    void enroll_thread(void *handle, _cosDeviceContext context);

    MOCStatusWorkers(const MOCStatusWorkers &) = delete;
    MOCStatusWorkers &operator=(const MOCStatusWorkers &) = delete;

protected:
    // One answer of a running enrolment: *answered when the device gave a
    // state, which is published as it is; otherwise the code is a failure,
    // kept only while no answer waits to be taken.
    virtual uint32_t enrollStep(void *handle, const _cosDeviceContext &context, bool *answered);
    // The answer of a verification, its matched index and detail.
    virtual uint32_t verifyStep(void *handle, const _cosDeviceContext &context, uint16_t *matched, uint16_t *detail);
    bool stopping() const { return m_stop.load(); }
    ModuleExchange *link() const { return m_link; }

private:
    // Starts the verify worker (verify true) or the enrol worker.
    uint32_t start(bool verify, void *handle, const void *context);
    // One status request: written, then its reply read in slices. Sets
    // *transportOk when the module's answer was read; returns its mapped
    // status, or the failure.
    uint32_t askStatus(void *handle, const _cosDeviceContext &context, CmdSet_SModule &reply, bool *transportOk);

    ModuleExchange *m_link;
    std::atomic<bool> m_stop{false};
    void *m_handle = nullptr;  // the handle of the latest worker, for stop()

    mutable std::mutex m_mutex;
    std::unique_ptr<std::thread> m_verifyWorker;
    uint16_t m_matched = 0;
    uint16_t m_detail = 0;
    uint32_t m_verifyStatus = COSAPI_DEV_WAITING;
    bool m_verifyRunning = false;
    std::unique_ptr<std::thread> m_enrollWorker;
    uint32_t m_enrollStatus = COSAPI_DEV_WAITING;
    bool m_enrollReady = false;
    bool m_enrollRunning = false;
};
