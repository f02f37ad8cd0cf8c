#include "devices/deviceConfig/JsonUtil.h"

#include <cmath>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "bvbio_log.h"

namespace devconfig {
namespace {

template <typename Check>
Lookup find(const cJSON *object, const char *key, const cJSON **item, Check check) {
    *item = nullptr;
    const cJSON *found = cJSON_GetObjectItem(object, key);
    if (!found) return Lookup::Missing;
    if (!check(found)) return Lookup::WrongType;
    *item = found;
    return Lookup::Found;
}

}  // namespace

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

bool numbersFinite(const cJSON *item) {
    for (; item; item = item->next) {
        if (cJSON_IsNumber(item) && !std::isfinite(item->valuedouble)) {
            BVBIO_LOG("number of \"%s\" is out of range", item->string ? item->string : "(array element)");
            return false;
        }
        if (!numbersFinite(item->child)) return false;
    }
    return true;
}

bool readNumber(const cJSON *object, const char *key, int *value) {
    const cJSON *item = nullptr;
    if (findNumber(object, key, &item) != Lookup::Found) return false;
    *value = item->valueint;
    return true;
}

bool readString(const cJSON *object, const char *key, std::string *value) {
    const cJSON *item = nullptr;
    if (findString(object, key, &item) != Lookup::Found) return false;
    value->assign(item->valuestring);
    return true;
}

bool readNumberArray(const cJSON *array, std::vector<uint32_t> *values) {
    if (!cJSON_IsArray(array)) return false;
    values->clear();
    for (const cJSON *e = array->child; e; e = e->next) {
        if (!cJSON_IsNumber(e)) return false;
        values->push_back(static_cast<uint32_t>(e->valueint));
    }
    return true;
}

bool parseHexId(const char *text, uint16_t *value) {
    unsigned char bytes[4] = {};
    size_t length = 0;
    if (CommUtil_String2Hex(text, nullptr, &length) != COMMUTIL_OK || length == 0 || length > sizeof bytes) {
        return false;
    }
    length = sizeof bytes;
    if (CommUtil_String2Hex(text, bytes, &length) != COMMUTIL_OK) return false;
    *value = static_cast<uint16_t>((bytes[0] << 8) | (length >= 2 ? bytes[1] : 0));
    return true;
}

}  // namespace devconfig
