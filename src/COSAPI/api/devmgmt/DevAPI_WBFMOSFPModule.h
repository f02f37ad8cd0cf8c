// Device management of the USB secure-sensor modules (MOS): image modules
// whose connection start-up keys the channel with a fresh session key and then
// makes the module prove, by an SM2 signature over a fresh 32-byte challenge,
// that it holds the private half of the module-authentication key
// (cosapi::devmgmt::moduleAuthPublicKey).
//
// Every operation runs on the caller's context. The device information is
// that of the image modules with enrolment counts 6 and 6 and no chip id.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOHFPModule.h"

class DevAPI_WBFMOSFPModulePure : public DevAPI_WBFImageModulePure {
public:
    static constexpr size_t kSessionKeyLength = 16;
    static constexpr size_t kChallengeLength = 32;
    static constexpr size_t kSignatureLength = 64;

    DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType);

    uint32_t formatDevice(void *handle, void *context, unsigned char kind, const unsigned char *data,
                          size_t length) override;
    uint32_t signWithSM2(void *handle, void *context, const unsigned char *data, size_t length,
                         unsigned char *signature, size_t *signatureLength) override;
    uint32_t uninitdevice(void *handle, void *context) override;
    uint32_t setCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override;
    uint32_t importCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) override;

    // Raw packets as the other module families, except that a null packet or
    // reply-length pointer is COSAPI_ARGUMENTBAD here.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

protected:
    _COSAPI_COSTYPE m_cosType;
};

class DevAPI_WBFMOSFPModule : public DevAPI_WBFMOSFPModulePure {
public:
    DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType);

    // Serial number and firmware id, feature decoder, channel IV (0xB1); a
    // fresh session key through setCommCryptKey when the module takes a
    // channel key (a refusal ends the start-up); the module signs a fresh
    // challenge (0xB4) and the signature must verify under the
    // module-authentication key (COSAPI_CRYPTO_FAIL when it does not).
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
};
