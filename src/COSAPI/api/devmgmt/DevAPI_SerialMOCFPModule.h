// Device management of the fingerprint modules on a serial line
// (BaseAPIEx_SerialFPModule): the match-on-chip modules and the match-on-host
// module of the same command set.
//
// These classes are the serial binding of the USB module classes
// (DevAPI_WBFMOCFPModulePure, DevAPI_WBFMOCFPModule): the same operations over
// the serial seam, with the serial line's data:
//   time-outs   match-on-chip: device information and start-up 300 ms,
//               format 1000 ms, channel key, key import and signature 800 ms;
//               the match-on-host module: the caller's context throughout;
//               erase, switch to the loader, serial number and baud rate: the
//               caller's context
//   exchanges   every command through the transport's repeating exchange
//               (repeats after a cipher failure or time-out, resends while the
//               module reports a CRC error), except 0xA7 and 0xA9 (one
//               exchange) and 0xFD (written only, no reply read)
//   channel     the to-loader command goes on the active channel
//   no LED, no selective suspend, no drain of a stale reply at start-up,
//   loader protocol version 1 only.
//
// Besides the USB operations the full classes have the serial modules' own:
//   switchSerialParameter   0xA0 with the baud rate's index (9600 0, 19200 1,
//                           38400 2, 57600 3, 115200 4; other rates
//                           COSAPI_ARGUMENTBAD, nothing sent); the host's own
//                           rate travels in the caller's context
//   writeSN                 0xA2 with the caller's bytes
//   activate                answers 0, sends nothing
//   calibrate_communication 0xA5 with 0x55 0xAA repeated 100 times
//
// The channel key follows the module families' one rule
// (DevAPI_WBFMOCFPModule.h): the host never switches to a key on its own, so
// host and module never disagree about the channel.
//
// The Pure classes pass raw packets and (match-on-chip) switch to the loader;
// they report no device information (mask 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"

class BaseAPIEx_SerialFPModule;

namespace cosapi {
namespace devmgmt {

// The commands the serial module classes send through the transport's
// repeating exchange.
DevAPI_WBFMOCFPModulePure::CommandBytes serialRepeatingCommands();

}  // namespace devmgmt
}  // namespace cosapi

// What every serial module class changes in a USB module class.
template <class Base>
class DevAPI_SerialModuleBinding : public Base {
public:
    uint32_t controlLED(void *handle, void *context, unsigned int led, unsigned int state) override {
        return DevAPI::controlLED(handle, context, led, state);
    }
    uint32_t setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds) override {
        return DevAPI::setUSBSelectiveSuspend(handle, context, idleMilliseconds);
    }
    // Version 1 only, written without waiting for the answer (reply flag 0),
    // on the caller's context and the active channel; erase on the caller's.
    typename Base::ToLoaderRules toLoaderRules() const override {
        typename Base::ToLoaderRules rules{0x1, true, 0};
        rules.activeChannel = true;
        return rules;
    }

protected:
    using Base::Base;
};

class DevAPI_SerialMOCFPModulePure : public DevAPI_SerialModuleBinding<DevAPI_WBFMOCFPModulePure> {
public:
    // The match-on-chip modules' time-outs.
    static constexpr DevTimeouts kSerialTimeouts{300, 0, 300, 1000, 800, 800, 800, 0, 0};

    // The transport is kept, not owned.
    explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule *transport);
    ~DevAPI_SerialMOCFPModulePure() override;

    // Mask 0 (null pointer COSAPI_ARGUMENTBAD); no device information at all.
    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // The Pure class does not erase the firmware.
    uint32_t clearCOS(void *handle, void *context, ...) override;
};

class DevAPI_SerialMOCFPModule : public DevAPI_SerialModuleBinding<DevAPI_WBFMOCFPModule> {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x169818;
    // Milliseconds the match-on-chip calibration waits for the module.
    static constexpr uint64_t kCalibrationTimeoutMs = 300;
    // The calibration pattern: 0x55 0xAA, this many times.
    static constexpr size_t kCalibrationPairs = 100;

    // The transport is kept, not owned.
    DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType);
    ~DevAPI_SerialMOCFPModule() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // Variadic part: const unsigned char* data, size_t length (not used).
    uint32_t activate(void *handle, void *context, ...) override;
    // Variadic part: const unsigned char* serial, size_t length.
    uint32_t writeSN(void *handle, void *context, ...) override;
    // The four line-parameter bytes are not used.
    uint32_t switchSerialParameter(void *handle, void *context, unsigned int baudRate, unsigned char dataBits,
                                   unsigned char stopBits, unsigned char parity, unsigned char flowControl) override;

    // The line calibration on a 300 ms copy of the context; answers 0 whatever
    // the module does with it (a module at another rate may not answer).
    uint32_t calibrate_communication(void *handle, void *context);

protected:
    // A family of the same command set with its own time-outs and device-information rules.
    DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType,
                             const DevTimeouts &timeouts, const DevInfoRules &infoRules);

    // Sends the calibration pattern (0xA5) on the context with that time-out
    // (0: the caller's), repeating exchange, active channel; the exchange's code.
    uint32_t sendCalibration(void *handle, void *context, uint64_t timeoutMs);
};
