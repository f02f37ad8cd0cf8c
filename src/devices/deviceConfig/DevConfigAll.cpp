/*
 * Turns the whole configuration text into typed records and keeps the operation log in step with
 * the stored JSON text. parseJson runs the base frame with read, which takes the keys in a fixed
 * order and stops at the first refusal. Each nested object is printed back to text and parsed by
 * its own record class through parseRecord, whose refusal is tagged with its place in the file.
 * Only after read succeeds is the BIOS-finger list parsed from the same text. appendOpLog builds a
 * new JSON text with the entry at the front and commits the list and the text only after every
 * step that can fail has passed.
 */
#include "devices/deviceConfig/DevConfigAll.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "bvbio_log.h"

namespace {

// Prints an object (at `place` in the file) back to text and parses it into
// `record`; a refusal of the record is moved into `why` with the place in front.
// A print that fails refuses the file as invalid data, as any other element
// that cannot be read.
uint32_t parseRecord(const cJSON *object, const std::string &place, JsonObject *record, devconfig::Refusal &why) {
    devconfig::JsonText text(cJSON_Print(object));
    if (!text) return COSAPI_IN_DATA_INVALID;
    const uint32_t rv = record->parseJson(text.get());
    if (rv != COSAPI_OK) {
        // The reason is copied out of the record here because, on failure, the caller returns and
        // the record is destroyed with its refusal.
        why = record->refusal();
        why.within(place);
    }
    return rv;
}

// A required array of objects, each parsed into a new record.
template <typename Record>
uint32_t parseObjectArray(const cJSON *root, const char *key, std::vector<std::unique_ptr<Record>> *list,
                          devconfig::Refusal &why) {
    const cJSON *array = nullptr;
    // A key that is missing and a key of another kind both refuse the file; required turns the
    // lookup result into a reason that names the key and the kind expected.
    if (!devconfig::required(devconfig::findArray(root, key, &array), root, key, devconfig::kArray, &why)) {
        return COSAPI_IN_DATA_INVALID;
    }
    size_t index = 0;
    // index follows the element's position, so the third element of "usb_id_table" is reported
    // with index 2.
    for (const cJSON *e = array->child; e; e = e->next, ++index) {
        const std::string place = devconfig::elementPath(key, index);
        // Records already pushed for earlier elements stay in *list; this function does not take
        // them out.
        if (!cJSON_IsObject(e)) {
            why.wrongType(place, e, devconfig::kObject);
            return COSAPI_IN_DATA_INVALID;
        }
        // Each record is pushed only after it parsed, so the list never holds a half-read record.
        auto record = std::make_unique<Record>();
        const uint32_t rv = parseRecord(e, place, record.get(), why);
        if (rv != COSAPI_OK) return rv;
        list->push_back(std::move(record));
    }
    return COSAPI_OK;
}

}  // namespace

// Swapping with empty temporaries drops each container's capacity as well as its contents.
// Clearing m_biosFingers also turns BIOS-finger mode off.
void DevConfigAll::clear() {
    m_hardwareType = DEV_CONFIG_HARDWARE_INVALID;
    std::string().swap(m_hardwareTypeText);
    std::vector<std::unique_ptr<DevConfigUSBID>>().swap(m_usbIds);
    m_driverConfig.reset();
    std::vector<_COSAPI_PID>().swap(m_supportPids);
    std::vector<std::unique_ptr<DevConfigSupportCOSType>>().swap(m_supportCosTypes);
    std::vector<std::unique_ptr<DevConfigOpLog>>().swap(m_opLogs);
    m_uartBaudrate = 0;
    std::vector<std::string>().swap(m_uartPaths);
    m_biosFingers.clear();
    clearJSON();
}

// A null text is passed on with length 0.
uint32_t DevConfigAll::parseJson(const char *text) { return parseJson(text, text ? std::strlen(text) : 0); }

