// Device management of the serial modules whose fingers are matched on the
// host, and of the simple serial module.
//
//   DevAPI_SerialMOHFPModule     COS types 52, 91, 102: the serial match-on-chip
//                                class (DevAPI_SerialMOCFPModule) with the
//                                image modules' device information (capacity
//                                1000, first index 0, enrolment counts 16 and
//                                15, no 0xB7), everything on the caller's
//                                context, no format and no key import; its
//                                start-up calibrates the line first (0xA5 on an
//                                800 ms copy of the context; a failed exchange
//                                ends the start-up)
//   DevAPI_SerialMOH80FPModule   COS type 144 and
//   DevAPI_SerialMOHG3FPModule   COS type 157 (its Pure class COS type 156):
//                                the serial binding of the USB image modules
//                                (DevAPI_WBFImageModulePure and its full
//                                template): one exchange per command, the
//                                caller's context, loader protocol version 1
//                                awaited; MOH80: enrolment counts 16 and 16 and
//                                an erase guard block of its own (the settings'
//                                MOH80 clear guard block); MOHG3: the counts
//                                given at construction, device information on
//                                a 300 ms copy of the context, the erase on a
//                                30000 ms copy
//   DevAPI_SerialSimple          COS type 142: raw byte streams
//                                (BaseAPIEx_SerialSimple), no device
//                                information
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"

class BaseAPIEx_SerialFPModule;

// ---- MOH ----------------------------------------------------------------------------

// Raw packets only; no switch to the loader.
class DevAPI_SerialMOHFPModulePure : public DevAPI_SerialMOCFPModulePure {
public:
    explicit DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule *transport);
    ~DevAPI_SerialMOHFPModulePure() override;

    uint32_t toLoader(void *handle, void *context, ...) override;
};

class DevAPI_SerialMOHFPModule : public DevAPI_SerialMOCFPModule {
public:
    static constexpr DevTimeouts kMOHTimeouts{0, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr uint64_t kCalibrationTimeoutMs = 800;
    static constexpr uint32_t kEnrollCount = 16;
    static constexpr uint32_t kEnrollCountEx = 15;

    DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType);
    ~DevAPI_SerialMOHFPModule() override;

    using DevAPI_SerialMOCFPModule::sendCommand;
    using DevAPI_SerialMOCFPModule::sendCommandEx;

    // Calibrates the line, then the match-on-chip start-up on the caller's context.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t formatDevice(void *handle, void *context, unsigned char kind, const unsigned char *data,
                          size_t length) override;
    uint32_t importCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override;

    // The line calibration on an 800 ms copy of the context: the exchange's
    // code (the module's status is not looked at).
    uint32_t calibrate_communication(void *handle, void *context);

private:
    // Capacity 1000 from index 0 and the fixed enrolment counts.
    static DevInfoRules infoRules();
};

// ---- MOH80 ----------------------------------------------------------------------------

class DevAPI_SerialMOH80FPModulePure : public DevAPI_WBFImageModulePure {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x169818;
    static constexpr DevTimeouts kMOH80Timeouts{0, 0, 0, 0, 0, 0, 0, 0, 0};

    explicit DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule *transport);
    ~DevAPI_SerialMOH80FPModulePure() override;

    // The MOH80 modules' own guard block (cosapi::devmgmt::moh80ClearGuardBlock).
    void clearGuard(unsigned char *block) const override;
};

class DevAPI_SerialMOH80FPModule : public DevAPI_WBFImageModuleFull<DevAPI_SerialMOH80FPModulePure> {
public:
    DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType);
};

// ---- MOHG3 ----------------------------------------------------------------------------

class DevAPI_SerialMOHG3FPModulePure : public DevAPI_WBFImageModulePure {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x169818;
    static constexpr uint64_t kInfoTimeoutMs = 300;
    static constexpr uint64_t kClearTimeoutMs = 30000;

    // Enrolment counts as reported in ulEnrollCountEx, then in ulEnrollCount.
    DevAPI_SerialMOHG3FPModulePure(BaseAPIEx_SerialFPModule *transport, uint64_t enrollCountEx,
                                   uint64_t enrollCount);
    ~DevAPI_SerialMOHG3FPModulePure() override;

    // Version 1 awaited on the caller's context; the erase on a 30000 ms copy.
    ToLoaderRules toLoaderRules() const override { return ToLoaderRules{0x1, false, kClearTimeoutMs}; }
};

class DevAPI_SerialMOHG3FPModule : public DevAPI_WBFImageModuleFull<DevAPI_SerialMOHG3FPModulePure> {
public:
    DevAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType,
                               uint64_t enrollCountEx, uint64_t enrollCount);

    // The start-up on the caller's context (the device information it reads
    // keeps its own 300 ms copy).
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
};

// ---- the simple serial module --------------------------------------------------------

class DevAPI_SerialSimple : public DevAPI_PassThrough<BaseAPIEx_SerialSimple, ProtocalParam_SerialSimple> {
public:
    explicit DevAPI_SerialSimple(BaseAPIEx_SerialSimple *transport);
    ~DevAPI_SerialSimple() override;

    // COSAPI_NOT_SUPPORTED, whatever the argument.
    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    // Kind 2 only (a raw stream); the read asks for at most as many bytes as
    // the caller's reply length says. Other kinds COSAPI_NOT_SUPPORTED.
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;
};
