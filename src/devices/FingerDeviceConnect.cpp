// Discovery of the configured modules and the connection of one device.
#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/transport/BaseAPIEx.h"

#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "devices/FingerDevice.h"
#include "devices/PowerMonitor.h"
#include "devices/deviceConfig/ConfigManager.h"

namespace {

// Turns a COSAPI return code into a printable name for the log lines.
const char *codeName(uint32_t code) { return BVBio_Util_GetCOSAPIRetString(static_cast<int>(code)); }

// A COS type is admitted only when the configuration has an entry for it; cosTypeEntry does the
// search.
bool cosTypeConfigured(const DevConfigAll &config, _COSAPI_COSTYPE cosType) {
    return FingerDevice::cosTypeEntry(config, cosType) != nullptr;
}

// The positions of the admitted elements among the enumerated ones, in
// selection order: every element of a configured COS type (USB), or for each
// configured serial path the first such element named like it.
std::vector<size_t> admitted(const DevConfigAll &config, const _COSAPI_ENUM_ELEMENT *elements, size_t count,
                             bool log) {
    std::vector<size_t> chosen;
    // USB mode keeps every enumerated element whose COS type is configured, in enumeration order,
    // and ignores the serial paths.
    if (config.getHardwareType() == DEV_CONFIG_HARDWARE_USB) {
        for (size_t i = 0; i < count; ++i) {
            if (cosTypeConfigured(config, elements[i].cosType)) chosen.push_back(i);
        }
        return chosen;
    }
    // Serial mode walks the configured paths in order, so the result follows path order; a path
    // that matches no element is only logged, and two paths naming the same element both add its
    // position.
    for (size_t p = 0; p < config.getUartPathCount(); ++p) {
        const char *path = config.getUartPath(p);
        if (!path) continue;
        if (log) BVBIO_LOG("checking uart_path[%zd]: %s", p, path);
        bool found = false;
        // The `!found` test ends the scan at the first match, so a later element with the same
        // name is never added for this path.
        for (size_t i = 0; i < count && !found; ++i) {
            if (std::strcmp(elements[i].devName, path) == 0 && cosTypeConfigured(config, elements[i].cosType)) {
                chosen.push_back(i);
                found = true;
            }
        }
        if (!found && log) BVBIO_LOG("uart_path[%zd]: %s not found in device list", p, path);
    }
    return chosen;
}

// Connect failures, invalid replies and timeouts lead to another attempt; any other code ends
// connect at once.
bool retryable(uint32_t code) {
    return code == COSAPI_CONNECT_FAIL || code == COSAPI_RECEIVE_DATA_INVALID || code == COSAPI_DEV_TIMEOUT;
}

// Connect request: the device information the driver keeps of a module.
constexpr unsigned int kConnectInfo = COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_FIRSTINDEX |
                                      COSAPI_DEVINFO_ENROLLCOUNT | COSAPI_DEVINFO_PRODUCTID |
                                      COSAPI_DEVINFO_ENROLLCOUNTEX | COSAPI_DEVINFO_CHIPID;
// A failed attempt is tried again while the retries made so far are at most
// this many: five attempts in all.
constexpr size_t kMaxRetryCount = 3;

}  // namespace

// Skips null entries and returns the first entry whose COS type matches, or nullptr when none
// does; callers treat nullptr as not supported.
const DevConfigSupportCOSType *FingerDevice::cosTypeEntry(const DevConfigAll &config, _COSAPI_COSTYPE cosType) {
    for (size_t i = 0; i < config.getSupportCOSTypeCount(); ++i) {
        const DevConfigSupportCOSType *entry = config.getSupportCOSType(i);
        if (entry && entry->getCOSType() == cosType) return entry;
    }
    return nullptr;
}

// Two-call sizing: with elements null, only *count is set to the number admitted; count itself
// must be non-null.
uint32_t FingerDevice::enumDevice(_COSAPI_ENUM_ELEMENT *elements, size_t *count) {
    if (!count) return COSAPI_ARGUMENTBAD;
    DevConfigAll *config = nullptr;
    uint32_t rc = ConfigManager::getInstance()->getCurConfig(&config);
    if (rc != COSAPI_OK) return rc;

    std::vector<_COSAPI_ENUM_ELEMENT> scratch(kEnumCapacity);
    size_t inner = kEnumCapacity;
    rc = COSAPI_EnumDevice(nullptr, scratch.data(), &inner);
    BVBIO_LOG("COSAPI_EnumDevice return %s, innerElementCount = %zd", codeName(rc), inner);
    if (rc != COSAPI_OK) return rc;
    // Clamps a count larger than the scratch buffer, so admitted never reads past it.
    if (inner > kEnumCapacity) inner = kEnumCapacity;

    // Only the call that passes a buffer logs the path checks, which keeps the sizing call quiet.
    const std::vector<size_t> chosen = admitted(*config, scratch.data(), inner, elements != nullptr);
    if (!elements) {
        *count = chosen.size();
        return COSAPI_OK;
    }
    // Example: with 3 admitted and *count 2, *count becomes 3 and COSAPI_BUFFER_TOO_SMALL is
    // returned with elements untouched.
    if (*count < chosen.size()) {
        *count = chosen.size();
        return COSAPI_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < chosen.size(); ++i) elements[i] = scratch[chosen[i]];
    *count = chosen.size();
    return COSAPI_OK;
}

