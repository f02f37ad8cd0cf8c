/*
 * Helpers shared by the configuration records. parseFirst turns text into an owned cJSON tree. The
 * find functions look a key up with a wanted type, and required and the read functions turn a
 * failed lookup into a Refusal. numbersFinite walks the tree for infinite numbers. A Refusal holds
 * one reason at a time: each setter resets it before filling it, within rewrites its key path as
 * it passes up through parent records, and line formats it for the log.
 */
#include "devices/deviceConfig/JsonUtil.h"

#include <cmath>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "bvbio_feature_text.h"

namespace devconfig {
namespace {

// The most bytes of a refused value (or of a key the driver does not know) a
// refusal line shows.
constexpr size_t kShownBytes = 64;

// The key is looked up once and then its type is checked; *item stays null unless the result is
// Found, so callers may use it only after Found.
template <typename Check>
Lookup find(const cJSON *object, const char *key, const cJSON **item, Check check) {
    *item = nullptr;
    const cJSON *found = cJSON_GetObjectItem(object, key);
    if (!found) return Lookup::Missing;
    if (!check(found)) return Lookup::WrongType;
    *item = found;
    return Lookup::Found;
}

// The first number below `parent` that is not finite, with its path relative
// to `parent` in *path; null when all are finite.
const cJSON *firstInfinite(const cJSON *parent, std::string *path) {
    size_t index = 0;
    // Children are walked depth-first in document order, with positions counted so array elements
    // can be named by index; a scalar has no child list, so the recursion on it returns null at
    // once.
    for (const cJSON *item = parent->child; item; item = item->next, ++index) {
        const cJSON *bad = nullptr;
        if (cJSON_IsNumber(item) && !std::isfinite(item->valuedouble)) {
            bad = item;
            path->clear();
        } else {
            bad = firstInfinite(item, path);
        }
        if (bad) {
            // Paths are built from the inside out: for {"a":[1,1e999]} the inner call yields "[1]"
            // and the outer one joins key "a" to it, giving "a[1]". Keys are bounded so that a
            // long key cannot swell the line.
            const std::string place = cJSON_IsArray(parent)
                                          ? elementPath("", index)
                                          : bvbio::boundedText(item->string ? item->string : "", kShownBytes);
            *path = joinPath(place, *path);
            return bad;
        }
    }
    return nullptr;
}

}  // namespace

const char *kindOf(const cJSON *item) {
    if (cJSON_IsString(item)) return kText;
    if (cJSON_IsNumber(item)) return kNumber;
    if (cJSON_IsArray(item)) return kArray;
    if (cJSON_IsObject(item)) return kObject;
    if (cJSON_IsBool(item)) return "true or false";
    return "null";
}

std::string joinPath(const std::string &place, const std::string &rest) {
    if (place.empty()) return rest;
    if (rest.empty()) return place;
    return rest[0] == '[' ? place + rest : place + "." + rest;
}

std::string elementPath(const std::string &array, size_t index) {
    return array + "[" + std::to_string(index) + "]";
}

void Refusal::notJson(size_t offset) {
    *this = Refusal();
    m_kind = Kind::NotJson;
    m_offset = offset;
}

void Refusal::notObject() {
    *this = Refusal();
    m_kind = Kind::NotObject;
}

void Refusal::missing(const std::string &key, const char *expected) {
    *this = Refusal();
    m_kind = Kind::Missing;
    m_key = key;
    m_expected = expected;
}

void Refusal::wrongType(const std::string &key, const cJSON *item, const char *expected) {
    badValueShown(key, kindOf(item), expected);
}

void Refusal::badValue(const std::string &key, const cJSON *item, const char *expected) {
    // The printed text is owned by JsonText and freed on return; when printing yields null, the
    // line names the value's kind instead.
    JsonText printed(cJSON_PrintUnformatted(item));
    badValueShown(key, printed ? bvbio::boundedText(printed.get(), kShownBytes) : std::string(kindOf(item)),
                  expected);
}

void Refusal::badValueShown(const std::string &key, const std::string &shown, const char *expected) {
    *this = Refusal();
    m_kind = Kind::Value;
    m_key = key;
    m_shown = shown;
    m_expected = expected;
}

void Refusal::within(const std::string &place) {
    switch (m_kind) {
        case Kind::Missing:
        // Prefixing at each level builds the full path: "vid" within "usb_id_table[0]" becomes
        // "usb_id_table[0].vid".
        case Kind::Value: m_key = joinPath(place, m_key); break;
        case Kind::NotJson:
        case Kind::NotObject:
            // A record's own text was no object: the place holds something unreadable.
            badValueShown(place, "unreadable", kObject);
            break;
        case Kind::None: break;
    }
}

std::string Refusal::line(const std::string &file) const {
    const std::string head = "configuration " + file;
    switch (m_kind) {
        case Kind::None: return std::string();
        case Kind::NotJson: return head + " is not JSON: the parser stopped at byte " + std::to_string(m_offset);
        case Kind::NotObject: return head + ": the top level is not an object";
        case Kind::Missing: return head + ": key \"" + m_key + "\" is missing, " + m_expected + " was expected";
        case Kind::Value:
            return head + ": key \"" + m_key + "\" is " + m_shown + ", " + m_expected + " was expected";
    }
    // Reached only if m_kind holds a value outside the enum; it keeps every path returning a
    // string.
    return std::string();
}

JsonPtr parseFirst(const char *text, size_t length, Refusal *why, size_t *ignoredFrom) {
    if (ignoredFrom) *ignoredFrom = std::string::npos;
    // cJSON reads a text up to its first NUL (the NUL itself ends the buffer).
    const void *nul = std::memchr(text, '\0', length);
    // readable counts the bytes before the first NUL, or is length when there is none. Passing
    // readable + 1 includes that NUL, which lies inside the buffer when found and is text[length]
    // otherwise.
    const size_t readable = nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : length;
    const char *end = nullptr;
    // With require_null_terminated set to 0, bytes after the value do not fail the parse; end
    // reports where parsing stopped.
    JsonPtr root(cJSON_ParseWithLengthOpts(text, readable + 1, &end, 0));
    if (!root) {
        // end marks where the parser gave up; when it is unset, offset 0 is reported.
        if (why) why->notJson(end && end >= text ? static_cast<size_t>(end - text) : 0);
        return root;
    }
    size_t at = end && end >= text ? static_cast<size_t>(end - text) : readable;
    while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    // Only space, tab, newline and carriage return are skipped; anything else before length, NUL
    // bytes included, is reported. For "{}  x" the value ends at 2, the spaces are skipped and
    // ignoredFrom is 4.
    if (at < length && ignoredFrom) *ignoredFrom = at;
    return root;
}

Lookup findNumber(const cJSON *object, const char *key, const cJSON **item) {
    return find(object, key, item, [](const cJSON *i) { return cJSON_IsNumber(i) != 0; });
}

Lookup findString(const cJSON *object, const char *key, const cJSON **item) {
    return find(object, key, item, [](const cJSON *i) { return cJSON_IsString(i) && i->valuestring; });
}

Lookup findArray(const cJSON *object, const char *key, const cJSON **item) {
    return find(object, key, item, [](const cJSON *i) { return cJSON_IsArray(i) != 0; });
}

Lookup findObject(const cJSON *object, const char *key, const cJSON **item) {
    return find(object, key, item, [](const cJSON *i) { return cJSON_IsObject(i) != 0; });
}

bool required(Lookup result, const cJSON *object, const char *key, const char *expected, Refusal *why) {
    switch (result) {
        case Lookup::Found: return true;
        case Lookup::Missing: why->missing(key, expected); break;
        // The item is fetched again only to name its kind in the refusal line.
        case Lookup::WrongType: why->wrongType(key, cJSON_GetObjectItem(object, key), expected); break;
    }
    return false;
}

bool numbersFinite(const cJSON *root, Refusal *why) {
    std::string path;
    const cJSON *bad = firstInfinite(root, &path);
    if (!bad) return true;
    why->badValueShown(path, "out of range", "a number within the double range");
    return false;
}

bool readNumber(const cJSON *object, const char *key, int *value, Refusal *why) {
    const cJSON *item = nullptr;
    if (!required(findNumber(object, key, &item), object, key, kNumber, why)) return false;
    *value = item->valueint;
    return true;
}

bool readString(const cJSON *object, const char *key, std::string *value, Refusal *why) {
    const cJSON *item = nullptr;
    if (!required(findString(object, key, &item), object, key, kText, why)) return false;
    value->assign(item->valuestring);
    return true;
}

bool readNumberArray(const cJSON *object, const char *key, std::vector<uint32_t> *values, Refusal *why) {
    const cJSON *array = nullptr;
    if (!required(findArray(object, key, &array), object, key, kArray, why)) return false;
    // The output is cleared only once the array is found, so a missing key leaves it untouched; an
    // element of another kind leaves it holding the elements before that one.
    values->clear();
    size_t index = 0;
    for (const cJSON *e = array->child; e; e = e->next, ++index) {
        if (!cJSON_IsNumber(e)) {
            why->wrongType(elementPath(key, index), e, kNumber);
            return false;
        }
        // A negative element wraps around: -1 is kept as 4294967295.
        values->push_back(static_cast<uint32_t>(e->valueint));
    }
    return true;
}

bool parseHexId(const char *text, uint16_t *value) {
    unsigned char bytes[4] = {};
    size_t length = 0;
    // The first call, with no output buffer, only measures the byte count; a count of zero or
    // above four bytes is refused before any decoding.
    if (CommUtil_String2Hex(text, nullptr, &length) != COMMUTIL_OK || length == 0 || length > sizeof bytes) {
        return false;
    }
    length = sizeof bytes;
    if (CommUtil_String2Hex(text, bytes, &length) != COMMUTIL_OK) return false;
    *value = static_cast<uint16_t>((bytes[0] << 8) | (length >= 2 ? bytes[1] : 0));
    return true;
}

}  // namespace devconfig
