/*
 * Implements the module session object's lifecycle, the lock protocol, the stop path and thin
 * wrappers around the COSAPI record calls. The constructor creates four named mutexes keyed by the
 * module name and an LED-off thread, whose callbacks read the capture flag and send the LED-off
 * command while holding m_connectionUse. Loops hold all four mutexes through LoopLocks. Requesters
 * bump a per-kind counter through Request before locking, and loop_condition() sees the counter
 * and releases that mutex through handOver() until the counter is back to zero. Capture flags and
 * connection fields live under m_stateLock, which is held only for a read or a write.
 */
#include "devices/FingerDevice.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "bvbio_log.h"
#include "devices/LedOffThread.h"
#include "devices/PowerMonitor.h"
#include "devices/ScreenLockMonitor.h"

// Out-of-class definitions of the static constexpr members, needed before C++17 when they are
// odr-used, as when sleep_for binds them to a reference parameter.
constexpr std::chrono::milliseconds FingerDevice::kHandOverPoll;
constexpr std::chrono::milliseconds FingerDevice::kSleepPoll;
constexpr std::chrono::milliseconds FingerDevice::kStopConnectionPause;

namespace {

// Creates one named mutex "<prefix><device name>".
bool createMutex(const char *prefix, const char *deviceName, void **handle) {
    char name[FingerDevice::kMutexNameSize];
    // snprintf cuts a name that does not fit the buffer instead of writing past it.
    std::snprintf(name, sizeof(name), "%s%s", prefix, deviceName);
    return CommUtil_Mutex_Init(name, handle) == 0;
}

void destroyMutex(void *&handle) {
    // A null handle, from a mutex that was never created, is skipped. The handle is nulled
    // afterwards, so a second call does nothing.
    if (!handle) return;
    (void)CommUtil_Mutex_Destroy(handle);
    handle = nullptr;
}

}  // namespace

FingerDevice::FingerDevice(const _COSAPI_ENUM_ELEMENT *element) {
    if (!element) return;
    // The copy has its last devName byte forced to '\0', so createMutex reads a terminated string
    // even if the enumeration filled the whole array.
    _COSAPI_ENUM_ELEMENT copy = *element;
    copy.devName[sizeof(copy.devName) - 1] = '\0';
    // The first failed creation stops the chain. Mutexes already made stay in their members for
    // the destructor to destroy, and m_enumElement keeps its empty value.
    if (!createMutex("op_mutex_", copy.devName, &m_opMutex) ||
        !createMutex("get_list_mutex_", copy.devName, &m_getListMutex) ||
        !createMutex("abort_mutex_", copy.devName, &m_abortMutex) ||
        !createMutex("connect_mutex_", copy.devName, &m_connectMutex)) {
        BVBIO_LOG("create mutex failed");
        return;
    }
    m_enumElement = copy;
    m_needSync = true;
    m_screenLocked = true;
    // The first callback tells the LED-off thread whether a capture has started. The second sends
    // the command.
    m_ledOff.reset(new LedOffThread([this] { return isCaptureStarted(); },
                                    [this] {
                                        // The command goes out without the state lock, so
                                        // that polls are not held up; disconnect() waits.
                                        std::lock_guard<std::mutex> use(m_connectionUse);
                                        // cosContext() takes m_stateLock only to copy the pointer,
                                        // inside m_connectionUse, in the same use-then-state order
                                        // adoptConnectionForTesting follows.
                                        LedOffThread::sendLedOff(cosContext());
                                    }));
    // The first device of the process starts the power-state monitor; it
    // runs until the process ends.
    (void)PowerMonitor::startProcessMonitor();
}

FingerDevice::~FingerDevice() {
    // The LED-off thread goes first: it must never see the connection closing.
    m_ledOff.reset();
    m_screenLockMonitor.reset();
    // An unconnected device has nothing to close, so disconnect is skipped.
    if (m_connected) {
        BVBIO_LOG("disconnect");
        disconnect();
    }
    destroyMutex(m_opMutex);
    destroyMutex(m_getListMutex);
    destroyMutex(m_abortMutex);
    destroyMutex(m_connectMutex);
}

// ---- lock protocol ----------------------------------------------------------

void *FingerDevice::mutexOf(RequestKind kind) const {
    // The op mutex belongs to no request kind; only the three interruptible kinds map here.
    switch (kind) {
    case RequestKind::GetList:
        return m_getListMutex;
    case RequestKind::Connect:
        return m_connectMutex;
    case RequestKind::Abort:
        return m_abortMutex;
    }
    // Reached only for a value outside the enum, which gets no mutex.
    return nullptr;
}

