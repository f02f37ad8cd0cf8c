/*
 * Runs the status requests of the threaded editions on worker threads. start marks its kind
 * running and launches verify_thread, which sends one request, or enroll_thread, which sends
 * requests until a final code. Both workers store their results under m_mutex for verifyStatus and
 * takeEnrollStatus to read. abort only writes the module's abort command, and the waiting worker
 * reads its answer. stop pairs an abort with the m_stop flag and joins both workers; the read
 * slice and write time-out come from two process-wide settings.
 */
#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"

#include <new>

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCBase.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

namespace {

constexpr unsigned kDefaultReadSliceMs = 200;
constexpr unsigned kDefaultWriteTimeoutMs = 1000;

// Shared by every worker in the process and read at each request, so a change applies from the
// next write or read slice.
std::atomic<unsigned> g_readSliceMs{kDefaultReadSliceMs};
std::atomic<unsigned> g_writeTimeoutMs{kDefaultWriteTimeoutMs};

}  // namespace

namespace cosapi {
namespace threaded {

unsigned workerReadSliceMs() { return g_readSliceMs.load(); }
// Zero is stored as 1 ms, so a slice or time-out is never zero.
void setWorkerReadSliceMs(unsigned milliseconds) { g_readSliceMs.store(milliseconds ? milliseconds : 1); }
unsigned workerWriteTimeoutMs() { return g_writeTimeoutMs.load(); }
void setWorkerWriteTimeoutMs(unsigned milliseconds) { g_writeTimeoutMs.store(milliseconds ? milliseconds : 1); }
void resetSettings() {
    g_readSliceMs.store(kDefaultReadSliceMs);
    g_writeTimeoutMs.store(kDefaultWriteTimeoutMs);
}

}  // namespace threaded
}  // namespace cosapi

MOCStatusWorkers::MOCStatusWorkers(ModuleExchange *link) : m_link(link) {}

MOCStatusWorkers::~MOCStatusWorkers() { stop(); }

// ---- starting and ending ---------------------------------------------------------

void MOCStatusWorkers::waitVerify() {
    // join waits for the worker's own end; the reset lets the next start create a fresh thread.
    if (m_verifyWorker && m_verifyWorker->joinable()) m_verifyWorker->join();
    m_verifyWorker.reset();
}

void MOCStatusWorkers::waitEnroll() {
    if (m_enrollWorker && m_enrollWorker->joinable()) m_enrollWorker->join();
    m_enrollWorker.reset();
}

uint32_t MOCStatusWorkers::startVerify(void *handle, const void *context) { return start(true, handle, context); }

uint32_t MOCStatusWorkers::startEnroll(void *handle, const void *context) { return start(false, handle, context); }

uint32_t MOCStatusWorkers::start(bool verify, void *handle, const void *context) {
    _cosDeviceContext copy;
    const uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    // A context that init_cosctx refuses fails the start before any worker is touched.
    if (rc != COSAPI_OK) return rc;
    if (verify)
        waitVerify();
    else
        waitEnroll();
    // The running flag is set under the lock before the thread exists, so running() and stop() see
    // the worker from the moment start returns.
    bool &running = verify ? m_verifyRunning : m_enrollRunning;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (verify) {
            m_verifyStatus = COSAPI_DEV_WAITING;
        } else {
            m_enrollReady = false;
            m_enrollStatus = COSAPI_DEV_WAITING;
        }
        running = true;
    }
    // Kept for the abort that stop sends.
    m_handle = handle;
    std::unique_ptr<std::thread> &worker = verify ? m_verifyWorker : m_enrollWorker;
    try {
        worker.reset(new std::thread(verify ? &MOCStatusWorkers::verify_thread : &MOCStatusWorkers::enroll_thread, this,
                                     handle, copy));
    } catch (...) {
        std::lock_guard<std::mutex> guard(m_mutex);
        running = false;
        return COSAPI_HOST_MEMORY;
    }
    return COSAPI_OK;
}

bool MOCStatusWorkers::running() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_verifyRunning || m_enrollRunning;
}

uint32_t MOCStatusWorkers::abort(void *handle, const void *context) {
    // A write alone, with its own short time-out and no read, so it returns without waiting for
    // the module.
    return m_link->moduleWrite(handle, const_cast<void *>(context),
                               ModuleCall::within(cosapi::threaded::workerWriteTimeoutMs()), SMODULE_INS_ABORT);
}

void MOCStatusWorkers::stop() {
    // The abort first: a module that answers lets the worker end with its
    // answer; the flag ends a worker whose module stays silent.
    if (m_link && running()) abort(m_handle, nullptr);
    // m_stop is cleared after both joins, so the object can start workers again.
    m_stop.store(true);
    waitVerify();
    waitEnroll();
    m_stop.store(false);
}

