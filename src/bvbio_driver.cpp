// Entry point of the driver plug-in that the biometric framework loads, and
// the lifecycle operations: discovery, open, close, hot-plug and release.
#include "bvbio_driver.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_database.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "bvbio_ops.h"
#include "bvbio_session.h"
#include "bvbio_util_oplog.h"
#include "devices/DeviceManager.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"

namespace {

// Driver API version the record announces to the framework.
constexpr int kApiMajor = 0;
constexpr int kApiMinor = 10;
constexpr int kApiFunction = 2;

// Framework statuses of the lifecycle operations.
constexpr int kStatusOpening = 101;
constexpr int kNotifyOpening = 1091;
constexpr int kOpenSuccess = 100;
constexpr int kOpenFailure = 101;
constexpr int kStatusClosing = 1001;

void freeUsbTable(struct usb_id *table) {
    if (!table) return;
    for (struct usb_id *entry = table; entry->idVendor || entry->idProduct || entry->description; ++entry) {
        free(entry->description);
    }
    free(table);
}

// The framework's USB matching table for the configured ids: one entry per
// id and an all-zero end mark. A serial module gets the end mark alone: the
// framework reads the table whenever the record's bus code says USB, and a
// serial configuration may well keep the USB code. Null when memory runs out.
struct usb_id *newUsbTable(const DevConfigAll &config, bool usb) {
    const size_t count = usb ? config.getUSBIDTableCount() : 0;
    auto *table = static_cast<struct usb_id *>(calloc(count + 1, sizeof(struct usb_id)));
    if (!table) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const DevConfigUSBID *id = config.getUSBID(i);
        if (!id) continue;
        table[i].idVendor = id->getVID();
        table[i].idProduct = id->getPID();
        table[i].description = strdup(id->getDesc());
        if (!table[i].description) {
            freeUsbTable(table);
            return nullptr;
        }
    }
    return table;
}

// Copies `text` into the record's serial device path (cut to fit).
void setSerialPath(bio_dev *dev, const char *text) {
    strncpy(dev->serial_info.path, text ? text : "", sizeof(dev->serial_info.path) - 1);
    dev->serial_info.path[sizeof(dev->serial_info.path) - 1] = '\0';
}

void installOperations(bio_dev *dev) {
    dev->ops_configure = ops_configure;
    dev->ops_driver_init = ops_driver_init;
    dev->ops_free = ops_free;
    dev->ops_discover = ops_discover;
    dev->ops_open = ops_open;
    dev->ops_close = ops_close;
    dev->ops_capture = nullptr;
    dev->ops_enroll = ops_enroll;
    dev->ops_verify = ops_verify;
    dev->ops_identify = ops_identify;
    dev->ops_search = ops_search;
    dev->ops_clean = ops_clean;
    dev->ops_get_feature_list = ops_get_feature_list;
    dev->ops_feature_rename = nullptr;
    dev->ops_stop_by_user = ops_stop_by_user;
    // ops_status_changed_callback stays as the framework set it.
    dev->ops_get_dev_status_mesg = ops_get_dev_status_mesg;
    dev->ops_get_ops_result_mesg = ops_get_ops_result_mesg;
    dev->ops_get_notify_mid_mesg = ops_get_notify_mid_mesg;
    dev->ops_attach = ops_attach;
    dev->ops_detach = ops_detach;
}

// Names the configuration's hardware that the driver cannot drive: a
// "hw_type" other than "usb" or "uart", or "uart" without a serial path.
void logUndrivableHardware(const DevConfigAll &config) {
    devconfig::Refusal why;
    if (config.getHardwareType() == DEV_CONFIG_HARDWARE_UART) {
        devconfig::JsonPtr paths(cJSON_CreateArray());
        why.badValue("uart_paths", paths.get(), "a list of at least one path (hw_type is \"uart\")");
    } else {
        devconfig::JsonPtr type(cJSON_CreateString(config.getHwTypeText().c_str()));
        why.badValue("hw_type", type.get(), "\"usb\" or \"uart\"");
    }
    BVBIO_LOG("%s", why.line(ConfigManager::configFile()).c_str());
}

