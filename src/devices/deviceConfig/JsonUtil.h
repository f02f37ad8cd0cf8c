// Internal helpers of the configuration records: ownership of cJSON trees
// and printed texts, typed key lookups, and the reason a text is refused.
#pragma once

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace devconfig {

struct JsonDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

struct JsonTextDeleter {
    void operator()(char *text) const { cJSON_free(text); }
};
using JsonText = std::unique_ptr<char, JsonTextDeleter>;

// The kinds of value a refusal line names.
constexpr const char *kText = "a text";
constexpr const char *kNumber = "a number";
constexpr const char *kArray = "an array";
constexpr const char *kObject = "an object";

// The kind of `item` in the words of a refusal line: one of the four above,
// "true or false" or "null".
const char *kindOf(const cJSON *item);

// Paths of keys in the file: "driver_config" joined with "bustype" is
// "driver_config.bustype", "usb_id_table" with "[0].vid" is
// "usb_id_table[0].vid"; an empty side leaves the other as it is.
std::string joinPath(const std::string &place, const std::string &rest);
// "uart_paths" and 2 make "uart_paths[2]".
std::string elementPath(const std::string &array, size_t index);

// Why a configuration text was refused. A record fills it with the path of
// the key inside the record; a parent record puts the record's own place in
// front (within), so that the line names the key's full path in the file.
class Refusal {
public:
    bool empty() const { return m_kind == Kind::None; }

    // The text is not JSON: the parser stopped at byte `offset`.
    void notJson(size_t offset);
    // The text is JSON but not an object.
    void notObject();
    // A required key is absent; `expected` names the kind wanted (kNumber...).
    void missing(const std::string &key, const char *expected);
    // A key holds `item`, of a kind other than `expected`.
    void wrongType(const std::string &key, const cJSON *item, const char *expected);
    // A key holds `item` of the right kind whose value is refused; the line
    // shows the value (as JSON, bounded) and what was `expected`.
    void badValue(const std::string &key, const cJSON *item, const char *expected);
    // As above with the value already put in words.
    void badValueShown(const std::string &key, const std::string &shown, const char *expected);

    // The refused key lies inside `place` (a record's path in its parent).
    void within(const std::string &place);

    // The log line naming `file`; empty when nothing was refused.
    std::string line(const std::string &file) const;

private:
    enum class Kind { None, NotJson, NotObject, Missing, Value };
    Kind m_kind = Kind::None;
    size_t m_offset = 0;
    std::string m_key;
    std::string m_shown;  // the value or kind found
    const char *m_expected = "";
};

// Parses `text` as cJSON_Parse reads a NUL-ended text: the first JSON value,
// read no further than the first NUL byte among the `length` bytes (text[length]
// must be the NUL that ends them). Null, with the offset the parser stopped at
// in *why, when that is not JSON: a NUL inside the value cuts it short there.
// Whatever follows the value after white space (a comment, a second value,
// NUL bytes) is ignored: *ignoredFrom is then its offset, else npos.
JsonPtr parseFirst(const char *text, size_t length, Refusal *why, size_t *ignoredFrom);

// Outcome of looking a key up with a required JSON type.
enum class Lookup { Missing, WrongType, Found };

// The item under `key` when it has the wanted type. cJSON's key lookup is
// the library's own (the first item whose key matches, ignoring case).
Lookup findNumber(const cJSON *object, const char *key, const cJSON **item);
Lookup findString(const cJSON *object, const char *key, const cJSON **item);
Lookup findArray(const cJSON *object, const char *key, const cJSON **item);
Lookup findObject(const cJSON *object, const char *key, const cJSON **item);

// True for a Found lookup; else fills *why (the key is missing, or holds a
// value of another kind than `expected`) and answers false.
bool required(Lookup result, const cJSON *object, const char *key, const char *expected, Refusal *why);

// True when every number below `root` is finite; else fills *why with the
// first such number's path. cJSON reads a number beyond the double range
// (1e999) as infinity and prints it back as null, so a tree holding one
// would be written out as a file that no longer loads.
bool numbersFinite(const cJSON *root, Refusal *why);

// Required keys: true and the value when present with the wanted type, else
// false with the reason in *why.
bool readNumber(const cJSON *object, const char *key, int *value, Refusal *why);
bool readString(const cJSON *object, const char *key, std::string *value, Refusal *why);

// A required array under `key` whose elements are all numbers, as 32-bit
// unsigned values.
bool readNumberArray(const cJSON *object, const char *key, std::vector<uint32_t> *values, Refusal *why);

// A 16-bit id from hexadecimal text: an even number of digits (2 to 8, either
// case); the first byte is the high byte, the second (when given) the low one.
bool parseHexId(const char *text, uint16_t *value);
// What parseHexId accepts, in the words of a refusal line.
constexpr const char *kHexIdExpected = "an even number of 2 to 8 hexadecimal digits";

}  // namespace devconfig