// ---- the workers -------------------------------------------------------------------

uint32_t MOCStatusWorkers::askStatus(void *handle, const _cosDeviceContext &context, CmdSet_SModule &reply,
                                     bool *transportOk) {
    *transportOk = false;
    // A stop before the request means nothing is sent.
    if (m_stop.load()) return COSAPI_DEV_OP_CANCEL;
    // From the request to its answer no command of another thread comes
    // between, as in every other exchange; the abort still goes out meanwhile,
    // as it needs the write lock alone.
    const ModuleExchange::ExchangeHold hold(*m_link);
    void *own = const_cast<_cosDeviceContext *>(&context);
    uint32_t rc = m_link->moduleWrite(handle, own, ModuleCall::within(cosapi::threaded::workerWriteTimeoutMs()),
                                      SMODULE_INS_GET_STATUS);
    if (rc != COSAPI_OK) return rc;
    // The module answers when something happens: read in slices until it
    // does, or until the owner stops the worker. A stopped worker still reads
    // one whole slice after the stop, so the module's answer to the abort
    // that came with the stop is taken here rather than left on the line for
    // the next command.
    for (;;) {
        const bool stopped = m_stop.load();
        rc = m_link->moduleRead(handle, own, ModuleCall::within(cosapi::threaded::workerReadSliceMs()), reply);
        if (rc != COSAPI_DEV_TIMEOUT) break;
        if (stopped) return COSAPI_DEV_OP_CANCEL;
    }
    if (rc != COSAPI_OK) return rc;
    *transportOk = true;
    // transportOk becomes true only once a reply was read; the module's status then becomes the
    // returned code.
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

uint32_t MOCStatusWorkers::verifyStep(void *handle, const _cosDeviceContext &context, uint16_t *matched,
                                      uint16_t *detail) {
    CmdSet_SModule reply;
    bool transportOk = false;
    const uint32_t rc = askStatus(handle, context, reply, &transportOk);
    if (rc != COSAPI_OK) return rc;
    // matchAnswer is reached only for a success status.
    return FPAPI_WBFMOCBase::matchAnswer(reply, matched, detail);
}

uint32_t MOCStatusWorkers::enrollStep(void *handle, const _cosDeviceContext &context, bool *answered) {
    CmdSet_SModule reply;
    return askStatus(handle, context, reply, answered);
}

void MOCStatusWorkers::verify_thread(void *handle, _cosDeviceContext context) {
    // Starting from COSAPI_HOST_MEMORY makes an exception in the step report that code.
    uint32_t rc = COSAPI_HOST_MEMORY;
    uint16_t matched = 0, detail = 0;
    try {
        rc = verifyStep(handle, context, &matched, &detail);
    } catch (...) {
        rc = COSAPI_HOST_MEMORY;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // matched and detail are stored even on failure, but verifyStatus hands them out only together
    // with COSAPI_OK.
    m_matched = matched;
    m_detail = detail;
    m_verifyStatus = rc;
    m_verifyRunning = false;
}

void MOCStatusWorkers::enroll_thread(void *handle, _cosDeviceContext context) {
    for (;;) {
        uint32_t rc = COSAPI_HOST_MEMORY;
        bool transportOk = false;
        try {
            rc = enrollStep(handle, context, &transportOk);
        } catch (...) {
            transportOk = false;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!transportOk) {
            // An answer not yet taken stays; the failure is kept otherwise.
            if (!m_enrollReady) {
                m_enrollStatus = rc;
                m_enrollReady = true;
            }
            m_enrollRunning = false;
            return;
        }
        // A newer answer replaces one the polls have not taken yet.
        m_enrollStatus = rc;
        m_enrollReady = true;
        // Intermediate codes lead to another request; any other code ends the worker.
        if (!FPAPI_WBFMOCBase::isIntermediate(rc)) {
            m_enrollRunning = false;
            return;
        }
    }
}

// ---- what the polls read --------------------------------------------------------------

uint32_t MOCStatusWorkers::verifyStatus(uint16_t *matched, uint16_t *detail) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_verifyStatus == COSAPI_OK) {
        if (matched) *matched = m_matched;
        if (detail) *detail = m_detail;
    }
    // The code is not cleared, so every poll until the next start sees the same result.
    return m_verifyStatus;
}

uint32_t MOCStatusWorkers::takeEnrollStatus() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_enrollReady) return COSAPI_DEV_WAITING;
    // Clearing the flag lets each stored answer reach one poll; the next poll gets
    // COSAPI_DEV_WAITING until the worker stores another.
    m_enrollReady = false;
    return m_enrollStatus;
}
