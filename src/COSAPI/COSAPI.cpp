/*
 * Implements the flat entry points for enumerating, connecting and disconnecting devices, the
 * context that ties a DeviceIo handle to its COSInstance, and the parsing of disk device names.
 * COSAPI_EnumDevice asks DeviceIo for the attached devices and expands each device type into one
 * element per COS type that COSFactory lists for it. COSAPI_Connect does the reverse: it maps the
 * element's COS type back to a device type, opens the device, builds the context through the
 * instance builder and runs the device API's initdevice. COSAPI_DisConnect stops the instance's
 * workers before uninitdevice and then frees the context. Bodies that allocate or call out run
 * inside cosapiGuard, so exceptions become return codes.
 */
#include "COSAPI/COSAPI.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/COSCommon.h"

using cosapi::cosapiGuard;

namespace {

// The configuration byte stands alone and orders no other data, so relaxed loads and stores are
// enough.
std::atomic<uint8_t> g_COSAPI_LibConfigure{0};

// Most attached devices one enumeration reads from DeviceIo.
constexpr size_t kEnumScratch = 256;
// Room for the COS types of one device type.
constexpr size_t kCOSTypesPerDevice = 32;
// The enumeration copies each device type's COS types into a stack array of this size, so the
// factory's longest list must fit.
static_assert(kCOSTypesPerDevice >= COSFactory::kMaxCOSTypesPerDevType, "room for the longest COS type list");

// DEVIO_OK becomes COSAPI_OK; every other DeviceIo code goes through the shared converter.
uint32_t deviceIoCode(uint32_t rc) { return rc == DEVIO_OK ? COSAPI_OK : COSCommon_DeviceIoRetConvert(rc); }

// Copies [begin, end) with a terminating NUL into a buffer of `size` bytes.
uint32_t copyPart(const char *begin, const char *end, char *out, size_t size) {
    const size_t length = static_cast<size_t>(end - begin);
    // One byte is kept for the NUL, so the part "ab" needs a buffer of at least 3.
    if (length + 1 > size) return COSAPI_BUFFER_TOO_SMALL;
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return COSAPI_OK;
}

// A signed decimal number as "%zd" reads it (leading blanks, optional sign);
// false when there is none or it does not fit.
bool readNumber(const char *text, size_t *number) {
    // strtoll sets errno only on error, so a stale ERANGE from an earlier call would otherwise
    // reject a valid number.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // end == text means no digits were found; trailing text after the digits is allowed and
    // ignored.
    if (end == text || errno == ERANGE) return false;
    *number = static_cast<size_t>(value);
    return true;
}

}  // namespace

namespace cosapi {

uint8_t libraryConfigure() { return g_COSAPI_LibConfigure.load(std::memory_order_relaxed); }

uint32_t initContext(_COSAPIContext **context, void *deviceHandle, _COSAPI_COSTYPE cosType,
                     InstanceBuilder build) {
    if (!context) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        *context = nullptr;
        // The unique_ptr frees the half-built context if the builder fails or throws.
        std::unique_ptr<_COSAPIContext> fresh(new (std::nothrow) _COSAPIContext{});
        if (!fresh) return COSAPI_HOST_MEMORY;
        COSInstance *instance = nullptr;
        const uint32_t rc = build(deviceHandle, cosType, &instance);
        if (rc != COSAPI_OK) return rc;
        fresh->deviceHandle = deviceHandle;
        fresh->instance = instance;
        fresh->cosType = cosType;
        *context = fresh.release();
        return COSAPI_OK;
    });
}

