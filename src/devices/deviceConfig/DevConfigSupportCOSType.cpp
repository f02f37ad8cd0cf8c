#include "devices/deviceConfig/DevConfigSupportCOSType.h"

#include "bvbio_log.h"

namespace {

uint64_t signExtended(int value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// An optional number: absent keeps `*value` and gives true; present with
// another type gives false with the reason in `why`. *item is the number's
// item when present, else null.
bool readOptionalNumber(const cJSON *root, const char *key, int *value, devconfig::Refusal &why,
                        const cJSON **item = nullptr) {
    const cJSON *found = nullptr;
    if (item) *item = nullptr;
    switch (devconfig::findNumber(root, key, &found)) {
        case devconfig::Lookup::Missing: return true;
        case devconfig::Lookup::WrongType:
            why.wrongType(key, cJSON_GetObjectItem(root, key), devconfig::kNumber);
            return false;
        case devconfig::Lookup::Found: break;
    }
    *value = found->valueint;
    if (item) *item = found;
    return true;
}

// The COS-type list and the firmware name of one firmware road, required
// once the road is enabled.
bool readFirmwareRoad(const cJSON *root, const char *listKey, const char *nameKey, std::vector<_COSAPI_COSTYPE> *list,
                      std::string *name, devconfig::Refusal &why) {
    return devconfig::readNumberArray(root, listKey, list, &why) && devconfig::readString(root, nameKey, name, &why);
}

}  // namespace

void DevConfigSupportCOSType::clear() {
    m_cosType = 0;
    m_snBinding = 0;
    m_maxUserRecordCount = 0;
    m_maxTotalRecordCount = 0;
    m_startEnrollIdValid = false;
    m_startEnrollId = 0;
    m_syncDeviceRecords = 1;
    m_updateFirmwareValid = false;
    std::vector<_COSAPI_COSTYPE>().swap(m_loaderCosTypes);
    std::string().swap(m_updateFwName);
    m_downloadFirmwareValid = false;
    std::vector<_COSAPI_COSTYPE>().swap(m_rawLoaderCosTypes);
    std::string().swap(m_downloadFwName);
    m_recordIsVector = 0;
    m_supportUsbSelectiveSuspend = 0;
    m_verifyBeforeEnroll = 0;
    m_supportLedControl = 0;
    clearJSON();
}

uint32_t DevConfigSupportCOSType::parseJson(const char *text) {
    return parseFrame(text, [this](const cJSON *root, devconfig::Refusal &why) { return read(root, why); });
}

uint32_t DevConfigSupportCOSType::read(const cJSON *root, devconfig::Refusal &why) {
    int value = 0;
    if (!devconfig::readNumber(root, "cos_type", &value, &why)) return COSAPI_IN_DATA_INVALID;
    m_cosType = static_cast<_COSAPI_COSTYPE>(value);
    if (!devconfig::readNumber(root, "sn_binding", &value, &why)) return COSAPI_IN_DATA_INVALID;
    m_snBinding = static_cast<uint8_t>(value);
    if (!devconfig::readNumber(root, "max_user_record_count", &value, &why)) return COSAPI_IN_DATA_INVALID;
    m_maxUserRecordCount = signExtended(value);
    if (!devconfig::readNumber(root, "max_total_record_count", &value, &why)) return COSAPI_IN_DATA_INVALID;
    m_maxTotalRecordCount = signExtended(value);

    value = 0;
    const cJSON *start = nullptr;
    if (!readOptionalNumber(root, "start_enroll_id", &value, why, &start)) return COSAPI_IN_DATA_INVALID;
    m_startEnrollIdValid = start != nullptr;
    // A module index is never negative: such a start would make every
    // enrolment fail later, so the file is refused while it is read. The
    // rule applies to the whole number the value cuts to (-0.5 is 0); the
    // line shows the value as the parser read it, printed again.
    if (start && value < 0) {
        devconfig::JsonText shown(cJSON_PrintUnformatted(start));
        BVBIO_LOG("start_enroll_id %s is negative, the configuration is refused", shown ? shown.get() : "(number)");
        why.badValue("start_enroll_id", start, "a number of 0 or more");
        return COSAPI_IN_DATA_INVALID;
    }
    m_startEnrollId = m_startEnrollIdValid ? signExtended(value) : 0;

    value = 1;
    if (!readOptionalNumber(root, "sync_device_records", &value, why)) return COSAPI_IN_DATA_INVALID;
    m_syncDeviceRecords = static_cast<uint8_t>(value);

    value = 0;
    if (!readOptionalNumber(root, "update_firmware_valid", &value, why)) return COSAPI_IN_DATA_INVALID;
    m_updateFirmwareValid = value != 0;
    if (m_updateFirmwareValid &&
        !readFirmwareRoad(root, "loader_cos_types", "update_fw_name", &m_loaderCosTypes, &m_updateFwName, why)) {
        return COSAPI_IN_DATA_INVALID;
    }

    value = 0;
    if (!readOptionalNumber(root, "download_firmware_valid", &value, why)) return COSAPI_IN_DATA_INVALID;
    m_downloadFirmwareValid = value != 0;
    if (m_downloadFirmwareValid && !readFirmwareRoad(root, "raw_loader_cos_types", "download_fw_name",
                                                     &m_rawLoaderCosTypes, &m_downloadFwName, why)) {
        return COSAPI_IN_DATA_INVALID;
    }

    const struct {
        const char *key;
        uint8_t *field;
    } flags[] = {{"record_is_vector", &m_recordIsVector},
                 {"support_usb_selective_suspend", &m_supportUsbSelectiveSuspend},
                 {"verify_before_enroll", &m_verifyBeforeEnroll},
                 {"support_led_control", &m_supportLedControl}};
    for (const auto &f : flags) {
        value = 0;
        if (!readOptionalNumber(root, f.key, &value, why)) return COSAPI_IN_DATA_INVALID;
        *f.field = static_cast<uint8_t>(value);
    }
    return COSAPI_OK;
}
