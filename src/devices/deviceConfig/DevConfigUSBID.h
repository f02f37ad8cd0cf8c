// One accepted USB id of the configuration's "usb_id_table".
#pragma once

#include <stdint.h>

#include <string>

#include "devices/deviceConfig/JsonObject.h"

class DevConfigUSBID : public JsonObject {
public:
    void clear() override;
    // Keys "vid" and "pid" (hexadecimal text) and "description", all required.
    uint32_t parseJson(const char *text) override;

    uint16_t getVID() const { return m_vid; }
    uint16_t getPID() const { return m_pid; }
    const char *getDesc() const { return m_desc.c_str(); }

private:
    uint32_t read(const cJSON *root, devconfig::Refusal &why);

    uint16_t m_vid = 0;
    uint16_t m_pid = 0;
    std::string m_desc;
};