std::atomic<uint32_t> &FingerDevice::counterOf(RequestKind kind) {
    switch (kind) {
    case RequestKind::GetList:
        return m_getListRequest;
    case RequestKind::Connect:
        return m_connectRequest;
    case RequestKind::Abort:
        break;
    }
    // Abort and any out-of-range value share the abort counter, so every path returns a reference.
    return m_abortRequest;
}

const std::atomic<uint32_t> &FingerDevice::counterOf(RequestKind kind) const {
    // The non-const overload only picks a member, so reusing it through const_cast modifies
    // nothing.
    return const_cast<FingerDevice *>(this)->counterOf(kind);
}

bool FingerDevice::requestPending(RequestKind kind) const { return counterOf(kind).load() != 0; }

// Taken in protocol order (op, abort, get-list, connect); the destructor releases them in exactly
// the reverse order.
FingerDevice::LoopLocks::LoopLocks(FingerDevice &device) : m_device(device) {
    (void)CommUtil_Mutex_Lock(m_device.m_opMutex);
    (void)CommUtil_Mutex_Lock(m_device.m_abortMutex);
    (void)CommUtil_Mutex_Lock(m_device.m_getListMutex);
    (void)CommUtil_Mutex_Lock(m_device.m_connectMutex);
}

FingerDevice::LoopLocks::~LoopLocks() {
    (void)CommUtil_Mutex_Unlock(m_device.m_connectMutex);
    (void)CommUtil_Mutex_Unlock(m_device.m_getListMutex);
    (void)CommUtil_Mutex_Unlock(m_device.m_abortMutex);
    (void)CommUtil_Mutex_Unlock(m_device.m_opMutex);
}

FingerDevice::Request::Request(FingerDevice &device, RequestKind kind) : m_device(device), m_kind(kind) {
    // The request is announced before the wait: a loop that holds the mutex
    // lets go of it only when it sees the request.
    m_device.counterOf(m_kind).fetch_add(1);
    // Counting keeps concurrent requesters apart. Two get-list requests raise the counter to 2,
    // the first destructor drops it to 1, and the loop keeps the mutex released until it reaches
    // 0.
    m_locked = CommUtil_Mutex_Lock(m_device.mutexOf(m_kind)) == 0;
}

FingerDevice::Request::~Request() {
    // Once the count reaches zero the loop's handOver stops polling, and its lock call then waits
    // for the unlock below.
    m_device.counterOf(m_kind).fetch_sub(1);
    if (m_locked) (void)CommUtil_Mutex_Unlock(m_device.mutexOf(m_kind));
}

void FingerDevice::handOver(RequestKind kind, const char *startText, const char *stopText) {
    BVBIO_LOG("%s", startText);
    void *mutex = mutexOf(kind);
    // Only a mutex this thread let go of is taken back.
    const bool released = CommUtil_Mutex_Unlock(mutex) == 0;
    while (counterOf(kind).load() != 0) std::this_thread::sleep_for(kHandOverPoll);
    if (released) (void)CommUtil_Mutex_Lock(mutex);
    BVBIO_LOG("%s", stopText);
}

// Checks run in fixed precedence: abort in the while condition, then get-list, then connect, then
// sleep. With abort and get-list both pending, abort is served and keepGoing becomes false. A
// served get-list or connect returns COSAPI_UNKOWN with keepGoing still true, so the loop polls
// again.
uint32_t FingerDevice::loop_condition(bool &keepGoing) {
    keepGoing = true;
    while (m_abortRequest.load() == 0) {
        if (m_getListRequest.load() != 0) {
            handOver(RequestKind::GetList, "start waiting get list...", "stop wait get list");
            return COSAPI_UNKOWN;
        }
        if (m_connectRequest.load() != 0) {
            handOver(RequestKind::Connect, "start waiting connect...", "stop wait connect");
            return COSAPI_UNKOWN;
        }
        // While the system sleeps, each pass sleeps kSleepPoll (50 ms) and still serves any
        // request that arrived.
        if (!PowerMonitor::isSystemSleeping()) return COSAPI_OK;
        BVBIO_LOG("system is sleeping, waiting wakeup...");
        std::this_thread::sleep_for(kSleepPoll);
    }
    handOver(RequestKind::Abort, "start waiting abort...", "stop wait abort");
    keepGoing = false;
    return COSAPI_DEV_OP_CANCEL;
}

// ---- stop -------------------------------------------------------------------

