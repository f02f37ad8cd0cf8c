// One entry of the configuration's operation log ("operation_logs").
#pragma once

#include <stdint.h>

#include <string>

#include "devices/deviceConfig/JsonObject.h"

class DevConfigOpLog : public JsonObject {
public:
    void clear() override;
    // Keys "device_sn", "operation" and "timestamp" (text), all required.
    uint32_t parseJson(const char *text) override;

    const char *getSN() const { return m_sn.c_str(); }
    const char *getOperation() const { return m_operation.c_str(); }
    const char *getTimeStamp() const { return m_timestamp.c_str(); }

private:
    uint32_t read(const cJSON *root, devconfig::Refusal &why);

    std::string m_sn;
    std::string m_operation;
    std::string m_timestamp;
};
