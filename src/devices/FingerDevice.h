// The session object of the connected fingerprint module: its enumeration
// element, its COSAPI connection, the device information and configured
// features, the four named mutexes that serialise the operations, and the
// request flags through which a stop, a list request or a connect interrupts a
// running enrol or verify loop.
//
// Lock protocol. The mutexes are named after the module ("op_mutex_<name>",
// "get_list_mutex_<name>", "abort_mutex_<name>", "connect_mutex_<name>"), so
// every device object of the same module shares them; they are recursive.
// Order: op, abort, get-list, connect; released in reverse.
//   - An enrol or verify loop holds all four for its whole run (LoopLocks) and
//     calls loop_condition() between two polls of the module.
//   - A requester (a list read, a connect, a stop) announces itself with a
//     Request before it waits on its mutex; loop_condition() sees the request,
//     lets go of that mutex until the request is withdrawn, and takes it back.
//   - Delete and calibrate take the op mutex alone, so they wait for a
//     running loop to end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "COSAPI/COSAPI.h"

class DevConfigAll;
class DevConfigSupportCOSType;
class LedOffThread;
class ScreenLockMonitor;

// The configured features of the connected module's COS type.
struct fingerDevFeature {
    _COSAPI_FPDataType m_fpdata_type;  // FP_DATA_INDEX or FP_DATA_DATA
    uint8_t m_sn_binding;
    uint32_t m_product_id;
    uint8_t m_sync_device_records;
    uint64_t m_max_user_record_count;
    uint64_t m_max_total_record_count;
    uint64_t m_start_enroll_id;
    uint8_t m_support_usb_selective_suspend;
    uint8_t m_verify_before_enroll;
    uint8_t m_support_led_control;
};

class FingerDevice {
public:
    // Pause of a loop while it has handed a mutex over to a requester.
    static constexpr std::chrono::milliseconds kHandOverPoll{20};
    // Pause of a loop between two looks at the sleeping system.
    static constexpr std::chrono::milliseconds kSleepPoll{50};
    // A stop waits this many times this long for a lost connection to return.
    static constexpr size_t kStopConnectionWaits = 10;
    static constexpr std::chrono::milliseconds kStopConnectionPause{200};
    // Size of the buffer the mutex names are formed in.
    static constexpr size_t kMutexNameSize = 1024;
    // Records read from the module in one list request.
    static constexpr size_t kListCapacity = 100;
    // Elements the enumeration asks the library for.
    static constexpr size_t kEnumCapacity = 256;

    // A null element gives an empty device that can reach no module. When a
    // mutex cannot be created the device is left with an empty element too.
    explicit FingerDevice(const _COSAPI_ENUM_ELEMENT *element);
    // Ends a pending LED-off, disconnects and releases the named mutexes.
    ~FingerDevice();
    FingerDevice(const FingerDevice &) = delete;
    FingerDevice &operator=(const FingerDevice &) = delete;

    // ---- discovery and connection ------------------------------------------

    // The attached modules of the configured COS types (USB) or at the
    // configured serial paths. *count: capacity of `elements` going in (null
    // `elements` only counts), number admitted coming out;
    // COSAPI_BUFFER_TOO_SMALL with the needed number when short.
    static uint32_t enumDevice(_COSAPI_ENUM_ELEMENT *elements, size_t *count);

    // The device context of the driver's connection and firmware calls:
    // the configured baud rate, serial parameters 0 3 0 0, a 128 ms time-out.
    // On failure (null ctx, configuration load) ctx is left as it was.
    static uint32_t getDeviceContext(_cosDeviceContext *ctx);
    // The product-id filter: 0 when `support_pids` is empty or lists the
    // product id of `info`, COSAPI_NOT_SUPPORTED otherwise.
    static uint32_t checkDeviceSupported(const _COSAPI_DevInfo *info);
    // The feature record of a module of `cosType` from its configuration
    // entry and its device information. COSAPI_NOT_SUPPORTED when the COS
    // type has no entry (then only the data type, 1, and the product id are
    // written).
    static uint32_t getFeature(_COSAPI_COSTYPE cosType, const _COSAPI_DevInfo *info, fingerDevFeature *feature);

    // Brings the module named by `element` to the firmware its configuration
    // names (once per configuration file, see "update_firmware"). A module
    // that must be updated is switched to its loader and the call returns
    // COSAPI_FILE_NOT_FOUND: a later call finds the loader, sends the image
    // and replaces `element` with the updated module. 0 when nothing had to
    // be done (also when the driver does not carry the named firmware) or the
    // update succeeded.
    static uint32_t try_update_firmware(_COSAPI_ENUM_ELEMENT &element, _cosDeviceContext &context);
    // Erases the module's firmware and downloads the configured image into
    // the raw boot loader (once per configuration file, "download_firmware").
    static uint32_t try_download_firmware(_COSAPI_ENUM_ELEMENT &element, _cosDeviceContext &context);
    // The first `support_cos_types` entry of the COS type, or null.
    static const DevConfigSupportCOSType *cosTypeEntry(const DevConfigAll &config, _COSAPI_COSTYPE cosType);

