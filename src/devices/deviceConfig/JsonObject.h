// Base of every configuration record: a record that parses itself from a
// JSON text and keeps that text.
#pragma once

#include <stdint.h>

#include <new>
#include <string>

#include "COSAPI/transport/COSReturnCode.h"
#include "devices/deviceConfig/JsonUtil.h"

class JsonObject {
public:
    JsonObject() = default;
    virtual ~JsonObject() = default;
    JsonObject(const JsonObject &) = delete;
    JsonObject &operator=(const JsonObject &) = delete;

    // Forgets the parsed values and clears the inited flag.
    virtual void clear();
    // Parses `text` into the record. The base parses nothing and answers
    // COSAPI_NOT_SUPPORTED.
    virtual uint32_t parseJson(const char *text);
    // The text the record was parsed from; empty (never null) until a parse
    // has succeeded.
    virtual const char *getJSON() const;

    bool isInited() const { return m_inited; }

protected:
    // The frame every record's parseJson follows: a null text gives
    // COSAPI_ARGUMENTBAD; the record is cleared; the text is parsed with
    // cJSON (COSAPI_IN_DATA_INVALID when that fails or when a number in it
    // lies outside the double range) and the tree handed to
    // `read`; on failure the record is cleared again and the code returned;
    // on success the text is kept and the inited flag set. Never throws.
    template <typename Read>
    uint32_t parseFrame(const char *text, Read read) {
        if (!text) return COSAPI_ARGUMENTBAD;
        clear();
        uint32_t rv;
        try {
            devconfig::JsonPtr root(cJSON_Parse(text));
            rv = root && devconfig::numbersFinite(root.get()) ? read(root.get()) : COSAPI_IN_DATA_INVALID;
            if (rv == COSAPI_OK) {
                m_json.assign(text);
                m_inited = true;
            }
        } catch (const std::bad_alloc &) {
            rv = COSAPI_HOST_MEMORY;
        }
        if (rv != COSAPI_OK) clear();
        return rv;
    }

    // Replaces the kept text (the record stays inited). Never throws.
    void swapJSON(std::string &text) { m_json.swap(text); }

    // Clears the kept text and the inited flag; the subclasses' clear calls it.
    void clearJSON();

private:
    std::string m_json;
    bool m_inited = false;
};
