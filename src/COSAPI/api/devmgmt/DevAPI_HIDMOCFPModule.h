// Device management of the match-on-chip modules reached through HID reports
// (BaseAPIEx_HIDKey).
//
// These classes are the HID binding of the USB module classes
// (DevAPI_WBFMOCFPModulePure, DevAPI_WBFMOCFPModule): the same operations over
// the HID seam, with the HID modules' data:
//   time-outs   none of their own: every operation on the caller's context
//   exchanges   one exchange per command; the HID transport repeats nothing
//   start-up    the named lock, the device information, the features, then a
//               10 ms pause (no drain of a stale reply) before the IV (0xB1)
//   loader      version 1 only, awaited like any command, on the plain channel
//   no chip id (request 0x200000 answers COSAPI_NOT_SUPPORTED), no LED, no
//   selective suspend.
//
// The channel key follows the module families' one rule
// (DevAPI_WBFMOCFPModule.h): a key the module cannot take answers
// COSAPI_NOT_SUPPORTED, sends nothing and leaves the channel as it is.
//
// The Pure class (COS types 45 and 131) only makes the named lock and passes
// raw packets (module packets and frame bodies); it reports no device
// information, and switching to the loader and erasing belong to the full
// class alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"

class BaseAPIEx_HIDKey;

// What every HID module class changes in a USB module class.
template <class Base>
class DevAPI_HIDModuleBinding : public Base {
public:
    // No time-out of their own, no stale reply to drain.
    static constexpr typename Base::DevTimeouts kHidTimeouts{0, 0, 0, 0, 0, 0, 0, 0, 0};

    uint32_t controlLED(void *handle, void *context, unsigned int led, unsigned int state) override {
        return DevAPI::controlLED(handle, context, led, state);
    }
    uint32_t setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds) override {
        return DevAPI::setUSBSelectiveSuspend(handle, context, idleMilliseconds);
    }
    // Version 1 only, awaited on the caller's context, plain; erase on the caller's.
    typename Base::ToLoaderRules toLoaderRules() const override { return typename Base::ToLoaderRules{0x1, false, 0}; }

protected:
    using Base::Base;
};

class DevAPI_HIDMOCFPModulePure : public DevAPI_HIDModuleBinding<DevAPI_WBFMOCFPModulePure> {
public:
    // The transport is kept, not owned.
    explicit DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDMOCFPModulePure() override;

    // Mask 0 (null pointer COSAPI_ARGUMENTBAD); no device information at all.
    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // The transport's named lock for the device name.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Not offered by the Pure class.
    uint32_t toLoader(void *handle, void *context, ...) override;
    uint32_t clearCOS(void *handle, void *context, ...) override;
};

class DevAPI_HIDMOCFPModule : public DevAPI_HIDModuleBinding<DevAPI_WBFMOCFPModule> {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x169818;
    // Milliseconds the start-up pauses before it asks for the IV.
    static constexpr unsigned kStartUpPauseMs = 10;

    // The transport is kept, not owned.
    DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey *transport, _COSAPI_COSTYPE cosType);
    ~DevAPI_HIDMOCFPModule() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
};
