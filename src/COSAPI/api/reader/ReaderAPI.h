// Card reader: slot power, APDU exchange and resets. Every operation takes the
// DeviceIo handle and the caller's _cosDeviceContext (may be null) first. The
// interface has no defaults: a reader class implements every operation.
#pragma once

#include <stddef.h>
#include <stdint.h>

class ReaderAPI {
public:
    virtual ~ReaderAPI() = 0;

    virtual uint32_t powerOn(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) = 0;
    virtual uint32_t powerOff(void *handle, void *context, size_t slot) = 0;
    virtual uint32_t sendAPDU(void *handle, void *context, size_t slot, const unsigned char *command,
                              size_t length, unsigned char *response, size_t *responseLength) = 0;
    virtual uint32_t warmReset(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) = 0;
    virtual uint32_t coldReset(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) = 0;

protected:
    ReaderAPI() = default;
    ReaderAPI(const ReaderAPI &) = delete;
    ReaderAPI &operator=(const ReaderAPI &) = delete;
};

// Answers COSAPI_NOT_SUPPORTED everywhere.
class ReaderAPI_Default : public ReaderAPI {
public:
    ReaderAPI_Default() = default;
    ~ReaderAPI_Default() override;
    uint32_t powerOn(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) override;
    uint32_t powerOff(void *handle, void *context, size_t slot) override;
    uint32_t sendAPDU(void *handle, void *context, size_t slot, const unsigned char *command, size_t length,
                      unsigned char *response, size_t *responseLength) override;
    uint32_t warmReset(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) override;
    uint32_t coldReset(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) override;
};
