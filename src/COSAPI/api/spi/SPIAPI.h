// An SPI tunnel to a fingerprint sensor behind a USB bridge. Every operation
// takes the DeviceIo handle and the caller's _cosDeviceContext (may be null)
// first. The interface has no defaults.
#pragma once

#include <stddef.h>
#include <stdint.h>

class SPIAPI {
public:
    virtual ~SPIAPI() = 0;

    virtual uint32_t sensorSetReset(void *handle, void *context, unsigned char level) = 0;
    virtual uint32_t setCS(void *handle, void *context, unsigned char level) = 0;
    virtual uint32_t spiWrite(void *handle, void *context, const unsigned char *data, size_t length) = 0;
    virtual uint32_t spiRead(void *handle, void *context, unsigned char *buffer, size_t *length) = 0;
    virtual uint32_t getIntLevel(void *handle, void *context, unsigned char *level) = 0;

protected:
    SPIAPI() = default;
    SPIAPI(const SPIAPI &) = delete;
    SPIAPI &operator=(const SPIAPI &) = delete;
};

// Answers COSAPI_NOT_SUPPORTED everywhere.
class SPIAPI_Default : public SPIAPI {
public:
    SPIAPI_Default() = default;
    ~SPIAPI_Default() override;
    uint32_t sensorSetReset(void *handle, void *context, unsigned char level) override;
    uint32_t setCS(void *handle, void *context, unsigned char level) override;
    uint32_t spiWrite(void *handle, void *context, const unsigned char *data, size_t length) override;
    uint32_t spiRead(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    uint32_t getIntLevel(void *handle, void *context, unsigned char *level) override;
};
