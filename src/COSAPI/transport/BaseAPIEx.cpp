/*
 * Keeps the two control-record layouts in step and copies one into either form. The compile-time
 * checks pin every listed field's offset and size to the DeviceIo record. One template copy serves
 * both init_cosctx and init_devctx.
 */
#include "COSAPI/transport/BaseAPIEx.h"

#include <cstddef>
#include <cstring>

// A field moved or resized on one side stops the build here rather than being misread at run time;
// the total-size check below catches a field added to one side only.
#define SAME_FIELD(f)                                                                       \
    static_assert(offsetof(_cosDeviceContext, f) == offsetof(_deviceContext, f) &&         \
                      sizeof(_cosDeviceContext::f) == sizeof(_deviceContext::f),            \
                  "control records out of step: " #f)
SAME_FIELD(mode);
SAME_FIELD(kind);
SAME_FIELD(argument);
SAME_FIELD(serialParamValid);
SAME_FIELD(baudRate);
SAME_FIELD(serialParam);
SAME_FIELD(timeoutValid);
SAME_FIELD(timeout);
SAME_FIELD(reservedGroupFlag);
SAME_FIELD(reservedByte);
SAME_FIELD(reservedValue);
SAME_FIELD(reservedBlock);
static_assert(sizeof(_cosDeviceContext) == sizeof(_deviceContext), "control records out of step");
#undef SAME_FIELD

namespace {

template <class Destination>
void copyContext(const _cosDeviceContext *source, Destination *destination) {
    // A null source gives an all-zero record, padding included, which is what a call without a
    // context gets.
    if (source == nullptr) {
        std::memset(destination, 0, sizeof(*destination));
        return;
    }
    // The copy goes field by field so the same code compiles for both destination types.
    destination->mode = source->mode;
    destination->kind = source->kind;
    destination->argument = source->argument;
    destination->serialParamValid = source->serialParamValid;
    destination->baudRate = source->baudRate;
    std::memcpy(destination->serialParam, source->serialParam, sizeof(destination->serialParam));
    destination->timeoutValid = source->timeoutValid;
    destination->timeout = source->timeout;
    destination->reservedGroupFlag = source->reservedGroupFlag;
    destination->reservedByte = source->reservedByte;
    destination->reservedValue = source->reservedValue;
    std::memcpy(destination->reservedBlock, source->reservedBlock, sizeof(destination->reservedBlock));
}

}  // namespace

BaseAPIEx::~BaseAPIEx() = default;

uint32_t BaseAPIEx::initCommunicateMutex(const unsigned char *, size_t) { return COSAPI_OK; }

uint32_t BaseAPIEx::init_cosctx(const _cosDeviceContext *source, _cosDeviceContext *destination) {
    if (destination == nullptr) return COSAPI_ARGUMENTBAD;
    // Copying a record onto itself would hand std::memcpy overlapping ranges, which it does not
    // allow, so that case returns at once.
    if (source == destination) return COSAPI_OK;
    copyContext(source, destination);
    return COSAPI_OK;
}

uint32_t BaseAPIEx::init_devctx(const _cosDeviceContext *source, _deviceContext *destination) {
    if (destination == nullptr) return COSAPI_ARGUMENTBAD;
    copyContext(source, destination);
    return COSAPI_OK;
}
