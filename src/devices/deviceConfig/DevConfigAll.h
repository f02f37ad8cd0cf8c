// The whole driver configuration file, parsed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPIType.h"
#include "devices/deviceConfig/DevConfigBIOSFinger.h"
#include "devices/deviceConfig/DevConfigDriverConfig.h"
#include "devices/deviceConfig/DevConfigOpLog.h"
#include "devices/deviceConfig/DevConfigSupportCOSType.h"
#include "devices/deviceConfig/DevConfigUSBID.h"
#include "devices/deviceConfig/JsonObject.h"

enum _devConfigHardwareType : uint32_t {
    DEV_CONFIG_HARDWARE_INVALID = 0,
    DEV_CONFIG_HARDWARE_USB = 1,
    DEV_CONFIG_HARDWARE_UART = 2,
};

class DevConfigAll : public JsonObject {
public:
    // "device_sn" of operation-log entries that belong to no one module.
    static constexpr const char *kNoDeviceSn = "0000000000000000";

    void clear() override;
    // Parses the whole file. Every format error is COSAPI_IN_DATA_INVALID
    // (or the code of a sub-record) and leaves the record empty; refusal()
    // then names the key, with its full path in the file, and why.
    uint32_t parseJson(const char *text) override;
    // The same over `length` bytes (followed by a NUL) that may hold a NUL
    // byte: the text is read up to it, as a NUL-ended text is, so a NUL inside
    // the object cuts it short and one after it is ignored (ignoredFrom()).
    uint32_t parseJson(const char *text, size_t length);

    // Puts a new entry (device serial number, operation, the current local
    // time) at the front of the operation log, both in the list and in the
    // JSON text, which is printed anew. The caller stores the file.
    // COSAPI_ARGUMENTBAD for a null argument, COSAPI_IN_DATA_INVALID when not
    // inited; nothing changes on failure.
    uint32_t appendOpLog(const char *deviceSn, const char *operation);

    _devConfigHardwareType getHardwareType() const { return m_hardwareType; }
    // "hw_type" as the parser read it (escapes resolved).
    const std::string &getHwTypeText() const { return m_hardwareTypeText; }
    const char *getHwTypeString() const;

    // Indexed accessors answer null (0 for product ids) for an index past the count.
    size_t getUSBIDTableCount() const { return m_usbIds.size(); }
    const DevConfigUSBID *getUSBID(size_t i) const;
    const DevConfigDriverConfig *getDriverConfig() const { return m_driverConfig.get(); }
    size_t getSupportPIDCount() const { return m_supportPids.size(); }
    _COSAPI_PID getSupportPID(size_t i) const;
    size_t getSupportCOSTypeCount() const { return m_supportCosTypes.size(); }
    const DevConfigSupportCOSType *getSupportCOSType(size_t i) const;
    size_t getOpLogCount() const { return m_opLogs.size(); }
    const DevConfigOpLog *getOpLog(size_t i) const;
    uint32_t getUartBaudrate() const { return m_uartBaudrate; }
    size_t getUartPathCount() const { return m_uartPaths.size(); }
    const char *getUartPath(size_t i) const;
    const DevConfigBIOSFinger *getBiosFingers() const { return &m_biosFingers; }

    // The current local time as "YYYY-MM-DD hh:mm:ss:mmm".
    static std::string getTimeString();

private:
    uint32_t read(const cJSON *root, devconfig::Refusal &why);
    uint32_t appendOpLogEntry(const char *deviceSn, const char *operation);

    _devConfigHardwareType m_hardwareType = DEV_CONFIG_HARDWARE_INVALID;
    std::string m_hardwareTypeText;
    std::vector<std::unique_ptr<DevConfigUSBID>> m_usbIds;
    std::unique_ptr<DevConfigDriverConfig> m_driverConfig;
    std::vector<_COSAPI_PID> m_supportPids;
    std::vector<std::unique_ptr<DevConfigSupportCOSType>> m_supportCosTypes;
    std::vector<std::unique_ptr<DevConfigOpLog>> m_opLogs;  // newest first
    uint32_t m_uartBaudrate = 0;
    std::vector<std::string> m_uartPaths;
    DevConfigBIOSFinger m_biosFingers;
};
