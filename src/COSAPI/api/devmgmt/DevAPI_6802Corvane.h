// Device management of the 6802Corvane device (COS type 188), a token behind
// its own framed link (BaseAPIEx_6802Corvane): the token device management
// (DevAPI_SKFToken) bound to that link, without device information.
//
//   getSupportedDevInfo  mask 0; getDeviceInfo COSAPI_NOT_SUPPORTED for any flags
//   initdevice           the transport's communication lock
//   clearCOS             80 ED with the tokens' 32-byte erase guard (a setting)
//   sendCommand          the caller's bytes as a binary stream in one frame; the
//                        frame's payload back, no status word mapped; a null
//                        command with length 0 sends an empty stream
//
// Every command carries a fresh command id from the CSPRNG (CorvaneCommand.h),
// frame type 70 04.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"

class BaseAPIEx_6802Corvane;

class DevAPI_6802Corvane final : public DevAPI_SKFToken {
public:
    // The transport stays its owner's.
    explicit DevAPI_6802Corvane(BaseAPIEx_6802Corvane *transport);
    ~DevAPI_6802Corvane() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;

protected:
    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void *handle, void *context, const CmdCryptParam *key, const CmdSet &request,
                      CmdSet &reply) override;
    std::unique_ptr<CmdSet_Apdu> newInfoSet() const override;
    const CmdCryptParam *currentKey() const override { return nullptr; }
    uint32_t transportMutex(const unsigned char *name, size_t length) override;

private:
    BaseAPIEx_6802Corvane *const m_baseAPI;
};
