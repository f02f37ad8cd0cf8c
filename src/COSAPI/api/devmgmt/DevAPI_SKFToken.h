// Device management of the GM/T 0016 tokens (SKF keys), once, over the
// token's transport: device information, the firmware erase and the raw
// pass-through. A token class is a binding (SKFTokenDev below: its
// transport, the protocol record each command gets, the APDU set of the
// information request) with its few differences written out.
//
//   getDeviceInfo  80 04 (Le 0) is sent whenever the request bits are all
//                  supported (kSkfTokenDevInfo), also for none; a status word
//                  other than 9000 writes nothing; the fields come from the
//                  record (SKFTokenInfo.h; a record under 200 bytes is
//                  COSAPI_RECEIVE_DATA_INVALID); for 0x8000 the module's
//                  version text follows (module packet 0xA9 under the
//                  transport's channel key, at most 127 bytes).
//   clearCOS       80 ED with the 32-byte erase guard (a setting:
//                  cosapi::devmgmt::tokenEraseGuard), plain.
//   sendCommand    the caller's bytes as a binary stream, plain; the reply
//                  as the framing delivers it, no status word mapped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"

class CmdCryptParam;
class CmdSet;
class CmdSet_Apdu;
class RecvParser_SKF;
class RecvParser_SModule;

class DevAPI_SKFToken : public DevAPI {
public:
    ~DevAPI_SKFToken() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // The firmware erase; COSAPI_NOT_SUPPORTED on the tokens that have none.
    uint32_t clearCOS(void *handle, void *context, ...) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;

    DevAPI_SKFToken(const DevAPI_SKFToken &) = delete;
    DevAPI_SKFToken &operator=(const DevAPI_SKFToken &) = delete;

protected:
    // erases: whether the token has the firmware erase.
    explicit DevAPI_SKFToken(bool erases);

    // 80 ED with the guard, the status word mapped.
    uint32_t eraseFirmware(void *handle, void *context);

    // The binding.
    virtual bool hasTransport() const = 0;
    // One exchange with a fresh protocol record of the binding.
    virtual uint32_t exchange(void *handle, void *context, const CmdCryptParam *key, const CmdSet &request,
                              CmdSet &reply) = 0;
    virtual std::unique_ptr<CmdSet_Apdu> newInfoSet() const = 0;
    // The transport's active channel key, null while the channel is plain.
    virtual const CmdCryptParam *currentKey() const = 0;
    virtual uint32_t transportMutex(const unsigned char *name, size_t length) = 0;
    // The key of the information request: none.
    virtual const CmdCryptParam *infoKey() const { return nullptr; }

private:
    std::unique_ptr<RecvParser_SKF> m_recvParser;
    std::unique_ptr<RecvParser_SModule> m_moduleParser;
    const bool m_erases;
};

template <class Transport, class Param, class InfoSet>
class SKFTokenDev : public DevAPI_SKFToken {
public:
    Transport *transport() const { return m_baseAPI; }

protected:
    SKFTokenDev(Transport *transport, bool erases) : DevAPI_SKFToken(erases), m_baseAPI(transport) {}

    bool hasTransport() const override { return m_baseAPI != nullptr; }
    uint32_t exchange(void *handle, void *context, const CmdCryptParam *key, const CmdSet &request,
                      CmdSet &reply) override {
        Param param{};
        return m_baseAPI->sendCommand(handle, context, key, nullptr, &param, &request, &reply);
    }
    std::unique_ptr<CmdSet_Apdu> newInfoSet() const override { return std::make_unique<InfoSet>(); }
    const CmdCryptParam *currentKey() const override { return m_baseAPI ? m_baseAPI->activeCryptParam() : nullptr; }
    uint32_t transportMutex(const unsigned char *name, size_t length) override {
        return m_baseAPI->initCommunicateMutex(name, length);
    }

    Transport *const m_baseAPI;
};
