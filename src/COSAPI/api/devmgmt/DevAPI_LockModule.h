// Device management of the fingerprint lock modules, which speak lock-module
// packages: a command package (identifier 0x01, module address FF FF FF FF,
// command byte, data) answered by an acknowledge package (identifier 0x07)
// whose first content byte is the confirmation code (RecvParser_LockModule).
//
// DevAPI_LockModule is the family's logic over one transport; each class is
// its binding:
//   DevAPI_USBLockModule        COS type 222, BaseAPIEx_WBFKey
//   DevAPI_SerialLockFPModule   COS type 159, BaseAPIEx_SerialLockFPModule
//   DevAPI_SerialLock2FPModule  COS type 212, BaseAPIEx_SerialLockFPModule
//
//   toLoader    mode 1 only (other modes COSAPI_ARGUMENTBAD, nothing sent):
//               0xFE with the to-loader guard on a 1000 ms copy of the
//               context; the package is written once and one reply read once
//   clearCOS    0x1A 0x01 on a copy of the caller's context (its time-out kept)
//   raw         sendCommand: the caller's bytes as a prebuilt package
//               ("CMDSET_LOCKMODULEBIN"); sendCommandEx: that set type or 2 (a
//               raw stream); the caller's context, no channel key, the reply
//               handed back unchanged
// The packages of toLoader, clearCOS and the classes' own commands travel
// with the transport's active channel parameters. A reply that is not an
// acknowledge package answers COSAPI_RECEIVE_DATA_INVALID.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

class CmdSet_LockModule;

template <class Transport, class Param>
class DevAPI_LockModule : public DevAPI {
public:
    ~DevAPI_LockModule() override;

    // Mask 0 (null pointer COSAPI_ARGUMENTBAD).
    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // COSAPI_NOT_SUPPORTED for any request.
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // Variadic part: two values not used, then int mode (1).
    uint32_t toLoader(void *handle, void *context, ...) override;
    uint32_t clearCOS(void *handle, void *context, ...) override;

    uint32_t fpModuleToLoader(void *handle, void *context);
    uint32_t clearUserCOS(void *handle, void *context);

    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;

protected:
    // The transport is kept, not owned. packageType: the set type of
    // sendCommandEx that carries a prebuilt package.
    DevAPI_LockModule(Transport *transport, _COSAPI_CMDSET_TYPE packageType);

    // The to-loader guard; the lock modules' own by default.
    virtual void toLoaderGuard(unsigned char *guard) const;

    // One command package on a copy of the context with that time-out (0: the
    // caller's context as it is), written once, one reply read once; the
    // confirmation code mapped, the reply in `reply`.
    uint32_t lockCommand(void *handle, void *context, uint64_t timeoutMs, unsigned char command,
                         const unsigned char *data, size_t length, CmdSet_LockModule &reply);

    Transport *m_baseAPI;

private:
    _COSAPI_CMDSET_TYPE m_packageType;
};

extern template class DevAPI_LockModule<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;
extern template class DevAPI_LockModule<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>;

// The lock module on USB; sendCommandEx types 2 and 4.
class DevAPI_USBLockModule : public DevAPI_LockModule<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
public:
    explicit DevAPI_USBLockModule(BaseAPIEx_WBFKey *transport);
    ~DevAPI_USBLockModule() override;
};

// The lock module on a serial line; sendCommandEx types 1 and 2.
class DevAPI_SerialLockFPModule
    : public DevAPI_LockModule<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule> {
public:
    static constexpr unsigned int kLowestBaudRate = 9600;
    static constexpr unsigned int kHighestBaudRate = 115200;

    explicit DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule *transport);
    ~DevAPI_SerialLockFPModule() override;

    // 0x0E with 04 and the rate divided by 9600 (rounded down) on an 800 ms
    // copy; rates below 9600 or above 115200 COSAPI_ARGUMENTBAD, nothing sent.
    // The host's own rate travels in the caller's context. The line-parameter
    // bytes are not used.
    uint32_t switchSerialParameter(void *handle, void *context, unsigned int baudRate, unsigned char dataBits,
                                   unsigned char stopBits, unsigned char parity, unsigned char flowControl) override;
};

// The second serial lock module: its version text (0xFB) and the switch to
// its loader with the modules' version-1 to-loader guard; it does not erase
// its firmware.
class DevAPI_SerialLock2FPModule
    : public DevAPI_LockModule<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule> {
public:
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_VERSION;

    explicit DevAPI_SerialLock2FPModule(BaseAPIEx_SerialLockFPModule *transport);
    ~DevAPI_SerialLock2FPModule() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // 0x8000: 0xFB on a 1000 ms copy; a text over 127 bytes COSAPI_RECEIVE_DATA_INVALID.
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t clearCOS(void *handle, void *context, ...) override;

protected:
    void toLoaderGuard(unsigned char *guard) const override;
};