    // Time-out of the driver's device context.
    static constexpr uint64_t kDeviceContextTimeout = 128;
    // Idle time after which the USB transport closes an unused module.
    static constexpr size_t kSelectiveSuspendIdle = 800;
    // Waits of the firmware roads: after the switch to the loader and after
    // an image went in, and after an erase.
    static constexpr std::chrono::milliseconds kFirmwareRestartWait{1100};
    static constexpr std::chrono::milliseconds kFirmwareEraseWait{800};

    // Connects the module: the firmware step, then up to five attempts
    // (only COSAPI_CONNECT_FAIL, COSAPI_RECEIVE_DATA_INVALID and
    // COSAPI_DEV_TIMEOUT are tried again; a firmware step that failed with one
    // counts as the first), the device information with the chip id as serial
    // number, the product-id filter, the feature record and selective
    // suspend. A connection held already is probed (force 0) and kept when it
    // answers (alreadyConnected 1), or dropped first (force 1).
    // COSAPI_DEV_STATE_INVALID while the system sleeps.
    uint32_t connect(unsigned char &alreadyConnected, unsigned char force);
    // Closes the connection when there is one; always 0.
    uint32_t disconnect();
    bool isConnected() const { return m_connected.load(); }

    // ---- the loops' side of the lock protocol -------------------------------

    // Holds the four mutexes in protocol order for a loop's run.
    class LoopLocks {
    public:
        explicit LoopLocks(FingerDevice &device);
        ~LoopLocks();
        LoopLocks(const LoopLocks &) = delete;
        LoopLocks &operator=(const LoopLocks &) = delete;

    private:
        FingerDevice &m_device;
    };

    // Called by a running loop (holding LoopLocks) between two polls.
    // keepGoing 1: poll again whatever the code (0, or COSAPI_UNKOWN after a
    // list or connect request was served). keepGoing 0: a stop was served, the
    // loop ends with the code returned, COSAPI_DEV_OP_CANCEL. While the system
    // sleeps it waits, serving requests, until the system wakes or a stop
    // arrives.
    uint32_t loop_condition(bool &keepGoing);

    // ---- the requesters' side ----------------------------------------------

    enum class RequestKind { GetList, Connect, Abort };

    // Announces a request and takes its mutex: a running loop hands the mutex
    // over at its next loop_condition(). The destructor withdraws the request
    // and lets go of the mutex, after which the loop takes it back. Requests
    // are counted, so two requesters of one kind never withdraw each other.
    class Request {
    public:
        Request(FingerDevice &device, RequestKind kind);
        ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;
        // The mutex was taken (false only for a device without mutexes).
        bool locked() const { return m_locked; }

    private:
        FingerDevice &m_device;
        RequestKind m_kind;
        bool m_locked;
    };

    // Whether a request of this kind is pending.
    bool requestPending(RequestKind kind) const;

    // Stops a running enrolment or verification: the abort request is handed
    // over, the module told to abort (not while the system sleeps), and the
    // call returns once the loop has let go of the op mutex. A loop that has
    // not taken its mutexes yet sees the stop when it does, and ends at once.
    // Returns 0 also when nothing runs (a capture flag an ended operation left
    // behind is cleared then) or the module stays disconnected for two seconds.
    uint32_t stopEnroll();
    // The same for a verification, refusing at once (COSAPI_CONNECT_FAIL)
    // when not connected.
    uint32_t stopVerify();

    // ---- finger records on the module --------------------------------------

    // The module's records within the configured index range: a new list the
    // caller releases with freeFPList (null and 0 when empty).
    uint32_t getFPList(_COSAPI_FPRecord **list, size_t *count);
    // Deletes records from the module (waits for a running loop to end).
    uint32_t deleteFPList(const _COSAPI_FPRecord *records, size_t count);
    // Calibrates the sensor (waits for a running loop to end).
    uint32_t calibrate();

    // ---- verification --------------------------------------------------------

