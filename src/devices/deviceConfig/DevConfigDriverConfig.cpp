/*
 * Reads the "driver_config" object into names and six 8-bit type codes that the rest of the driver
 * reads back through getters.
 */
#include "devices/deviceConfig/DevConfigDriverConfig.h"

void DevConfigDriverConfig::clear() {
    std::string().swap(m_deviceName);
    std::string().swap(m_fullName);
    m_bioType = m_stoType = m_eigType = m_verType = m_idType = m_busType = 0;
    clearJSON();
}

uint32_t DevConfigDriverConfig::parseJson(const char *text) {
    return parseFrame(text, [this](const cJSON *root, devconfig::Refusal &why) { return read(root, why); });
}

// Keys are read in order and the first missing or mistyped key stops the read, so fields after it
// keep their earlier values.
uint32_t DevConfigDriverConfig::read(const cJSON *root, devconfig::Refusal &why) {
    if (!devconfig::readString(root, "device_name", &m_deviceName, &why)) return COSAPI_IN_DATA_INVALID;
    if (!devconfig::readString(root, "full_name", &m_fullName, &why)) return COSAPI_IN_DATA_INVALID;
    const struct {
        const char *key;
        uint8_t *field;
    } codes[] = {{"biotype", &m_bioType}, {"stotype", &m_stoType}, {"eigtype", &m_eigType},
                 {"vertype", &m_verType}, {"idtype", &m_idType},   {"bustype", &m_busType}};
    for (const auto &c : codes) {
        int value = 0;
        // Each number is read as int and only its low 8 bits are stored, so 300 becomes 44 and -1
        // becomes 255.
        if (!devconfig::readNumber(root, c.key, &value, &why)) return COSAPI_IN_DATA_INVALID;
        *c.field = static_cast<uint8_t>(value);
    }
    return COSAPI_OK;
}
