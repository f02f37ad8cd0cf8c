/*
 * Reads the "bios_fingers" list from the whole configuration text and binds each finger to a user
 * name and serial number from the firmware's user store through get_user_name_and_sn_by_bio_id.
 * parseJson runs the base frame with read and turns the mode on only when read succeeds. read
 * checks every element before any lookup, so a bad element stops the call before m_users is
 * touched.
 */
#include "devices/deviceConfig/DevConfigBIOSFinger.h"

#include <cstring>

#include "devices/deviceConfig/bios_info/user_info.h"

// The code is the position in kTypes plus one, so "secadm" gives 2. Matching is exact and
// case-sensitive; a null or unknown type gives 0.
int DevConfigBIOSFinger::userTypeCode(const char *userType) {
    static const char *const kTypes[] = {"root", "secadm", "auditadm", "common"};
    if (!userType) return 0;
    for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
        if (std::strcmp(userType, kTypes[i]) == 0) return static_cast<int>(i) + 1;
    }
    return 0;
}

void DevConfigBIOSFinger::clear() {
    std::vector<userDetail>().swap(m_users);
    m_biosFingerMode = false;
    clearJSON();
}

uint32_t DevConfigBIOSFinger::parseJson(const char *text) {
    // A malformed list only leaves the mode off: nobody reads the reason.
    uint32_t rv = parseFrame(text, [this](const cJSON *root, devconfig::Refusal &) { return read(root); });
    // A failure does not turn the mode off here; only clear() does that.
    if (rv == COSAPI_OK) m_biosFingerMode = true;
    return rv;
}

uint32_t DevConfigBIOSFinger::read(const cJSON *root) {
    const cJSON *fingers = nullptr;
    if (devconfig::findArray(root, "bios_fingers", &fingers) != devconfig::Lookup::Found) {
        return COSAPI_IN_DATA_INVALID;
    }
    // The whole list is checked before the user store is read.
    for (const cJSON *e = fingers->child; e; e = e->next) {
        const cJSON *item = nullptr;
        if (!cJSON_IsObject(e) || devconfig::findNumber(e, "finger_id", &item) != devconfig::Lookup::Found ||
            devconfig::findString(e, "user_type", &item) != devconfig::Lookup::Found) {
            return COSAPI_IN_DATA_INVALID;
        }
    }
    for (const cJSON *e = fingers->child; e; e = e->next) {
        // The id is cut to 8 bits for the lookup, so finger_id 257 looks up store id 1, while
        // user.finger_id keeps 257.
        const int fingerId = cJSON_GetObjectItem(e, "finger_id")->valueint;
        userDetail user;
        user.finger_id = fingerId;
        user.user_type = userTypeCode(cJSON_GetObjectItem(e, "user_type")->valuestring);
        // A finger the store cannot name is skipped without refusing the list; the call fills
        // user_name and sn.
        if (get_user_name_and_sn_by_bio_id(static_cast<uint8_t>(fingerId), user.user_name, user.sn) != COSAPI_OK) {
            continue;
        }
        m_users.push_back(std::move(user));
    }
    return COSAPI_OK;
}