    // Told of every status change of a verification; `final` 1 on the last
    // call. `results` only with status 0 (the match). The result is ignored.
    typedef int (*VerifyCallback)(int status, unsigned char final, const _COSAPI_VerifyFPResult *results,
                                  size_t resultCount, void *user);
    // Runs one verification against the candidates to its end: 0 on a match,
    // otherwise the final status the callback was given last.
    uint32_t verify(const _COSAPI_FPRecord *candidates, size_t count, size_t badImageLimit, VerifyCallback callback,
                    void *user);
    // The start check of verify(): COSAPI_DEV_STATE_INVALID (with a final
    // callback) while a capture runs, otherwise marks the capture started.
    uint32_t startVerify(const _COSAPI_FPRecord *candidates, size_t count, size_t badImageLimit,
                         VerifyCallback callback, void *user);
    // The verification loop proper, after startVerify().
    uint32_t getVerifyStatus(const _COSAPI_FPRecord *candidates, size_t count, size_t badImageLimit,
                             VerifyCallback callback, void *user);
    // Reconnections one verification makes from its start, across restarts,
    // and one failed poll at most.
    static constexpr size_t kVerifyReconnects = 3;

    // ---- enrolment -----------------------------------------------------------

    // Told of every press and of the outcome; `newRecord` only with status 0.
    // With status 0 its result is the enrolment's (0 when the record was kept).
    typedef int (*EnrollCallback)(int status, size_t progress, const _COSAPI_FPRecord *newRecord, void *user);
    // Enrols a finger at the first free index of the configured range.
    uint32_t enroll(EnrollCallback callback, void *user);
    // Starts the module's enrolment: 0 when it runs.
    uint32_t startEnroll(EnrollCallback callback, void *user);
    // Polls the running enrolment to its end.
    uint32_t getEnrollStatus(EnrollCallback callback, void *user);
    // The check before an enrolment, run by startEnroll() while it holds the
    // four mutexes: 0 when the finger on the sensor is none of the candidates
    // (the fingers of the configured range), COSAPI_FILE_EXISTS (reported to
    // the callback) when it is one of them. Without candidates one press of a
    // short enrolment is taken instead. Other failures are returned without a
    // final report; startEnroll() gives it.
    uint32_t verify_before_enroll(const _COSAPI_FPRecord *candidates, size_t count, EnrollCallback callback,
                                  void *user);
    // The progress in percent after `presses` accepted presses of an
    // enrolment of n presses whose main phase takes m.
    static size_t enrollProgress(size_t presses, size_t n, size_t m);
    // 0 when both records are of the same type and hold the same finger;
    // COSAPI_IN_DATA_INVALID when they differ, COSAPI_ARGUMENTBAD for null or
    // records of another type.
    static uint32_t isFingerIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b);
    // Whether every record of a verification's answer is one of the
    // candidates the module was asked about (logged when not: an answer
    // outside the list is no match).
    static bool answerAmongCandidates(const _COSAPI_VerifyFPResult *results, size_t resultCount,
                                      const _COSAPI_FPRecord *candidates, size_t count);

    // ---- record helpers ----------------------------------------------------

    static uint32_t newFPList(size_t count, _COSAPI_FPRecord **list);
    static uint32_t freeFPList(_COSAPI_FPRecord *list, size_t count);
    // FP_DATA_INDEX: an index record of the first four bytes, big-endian
    // (COSAPI_IN_DATA_INVALID for fewer). Other types: a data record holding a
    // copy of the bytes. On failure *record is null.
    static uint32_t newFPRecord(_COSAPI_FPDataType type, const unsigned char *bytes, size_t length,
                                _COSAPI_FPRecord **record);
    static uint32_t newFPRecord(uint64_t index, _COSAPI_FPRecord **record);
    static uint32_t freeFPRecord(_COSAPI_FPRecord *record);
    static uint32_t copyFPRecord(const _COSAPI_FPRecord *source, _COSAPI_FPRecord *target);
    // Logs each record ("finger[i]: index", or a hex dump of its bytes).
    static uint32_t printFPRecords(const _COSAPI_FPRecord *records, size_t count);

    // ---- state -------------------------------------------------------------

    const _COSAPI_ENUM_ELEMENT &getEnumElement() const { return m_enumElement; }
    // Copies, taken under the state lock: a reconnection on the operation
    // thread rewrites both while list reads and stops use them elsewhere.
    _COSAPI_DevInfo getDevInfo() const;
    fingerDevFeature getDevFeature() const;
    void setDevFeature(const fingerDevFeature &feature);

    bool isOPEnroll() const { return m_opEnroll.load(); }
    void setOPEnroll(bool on) { m_opEnroll = on; }
    bool isOPVerify() const { return m_opVerify.load(); }
    void setOPVerify(bool on) { m_opVerify = on; }
    size_t getEnrollProgress() const { return m_enrollProgress.load(); }
    void setEnrollProgress(size_t percent) { m_enrollProgress = percent; }
    bool needSync() const { return m_needSync.load(); }
    void setNeedSync(bool on) { m_needSync = on; }
    bool isScreenLocked() const { return m_screenLocked.load(); }

    // A capture starts on the module (a pending LED-off then leaves the LED
    // alone); captureEnded() marks it over.
    void captureStarted();
    void captureEnded();
    bool isCaptureStarted() const;
    // An operation that ended with the module's busy status
    // (COSAPI_DEV_STATE_INVALID) leaves the capture flag set, as a capture may
    // still run on the module; it marks the flag as left behind, and the next
    // stop or operation clears it (the operation after aborting the module's).
    void captureLeftBehind();
    bool isCaptureLeftBehind() const;

    // After a verification ended with `result`: when it was cancelled and the
    // module's LED is under the driver's control, arms the LED-off (the LED
    // goes off after a while unless a capture starts). True when armed.
    bool turnOffLedAfter(uint32_t result);

    // Starts the screen-lock monitor on the session bus (no operation does).
    uint32_t user_login_monitor();

    // The connection, for the loops' module commands.
    _COSAPIContext *cosContext() const;

    // Internal, for tests: takes over an open connection as if connect() had
    // made it; the device disconnects it later.
    void adoptConnectionForTesting(_COSAPIContext *context, const _COSAPI_DevInfo *info);

