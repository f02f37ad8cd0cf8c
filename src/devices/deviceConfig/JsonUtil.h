// Internal helpers of the configuration records: ownership of cJSON trees
// and printed texts, and typed key lookups.
#pragma once

#include <cjson/cJSON.h>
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

// Outcome of looking a key up with a required JSON type.
enum class Lookup { Missing, WrongType, Found };

// The item under `key` when it has the wanted type. cJSON's key lookup is
// the library's own (the first item whose key matches, ignoring case).
Lookup findNumber(const cJSON *object, const char *key, const cJSON **item);
Lookup findString(const cJSON *object, const char *key, const cJSON **item);
Lookup findArray(const cJSON *object, const char *key, const cJSON **item);
Lookup findObject(const cJSON *object, const char *key, const cJSON **item);

// True when every number in the tree is finite. cJSON reads a number beyond
// the double range (1e999) as infinity and prints it back as null, so a tree
// holding one would be written out as a file that no longer loads.
bool numbersFinite(const cJSON *item);

// Required keys: true and the value when present with the wanted type.
bool readNumber(const cJSON *object, const char *key, int *value);
bool readString(const cJSON *object, const char *key, std::string *value);

// An array whose elements are all numbers, as 32-bit unsigned values.
bool readNumberArray(const cJSON *array, std::vector<uint32_t> *values);

// A 16-bit id from hexadecimal text: an even number of digits (2 to 8, either
// case); the first byte is the high byte, the second (when given) the low one.
bool parseHexId(const char *text, uint16_t *value);

}  // namespace devconfig