uint32_t FingerDevice::stop(bool verifyOnly) {
    // Only stopVerify refuses an unconnected device at once; stopEnroll goes on to the wait below.
    if (verifyOnly && !m_connected) {
        BVBIO_LOG("device not connected");
        return COSAPI_CONNECT_FAIL;
    }
    // With neither operation flag set there is nothing to stop. A capture flag that an ended
    // operation left behind is cleared, so the next start check does not read it as busy.
    if (!m_opVerify && !m_opEnroll) {
        BVBIO_LOG("device is not in verify or enroll operation");
        if (isCaptureLeftBehind()) {
            BVBIO_LOG("capture flag left by an ended operation, cleared");
            captureEnded();
        }
        return COSAPI_OK;
    }
    // A loop that has not taken its mutexes yet finds this when it does.
    m_stopPending = true;
    if (!m_connected) {
        BVBIO_LOG("device not connected");
        // Waits up to kStopConnectionWaits (10) times kStopConnectionPause (200 ms), about two
        // seconds. An early break leaves wait at 10 or less, and running out leaves it at 11.
        size_t wait = 1;
        for (; wait <= kStopConnectionWaits; ++wait) {
            std::this_thread::sleep_for(kStopConnectionPause);
            BVBIO_LOG("wait for connection %zd/%zd", wait, kStopConnectionWaits);
            if (m_connected) break;
        }
        // Giving up returns 0 with m_stopPending still set.
        if (wait > kStopConnectionWaits) {
            BVBIO_LOG("device not connected at last");
            return COSAPI_OK;
        }
    }
    // The abort request is handed over even while the system sleeps: the
    // sleeping loop serves it and ends. Only the module command waits for a
    // system that is awake.
    {
        // The Request's lock blocks until the loop's loop_condition() sees the abort counter and
        // releases the mutex. Leaving this scope withdraws the request, so the loop retakes the
        // mutex, sets keepGoing false and ends.
        Request abort(*this, RequestKind::Abort);
        BVBIO_LOG(verifyOnly ? "aborting verify..." : "aborting enroll...");
        if (PowerMonitor::isSystemSleeping()) {
            BVBIO_LOG("system is sleeping, skip abort command");
        } else {
            // The abort command's code is only logged; stop still returns 0.
            const uint32_t rc = COSAPI_AbortFP(cosContext(), nullptr);
            BVBIO_LOG(verifyOnly ? "abort verify over, iRtn = 0x%x" : "abort enroll over, iRtn = 0x%x", rc);
        }
    }
    {
        // The loop has ended when it lets go of the op mutex.
        const CommMutexLock loopEnded(m_opMutex);
    }
    // Reached only after the op mutex was taken and released again, so the loop has already ended
    // when the flag is cleared.
    captureEnded();
    return COSAPI_OK;
}

uint32_t FingerDevice::stopEnroll() {
    BVBIO_LOG("enter function %s", __func__);
    const uint32_t rc = stop(false);
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}

uint32_t FingerDevice::stopVerify() {
    BVBIO_LOG("enter function %s", __func__);
    const uint32_t rc = stop(true);
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rc);
    return rc;
}

// ---- capture and LED --------------------------------------------------------

void FingerDevice::captureStarted() {
    // Requests are withdrawn by their requesters, so none is left stale here.
    std::lock_guard<std::mutex> lock(m_stateLock);
    // The flag is also read by the LED-off thread's callback, hence the lock.
    m_captureStarted = true;
}

void FingerDevice::captureEnded() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_captureStarted = false;
    // Ending a capture also clears its left-behind mark.
    m_captureLeft = false;
}

bool FingerDevice::isCaptureStarted() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_captureStarted;
}

void FingerDevice::captureLeftBehind() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Marks the flag as left behind only while a capture is flagged; with none flagged, the mark
    // is cleared.
    m_captureLeft = m_captureStarted;
}

bool FingerDevice::isCaptureLeftBehind() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_captureLeft;
}

// Three outcomes: with no capture it returns true; with a running operation's capture (not left
// behind) it returns false; with a left-behind capture it sends the abort (skipped while
// sleeping), clears both flags and returns true. The state lock is released before the module
// command.
bool FingerDevice::captureFree() {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (!m_captureStarted) return true;
        if (!m_captureLeft) return false;
    }
    BVBIO_LOG("capture left by an ended operation, aborting it");
    if (!PowerMonitor::isSystemSleeping()) (void)COSAPI_AbortFP(cosContext(), nullptr);
    captureEnded();
    return true;
}

bool FingerDevice::stopBeforeLoop() {
    if (!m_stopPending.load()) return false;
    BVBIO_LOG("stopped before the loop started");
    return true;
}

bool FingerDevice::turnOffLedAfter(uint32_t result) {
    // Arms only on COSAPI_DEV_OP_CANCEL, with LED control in the feature record and an LED-off
    // thread present; the constructor skips creating that thread when a mutex could not be made.
    if (result != COSAPI_DEV_OP_CANCEL || !getDevFeature().m_support_led_control || !m_ledOff) return false;
    BVBIO_LOG("start turn off red led thread");
    m_ledOff->start();
    return true;
}

uint32_t FingerDevice::user_login_monitor() {
    // Built on the first call with the device's screen-lock flag, and reused by later calls.
    if (!m_screenLockMonitor) m_screenLockMonitor.reset(new ScreenLockMonitor(m_screenLocked));
    return m_screenLockMonitor->user_login_monitor();
}

