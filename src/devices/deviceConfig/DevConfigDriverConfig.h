// The names and type codes the driver hands to the framework ("driver_config").
#pragma once

#include <stdint.h>

#include <string>

#include "devices/deviceConfig/JsonObject.h"

class DevConfigDriverConfig : public JsonObject {
public:
    void clear() override;
    // Keys "device_name", "full_name" (text) and "biotype", "stotype",
    // "eigtype", "vertype", "idtype", "bustype" (numbers, low 8 bits kept),
    // all required.
    uint32_t parseJson(const char *text) override;

    const char *getDeviceName() const { return m_deviceName.c_str(); }
    const char *getFullName() const { return m_fullName.c_str(); }
    uint8_t getBioType() const { return m_bioType; }
    uint8_t getStoType() const { return m_stoType; }
    uint8_t getEigType() const { return m_eigType; }
    uint8_t getVerType() const { return m_verType; }
    uint8_t getIdType() const { return m_idType; }
    uint8_t getBusType() const { return m_busType; }

private:
    uint32_t read(const cJSON *root, devconfig::Refusal &why);

    std::string m_deviceName;
    std::string m_fullName;
    uint8_t m_bioType = 0;
    uint8_t m_stoType = 0;
    uint8_t m_eigType = 0;
    uint8_t m_verType = 0;
    uint8_t m_idType = 0;
    uint8_t m_busType = 0;
};
