/*
 * Reads one operation-log entry, holding three required texts, from its own JSON text.
 */
#include "devices/deviceConfig/DevConfigOpLog.h"

void DevConfigOpLog::clear() {
    std::string().swap(m_sn);
    std::string().swap(m_operation);
    std::string().swap(m_timestamp);
    clearJSON();
}

uint32_t DevConfigOpLog::parseJson(const char *text) {
    return parseFrame(text, [this](const cJSON *root, devconfig::Refusal &why) { return read(root, why); });
}

// The chain stops at the first key that fails, so why names that key; a missing "operation" leaves
// "timestamp" unread.
uint32_t DevConfigOpLog::read(const cJSON *root, devconfig::Refusal &why) {
    if (!devconfig::readString(root, "device_sn", &m_sn, &why) ||
        !devconfig::readString(root, "operation", &m_operation, &why) ||
        !devconfig::readString(root, "timestamp", &m_timestamp, &why)) {
        return COSAPI_IN_DATA_INVALID;
    }
    return COSAPI_OK;
}