// Closing an already closed device returns COSAPI_OK without touching the driver.
uint32_t FingerDevice::disconnect() {
    // An LED-off command in flight finishes on the connection first.
    std::lock_guard<std::mutex> use(m_connectionUse);
    _COSAPIContext *context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (!m_connected) return COSAPI_OK;
        // The context is taken out and the flag cleared under m_stateLock, but the driver call is
        // made after that lock is released.
        context = m_cosContext;
        m_cosContext = nullptr;
        m_connected = false;
    }
    if (context) (void)COSAPI_DisConnect(context, nullptr);
    return COSAPI_OK;
}

// *ctx is written only on success, so a config failure leaves the caller's struct as it was.
uint32_t FingerDevice::getDeviceContext(_cosDeviceContext *ctx) {
    if (!ctx) return COSAPI_ARGUMENTBAD;
    DevConfigAll *config = nullptr;
    const uint32_t rc = ConfigManager::getInstance()->getCurConfig(&config);
    if (rc != COSAPI_OK) return rc;
    _cosDeviceContext built;
    std::memset(&built, 0, sizeof(built));
    built.baudRate = config->getUartBaudrate();
    built.serialParam[1] = 3;
    built.timeoutValid = 1;
    built.timeout = kDeviceContextTimeout;
    *ctx = built;
    return COSAPI_OK;
}

uint32_t FingerDevice::checkDeviceSupported(const _COSAPI_DevInfo *info) {
    if (!info) return COSAPI_ARGUMENTBAD;
    DevConfigAll *config = nullptr;
    const uint32_t rc = ConfigManager::getInstance()->getCurConfig(&config);
    if (rc != COSAPI_OK) return rc;
    const int productId = static_cast<int>(info->ulProductID);
    // An empty product id list admits every module; otherwise the id must equal one listed.
    if (config->getSupportPIDCount() == 0) {
        BVBIO_LOG("product_id  = %d, and no pid filters, success", productId);
        return COSAPI_OK;
    }
    for (size_t i = 0; i < config->getSupportPIDCount(); ++i) {
        if (config->getSupportPID(i) == info->ulProductID) return COSAPI_OK;
    }
    BVBIO_LOG("product_id %d is invalid", productId);
    return COSAPI_NOT_SUPPORTED;
}

uint32_t FingerDevice::getFeature(_COSAPI_COSTYPE cosType, const _COSAPI_DevInfo *info, fingerDevFeature *feature) {
    if (!info || !feature) return COSAPI_ARGUMENTBAD;
    DevConfigAll *config = nullptr;
    const uint32_t rc = ConfigManager::getInstance()->getCurConfig(&config);
    if (rc != COSAPI_OK) return rc;
    // These two fields are set before the COS type lookup, so on COSAPI_NOT_SUPPORTED the caller's
    // feature is partly updated.
    feature->m_fpdata_type = FP_DATA_INDEX;
    feature->m_product_id = info->ulProductID;
    const DevConfigSupportCOSType *entry = cosTypeEntry(*config, cosType);
    if (!entry) return COSAPI_NOT_SUPPORTED;

    if (entry->get_record_is_vector() != 0) feature->m_fpdata_type = FP_DATA_DATA;
    feature->m_sn_binding = entry->getSnBinding();
    feature->m_sync_device_records = entry->get_sync_device_records();
    feature->m_max_user_record_count = entry->get_max_user_record_count();
    // The configured start id is used when marked valid; otherwise the module's first index is
    // used.
    feature->m_start_enroll_id =
        entry->get_start_enroll_id_valid() ? entry->get_start_enroll_id() : uint64_t{info->ulFirstIndex};
    // A zero configured total means module capacity minus start id: capacity 100 and start 20 give
    // 80.
    feature->m_max_total_record_count = entry->get_max_total_record_count() != 0
                                            ? entry->get_max_total_record_count()
                                            : uint64_t{info->ulCapacity} - feature->m_start_enroll_id;
    feature->m_support_usb_selective_suspend = entry->get_support_usb_selective_suspend();
    feature->m_verify_before_enroll = entry->get_verify_before_enroll();
    feature->m_support_led_control = entry->get_support_led_control();
    return COSAPI_OK;
}

