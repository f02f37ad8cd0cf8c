// The settings of one COS type the driver drives ("support_cos_types").
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "COSAPI/COSAPIType.h"
#include "devices/deviceConfig/JsonObject.h"

class DevConfigSupportCOSType : public JsonObject {
public:
    void clear() override;
    // Required: "cos_type", "sn_binding", "max_user_record_count",
    // "max_total_record_count". Optional (a present key of another type
    // fails): "start_enroll_id", "sync_device_records" (default 1),
    // "update_firmware_valid" (with "loader_cos_types" and "update_fw_name"
    // then required), "download_firmware_valid" (with "raw_loader_cos_types"
    // and "download_fw_name" then required), "record_is_vector",
    // "support_usb_selective_suspend", "verify_before_enroll",
    // "support_led_control" (default 0). Flags keep the low 8 bits of their
    // number; the two firmware flags are set when non-zero; counts and the
    // start index are the number sign-extended to 64 bits.
    uint32_t parseJson(const char *text) override;

    _COSAPI_COSTYPE getCOSType() const { return m_cosType; }
    uint8_t getSnBinding() const { return m_snBinding; }
    uint64_t get_max_user_record_count() const { return m_maxUserRecordCount; }
    uint64_t get_max_total_record_count() const { return m_maxTotalRecordCount; }
    bool get_start_enroll_id_valid() const { return m_startEnrollIdValid; }
    uint64_t get_start_enroll_id() const { return m_startEnrollId; }
    uint8_t get_sync_device_records() const { return m_syncDeviceRecords; }
    bool get_update_firmware_valid() const { return m_updateFirmwareValid; }
    const std::vector<_COSAPI_COSTYPE> &get_loader_cos_types() const { return m_loaderCosTypes; }
    const char *get_update_fw_name() const { return m_updateFwName.c_str(); }
    bool get_download_firmware_valid() const { return m_downloadFirmwareValid; }
    const std::vector<_COSAPI_COSTYPE> &get_raw_loader_cos_types() const { return m_rawLoaderCosTypes; }
    const char *get_download_fw_name() const { return m_downloadFwName.c_str(); }
    uint8_t get_record_is_vector() const { return m_recordIsVector; }
    uint8_t get_support_usb_selective_suspend() const { return m_supportUsbSelectiveSuspend; }
    uint8_t get_verify_before_enroll() const { return m_verifyBeforeEnroll; }
    uint8_t get_support_led_control() const { return m_supportLedControl; }

private:
    uint32_t read(const cJSON *root, devconfig::Refusal &why);

    _COSAPI_COSTYPE m_cosType = 0;
    uint8_t m_snBinding = 0;
    uint64_t m_maxUserRecordCount = 0;
    uint64_t m_maxTotalRecordCount = 0;
    bool m_startEnrollIdValid = false;
    uint64_t m_startEnrollId = 0;
    uint8_t m_syncDeviceRecords = 1;
    bool m_updateFirmwareValid = false;
    std::vector<_COSAPI_COSTYPE> m_loaderCosTypes;
    std::string m_updateFwName;
    bool m_downloadFirmwareValid = false;
    std::vector<_COSAPI_COSTYPE> m_rawLoaderCosTypes;
    std::string m_downloadFwName;
    uint8_t m_recordIsVector = 0;
    uint8_t m_supportUsbSelectiveSuspend = 0;
    uint8_t m_verifyBeforeEnroll = 0;
    uint8_t m_supportLedControl = 0;
};
