// Device API of the first USB loader of the fingerprint modules (COS type
// 103): a firmware update replays a text image of hexadecimal command lines.
//
// The text image: lines ended by a line feed (0x0A), a carriage return before
// it dropped, each an even number of hexadecimal digits, at most 2048
// characters (the carriage return included), that is at most 1024 bytes. The
// text ends at the image length or at a NUL byte before it.
//
// Each line's bytes travel as a raw stream in the transport's frame
// ("CMDSET_BINSTREAM"), on the caller's context, without channel key; the
// reply body is a module packet whose status byte (offset 8) is mapped with
// RecvParser_SModule. The replay ends, answering 0, at the end of the text or
// at an empty line; a last line without a line feed is sent too. A line that
// is too long, empty once its carriage return is dropped, of an odd number of
// digits or with another character answers COSAPI_ARGUMENTBAD before any of
// it is sent (the lines before it stay sent); a reply body under 9 bytes
// COSAPI_RECEIVE_DATA_INVALID.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI.h"

class BaseAPIEx_WBFKey;

class DevAPI_WBFFPLoader : public DevAPI {
public:
    static constexpr size_t kMaxLineCharacters = 2048;
    static constexpr size_t kMaxLineBytes = 1024;

    // The transport is kept, not owned.
    explicit DevAPI_WBFFPLoader(BaseAPIEx_WBFKey *transport);
    ~DevAPI_WBFFPLoader() override;

    // Mask 0 (null pointer COSAPI_ARGUMENTBAD).
    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // Any requested flag COSAPI_NOT_SUPPORTED, none 0; nothing is sent.
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // Variadic part: image, its length (size_t), COSAPI_ProgressFunc, user, int kind (must be 1).
    uint32_t updateCOS(void *handle, void *context, ...) override;

    // The replay. progress (may be null) gets the share of the text consumed
    // before each line is looked for and 100 once more at the end; nothing
    // after a failure.
    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user);

    // A module packet; sendCommandEx 1 a module packet, 2 a raw stream.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;

private:
    // One line's bytes out, the status of the module packet in the reply mapped.
    uint32_t sendLine(void *handle, void *context, const unsigned char *bytes, size_t length);

    BaseAPIEx_WBFKey *m_baseAPI;
};