// Sets alreadyConnected to 1 only when a live connection answers a firmware id read. A failed
// probe disconnects and falls through to a fresh connect.
uint32_t FingerDevice::connect(unsigned char &alreadyConnected, unsigned char force) {
    BVBIO_LOG("force=%d", force);
    // A sleeping system refuses the connect before any request is taken.
    if (PowerMonitor::isSystemSleeping()) {
        BVBIO_LOG("system is sleeping, skip connect");
        return COSAPI_DEV_STATE_INVALID;
    }
    // A running loop hands the connect mutex over at its next poll.
    Request request(*this, RequestKind::Connect);
    alreadyConnected = 0;

    // With force the old connection is closed, so the probe below is skipped and a fresh connect
    // follows.
    if (m_connected && force) disconnect();
    if (m_connected) {
        _COSAPI_DevInfo probe{};
        const uint32_t rc = COSAPI_GetDeviceInfo(cosContext(), nullptr, COSAPI_DEVINFO_FIRMWAREID, &probe);
        BVBIO_LOG("COSAPI_GetDeviceInfo return %s", codeName(rc));
        if (rc == COSAPI_OK) {
            alreadyConnected = 1;
            return COSAPI_OK;
        }
        disconnect();
    }

    BVBIO_LOG("not connected yet, connecting %s...", m_enumElement.devName);
    _cosDeviceContext deviceContext;
    std::memset(&deviceContext, 0, sizeof(deviceContext));
    (void)getDeviceContext(&deviceContext);

    // The firmware step may put the element of the updated module in place.
    uint32_t rc = try_update_firmware(m_enumElement, deviceContext);
    BVBIO_LOG("try_update_firmware return %s", codeName(rc));
    size_t retry = 0;
    // A retryable firmware step failure counts as the first retry; any other failure returns at
    // once.
    if (rc != COSAPI_OK) {
        if (!retryable(rc)) return rc;
        BVBIO_LOG("retryCount = %zd", retry);
        retry = 1;
    }

    // Attempts run while the failed count stays at most kMaxRetryCount. From retry 0, the attempts
    // at 0, 1, 2, 3 and 4 give five connects; after a failed firmware step they start at 1 and
    // give four.
    for (;; ++retry) {
        _COSAPIContext *context = nullptr;
        rc = COSAPI_Connect(&m_enumElement, &deviceContext, &context);
        BVBIO_LOG("COSAPI_Connect return %s", codeName(rc));
        _COSAPI_DevInfo info{};
        if (rc == COSAPI_OK) {
            // Asks for the capacity, first index, counts, product id and chip id that getFeature
            // and the support check read.
            rc = COSAPI_GetDeviceInfo(context, nullptr, kConnectInfo, &info);
            BVBIO_LOG("COSAPI_GetDeviceInfo return %s", codeName(rc));
        }
        if (rc == COSAPI_OK) {
            // The chip id names the module: it stands in for the serial number.
            BVBIO_LOG("use chip id instead of sn");
            // The build stops if the two arrays ever differ in size, so the memcpy cannot overrun.
            static_assert(sizeof(info.pbSerialNumber) == sizeof(info.pbChipID), "serial number and chip id");
            std::memcpy(info.pbSerialNumber, info.pbChipID, sizeof(info.pbSerialNumber));
            BVBIO_DATA("m_devInfo.pbSerialNumber", info.pbSerialNumber, sizeof(info.pbSerialNumber));
            rc = checkDeviceSupported(&info);
            BVBIO_LOG("checkDeviceSupported return %s", codeName(rc));
        }
        if (rc == COSAPI_OK) {
            // The feature starts from the stored one, so fields getFeature leaves alone, or all of
            // them for an unconfigured COS type, keep their old values.
            fingerDevFeature feature = getDevFeature();
            (void)getFeature(m_enumElement.cosType, &info, &feature);
            if (feature.m_support_usb_selective_suspend != 0)
                (void)COSAPI_SetUSBSelectiveSuspend(context, nullptr, kSelectiveSuspendIdle);
            // The info, feature, context and flag are stored together under m_stateLock, so a
            // reader holding it never sees connected without a context.
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_devInfo = info;
            m_devFeature = feature;
            m_cosContext = context;
            m_connected = true;
            return COSAPI_OK;
        }
        // A context from a failed attempt is closed before the next try, since each COSAPI_Connect
        // makes a new one.
        if (context) (void)COSAPI_DisConnect(context, nullptr);
        if (!retryable(rc)) break;
        BVBIO_LOG("retryCount = %zd", retry);
        if (retry > kMaxRetryCount) break;
    }
    // Returns the code of the last failed attempt.
    return rc;
}
