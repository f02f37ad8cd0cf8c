// Device management of the lock-style fingerprint module that talks APDUs
// inside HID reports (BaseAPIEx_HIDKey), and of its two loaders:
//
//   DevAPI_HIDLockFPModule      COS type 183, the module's application firmware
//   DevAPI_HIDLockFPLoader      COS type 184, the module's own loader
//   DevAPI_HIDLockCommonLoader  COS type 231, a common loader
//
// Every exchange builds a fresh report parameter record without the trailing
// report (ProtocalParam_MX704; the common loader a ProtocalParam_HIDKey with
// the flag cleared) and maps the reply's status word with RecvParser_SKF.
//
//   getDeviceInfo  0x8000 only (any other bit COSAPI_NOT_SUPPORTED; without it
//                  nothing is sent): the version APDU, its data (at most 127
//                  bytes, else COSAPI_RECEIVE_DATA_INVALID) in szVersion:
//                  module 80 FB on the caller's context and the active channel;
//                  FP loader E0 04 (little-endian extended lengths) likewise;
//                  common loader E0 04 on a 1000 ms copy, plain
//   toLoader       module, mode 1 only (else COSAPI_ARGUMENTBAD, nothing sent):
//                  80 FE with the lock modules' to-loader guard, 1000 ms copy,
//                  active channel
//   clearCOS       module: 80 1A on a copy of the caller's context, active channel
//   initdevice     loaders: the transport's named lock; module: the default
//   updateCOS      loaders, kind 1 only (else COSAPI_ARGUMENTBAD): the FP loader
//                  plays an image of APDU records (ApduRecordImage.h); the
//                  common loader sends the encrypted block transfer
//                  (EncryptedBlockTransfer.h) as bare binary streams on a
//                  1000 ms copy, each answered by a status word (its reply's
//                  last two bytes; a shorter reply COSAPI_RECEIVE_DATA_INVALID)
//   raw            the caller's context, no channel key, the reply as it is:
//                  sendCommand a binary APDU (module; the HID framing carries
//                  none and answers COSAPI_CMDSET_NOT_SUPPORT) or a binary
//                  stream (loaders); sendCommandEx module packets (1), binary
//                  streams (2) and, on the module, lock-module packets (4); the
//                  FP loader offers no sendCommandEx
//
// Both loaders check their image whole before anything is sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;
class CmdSet_Apdu;

// What the three classes share: the transport, the status-word parser, the
// version query and the raw pass-through of a set type.
class DevAPI_HIDLockBase : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_VERSION;

    ~DevAPI_HIDLockBase() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;

protected:
    // The transport is kept, not owned.
    explicit DevAPI_HIDLockBase(BaseAPIEx_HIDKey *transport);

    // The class's version APDU; the reply's data in text.
    virtual uint32_t versionQuery(void *handle, void *context, std::vector<unsigned char> &text) = 0;
    // One APDU on the caller's context (timeoutMs 0) or a copy with that
    // time-out, with or without the active channel; the status word mapped;
    // with data, the reply's data there.
    uint32_t lockApdu(void *handle, void *context, uint64_t timeoutMs, bool activeChannel,
                      const CmdSet_Apdu &request, CmdSet_Apdu &reply, std::vector<unsigned char> *data = nullptr);

    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
    // The common loader's report parameters (ProtocalParam_HIDKey without the
    // trailing report) rather than ProtocalParam_MX704.
    bool m_commonLoaderReports = false;
};

class DevAPI_HIDLockFPModule : public DevAPI_HIDLockBase {
public:
    // Milliseconds of the switch to the loader.
    static constexpr uint64_t kToLoaderTimeoutMs = 1000;

    explicit DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDLockFPModule() override;

    // Variadic part: two values not used, then int mode (1).
    uint32_t toLoader(void *handle, void *context, ...) override;
    uint32_t clearCOS(void *handle, void *context, ...) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;

    uint32_t fpModuleToLoader(void *handle, void *context);
    uint32_t clearUserCOS(void *handle, void *context);

protected:
    uint32_t versionQuery(void *handle, void *context, std::vector<unsigned char> &text) override;
};

// What the two loaders share: the named lock, updateCOS and the binary-stream pass-through.
class DevAPI_HIDLockLoader : public DevAPI_HIDLockBase {
public:
    ~DevAPI_HIDLockLoader() override;

    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: image, its length (size_t), COSAPI_ProgressFunc, user, int kind (must be 1).
    uint32_t updateCOS(void *handle, void *context, ...) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;

    virtual uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                                       COSAPI_ProgressFunc progress, void *user) = 0;

protected:
    using DevAPI_HIDLockBase::DevAPI_HIDLockBase;
};

class DevAPI_HIDLockFPLoader : public DevAPI_HIDLockLoader {
public:
    explicit DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDLockFPLoader() override;

    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user) override;

protected:
    uint32_t versionQuery(void *handle, void *context, std::vector<unsigned char> &text) override;
};

class DevAPI_HIDLockCommonLoader : public DevAPI_HIDLockLoader {
public:
    // Milliseconds of its version query and of every packet of a transfer.
    static constexpr uint64_t kTimeoutMs = 1000;

    explicit DevAPI_HIDLockCommonLoader(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDLockCommonLoader() override;

    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;
    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user) override;

protected:
    uint32_t versionQuery(void *handle, void *context, std::vector<unsigned char> &text) override;
};
