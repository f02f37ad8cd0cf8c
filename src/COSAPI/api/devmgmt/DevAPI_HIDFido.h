// Device management of the maker's FIDO key on HID (COS type 224), over the
// HID key transport. Above all it carries FIDO HID messages for the caller:
//
//   channel identifier (4), command (1), payload length (2, big-endian;
//   ignored on input), payload
//
// The transport's report framing is exactly that layout when the report tag
// is the channel identifier and the channel byte the command, so each
// message gets its own report parameters: both tags = the identifier, channel
// byte = the command at offset 4, 64-byte reports, one trailing report. The
// payload goes out as a raw stream; the answer is rebuilt as identifier,
// command, reply length and reply payload, nothing of it interpreted.
// sendCommandEx takes only the raw-stream set (COSAPI_CMDSET_TYPE_BINSTREAM).
//
// Besides, in the default reports:
//   getDeviceInfo  bit 0x10: 80 1B 00 00 (with the current channel key), the
//                  firmware identification = the first 4 reply bytes
//   toLoader       version 1 only: 80 1E 00 00, no channel key
//   clearCOS       COSAPI_NOT_SUPPORTED
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDFido : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_FIRMWAREID;
    // Identifier, command and length: the smallest message.
    static constexpr size_t kMessageHeader = 7;

    // The transport is kept, not owned.
    explicit DevAPI_HIDFido(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDFido() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t clearCOS(void *handle, void *context, ...) override;
    // Variadic part: two values not used, then int version (1).
    uint32_t toLoader(void *handle, void *context, ...) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;

    uint32_t clearUserCOS(void *handle, void *context);
    uint32_t fpModuleToLoader(void *handle, void *context);

private:
    // Steps shared by both pass-through forms once the message is long enough.
    uint32_t fidoMessage(void *handle, void *context, const unsigned char *message, size_t length,
                         unsigned char *reply, size_t *replyLength);

    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
