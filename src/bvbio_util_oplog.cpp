/*
 * Stores flags as entries in the current configuration's operation log. A getter scans the entries
 * and a setter appends one and writes the file. Calibration uses the same log, keyed by the
 * module's serial number in hex. The flag functions catch every exception, so none reaches their C
 * callers.
 */
#include "bvbio_util_oplog.h"

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommString.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_log.h"
#include "devices/deviceConfig/ConfigManager.h"

namespace {

constexpr const char kUpdateFirmware[] = "update_firmware";
constexpr const char kDownloadFirmware[] = "download_firmware";
constexpr const char kCalibrate[] = "calibrate";

// Null when the configuration cannot be loaded, so the callers do nothing.
DevConfigAll *currentConfig() {
    DevConfigAll *config = nullptr;
    return ConfigManager::getInstance()->getCurConfig(&config) == COSAPI_OK ? config : nullptr;
}

// A null deviceSn matches an entry with any serial number. Null entries are skipped, and the first
// match ends the scan.
bool hasOperation(const DevConfigAll &config, const char *operation, const char *deviceSn) {
    for (size_t i = 0; i < config.getOpLogCount(); ++i) {
        const DevConfigOpLog *entry = config.getOpLog(i);
        if (!entry || std::strcmp(entry->getOperation(), operation) != 0) continue;
        if (!deviceSn || std::strcmp(entry->getSN(), deviceSn) == 0) return true;
    }
    return false;
}

// Appends the entry and writes the file; a failure is logged only.
void appendAndStore(DevConfigAll &config, const char *deviceSn, const char *operation) {
    // The file is written only after a successful append, and either failure is logged with its
    // code.
    uint32_t rtn = config.appendOpLog(deviceSn, operation);
    if (rtn == COSAPI_OK) rtn = ConfigManager::getInstance()->storeConfig();
    if (rtn != COSAPI_OK) BVBIO_LOG("log operation %s failed, iRtn = 0x%x", operation, rtn);
}

}  // namespace

extern "C" {

bool BVBio_Util_GetCustomFlag(const char *name) {
    if (!name) return false;
    try {
        const DevConfigAll *config = currentConfig();
        // Any exception thrown while the configuration is read makes the flag read as unset.
        return config && hasOperation(*config, name, nullptr);
    } catch (...) {
        return false;
    }
}

void BVBio_Util_SetCustomFlag(const char *name) {
    if (!name) return;
    try {
        DevConfigAll *config = currentConfig();
        // Checking before appending keeps one entry per flag, so repeated sets do not grow the
        // log.
        if (!config || hasOperation(*config, name, nullptr)) return;
        appendAndStore(*config, DevConfigAll::kNoDeviceSn, name);
    } catch (...) {
    }
}

bool BVBio_Util_GetUpdateFWFlag(void) { return BVBio_Util_GetCustomFlag(kUpdateFirmware); }
void BVBio_Util_SetUpdateFWFlag(void) { BVBio_Util_SetCustomFlag(kUpdateFirmware); }
bool BVBio_Util_GetDownloadFWFlag(void) { return BVBio_Util_GetCustomFlag(kDownloadFirmware); }
void BVBio_Util_SetDownloadFWFlag(void) { BVBio_Util_SetCustomFlag(kDownloadFirmware); }

uint32_t BVBio_Util_SmartCalibrate(const unsigned char *serialNumber, size_t length,
                                   uint32_t (*calibrate)(void *context), void *context) {
    if (!serialNumber || !calibrate) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        size_t textLength = 0;
        // This first pass has no buffer and only reports the text length, which then sizes the
        // buffer that the second pass fills.
        uint32_t rtn = CommUtil_Hex2String(serialNumber, length, nullptr, &textLength, 1);
        // Non-zero codes from the hex utility are turned into COSAPI codes.
        if (rtn != 0) return COSCommon_CommUtilRetConvert(rtn);
        std::vector<char> text(textLength);
        rtn = CommUtil_Hex2String(serialNumber, length, text.data(), &textLength, 1);
        if (rtn != 0) return COSCommon_CommUtilRetConvert(rtn);

        DevConfigAll *config = nullptr;
        rtn = ConfigManager::getInstance()->getCurConfig(&config);
        if (rtn != COSAPI_OK) return rtn;
        // An entry for this serial number means the module is already calibrated, so the callback
        // is not run.
        if (hasOperation(*config, kCalibrate, text.data())) return COSAPI_OK;

        BVBIO_LOG("calibrating...");
        (void)calibrate(context);
        appendAndStore(*config, text.data(), kCalibrate);
        return COSAPI_OK;
    });
}

}  // extern "C"
