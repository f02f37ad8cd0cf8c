// Bringing a module to the firmware of the driver's table: the update road
// through the module's loader and the download road through the raw boot
// loader. Each road holds at most one connection at a time and closes it on
// every exit; it is done at most once per configuration file.
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "COSAPI/transport/BaseAPIEx.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "bvbio_util_oplog.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/firmware/FirmwareTable.h"
#include "devices/firmware/FirmwareUpdate.h"
#include "devices/firmware/FirmwareVersion.h"

void update_firmware_callback(void *user, size_t progress) {
    (void)user;
    BVBIO_LOG("update firmware: %zd", progress);
}

namespace {

// A failed image transfer is tried once more from the module connection.
constexpr size_t kImageAttempts = 2;

// The one connection a road holds; closed when replaced or left.
class RoadConnection {
public:
    explicit RoadConnection(_cosDeviceContext &context) : m_context(context) {}
    ~RoadConnection() { close(); }
    RoadConnection(const RoadConnection &) = delete;
    RoadConnection &operator=(const RoadConnection &) = delete;

    uint32_t open(const _COSAPI_ENUM_ELEMENT &element) {
        close();
        return COSAPI_Connect(&element, &m_context, &m_handle);
    }
    void close() {
        if (m_handle) (void)COSAPI_DisConnect(m_handle, &m_context);
        m_handle = nullptr;
    }
    _COSAPIContext *handle() const { return m_handle; }

private:
    _cosDeviceContext &m_context;
    _COSAPIContext *m_handle = nullptr;
};

// What tells the two roads apart.
struct Road {
    bool update;  // true: the loader road; false: the raw boot-loader road
};

bool listed(const std::vector<_COSAPI_COSTYPE> &types, _COSAPI_COSTYPE cosType) {
    for (_COSAPI_COSTYPE t : types) {
        if (t == cosType) return true;
    }
    return false;
}

// Every attached device, one element per COS type.
uint32_t enumerateAll(_cosDeviceContext &context, std::vector<_COSAPI_ENUM_ELEMENT> &elements) {
    elements.assign(FingerDevice::kEnumCapacity, _COSAPI_ENUM_ELEMENT{});
    size_t count = elements.size();
    const uint32_t rc = COSAPI_EnumDevice(&context, elements.data(), &count);
    if (rc != COSAPI_OK) {
        elements.clear();
        return rc;
    }
    elements.resize(count < elements.size() ? count : elements.size());
    return COSAPI_OK;
}

void switchToLoader(_COSAPIContext *handle, _cosDeviceContext &context, const char *moduleVersion) {
    unsigned char version = 1;
    if (!get_to_loader_version(moduleVersion, version)) version = 1;
    switch (version) {
    case 2:
        (void)COSAPI_FPModule_ToLoader_V2(handle, &context, 0, 0);
        break;
    case 3:
        (void)COSAPI_FPModule_ToLoader_V3(handle, &context, 0, 0);
        break;
    default:
        (void)COSAPI_FPModule_ToLoader(handle, &context, 0, 0);
        break;
    }
}

// Result of looking at the module before its loader is searched.
enum class ModuleCheck { LoaderSearch, Done };

// Connects the module and decides from its version whether the road goes on
// to the loader. With Done, *result is what the road returns.
ModuleCheck checkModule(const Road &road, const _COSAPI_ENUM_ELEMENT &element, _cosDeviceContext &context,
                        const firmware_configure &firmware, uint32_t *result) {
    RoadConnection module(context);
    uint32_t rc = module.open(element);
    if (rc == COSAPI_DEV_STATE_INVALID) return ModuleCheck::LoaderSearch;  // the module runs its loader already
    if (rc != COSAPI_OK) {
        BVBIO_LOG("connect failed, iRtn = 0x%x", rc);
        *result = rc;
        return ModuleCheck::Done;
    }

    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    rc = COSAPI_GetDeviceInfo(module.handle(), &context, COSAPI_DEVINFO_VERSION, &info);
    info.szVersion[sizeof(info.szVersion) - 1] = '\0';
    if (road.update) {
        if (rc == COSAPI_NOT_SUPPORTED) {
            BVBIO_LOG("device do not support get module version, assume is loader");
            return ModuleCheck::LoaderSearch;
        }
        if (rc != COSAPI_OK) info.szVersion[0] = '\0';
        BVBIO_LOG("dest version: %s, device module version: %s\n", firmware.version.c_str(), info.szVersion);
        if (!check_need_update(firmware.version.c_str(), info.szVersion)) {
            BVBIO_LOG("firmware do not need to update.\n");
            *result = COSAPI_OK;
            return ModuleCheck::Done;
        }
        switchToLoader(module.handle(), context, info.szVersion);
        BVBIO_LOG("to loader success");
        module.close();
        std::this_thread::sleep_for(FingerDevice::kFirmwareRestartWait);
        BVBIO_LOG("return file not found, as need replugin");
        *result = COSAPI_FILE_NOT_FOUND;
        return ModuleCheck::Done;
    }

    if (rc != COSAPI_OK) return ModuleCheck::LoaderSearch;
    BVBIO_LOG("dest version: %s, device module version: %s\n", firmware.version.c_str(), info.szVersion);
    if (!check_need_download(firmware.version.c_str(), info.szVersion)) {
        BVBIO_LOG("firmware do not need to download.\n");
        *result = COSAPI_OK;
        return ModuleCheck::Done;
    }
    (void)COSAPI_FPModule_ClearCOS(module.handle(), &context);
    module.close();
    std::this_thread::sleep_for(FingerDevice::kFirmwareEraseWait);
    return ModuleCheck::LoaderSearch;
}

uint32_t runRoad(const Road &road, _COSAPI_ENUM_ELEMENT &element, _cosDeviceContext &context) {
    DevConfigAll *config = nullptr;
    uint32_t rc = ConfigManager::getInstance()->getCurConfig(&config);
    if (rc != COSAPI_OK) return rc;
    const DevConfigSupportCOSType *entry = FingerDevice::cosTypeEntry(*config, element.cosType);
    if (!entry) return COSAPI_NOT_SUPPORTED;

    if (road.update) {
        if (!entry->get_update_firmware_valid()) {
            BVBIO_LOG("m_update_firmware_valid == 0");
            return COSAPI_OK;
        }
        if (BVBio_Util_GetUpdateFWFlag()) {
            BVBIO_LOG("already updated firmware");
            return COSAPI_OK;
        }
    } else {
        if (!entry->get_download_firmware_valid()) {
            BVBIO_LOG("m_download_firmware_valid == 0");
            return COSAPI_OK;
        }
        if (BVBio_Util_GetDownloadFWFlag()) {
            BVBIO_LOG("already downloaded firmware");
            return COSAPI_OK;
        }
    }
    // The entry belongs to the configuration, which a flag write may replace:
    // keep what the road needs.
    const std::string firmwareName = road.update ? entry->get_update_fw_name() : entry->get_download_fw_name();
    const std::vector<_COSAPI_COSTYPE> loaderTypes =
        road.update ? entry->get_loader_cos_types() : entry->get_raw_loader_cos_types();
    const firmware_configure *firmware = findFirmwareConfig(firmwareName.c_str());
    if (!firmware) {
        // A firmware the driver does not carry cannot be brought: the module
        // keeps what it runs and is used as it is.
        BVBIO_LOG("firmware config not found, need %s", firmwareName.c_str());
        BVBIO_LOG("the driver carries no firmware %s, nothing to update", firmwareName.c_str());
        return COSAPI_OK;
    }
    BVBIO_LOG("found firmware config: %s", firmware->name.c_str());

    std::vector<_COSAPI_ENUM_ELEMENT> elements;
    for (size_t failures = 0;;) {
        uint32_t result = COSAPI_OK;
        if (checkModule(road, element, context, *firmware, &result) == ModuleCheck::Done) return result;

        rc = enumerateAll(context, elements);
        if (rc != COSAPI_OK) return rc;
        const _COSAPI_ENUM_ELEMENT *loader = nullptr;
        for (const _COSAPI_ENUM_ELEMENT &candidate : elements) {
            if (listed(loaderTypes, candidate.cosType)) {
                loader = &candidate;
                break;
            }
        }
        if (!loader) {
            BVBIO_LOG(road.update ? "enum found no loader device" : "enum found no raw loader device");
            return COSAPI_ENUM_FAIL;
        }
        RoadConnection connection(context);
        rc = connection.open(*loader);
        if (rc != COSAPI_OK) return rc;
        BVBIO_LOG(road.update ? "connect loader success" : "connect raw loader success");

        rc = road.update ? COSAPI_FPModule_UpdateCOS(connection.handle(), &context, firmware->image.data(),
                                                     firmware->image.size(), update_firmware_callback, nullptr)
                         : COSAPI_FPModule_DownloadCOS(connection.handle(), &context, firmware->image.data(),
                                                       firmware->image.size(), update_firmware_callback, nullptr);
        if (rc != COSAPI_OK) {
            ++failures;
            if (road.update)
                BVBIO_LOG("update cos faild(%zd/%zd): 0x%x", failures, kImageAttempts, rc);
            else
                BVBIO_LOG("download cos faild(%zd/%zd): 0x%x", failures, kImageAttempts, rc);
            if (failures >= kImageAttempts) return rc;
            continue;  // the loader connection closes; start again at the module
        }

        BVBIO_LOG(road.update ? "update firmware success" : "download firmware success");
        connection.close();
        std::this_thread::sleep_for(FingerDevice::kFirmwareRestartWait);
        if (!road.update) {
            BVBio_Util_SetDownloadFWFlag();
            return COSAPI_OK;
        }
        rc = enumerateAll(context, elements);
        if (rc != COSAPI_OK) return rc;
        if (elements.empty()) {
            BVBIO_LOG("enum found no target device");
            return COSAPI_ENUM_FAIL;
        }
        for (const _COSAPI_ENUM_ELEMENT &candidate : elements) {
            if (candidate.cosType == element.cosType) {
                element = candidate;
                BVBio_Util_SetUpdateFWFlag();
                return COSAPI_OK;
            }
        }
        return COSAPI_ENUM_FAIL;
    }
}

uint32_t guardedRoad(const Road &road, _COSAPI_ENUM_ELEMENT &element, _cosDeviceContext &context) {
    try {
        return runRoad(road, element, context);
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}

}  // namespace

uint32_t FingerDevice::try_update_firmware(_COSAPI_ENUM_ELEMENT &element, _cosDeviceContext &context) {
    return guardedRoad(Road{true}, element, context);
}

uint32_t FingerDevice::try_download_firmware(_COSAPI_ENUM_ELEMENT &element, _cosDeviceContext &context) {
    return guardedRoad(Road{false}, element, context);
}
