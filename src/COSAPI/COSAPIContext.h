// The connection context behind the opaque _COSAPIContext of the COSAPI
// interface (internal to the library).
#pragma once

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"

struct _COSAPIContext {
    void *deviceHandle;     // the DeviceIo handle, first argument of every API operation
    COSInstance *instance;  // owned; released by COSAPI_Inner_FreeContext
    _COSAPI_COSTYPE cosType;
};

namespace cosapi {

// Builds the COSInstance of a COS type; COSFactory::getCOSInstance in the library.
using InstanceBuilder = uint32_t (*)(void *deviceHandle, _COSAPI_COSTYPE cosType, COSInstance **out);

// COSAPI_Inner_InitContext and COSAPI_Connect with the instance builder given.
uint32_t initContext(_COSAPIContext **context, void *deviceHandle, _COSAPI_COSTYPE cosType,
                     InstanceBuilder build);
uint32_t connect(const _COSAPI_ENUM_ELEMENT *element, _cosDeviceContext *control, _COSAPIContext **context,
                 InstanceBuilder build);

// The byte COSAPI_SetLibraryConfigure stored; nothing in the library reads it.
uint8_t libraryConfigure();

}  // namespace cosapi