uint32_t configure(bio_dev *dev, GKeyFile *conf) {
    if (!dev) return COSAPI_ARGUMENTBAD;
    DevConfigAll *config = nullptr;
    uint32_t rtn = ConfigManager::getInstance()->getCurConfig(&config);
    if (rtn != COSAPI_OK) return rtn;
    const DevConfigDriverConfig *driver = config->getDriverConfig();
    if (!driver) return COSAPI_IN_DATA_INVALID;

    // Only a USB module or a serial one with a known path can be driven;
    // anything else leaves the record as it was.
    const _devConfigHardwareType hardware = config->getHardwareType();
    const bool usb = hardware == DEV_CONFIG_HARDWARE_USB;
    const bool uart = hardware == DEV_CONFIG_HARDWARE_UART && config->getUartPathCount() > 0;
    if (!usb && !uart) {
        logUndrivableHardware(*config);
        return COSAPI_NOT_SUPPORTED;
    }

    char *deviceName = strdup(driver->getDeviceName());
    char *fullName = strdup(driver->getFullName());
    struct usb_id *table = newUsbTable(*config, usb);
    if (!deviceName || !fullName || !table) {
        free(deviceName);
        free(fullName);
        freeUsbTable(table);
        return COSAPI_HOST_MEMORY;
    }

    dev->driver_id = bio_get_empty_driver_id();
    dev->device_name = deviceName;
    dev->full_name = fullName;
    dev->drv_api_version.major = kApiMajor;
    dev->drv_api_version.minor = kApiMinor;
    dev->drv_api_version.function = kApiFunction;
    dev->bioinfo.biotype = static_cast<BioType>(driver->getBioType());
    dev->bioinfo.stotype = static_cast<StoType>(driver->getStoType());
    dev->bioinfo.eigtype = static_cast<EigType>(driver->getEigType());
    dev->bioinfo.vertype = static_cast<VerType>(driver->getVerType());
    dev->bioinfo.idtype = static_cast<IdType>(driver->getIdType());
    dev->bioinfo.bustype = static_cast<BusType>(driver->getBusType());
    dev->usb_info.id_table = table;
    if (usb) {
        dev->usb_info.driver_data = 0;
    } else {
        setSerialPath(dev, config->getUartPath(0));
        dev->serial_info.driver_data = 0;
    }

    installOperations(dev);
    bio_set_dev_status(dev, 0);
    bio_set_ops_result(dev, 0);
    bio_set_notify_mid(dev, 0);
    dev->enable = bio_dev_is_enable(dev, conf);
    dev->dev_num = 0;
    return COSAPI_OK;
}

uint32_t discover(bio_dev *dev) {
    std::vector<_COSAPI_ENUM_ELEMENT> elements(FingerDevice::kEnumCapacity);
    size_t count = elements.size();
    uint32_t rtn = FingerDevice::enumDevice(elements.data(), &count);
    if (rtn != COSAPI_OK) return rtn;
    if (count == 0) return COSAPI_ENUM_FAIL;

    // Brings the module to the firmware of the table; what it finds is
    // acted on by a later discovery or connect.
    _cosDeviceContext context{};
    (void)FingerDevice::getDeviceContext(&context);
    (void)FingerDevice::try_update_firmware(elements[0], context);

    DevConfigAll *config = nullptr;
    rtn = ConfigManager::getInstance()->getCurConfig(&config);
    if (rtn != COSAPI_OK) return rtn;
    if (dev && config->getHardwareType() == DEV_CONFIG_HARDWARE_UART) setSerialPath(dev, elements[0].devName);
    return COSAPI_OK;
}

uint32_t calibrateDevice(void *device) { return static_cast<FingerDevice *>(device)->calibrate(); }

// Points the record at the manager's device (or at none, when the device it
// names was replaced), then releases the replaced devices: no other thread
// can reach them any more.
void publishSession(bio_dev *dev, FingerDevice *device) {
    DeviceManager *manager = DeviceManager::getInstance();
    std::unique_lock<std::shared_mutex> session(bvbio::sessionLock());
    if (device) {
        dev->dev_priv = device;
    } else if (dev->dev_priv && dev->dev_priv != manager->device()) {
        dev->dev_priv = nullptr;
    }
    manager->releaseRetired();
}