uint32_t DevConfigAll::parseJson(const char *text, size_t length) {
    BVBIO_LOG("enter function %s", __func__);
    // The lambda captures text so that the BIOS-finger list is read from the same NUL-ended text,
    // and only after read has succeeded.
    uint32_t rv = parseFrame(text, length, [this, text](const cJSON *root, devconfig::Refusal &why) {
        uint32_t r = read(root, why);
        // A missing or invalid "bios_fingers" only leaves BIOS-finger mode off.
        if (r == COSAPI_OK) (void)m_biosFingers.parseJson(text);
        return r;
    });
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rv);
    return rv;
}

uint32_t DevConfigAll::read(const cJSON *root, devconfig::Refusal &why) {
    // The text is kept exactly as read. An unknown value does not refuse the file; it only maps to
    // DEV_CONFIG_HARDWARE_INVALID.
    if (!devconfig::readString(root, "hw_type", &m_hardwareTypeText, &why)) return COSAPI_IN_DATA_INVALID;
    // Matching is exact: "usb" gives USB, "uart" gives UART, and "USB" gives INVALID.
    m_hardwareType = m_hardwareTypeText == "usb"    ? DEV_CONFIG_HARDWARE_USB
                     : m_hardwareTypeText == "uart" ? DEV_CONFIG_HARDWARE_UART
                                                    : DEV_CONFIG_HARDWARE_INVALID;

    uint32_t rv = parseObjectArray(root, "usb_id_table", &m_usbIds, why);
    if (rv != COSAPI_OK) return rv;

    const cJSON *driverConfig = nullptr;
    if (!devconfig::required(devconfig::findObject(root, "driver_config", &driverConfig), root, "driver_config",
                             devconfig::kObject, &why)) {
        return COSAPI_IN_DATA_INVALID;
    }
    // The record is moved in only after it parsed, so m_driverConfig is either null or a fully
    // read record.
    auto record = std::make_unique<DevConfigDriverConfig>();
    rv = parseRecord(driverConfig, "driver_config", record.get(), why);
    if (rv != COSAPI_OK) return rv;
    m_driverConfig = std::move(record);

    if (!devconfig::readNumberArray(root, "support_pids", &m_supportPids, &why)) return COSAPI_IN_DATA_INVALID;

    rv = parseObjectArray(root, "support_cos_types", &m_supportCosTypes, why);
    if (rv != COSAPI_OK) return rv;
    rv = parseObjectArray(root, "operation_logs", &m_opLogs, why);
    if (rv != COSAPI_OK) return rv;

    int baudrate = 0;
    // The number is read as int and then cast, so -1 in the file becomes 4294967295.
    if (!devconfig::readNumber(root, "uart_baudrate", &baudrate, &why)) return COSAPI_IN_DATA_INVALID;
    m_uartBaudrate = static_cast<uint32_t>(baudrate);

    const cJSON *paths = nullptr;
    if (!devconfig::required(devconfig::findArray(root, "uart_paths", &paths), root, "uart_paths", devconfig::kArray,
                             &why)) {
        return COSAPI_IN_DATA_INVALID;
    }
    size_t index = 0;
    for (const cJSON *e = paths->child; e; e = e->next, ++index) {
        // A non-string element, or a string without text, refuses the file with that element's
        // index.
        if (!cJSON_IsString(e) || !e->valuestring) {
            why.wrongType(devconfig::elementPath("uart_paths", index), e, devconfig::kText);
            return COSAPI_IN_DATA_INVALID;
        }
        m_uartPaths.emplace_back(e->valuestring);
    }
    return COSAPI_OK;
}

// The text comes from the enum, not from m_hardwareTypeText, so a file with "USB" answers
// "invalid" here.
const char *DevConfigAll::getHwTypeString() const {
    switch (m_hardwareType) {
        case DEV_CONFIG_HARDWARE_USB: return "usb";
        case DEV_CONFIG_HARDWARE_UART: return "uart";
        default: return "invalid";
    }
}

