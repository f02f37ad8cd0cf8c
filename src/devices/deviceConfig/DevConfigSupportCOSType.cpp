#include "devices/deviceConfig/DevConfigSupportCOSType.h"

#include "bvbio_log.h"

namespace {

uint64_t signExtended(int value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// An optional number: absent keeps `*value` and gives true; present with
// another type gives false.
bool readOptionalNumber(const cJSON *root, const char *key, int *value, bool *present = nullptr) {
    const cJSON *item = nullptr;
    switch (devconfig::findNumber(root, key, &item)) {
        case devconfig::Lookup::Missing:
            if (present) *present = false;
            return true;
        case devconfig::Lookup::WrongType: return false;
        case devconfig::Lookup::Found: break;
    }
    *value = item->valueint;
    if (present) *present = true;
    return true;
}

// The COS-type list and the firmware name of one firmware road, required
// once the road is enabled.
bool readFirmwareRoad(const cJSON *root, const char *listKey, const char *nameKey, std::vector<_COSAPI_COSTYPE> *list,
                      std::string *name) {
    const cJSON *array = nullptr;
    if (devconfig::findArray(root, listKey, &array) != devconfig::Lookup::Found) return false;
    if (!devconfig::readNumberArray(array, list)) return false;
    return devconfig::readString(root, nameKey, name);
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
    return parseFrame(text, [this](const cJSON *root) { return read(root); });
}

uint32_t DevConfigSupportCOSType::read(const cJSON *root) {
    int value = 0;
    if (!devconfig::readNumber(root, "cos_type", &value)) return COSAPI_IN_DATA_INVALID;
    m_cosType = static_cast<_COSAPI_COSTYPE>(value);
    if (!devconfig::readNumber(root, "sn_binding", &value)) return COSAPI_IN_DATA_INVALID;
    m_snBinding = static_cast<uint8_t>(value);
    if (!devconfig::readNumber(root, "max_user_record_count", &value)) return COSAPI_IN_DATA_INVALID;
    m_maxUserRecordCount = signExtended(value);
    if (!devconfig::readNumber(root, "max_total_record_count", &value)) return COSAPI_IN_DATA_INVALID;
    m_maxTotalRecordCount = signExtended(value);

    value = 0;
    if (!readOptionalNumber(root, "start_enroll_id", &value, &m_startEnrollIdValid)) return COSAPI_IN_DATA_INVALID;
    // A module index is never negative: such a start would make every
    // enrolment fail later, so the file is refused while it is read.
    if (m_startEnrollIdValid && value < 0) {
        BVBIO_LOG("start_enroll_id %d is negative, the configuration is refused", value);
        return COSAPI_IN_DATA_INVALID;
    }
    m_startEnrollId = m_startEnrollIdValid ? signExtended(value) : 0;

    value = 1;
    if (!readOptionalNumber(root, "sync_device_records", &value)) return COSAPI_IN_DATA_INVALID;
    m_syncDeviceRecords = static_cast<uint8_t>(value);

    value = 0;
    if (!readOptionalNumber(root, "update_firmware_valid", &value)) return COSAPI_IN_DATA_INVALID;
    m_updateFirmwareValid = value != 0;
    if (m_updateFirmwareValid &&
        !readFirmwareRoad(root, "loader_cos_types", "update_fw_name", &m_loaderCosTypes, &m_updateFwName)) {
        return COSAPI_IN_DATA_INVALID;
    }

    value = 0;
    if (!readOptionalNumber(root, "download_firmware_valid", &value)) return COSAPI_IN_DATA_INVALID;
    m_downloadFirmwareValid = value != 0;
    if (m_downloadFirmwareValid && !readFirmwareRoad(root, "raw_loader_cos_types", "download_fw_name",
                                                     &m_rawLoaderCosTypes, &m_downloadFwName)) {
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
        if (!readOptionalNumber(root, f.key, &value)) return COSAPI_IN_DATA_INVALID;
        *f.field = static_cast<uint8_t>(value);
    }
    return COSAPI_OK;
}
