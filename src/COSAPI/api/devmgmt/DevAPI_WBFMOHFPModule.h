// Device management of the USB modules that capture images and leave matching
// to the host (MOH160, MOH96, MOH and G3 editions).
//
// They speak the module commands of the match-on-chip modules over the same
// transport and differ in what they report and how they wait:
//   - capacity 1000 and first index 0 whatever 0xA1 says; fixed enrolment
//     counts per edition (no 0xB7); the MOH96 editions always read the
//     sensor id (0xA7); only the G3 editions read the chip id (0xFC);
//   - no LED and no selective suspend;
//   - the full editions start a connection without the input drain and use
//     the caller's context (the MOH160 editions wait 2000 ms for their device
//     information and start-up).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/transport/BaseAPIEx.h"

// What the image editions share; the edition classes below fix the numbers.
class DevAPI_WBFImageModulePure : public DevAPI_WBFMOCFPModulePure {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x169818;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds) override;
    uint32_t controlLED(void *handle, void *context, unsigned int led, unsigned int state) override;
    // Loader protocol version 1 only, its answer awaited on the caller's context; erase on the caller's.
    ToLoaderRules toLoaderRules() const override { return ToLoaderRules{0x1, false, 0}; }

protected:
    // timeoutMs 0: the caller's context as it is; otherwise a copy with that time-out.
    DevAPI_WBFImageModulePure(BaseAPIEx_WBFKey *transport, unsigned int supported, uint32_t enrollCount,
                              uint32_t enrollCountEx, bool alwaysSensorId, uint64_t timeoutMs);
    // An edition on another transport: its seam, time-outs and repeating commands besides.
    DevAPI_WBFImageModulePure(ModuleExchange *link, unsigned int supported, uint32_t enrollCount,
                              uint32_t enrollCountEx, bool alwaysSensorId, uint64_t timeoutMs,
                              const DevTimeouts &timeouts, const CommandBytes &repeating);

    // The context the edition's device information and start-up run on.
    _cosDeviceContext *editionContext(void *context, _cosDeviceContext &copy, uint32_t *rc) const;

    unsigned int m_supported;
    uint64_t m_timeoutMs;
};

// The full editions: connection start-up, channel key, key import and the
// module's signature on top of an edition's Pure class.
template <class Pure>
class DevAPI_WBFImageModuleFull : public Pure {
public:
    template <class Transport, class... Counts>
    DevAPI_WBFImageModuleFull(Transport *transport, _COSAPI_COSTYPE cosType, Counts... counts)
        : Pure(transport, counts...), m_cosType(cosType) {}

    using Pure::sendCommand;
    using Pure::sendCommandEx;

    // Serial number and firmware id, feature decoder, channel IV (0xB1); no drain.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override {
        if (!this->m_baseAPI) return COSAPI_BASEAPI_INVALID;
        if (!this->m_recvParser) return COSAPI_RECVPARSER_INVALID;
        _cosDeviceContext copy;
        uint32_t rc = COSAPI_OK;
        _cosDeviceContext *ctx = this->editionContext(context, copy, &rc);
        if (rc != COSAPI_OK) return rc;
        return this->startChannel(handle, ctx, name, length, m_cosType, false);
    }
    uint32_t uninitdevice(void *handle, void *context) override { return DevAPI::uninitdevice(handle, context); }
    uint32_t signWithSM2(void *handle, void *context, const unsigned char *data, size_t length,
                         unsigned char *signature, size_t *signatureLength) override {
        if (!this->m_baseAPI) return COSAPI_BASEAPI_INVALID;
        if (!this->m_recvParser) return COSAPI_RECVPARSER_INVALID;
        return this->signOnModule(handle, static_cast<_cosDeviceContext *>(context), data, length, signature,
                                  signatureLength);
    }
    uint32_t setCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override {
        if (!this->m_baseAPI) return COSAPI_BASEAPI_INVALID;
        if (!this->m_recvParser) return COSAPI_RECVPARSER_INVALID;
        return this->sendChannelKey(handle, static_cast<_cosDeviceContext *>(context), key, length);
    }
    uint32_t importCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override {
        if (!this->m_baseAPI) return COSAPI_BASEAPI_INVALID;
        if (!this->m_recvParser) return COSAPI_RECVPARSER_INVALID;
        return this->importKey(handle, static_cast<_cosDeviceContext *>(context), key, length);
    }

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

private:
    _COSAPI_COSTYPE m_cosType;
};

// Enrolment counts 10 and 8; waits 2000 ms for its device information and start-up.
class DevAPI_WBFMOH160FPModulePure : public DevAPI_WBFImageModulePure {
public:
    explicit DevAPI_WBFMOH160FPModulePure(BaseAPIEx_WBFKey *transport);
};

// Enrolment counts 12 and 12; the product id is always the sensor id.
class DevAPI_WBFMOH96FPModulePure : public DevAPI_WBFImageModulePure {
public:
    explicit DevAPI_WBFMOH96FPModulePure(BaseAPIEx_WBFKey *transport);
    // The erase waits at most 10000 ms for the module's answer.
    ToLoaderRules toLoaderRules() const override { return ToLoaderRules{0x1, false, 10000}; }
};

// Enrolment counts 16 and 15.
class DevAPI_WBFMOHFPModulePure : public DevAPI_WBFImageModulePure {
public:
    explicit DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey *transport);
};

// Enrolment counts given at construction (ulEnrollCountEx first); reads the chip id.
class DevAPI_WBFMOHG3FPModulePure : public DevAPI_WBFImageModulePure {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x369818;
    DevAPI_WBFMOHG3FPModulePure(BaseAPIEx_WBFKey *transport, uint64_t enrollCountEx, uint64_t enrollCount);
    // Loader protocol versions 1 to 3, each awaited on the caller's context.
    ToLoaderRules toLoaderRules() const override { return ToLoaderRules{0x7, false, 0}; }
};

class DevAPI_WBFMOH160FPModule : public DevAPI_WBFImageModuleFull<DevAPI_WBFMOH160FPModulePure> {
public:
    DevAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType);
};

class DevAPI_WBFMOH96FPModule : public DevAPI_WBFImageModuleFull<DevAPI_WBFMOH96FPModulePure> {
public:
    DevAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType);
};

class DevAPI_WBFMOHFPModule : public DevAPI_WBFImageModuleFull<DevAPI_WBFMOHFPModulePure> {
public:
    DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType);
};

class DevAPI_WBFMOHG3FPModule : public DevAPI_WBFImageModuleFull<DevAPI_WBFMOHG3FPModulePure> {
public:
    DevAPI_WBFMOHG3FPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType, uint64_t enrollCountEx,
                            uint64_t enrollCount);
};
