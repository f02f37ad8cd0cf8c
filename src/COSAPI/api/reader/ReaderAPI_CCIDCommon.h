// Reader API of the common CCID reader (COS type 27): the warm and cold resets,
// handed to the reader's device layer as control kinds 6 and 7 with the
// caller's transfer mode and time-out; the answer-to-reset lands in the
// caller's buffer. The slot is not used. Power and APDU operations answer
// COSAPI_NOT_SUPPORTED (the device API passes APDUs).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/reader/ReaderAPI.h"

class BaseAPIEx_CCIDKey;

class ReaderAPI_CCIDCommon : public ReaderAPI_Default {
public:
    // The transport is kept, not owned.
    explicit ReaderAPI_CCIDCommon(BaseAPIEx_CCIDKey *transport) : m_baseAPI(transport) {}
    ~ReaderAPI_CCIDCommon() override;

    // A missing transport answers COSAPI_BASEAPI_INVALID, a null length pointer
    // COSAPI_ARGUMENTBAD; DeviceIo failures come converted.
    uint32_t warmReset(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) override;
    uint32_t coldReset(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) override;

private:
    uint32_t reset(void *handle, void *context, uint32_t kind, unsigned char *atr, size_t *length);

    BaseAPIEx_CCIDKey *m_baseAPI;
};
