// Device API of the crypto TF card's secure element (COS types 39 and 43),
// over the card transport BaseAPIEx_CCore.
//
// The card reports no device-information field: getSupportedDevInfo gives 0,
// getDeviceInfo answers a request of no bits with 0 and any other request with
// COSAPI_NOT_SUPPORTED, leaving the record as it is. sendCommand passes raw
// bytes: the command goes out unchanged ("CMDSET_BINSTREAM", no channel key)
// and the whole answer, status word included, comes back unchanged and
// unmapped. Every other operation keeps the interface's default.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_CCore;

class DevAPI_CCoreTF : public DevAPI {
public:
    // The transport is kept, not owned.
    explicit DevAPI_CCoreTF(BaseAPIEx_CCore *transport);
    ~DevAPI_CCoreTF() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // The raw pass-through (sendCommand). A missing transport, command or
    // answer-length pointer answers COSAPI_BASEAPI_INVALID before anything is
    // sent. A null answer buffer returns only the answer length; a buffer
    // shorter than the answer gives COSAPI_BUFFER_TOO_SMALL with the length
    // unchanged.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *answer, size_t *answerLength) override;

private:
    BaseAPIEx_CCore *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