private:
    // The start check of verify and enrol, holding the op mutex: false (busy)
    // while another operation's capture runs; a capture an ended operation
    // left behind is aborted on the module and cleared.
    bool captureFree();
    // After a poll that did not reach the module: counts it against the
    // operation's bound (bvbio::settings::failedPollLimit) and reconnects, up to
    // kVerifyReconnects tries. 0 when the module answers again (the caller
    // restarts its capture); COSAPI_COMMUNICATE_FAIL when the bound is reached
    // or every reconnection failed.
    uint32_t recoverFailedPoll(size_t &failedPolls);
    // A stop came for the operation before its loop took the mutexes.
    bool stopBeforeLoop();
    // An enrolment that ended without handing its record over (a lost reply,
    // a failure, a stop) may still have stored a finger at its index: removes
    // it from the module, reconnecting first when asked (after a
    // communication failure). While the module cannot be asked the index
    // stays pending, and the next enrolment or verification asks again.
    // Runs under the loops' mutexes; nothing to do when no index is pending.
    void settleUnfinishedEnrollment(bool reconnectFirst);

    void *mutexOf(RequestKind kind) const;
    std::atomic<uint32_t> &counterOf(RequestKind kind);
    const std::atomic<uint32_t> &counterOf(RequestKind kind) const;
    // Lets go of the request's mutex while the request is pending, then takes it back.
    void handOver(RequestKind kind, const char *startText, const char *stopText);
    uint32_t stop(bool verifyOnly);

    void *m_opMutex = nullptr;
    void *m_getListMutex = nullptr;
    void *m_connectMutex = nullptr;
    void *m_abortMutex = nullptr;
    _COSAPI_ENUM_ELEMENT m_enumElement{};
    _COSAPIContext *m_cosContext = nullptr;  // guarded by m_stateLock
    _COSAPI_DevInfo m_devInfo{};              // guarded by m_stateLock
    fingerDevFeature m_devFeature{};          // guarded by m_stateLock
    std::atomic<bool> m_connected{false};
    // Pending requests of each kind (a request flag is "set" while non-zero).
    std::atomic<uint32_t> m_abortRequest{0};
    std::atomic<uint32_t> m_getListRequest{0};
    std::atomic<uint32_t> m_connectRequest{0};
    bool m_captureStarted = false;  // guarded by m_stateLock
    bool m_captureLeft = false;     // guarded by m_stateLock
    // A stop for the running operation; cleared when the next one starts.
    std::atomic<bool> m_stopPending{false};
    // The index of a started enrolment not known to be settled (op mutex).
    bool m_enrollPending = false;
    uint64_t m_enrollIndex = 0;
    std::atomic<bool> m_opEnroll{false};
    std::atomic<size_t> m_enrollProgress{0};
    std::atomic<bool> m_opVerify{false};
    std::atomic<bool> m_needSync{false};
    std::atomic<bool> m_screenLocked{false};

    // Guards the connection, the device information and features and the
    // capture flag; held only for a copy or a flag, never across a command.
    mutable std::mutex m_stateLock;
    // Held by the LED-off thread while its command uses the connection, and
    // by disconnect() while it closes it (taken before m_stateLock).
    std::mutex m_connectionUse;
    std::unique_ptr<LedOffThread> m_ledOff;
    std::unique_ptr<ScreenLockMonitor> m_screenLockMonitor;
};
