/*
 * Reads one USB id record. parseJson runs the shared frame, which hands the parsed object to read.
 * read fills vid and pid from hexadecimal text, then the description, and stops at the first
 * refusal.
 */
#include "devices/deviceConfig/DevConfigUSBID.h"

void DevConfigUSBID::clear() {
    m_vid = 0;
    m_pid = 0;
    std::string().swap(m_desc);
    clearJSON();
}

uint32_t DevConfigUSBID::parseJson(const char *text) {
    return parseFrame(text, [this](const cJSON *root, devconfig::Refusal &why) { return read(root, why); });
}

uint32_t DevConfigUSBID::read(const cJSON *root, devconfig::Refusal &why) {
    // Both ids go through the same steps, so a small table drives one loop; vid is checked first,
    // so its refusal is the one reported when both are bad.
    const struct {
        const char *key;
        uint16_t *field;
    } ids[] = {{"vid", &m_vid}, {"pid", &m_pid}};
    for (const auto &id : ids) {
        const cJSON *item = nullptr;
        if (!devconfig::required(devconfig::findString(root, id.key, &item), root, id.key, devconfig::kText, &why)) {
            return COSAPI_IN_DATA_INVALID;
        }
        if (!devconfig::parseHexId(item->valuestring, id.field)) {
            why.badValue(id.key, item, devconfig::kHexIdExpected);
            return COSAPI_IN_DATA_INVALID;
        }
    }
    if (!devconfig::readString(root, "description", &m_desc, &why)) return COSAPI_IN_DATA_INVALID;
    return COSAPI_OK;
}