const DevConfigUSBID *DevConfigAll::getUSBID(size_t i) const { return i < m_usbIds.size() ? m_usbIds[i].get() : nullptr; }

_COSAPI_PID DevConfigAll::getSupportPID(size_t i) const { return i < m_supportPids.size() ? m_supportPids[i] : 0; }

const DevConfigSupportCOSType *DevConfigAll::getSupportCOSType(size_t i) const {
    return i < m_supportCosTypes.size() ? m_supportCosTypes[i].get() : nullptr;
}

const DevConfigOpLog *DevConfigAll::getOpLog(size_t i) const { return i < m_opLogs.size() ? m_opLogs[i].get() : nullptr; }

const char *DevConfigAll::getUartPath(size_t i) const {
    return i < m_uartPaths.size() ? m_uartPaths[i].c_str() : nullptr;
}

// Milliseconds come from the nanoseconds divided by 1000000, so 123456789 ns prints as "123". The
// memset leaves zero fields if localtime_r fails.
std::string DevConfigAll::getTimeString() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    std::memset(&local, 0, sizeof local);
    localtime_r(&now.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

// Both null checks come before the inited check. A bad_alloc thrown inside is turned into
// COSAPI_HOST_MEMORY, and by then nothing has been committed.
uint32_t DevConfigAll::appendOpLog(const char *deviceSn, const char *operation) {
    if (!deviceSn || !operation) return COSAPI_ARGUMENTBAD;
    if (!isInited()) return COSAPI_IN_DATA_INVALID;
    try {
        return appendOpLogEntry(deviceSn, operation);
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}

uint32_t DevConfigAll::appendOpLogEntry(const char *deviceSn, const char *operation) {
    const std::string timestamp = getTimeString();

    // The entry is built as a JSON object, so any text is escaped as JSON needs.
    devconfig::JsonPtr entry(cJSON_CreateObject());
    if (!entry || !cJSON_AddStringToObject(entry.get(), "device_sn", deviceSn) ||
        !cJSON_AddStringToObject(entry.get(), "operation", operation) ||
        !cJSON_AddStringToObject(entry.get(), "timestamp", timestamp.c_str())) {
        return COSAPI_HOST_MEMORY;
    }
    // The entry is printed and then parsed by DevConfigOpLog, so the list record holds the same
    // values as the entry in the tree.
    devconfig::JsonText entryText(cJSON_PrintUnformatted(entry.get()));
    if (!entryText) return COSAPI_HOST_MEMORY;

    // The stored text is parsed into a fresh tree rather than edited in place, so any failure up
    // to the commit leaves the record as it was.
    devconfig::JsonPtr tree(cJSON_Parse(getJSON()));
    if (!tree) return COSAPI_IN_DATA_INVALID;
    cJSON *logs = cJSON_GetObjectItem(tree.get(), "operation_logs");
    if (!cJSON_IsArray(logs)) return COSAPI_IN_DATA_INVALID;

    auto record = std::make_unique<DevConfigOpLog>();
    uint32_t rv = record->parseJson(entryText.get());
    if (rv != COSAPI_OK) return rv;

    // Inserting at index 0 keeps the text newest first, in the same order as m_opLogs. If the
    // insert fails, entry still owns the object and frees it.
    if (!cJSON_InsertItemInArray(logs, 0, entry.get())) return COSAPI_HOST_MEMORY;
    // Ownership is released only after the insert succeeded; releasing it earlier would leak it on
    // failure, and keeping it would free it twice.
    entry.release();  // the tree owns it now
    devconfig::JsonText printed(cJSON_Print(tree.get()));
    if (!printed) return COSAPI_HOST_MEMORY;

    // Commit: allocate first, then change nothing that can fail.
    std::string text(printed.get());
    // If this insert throws, the vector is left unchanged and the text has not been swapped yet,
    // so both stay as they were.
    m_opLogs.insert(m_opLogs.begin(), std::move(record));
    swapJSON(text);
    return COSAPI_OK;
}
