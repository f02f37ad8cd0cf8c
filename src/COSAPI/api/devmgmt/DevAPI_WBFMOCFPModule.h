// Device management of the match-on-chip fingerprint modules on USB.
//
// Both classes talk to the module over the module-command seam
// (ModuleExchange; here the USB transport BaseAPIEx_WBFKey) in module packets:
// one command byte and its data out, one status byte and its data back; the
// status is mapped with RecvParser_SModule. The time-outs of the operations
// are data (DevTimeouts), so a family on another transport gives its own.
//
// DevAPI_WBFMOCFPModulePure reads the device information, controls the LED,
// sets USB selective suspend, passes raw packets through, switches the module
// to its loader and erases its firmware (DevAPI_WBFMOCFPModulePure_loader.cpp;
// the derived module families state their own rules for these two).
// DevAPI_WBFMOCFPModule adds the connection start-up (input drain, device
// information, feature decoder, channel IV), channel keys, the module's SM2
// signature, formatting and key import.
//
// The channel state lives in the transport and is shared by every API object
// of the connection: initdevice hands the transport this object's feature
// decoder and the IV (SM4-CBC), whatever its length; a successful
// setCommCryptKey stores the key and makes the channel active; an empty key
// makes it plain again.
//
// The channel-key rule of every module family (USB, image, secure-sensor,
// serial, HID and Tarsk classes all reach it through sendChannelKey):
//   1. an empty key (null or length 0) makes the channel plain, sends nothing
//      and answers 0;
//   2. a key longer than the channel record holds (128 bytes) answers
//      COSAPI_ARGUMENTBAD and sends nothing;
//   3. a key the module cannot take answers COSAPI_NOT_SUPPORTED, sends
//      nothing and leaves the channel as it was: before initdevice has read
//      the module's features, when they say the module takes no channel key
//      (a family whose module's own answer decides skips this test:
//      m_channelKeyByFeature), or when the IV the module handed out is
//      shorter than one SM4 block (16 bytes; the framings use the first 16
//      bytes of a longer one);
//   4. otherwise the key goes to the module SM2-encrypted (0xB5, plain); a
//      failure is answered and leaves the channel as it was; on success the
//      key is stored and the channel becomes active; answer 0.
// A key that is not installed is never answered with 0, so a caller that
// gets 0 knows that host and module both encipher from then on.
//
// A family on another transport is a binding of these classes (their
// protected constructors): its seam, its time-outs (0: the caller's context
// unchanged), the commands it sends through the transport's repeating form,
// its device-information and to-loader rules.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <bitset>
#include <memory>

#include "COSAPI/COSFeature.h"
#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/devmgmt/SModuleDevCommands.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;

class DevAPI_WBFMOCFPModulePure : public DevAPI {
public:
    // The request flags getDeviceInfo serves.
    static constexpr unsigned int kSupportedDevInfo = 0x369818;

    // The transport is kept, not owned. toLoaderReply 1: the to-loader command
    // waits for the module's answer; 0: it is only written.
    explicit DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey *transport);
    DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey *transport, uint8_t toLoaderReply);
    ~DevAPI_WBFMOCFPModulePure() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds) override;
    // state 0: off (0xF4), 1: on (0xF3), any other: nothing. The LED argument is not used.
    uint32_t controlLED(void *handle, void *context, unsigned int led, unsigned int state) override;
    // Variadic part: two values not used, then int mode: 1, 3 or 4 switch to the
    // loader of protocol version 1, 2 or 3 (0xFD with the version's guard);
    // a mode whose version the class does not offer answers
    // COSAPI_ARGUMENTBAD and sends nothing.
    uint32_t toLoader(void *handle, void *context, ...) override;
    // Variadic part: nothing. Erases the application firmware (clearUserCOS).
    uint32_t clearCOS(void *handle, void *context, ...) override;

    // The switch to the loader of protocol version 1, 2 and 3 as the class's
    // rules say (toLoaderRules); a version it does not offer answers
    // COSAPI_ARGUMENTBAD. A write that fails is reported in every case.
    uint32_t fpModuleToLoader(void *handle, void *context);
    uint32_t fpModuleToLoader_v2(void *handle, void *context);
    uint32_t fpModuleToLoader_v3(void *handle, void *context);
    // 0xFE with the clear guard block on the active channel.
    uint32_t clearUserCOS(void *handle, void *context);

    // How a module family switches to its loader and erases its firmware.
    struct ToLoaderRules {
        unsigned versions;        // bit v-1 set: loader protocol version v is offered
        bool byReplyFlag;         // versions 1 and 2 follow the reply flag on the to-loader time-out's
                                  // context; otherwise every version awaits the answer on the caller's
        uint64_t clearTimeoutMs;  // 0: the erase runs on the caller's context; else on a copy with this time-out
        bool activeChannel = false;  // the to-loader command on the active channel (else plain)
    };
    // These modules: versions 1 to 3, by reply flag, erase on the caller's context.
    virtual ToLoaderRules toLoaderRules() const;
    // The 128-byte guard block of the erase command; these modules: the
    // shared clear guard block of the settings.
    virtual void clearGuard(unsigned char *block) const;

    // Raw packets: the reply status is not mapped. A null reply buffer returns
    // only the reply length; a short one answers COSAPI_BUFFER_TOO_SMALL.
    // sendCommand sends a module packet; sendCommandEx type 1 a module packet,
    // 2 a raw stream.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                         size_t length, unsigned char *reply, size_t *replyLength) override;

    COSFeature_FPModule *feature() const { return m_feature.get(); }
    uint8_t toLoaderReply() const { return m_toLoaderReply; }

    // Milliseconds of the operations' context copies (0: the caller's context
    // unchanged; the drain: 0 reads no stale reply at all).
    struct DevTimeouts {
        uint64_t info;        // getDeviceInfo
        uint64_t led;         // controlLED
        uint64_t startUp;     // initdevice
        uint64_t format;      // formatDevice
        uint64_t channelKey;  // setCommCryptKey
        uint64_t importKey;   // importCommCryptKey
        uint64_t sign;        // signWithSM2
        uint64_t toLoader;    // the switch to the loader by the reply flag
        uint64_t drain;       // the wait for a stale reply at start-up
    };
    // The USB modules: 2000 ms, the format and the channel key 3000 ms, the drain 32 ms.
    static constexpr DevTimeouts kUsbTimeouts{2000, 2000, 2000, 3000, 3000, 2000, 2000, 2000, 32};
    const DevTimeouts &timeouts() const { return m_timeouts; }

    // Command bytes a family sends through its transport's repeating form.
    using CommandBytes = std::bitset<256>;