uint32_t connect(const _COSAPI_ENUM_ELEMENT *element, _cosDeviceContext *control, _COSAPIContext **context,
                 InstanceBuilder build) {
    if (!element || !context) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        _DEV_DEVTYPE devType = 0;
        // DeviceIo addresses a device by device type and name, so the COS type must first be
        // mapped back to its device type.
        uint32_t rc = COSFactory::devTypeFromCOSType(element->cosType, &devType);
        if (rc != COSAPI_OK) return rc;

        DeviceIoEnumElement device{};
        device.deviceType = static_cast<int>(devType);
        static_assert(sizeof(device.name) == sizeof(element->devName), "device names of one size");
        std::memcpy(device.name, element->devName, sizeof(device.name));

        _cosDeviceContext copy;
        // DeviceIo and the device API receive this local copy rather than the caller's record.
        rc = BaseAPIEx::init_cosctx(control, &copy);
        if (rc != COSAPI_OK) return rc;

        DeviceIoHandle *handle = nullptr;
        rc = DeviceIo_Connect_Ex(&device, &copy, &handle);
        if (rc != DEVIO_OK) return deviceIoCode(rc);

        _COSAPIContext *made = nullptr;
        rc = initContext(&made, handle, element->cosType, build);
        // A COS type whose instance has no device API cannot run initdevice, so it cannot be
        // connected.
        if (rc == COSAPI_OK && (!made->instance || !made->instance->m_devAPI)) rc = COSAPI_NOT_SUPPORTED;
        if (rc == COSAPI_OK) {
            rc = made->instance->m_devAPI->initdevice(handle, &copy,
                                                      reinterpret_cast<const unsigned char *>(element->devName),
                                                      COSAPI_DEVNAME_SIZE);
        }
        // Any failure after the device is open closes the handle and frees the context; made may
        // still be null here, which COSAPI_Inner_FreeContext accepts.
        if (rc != COSAPI_OK) {
            DeviceIo_DisConnect_Ex(handle, &copy);
            COSAPI_Inner_FreeContext(made);
            return rc;
        }
        *context = made;
        return COSAPI_OK;
    });
}

}  // namespace cosapi

extern "C" {

uint32_t COSAPI_SetLibraryConfigure(uint32_t value) {
    g_COSAPI_LibConfigure.store(static_cast<uint8_t>(value & 0xFFu), std::memory_order_relaxed);
    return COSAPI_OK;
}

uint32_t COSAPI_EnumDevice(_cosDeviceContext *control, _COSAPI_ENUM_ELEMENT *list, size_t *count) {
    if (!count) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        // The scratch list lives on the heap because 256 elements are too many for the stack.
        std::unique_ptr<DeviceIoEnumElement[]> devices(new (std::nothrow) DeviceIoEnumElement[kEnumScratch]);
        if (!devices) return COSAPI_HOST_MEMORY;
        // found carries the capacity into DeviceIo and the number of devices found back out.
        size_t found = kEnumScratch;
        uint32_t rc = DeviceIo_EnumDevice_Ex(control, devices.get(), &found);
        if (rc != DEVIO_OK) return deviceIoCode(rc);

        // The first pass only counts, so the caller learns the needed size before anything is
        // written. For example, two devices with 3 COS types each give a total of 6; a list whose
        // *count is 5 gets COSAPI_BUFFER_TOO_SMALL, stays untouched, and *count becomes 6.
        size_t total = 0;
        for (size_t i = 0; i < found; ++i) {
            size_t n = 0;
            rc = COSFactory::cosTypesFromDevType(static_cast<_DEV_DEVTYPE>(devices[i].deviceType), nullptr, &n);
            if (rc != COSAPI_OK) return rc;
            total += n;
        }
        if (!list) {
            *count = total;
            return COSAPI_OK;
        }
        if (*count < total) {
            *count = total;
            return COSAPI_BUFFER_TOO_SMALL;
        }
        size_t written = 0;
        // The second pass writes one element per COS type, each repeating its device's name.
        for (size_t i = 0; i < found; ++i) {
            _COSAPI_COSTYPE types[kCOSTypesPerDevice];
            size_t n = 0;
            rc = COSFactory::cosTypesFromDevType(static_cast<_DEV_DEVTYPE>(devices[i].deviceType), types, &n);
            if (rc != COSAPI_OK) return rc;
            for (size_t k = 0; k < n; ++k) {
                list[written].cosType = types[k];
                std::memcpy(list[written].devName, devices[i].name, sizeof(list[written].devName));
                ++written;
            }
        }
        *count = written;
        return COSAPI_OK;
    });
}

uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT *element, _cosDeviceContext *control, _COSAPIContext **context) {
    return cosapi::connect(element, control, context, &COSFactory::getCOSInstance);
}

uint32_t COSAPI_DisConnect(_COSAPIContext *context, _cosDeviceContext *control) {
    if (!context) return COSAPI_ARGUMENTBAD;
    // The guard's code is kept so that the context can be freed afterwards whatever it was.
    const uint32_t rc = cosapiGuard([&] {
        _cosDeviceContext copy;
        const uint32_t copied = BaseAPIEx::init_cosctx(control, &copy);
        if (copied != COSAPI_OK) return copied;
        if (!context->instance || !context->instance->m_devAPI) return COSAPI_NOT_SUPPORTED;
        // The workers write their abort through the handle: they end before it closes.
        context->instance->stopWorkers();
        return context->instance->m_devAPI->uninitdevice(context->deviceHandle, &copy);
    });
    COSAPI_Inner_FreeContext(context);
    return rc;
}

uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE *devType) {
    return COSFactory::devTypeFromCOSType(cosType, devType);
}

uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE *list, size_t *count) {
    return COSFactory::cosTypesFromDevType(devType, list, count);
}

uint32_t COSAPI_Inner_InitContext(_COSAPIContext **context, void *deviceHandle, _COSAPI_COSTYPE cosType) {
    return cosapi::initContext(context, deviceHandle, cosType, &COSFactory::getCOSInstance);
}

uint32_t COSAPI_Inner_FreeContext(_COSAPIContext *context) {
    // A null context counts as already freed.
    if (!context) return COSAPI_OK;
    if (context->instance) COSFactory::releaseCOSInstance(context->instance);
    delete context;
    return COSAPI_OK;
}

bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType) {
    switch (devType) {
    case 17: case 18: case 19: case 23: case 24: case 27: case 31: case 32: case 33: case 43: case 50:
        return true;
    default:
        return false;
    }
}

uint32_t COSAPI_Inner_GetDiskSeperateNames(const char *name, char *first, size_t firstSize, char *second,
                                           size_t secondSize, char *third, size_t thirdSize, size_t *number) {
    // For "x&ab&cd&ef&5#gh" the parts are: first "ab", second "ef", number 5 and third "gh"; the
    // text between the second and third '&' is skipped.
    if (!name || !first || !second || !third || !number) return COSAPI_ARGUMENTBAD;
    const char *a1 = std::strchr(name, '&');
    const char *a2 = a1 ? std::strchr(a1 + 1, '&') : nullptr;
    // Without at least two '&' there is no first part.
    if (!a2) return COSAPI_DEVNAME_PARSE_FAIL;
    uint32_t rc = copyPart(a1 + 1, a2, first, firstSize);
    if (rc != COSAPI_OK) return rc;

    // The search for the fourth '&' starts after the skipped field's closing '&'.
    const char *a3 = std::strchr(a2 + 1, '&');
    const char *a4 = a3 ? std::strchr(a3 + 1, '&') : nullptr;
    if (!a4) return COSAPI_DEVNAME_PARSE_FAIL;
    rc = copyPart(a3 + 1, a4, second, secondSize);
    if (rc != COSAPI_OK) return rc;

    // readNumber stops at the first character that is not a digit, so "5#gh" yields 5.
    if (!readNumber(a4 + 1, number)) return COSAPI_ARGUMENTBAD;

    // The '#' is searched only after the fourth '&', so a '#' in an earlier part is never taken.
    const char *hash = std::strchr(a4 + 1, '#');
    if (!hash) return COSAPI_DEVNAME_PARSE_FAIL;
    // The third part is everything after the '#' up to the end of the name.
    return copyPart(hash + 1, hash + 1 + std::strlen(hash + 1), third, thirdSize);
}

uint32_t BV_COSAPI_Inner_IsDiskNameNeedUpdate(const char *name1, const char *name2, unsigned char *same,
                                              unsigned char *newer) {
    if (!name1 || !name2 || !same || !newer) return COSAPI_ARGUMENTBAD;
    // Each part gets 512 bytes, and a longer part makes the name count as unparsable.
    constexpr size_t kPart = 512;
    struct Parts {
        char first[kPart], second[kPart], third[kPart];
        size_t number;
    };
    auto split = [](const char *name, Parts &p) {
        const uint32_t rc = COSAPI_Inner_GetDiskSeperateNames(name, p.first, kPart, p.second, kPart, p.third, kPart,
                                                              &p.number);
        // A part that does not fit is reported as a name parse failure, not as a buffer size
        // problem of the caller.
        return rc == COSAPI_BUFFER_TOO_SMALL ? COSAPI_DEVNAME_PARSE_FAIL : rc;
    };
    Parts one{}, two{};
    uint32_t rc = split(name1, one);
    if (rc != COSAPI_OK) return rc;
    rc = split(name2, two);
    if (rc != COSAPI_OK) return rc;

    // The number takes no part in equality; only the three text parts do.
    const bool equal = std::strcmp(one.first, two.first) == 0 && std::strcmp(one.second, two.second) == 0 &&
                       std::strcmp(one.third, two.third) == 0;
    *same = equal ? 1 : 0;
    *newer = equal && one.number < two.number ? 1 : 0;
    return COSAPI_OK;
}

}  // extern "C"
