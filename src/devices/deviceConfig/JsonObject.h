// Base of every configuration record: a record that parses itself from a
// JSON text and keeps that text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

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
    // Why the last parse refused its text (COSAPI_IN_DATA_INVALID); empty
    // after a success or a failure of another kind.
    const devconfig::Refusal &refusal() const { return m_refusal; }
    // Where the text the record was parsed from goes on after its JSON
    // object (not counting white space): that text was ignored. npos when
    // nothing follows, and before a parse has succeeded.
    size_t ignoredFrom() const { return m_ignoredFrom; }

protected:
    // The frame every record's parseJson follows: a null text gives
    // COSAPI_ARGUMENTBAD; the record is cleared; the `length` bytes of `text`
    // are parsed as cJSON_Parse reads them (the first JSON value, up to the
    // first NUL byte; what follows it is ignored and its offset kept in
    // ignoredFrom()), and the tree handed to `read` with the refusal to fill.
    // COSAPI_IN_DATA_INVALID when the text is not JSON, not an object or
    // holds a number outside the double range, or `read`'s code; on failure
    // the record is cleared again and the reason kept (refusal()); on success
    // the whole text is kept and the inited flag set. Never throws.
    template <typename Read>
    uint32_t parseFrame(const char *text, size_t length, Read read) {
        if (!text) return COSAPI_ARGUMENTBAD;
        clear();
        m_refusal = devconfig::Refusal();
        m_ignoredFrom = std::string::npos;
        devconfig::Refusal why;
        size_t ignoredFrom = std::string::npos;
        uint32_t rv;
        try {
            devconfig::JsonPtr root(devconfig::parseFirst(text, length, &why, &ignoredFrom));
            if (!root) {
                rv = COSAPI_IN_DATA_INVALID;
            } else if (!cJSON_IsObject(root.get())) {
                why.notObject();
                rv = COSAPI_IN_DATA_INVALID;
            } else if (!devconfig::numbersFinite(root.get(), &why)) {
                rv = COSAPI_IN_DATA_INVALID;
            } else {
                rv = read(root.get(), why);
            }
            if (rv == COSAPI_OK) {
                m_json.assign(text, length);
                m_inited = true;
                m_ignoredFrom = ignoredFrom;
            }
        } catch (const std::bad_alloc &) {
            rv = COSAPI_HOST_MEMORY;
        }
        if (rv != COSAPI_OK) clear();
        if (rv == COSAPI_IN_DATA_INVALID) m_refusal = std::move(why);
        return rv;
    }
    // The same over a NUL-ended text.
    template <typename Read>
    uint32_t parseFrame(const char *text, Read read) {
        return parseFrame(text, text ? std::strlen(text) : 0, read);
    }

    // Replaces the kept text (the record stays inited). Never throws.
    void swapJSON(std::string &text) { m_json.swap(text); }

    // Clears the kept text and the inited flag; the subclasses' clear calls it.
    void clearJSON();

private:
    std::string m_json;
    bool m_inited = false;
    size_t m_ignoredFrom = std::string::npos;
    devconfig::Refusal m_refusal;
};
