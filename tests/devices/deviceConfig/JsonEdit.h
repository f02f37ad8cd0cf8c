// Edits one value of a JSON text, for tables of configuration variants.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace bvtest {

// `path` names the value: keys and array indexes joined by '/' ("a/0/b").
// `json` is the new value as JSON text; null deletes it.
inline std::string editJson(const std::string &text, const std::string &path, const char *json) {
    cJSON *root = cJSON_Parse(text.c_str());
    if (!root) {
        ADD_FAILURE() << "fixture does not parse";
        return text;
    }
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string p; std::getline(ss, p, '/');) parts.push_back(p);

    cJSON *parent = root;
    for (size_t i = 0; i + 1 < parts.size() && parent; ++i) {
        parent = cJSON_IsArray(parent) ? cJSON_GetArrayItem(parent, std::atoi(parts[i].c_str()))
                                       : cJSON_GetObjectItemCaseSensitive(parent, parts[i].c_str());
    }
    if (!parent) {
        ADD_FAILURE() << "no parent for " << path;
        cJSON_Delete(root);
        return text;
    }
    const std::string &last = parts.back();
    if (cJSON_IsArray(parent)) {
        const int index = std::atoi(last.c_str());
        if (json) {
            cJSON_ReplaceItemInArray(parent, index, cJSON_Parse(json));
        } else {
            cJSON_DeleteItemFromArray(parent, index);
        }
    } else {
        cJSON_DeleteItemFromObjectCaseSensitive(parent, last.c_str());
        if (json) cJSON_AddItemToObject(parent, last.c_str(), cJSON_Parse(json));
    }
    char *printed = cJSON_Print(root);
    std::string out(printed);
    cJSON_free(printed);
    cJSON_Delete(root);
    return out;
}

}  // namespace bvtest
