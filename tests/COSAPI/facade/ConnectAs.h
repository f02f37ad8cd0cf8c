// Connecting a COS type that no registered device carries: the device is
// opened under the device type of a COS type that does, and the wanted
// type's instance is built on it, as the facade's connect does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

namespace facadetest {

// Opens the device `element` names as a device of `carrier` and builds an
// instance of `cos` on it; `*context` is set only when that succeeds, and a
// failure leaves nothing open.
inline uint32_t connectAs(_COSAPI_COSTYPE carrier, _COSAPI_COSTYPE cos, const _COSAPI_ENUM_ELEMENT &element,
                          _COSAPIContext **context) {
    _DEV_DEVTYPE devType = 0;
    EXPECT_EQ(COSAPI_OK, COSAPI_DevTypeFromCOSType(carrier, &devType));
    DeviceIoEnumElement device{};
    device.deviceType = static_cast<int>(devType);
    std::memcpy(device.name, element.devName, sizeof device.name);
    DeviceIoHandle *handle = nullptr;
    if (DeviceIo_Connect_Ex(&device, nullptr, &handle) != DEVIO_OK) return COSAPI_DEVTYPE_INVALID;
    _COSAPIContext *made = nullptr;
    uint32_t rc = COSAPI_Inner_InitContext(&made, handle, cos);
    if (rc == COSAPI_OK)
        rc = made->instance->m_devAPI->initdevice(handle, nullptr,
                                                  reinterpret_cast<const unsigned char *>(element.devName),
                                                  COSAPI_DEVNAME_SIZE);
    if (rc != COSAPI_OK) {
        DeviceIo_DisConnect_Ex(handle, nullptr);
        COSAPI_Inner_FreeContext(made);
        return rc;
    }
    *context = made;
    return COSAPI_OK;
}

}  // namespace facadetest
