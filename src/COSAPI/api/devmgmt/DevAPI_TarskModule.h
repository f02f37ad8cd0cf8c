// Device management of the Tarsk module, the match-on-chip module inside the
// Tarsk mass-storage edition (BaseAPIEx_TarskModule).
//
// These classes are the Tarsk binding of the USB module classes
// (DevAPI_WBFMOCFPModulePure, DevAPI_WBFMOCFPModule): the same operations over
// the Tarsk seam, with the Tarsk module's data:
//   time-outs   none of their own: every operation on the caller's context
//   start-up    the communication lock, serial number and firmware id, the
//               features, the channel IV (0xB1, plain); no drain, no pause
//   loader      version 1 only, written on the plain channel and not read
//               (the module restarts into its loader)
//   no chip id, version text, LED, selective suspend or firmware erase; the
//   raw pass-through takes module packets only (sendCommand).
//
// The channel key (setCommCryptKey) follows the module families' one rule
// (DevAPI_WBFMOCFPModule.h) but for the feature flag: it goes to the module
// SM2-encrypted under the module family's public key (the channel public key
// of the device-management settings) whatever the features say, and the
// module's answer decides. It is refused before anything is sent when the IV
// the module handed out is shorter than one SM4 block of 16 bytes (none before
// initdevice: COSAPI_NOT_SUPPORTED), and when the key is longer than the
// channel record holds (COSAPI_ARGUMENTBAD).
// importCommCryptKey sends its key in plain (0xB0), as the module's protocol
// has it; the key is never logged.
//
// The Pure class (COS type 46) passes raw packets only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"

class BaseAPIEx_TarskModule;

// What every Tarsk module class changes in a USB module class.
template <class Base>
class DevAPI_TarskModuleBinding : public Base {
public:
    // No time-out of their own, no stale reply to drain.
    static constexpr typename Base::DevTimeouts kTarskTimeouts{0, 0, 0, 0, 0, 0, 0, 0, 0};

    uint32_t controlLED(void *handle, void *context, unsigned int led, unsigned int state) override {
        return DevAPI::controlLED(handle, context, led, state);
    }
    uint32_t setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds) override {
        return DevAPI::setUSBSelectiveSuspend(handle, context, idleMilliseconds);
    }
    uint32_t clearCOS(void *handle, void *context, ...) override { return DevAPI::clearCOS(handle, context); }
    // Module packets only (sendCommand); no sendCommandEx.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override {
        return cosapi::devmgmt::rawModuleCommand(this->m_baseAPI, handle, context,
                                                 cosapi::devmgmt::RawEncoding::ModulePacket, command, length, reply,
                                                 replyLength);
    }
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override {
        return DevAPI::rawCommandEx(handle, context, type, command, length, reply, replyLength);
    }
    // Version 1 only, written without waiting for an answer, plain.
    typename Base::ToLoaderRules toLoaderRules() const override { return typename Base::ToLoaderRules{0x1, true, 0}; }

protected:
    using Base::Base;
};

class DevAPI_TarskModulePure : public DevAPI_TarskModuleBinding<DevAPI_WBFMOCFPModulePure> {
public:
    // The transport is kept, not owned.
    explicit DevAPI_TarskModulePure(BaseAPIEx_TarskModule *transport);
    ~DevAPI_TarskModulePure() override;

    // Mask 0 (null pointer COSAPI_ARGUMENTBAD); no device information at all.
    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t toLoader(void *handle, void *context, ...) override;
};

class DevAPI_TarskModule : public DevAPI_TarskModuleBinding<DevAPI_WBFMOCFPModule> {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x161818;

    // The transport is kept, not owned.
    DevAPI_TarskModule(BaseAPIEx_TarskModule *transport, _COSAPI_COSTYPE cosType);
    ~DevAPI_TarskModule() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
};