_COSAPIContext *FingerDevice::cosContext() const {
    // The lock covers only the read of the pointer.
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_cosContext;
}

_COSAPI_DevInfo FingerDevice::getDevInfo() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_devInfo;
}

fingerDevFeature FingerDevice::getDevFeature() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_devFeature;
}

void FingerDevice::setDevFeature(const fingerDevFeature &feature) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_devFeature = feature;
}

// ---- record helpers -----------------------------------------------------------

uint32_t FingerDevice::newFPList(size_t count, _COSAPI_FPRecord **list) { return COSAPI_NewFPRecord(count, list); }

// Returns 0 whatever the library did.
uint32_t FingerDevice::freeFPList(_COSAPI_FPRecord *list, size_t count) {
    COSAPI_DeleteFPRecord(list, count);
    return COSAPI_OK;
}

uint32_t FingerDevice::newFPRecord(_COSAPI_FPDataType type, const unsigned char *bytes, size_t length,
                                   _COSAPI_FPRecord **record) {
    if (!bytes || !record) return COSAPI_ARGUMENTBAD;
    _COSAPI_FPRecord *made = nullptr;
    uint32_t rc = COSAPI_NewFPRecord(1, &made);
    if (rc != COSAPI_OK) return rc;
    if (type == FP_DATA_INDEX) {
        // An index record needs four bytes. A length of 3 gives COSAPI_IN_DATA_INVALID, and the
        // allocated record is deleted below.
        if (length < 4) {
            rc = COSAPI_IN_DATA_INVALID;
        } else {
            // Big-endian: the bytes 00 00 01 02 give index 258.
            const uint64_t index = (uint64_t{bytes[0]} << 24) | (uint64_t{bytes[1]} << 16) |
                                   (uint64_t{bytes[2]} << 8) | uint64_t{bytes[3]};
            rc = COSAPI_InitFPRecord_Index(made, index);
        }
    } else {
        rc = COSAPI_InitFPRecord_Data(made, bytes, length);
    }
    if (rc != COSAPI_OK) {
        // The half-made record is deleted, so a failed init leaves nothing allocated.
        COSAPI_DeleteFPRecord(made, 1);
        *record = nullptr;
        return rc;
    }
    *record = made;
    return COSAPI_OK;
}

uint32_t FingerDevice::newFPRecord(uint64_t index, _COSAPI_FPRecord **record) {
    if (!record) return COSAPI_ARGUMENTBAD;
    _COSAPI_FPRecord *made = nullptr;
    uint32_t rc = COSAPI_NewFPRecord(1, &made);
    if (rc != COSAPI_OK) return rc;
    rc = COSAPI_InitFPRecord_Index(made, index);
    if (rc != COSAPI_OK) {
        // Same cleanup as the byte overload: a failed index init frees the new record.
        COSAPI_DeleteFPRecord(made, 1);
        return rc;
    }
    *record = made;
    return COSAPI_OK;
}

uint32_t FingerDevice::freeFPRecord(_COSAPI_FPRecord *record) {
    COSAPI_DeleteFPRecord(record, 1);
    return COSAPI_OK;
}

uint32_t FingerDevice::copyFPRecord(const _COSAPI_FPRecord *source, _COSAPI_FPRecord *target) {
    if (!source || !target) return COSAPI_ARGUMENTBAD;
    // The library takes the target first, so the arguments are swapped here.
    return COSAPI_CopyFPRecord(target, source);
}

uint32_t FingerDevice::printFPRecords(const _COSAPI_FPRecord *records, size_t count) {
    if (!records) return COSAPI_ARGUMENTBAD;
    // Records of any other data type are skipped without a log line.
    for (size_t i = 0; i < count; ++i) {
        const _COSAPI_FPRecord &r = records[i];
        if (r.dataType == FP_DATA_INDEX) {
            // The index is cast to size_t to match the %zd format.
            BVBIO_LOG("finger[%zd]: %zd", i, static_cast<size_t>(r.index));
        } else if (r.dataType == FP_DATA_DATA) {
            BVBIO_LOG("finger[%zd]:", i);
            BVBIO_DATA("data", r.data, static_cast<size_t>(r.length));
        }
    }
    return COSAPI_OK;
}

void FingerDevice::adoptConnectionForTesting(_COSAPIContext *context, const _COSAPI_DevInfo *info) {
    // Any held connection is closed first. Then the two locks are taken in the m_connectionUse,
    // m_stateLock order that the LED-off callback also keeps.
    disconnect();
    std::lock_guard<std::mutex> use(m_connectionUse);
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_cosContext = context;
    if (info) m_devInfo = *info;
    // A null context leaves the device marked unconnected.
    m_connected = context != nullptr;
}
