// The library's vocabulary of device kinds. COSFactory turns a COS type into
// the Core that serves it, assembles a connection's COSInstance from that Core,
// and translates between COS types and DeviceIo device types.
//
// Everything is driven by one table with a row per COS type (0..255): the
// device type that carries it, the Core class that serves it and the values the
// Core is built with. A new device family is a Core class and its rows; a row
// whose Core is not part of the library answers COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

class CommonCore;
class COSInstance;

namespace cosapi {

// The values a Core is built with after its COS type, in the order of the
// Core's constructor parameters. count 0 selects the COS-type-only constructor.
struct CoreArgs {
    const char *text;     // the sensor name of the G3 Cores, else null
    uint8_t count;        // number of numeric values used
    uint64_t values[12];  // numeric values in constructor order
};

using CoreMaker = CommonCore *(*)(_COSAPI_COSTYPE cosType, const CoreArgs &args);

struct COSTypeRow {
    _DEV_DEVTYPE devType;  // 0: no device type (the COS type is unknown)
    const char *coreName;  // the Core class; null when the COS type has none
    CoreMaker make;        // null while the Core is not part of the library
    CoreArgs args;
    bool enumerated;       // listed in its device type's COS types
};

}  // namespace cosapi

class COSFactory {
public:
    // The longest list cosTypesFromDevType writes.
    static constexpr size_t kMaxCOSTypesPerDevType = 22;

    // A new Core in *out; COSAPI_ARGUMENTBAD for a null out pointer;
    // COSAPI_NOT_SUPPORTED for a COS type above 255 or without a Core.
    static uint32_t getCommonCore(_COSAPI_COSTYPE cosType, CommonCore **out);

    // Builds the transport and every API object of the COS type's Core into a
    // new COSInstance. On failure *out is null, nothing built survives and the
    // failing step's code is returned. The device handle is not used.
    static uint32_t getCOSInstance(void *deviceHandle, _COSAPI_COSTYPE cosType, COSInstance **out);

    // Asks the Core for the transport and then each API object, in the fixed
    // order, and packs them into a COSInstance; the Core is left to the caller.
    static uint32_t assembleCOSInstance(CommonCore &core, COSInstance **out);

    // Destroys the instance (null allowed); always 0.
    static uint32_t releaseCOSInstance(COSInstance *instance);

    // The COS types a device type carries, in enumeration order. *count gets
    // the length; the list, when given, must hold kMaxCOSTypesPerDevType
    // entries. COSAPI_DEV_TYPE_UNSUPPORT for a device type without a list.
    static uint32_t cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE *list, size_t *count);

    // COSAPI_DEV_TYPE_UNSUPPORT for a COS type above 255 or without a device type.
    static uint32_t devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE *out);

    // The table row of a COS type; null above 255.
    static const cosapi::COSTypeRow *row(_COSAPI_COSTYPE cosType);
};
