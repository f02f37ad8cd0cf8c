/*
 * Base record behaviour: nothing to clear or parse, plus the bookkeeping of the kept text and
 * inited flag.
 */
#include "devices/deviceConfig/JsonObject.h"

void JsonObject::clear() {}

uint32_t JsonObject::parseJson(const char *text) {
    (void)text;
    return COSAPI_NOT_SUPPORTED;
}

const char *JsonObject::getJSON() const { return m_inited ? m_json.c_str() : ""; }

void JsonObject::clearJSON() {
    // Swapping with an empty string frees the buffer rather than only emptying it.
    std::string().swap(m_json);
    m_inited = false;
    m_ignoredFrom = std::string::npos;
}
