// The fingers of the firmware setup ("bios_fingers"), each bound to the user
// the firmware's user store names for it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "devices/deviceConfig/JsonObject.h"

class DevConfigBIOSFinger : public JsonObject {
public:
    struct userDetail {
        int64_t finger_id = 0;
        int user_type = 0;  // "root" 1, "secadm" 2, "auditadm" 3, "common" 4, else 0
        std::string user_name;
        std::vector<unsigned char> sn;
    };

    void clear() override;
    // Parses the whole configuration text: "bios_fingers" must be an array
    // of objects with a numeric "finger_id" and a text "user_type", else
    // COSAPI_IN_DATA_INVALID and the mode stays off. Each finger is looked up
    // in the firmware's user store; a finger not found there is left out.
    // On success (an empty array too) BIOS-finger mode is on.
    uint32_t parseJson(const char *text) override;

    const std::vector<userDetail> &getUserDetails() const { return m_users; }
    bool isBiosFingerMode() const { return m_biosFingerMode; }

    static int userTypeCode(const char *userType);

private:
    uint32_t read(const cJSON *root);

    std::vector<userDetail> m_users;
    bool m_biosFingerMode = false;
};