protected:
    // A family on another transport: its seam, reply flag, time-outs and the
    // commands that go through the transport's repeating form.
    DevAPI_WBFMOCFPModulePure(ModuleExchange *link, uint8_t toLoaderReply, const DevTimeouts &timeouts,
                              const CommandBytes &repeating = CommandBytes());

    // Channel use of a command: the transport's active channel key, or plain.
    static constexpr ModuleCall kActive = ModuleCall::asIs();
    static constexpr ModuleCall kPlain = ModuleCall::asIs().plainChannel();

    // How a module family fills the device information from its answers.
    struct DevInfoRules {
        bool fixedCapacity = false;  // capacity 1000 and first index 0, whatever 0xA1 says
        bool fixedCounts = false;    // the enrolment counts below, nothing sent (no 0xB7)
        uint32_t enrollCount = 0;
        uint32_t enrollCountEx = 0;
        bool alwaysSensorId = false;  // 0xA7 whatever the feature decoder says
    };

    // The operations of the USB module families, each on the context it is
    // given (a timed copy or the caller's own); the callers make the checks.
    // Fills the requested groups of the device information in their order.
    uint32_t readDeviceInfo(void *handle, _cosDeviceContext *context, unsigned int flags, _COSAPI_DevInfo *info,
                            const DevInfoRules &rules);
    // The common start-up: communication lock, optional drain of a stale reply,
    // serial number and firmware id through the object's own getDeviceInfo,
    // feature decoder handed to the transport, channel IV from 0xB1.
    uint32_t startChannel(void *handle, _cosDeviceContext *context, const unsigned char *name, size_t nameLength,
                          _COSAPI_COSTYPE cosType, bool drain);
    // The channel-key rule above, on the given context.
    uint32_t sendChannelKey(void *handle, _cosDeviceContext *context, const unsigned char *key, size_t length);
    // The module's features, as initdevice handed them to the transport, say
    // that it takes a channel key (false before initdevice).
    bool moduleTakesChannelKey() const;
    uint32_t importKey(void *handle, _cosDeviceContext *context, const unsigned char *key, size_t length);
    uint32_t signOnModule(void *handle, _cosDeviceContext *context, const unsigned char *data, size_t length,
                          unsigned char *signature, size_t *signatureLength);

    // One module command with its data on the given context and the call's
    // channel (kActive, kPlain); the reply lands in `reply` and its status is mapped.
    uint32_t exchange(void *handle, _cosDeviceContext *context, const ModuleCall &call, unsigned char command,
                      const unsigned char *data, size_t length, CmdSet_SModule &reply);
    uint32_t switchToLoader(void *handle, void *context, int version);
    // The switch to the loader of protocol version 1 or 2 by the reply flag.
    uint32_t toLoaderByReplyFlag(void *handle, void *context, int version);

    ModuleExchange *m_baseAPI;
    DevTimeouts m_timeouts;
    CommandBytes m_repeating;
    DevInfoRules m_infoRules;  // what getDeviceInfo fills by
    // Milliseconds paused before the channel IV request (0xB1) at start-up.
    unsigned m_sessionPauseMs = 0;
    // The module's features say whether a channel key is sent at all; false:
    // the key is sent and the module's answer decides.
    bool m_channelKeyByFeature = true;
    std::unique_ptr<RecvParser_SModule> m_recvParser;
    std::unique_ptr<RecvParser_SModule> m_recvParser2;
    std::unique_ptr<COSFeature_FPModule> m_feature;
    uint8_t m_toLoaderReply;
};

class DevAPI_WBFMOCFPModule : public DevAPI_WBFMOCFPModulePure {
public:
    DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType);
    DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType, uint8_t toLoaderReply);
    ~DevAPI_WBFMOCFPModule() override;

    using DevAPI_WBFMOCFPModulePure::sendCommand;
    using DevAPI_WBFMOCFPModulePure::sendCommandEx;

    uint32_t formatDevice(void *handle, void *context, unsigned char kind, const unsigned char *data,
                          size_t length) override;
    uint32_t signWithSM2(void *handle, void *context, const unsigned char *data, size_t length,
                         unsigned char *signature, size_t *signatureLength) override;
    // Drains a stale reply, reads serial number and firmware id, fills the
    // feature decoder, hands it to the transport and takes the channel IV (0xB1).
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t uninitdevice(void *handle, void *context) override;
    // The channel-key rule above, on a context copy with the channel key's time-out.
    uint32_t setCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override;
    uint32_t importCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override;

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

protected:
    // A family on another transport, as the Pure class's protected constructor.
    DevAPI_WBFMOCFPModule(ModuleExchange *link, _COSAPI_COSTYPE cosType, uint8_t toLoaderReply,
                          const DevTimeouts &timeouts, const CommandBytes &repeating);

private:
    _COSAPI_COSTYPE m_cosType;
};