uint32_t open(bio_dev *dev) {
    bio_set_dev_status(dev, kStatusOpening);
    bio_set_notify_abs_mid(dev, kNotifyOpening);

    FingerDevice *device = nullptr;
    unsigned char alreadyConnected = 0;
    uint32_t rtn = DeviceManager::getInstance()->getDevice(&device, alreadyConnected);
    if (rtn == COSAPI_OK) {
        const _COSAPI_DevInfo info = device->getDevInfo();
        rtn = BVBio_Util_SmartCalibrate(info.pbSerialNumber, sizeof(info.pbSerialNumber), calibrateDevice, device);
    }
    // A failed open leaves the record's pointer as it was, unless the device
    // it names was replaced by a connect that had to start afresh.
    publishSession(dev, rtn == COSAPI_OK ? device : nullptr);
    if (rtn != COSAPI_OK) return rtn;

    BVBIO_LOG("already_connected = %d", alreadyConnected);
    // A fresh connection after a detach (or the first one) brings the
    // feature database and the module's records back in step.
    if (!alreadyConnected && device->needSync()) {
        uint32_t database = COSAPI_OK;
        uint32_t records = COSAPI_OK;
        bvbio_resync(dev, &database, &records);
        BVBIO_LOG("bvbio_sync_invalid_db return 0x%x", database);
        BVBIO_LOG("bvbio_sync_invalid_device_record return 0x%x", records);
        device->setNeedSync(false);
    }
    return COSAPI_OK;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ops_configure(bio_dev *dev, GKeyFile *conf) {
    BVBIO_LOG("enter function %s", __func__);
    const uint32_t rtn = cosapi::cosapiGuard([&] { return configure(dev, conf); });
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rtn);
    return rtn == COSAPI_OK ? 0 : -1;
}

int ops_driver_init(bio_dev *dev) {
    (void)dev;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, 0u);
    return 0;
}

void ops_free(bio_dev *dev) {
    BVBIO_LOG("enter function %s", __func__);
    if (dev) {
        free(dev->device_name);
        dev->device_name = nullptr;
        free(dev->full_name);
        dev->full_name = nullptr;
        freeUsbTable(const_cast<struct usb_id *>(dev->usb_info.id_table));
        dev->usb_info.id_table = nullptr;
    }
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, 0u);
}

int ops_discover(bio_dev *dev) {
    BVBIO_LOG("enter function %s", __func__);
    const uint32_t rtn = cosapi::cosapiGuard([&] { return discover(dev); });
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rtn);
    return rtn == COSAPI_OK ? 1 : 0;
}

int ops_open(bio_dev *dev) {
    BVBIO_LOG("enter function %s", __func__);
    if (!dev) {
        BVBIO_LOG("leave function %s, return code 0x%x", __func__, COSAPI_ARGUMENTBAD);
        return -1;
    }
    const uint32_t rtn = cosapi::cosapiGuard([&] { return open(dev); });
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, rtn);
    if (rtn != COSAPI_OK) {
        bio_set_all_status(dev, 0, kOpenFailure, kOpenFailure);
        return -1;
    }
    bio_set_all_status(dev, 0, kOpenSuccess, kOpenSuccess);
    return 0;
}

void ops_close(bio_dev *dev) {
    BVBIO_LOG("enter function %s", __func__);
    if (dev) {
        bio_set_dev_status(dev, kStatusClosing);
        bio_set_dev_status(dev, 0);
    }
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, 0u);
}

void ops_attach(bio_dev *dev) {
    (void)dev;
    BVBIO_LOG("enter function %s", __func__);
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, 0u);
}

void ops_detach(bio_dev *dev) {
    BVBIO_LOG("enter function %s", __func__);
    std::shared_lock<std::shared_mutex> session(bvbio::sessionLock());
    if (dev && dev->dev_priv) static_cast<FingerDevice *>(dev->dev_priv)->setNeedSync(true);
    BVBIO_LOG("leave function %s, return code 0x%x", __func__, 0u);
}

}  // extern "C"
