#include "devices/deviceConfig/DevConfigUSBID.h"

void DevConfigUSBID::clear() {
    m_vid = 0;
    m_pid = 0;
    std::string().swap(m_desc);
    clearJSON();
}

uint32_t DevConfigUSBID::parseJson(const char *text) {
    return parseFrame(text, [this](const cJSON *root) { return read(root); });
}

uint32_t DevConfigUSBID::read(const cJSON *root) {
    std::string vid, pid;
    if (!devconfig::readString(root, "vid", &vid) || !devconfig::parseHexId(vid.c_str(), &m_vid)) {
        return COSAPI_IN_DATA_INVALID;
    }
    if (!devconfig::readString(root, "pid", &pid) || !devconfig::parseHexId(pid.c_str(), &m_pid)) {
        return COSAPI_IN_DATA_INVALID;
    }
    if (!devconfig::readString(root, "description", &m_desc)) return COSAPI_IN_DATA_INVALID;
    return COSAPI_OK;
}
