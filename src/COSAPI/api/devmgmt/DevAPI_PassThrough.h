// The device API of devices that the library only opens and passes raw bytes
// to (card readers and their loaders, Bluetooth keyboards and printers, the
// e-wallet and its loader), over one transport class and its parameter record.
//
//   getSupportedDevInfo   the empty mask
//   getDeviceInfo         COSAPI_NOT_SUPPORTED, whatever is asked; nothing filled
//   initdevice            the device name goes to the transport's
//                         initCommunicateMutex (the HID transports make their
//                         named lock; the others do nothing)
//   sendCommand           the caller's bytes as a raw stream ("CMDSET_BINSTREAM")
//                         with rawCrypt() as channel key and a fresh parameter
//                         record; the whole answer comes back as the framing
//                         delivers it, no status mapped
//
// A missing transport answers COSAPI_BASEAPI_INVALID; sendCommand also answers
// it for a missing command or answer-length pointer, before anything is sent.
// A null answer buffer returns only the answer length; a buffer shorter than
// the answer gives COSAPI_BUFFER_TOO_SMALL with the length unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/RecvParser.h"

namespace cosapi {
namespace devmgmt {

// The raw exchange itself, for any transport whose sendCommand takes
// (handle, context, crypt, control, Param*, request, reply): the bytes in a
// request set of class Set (a raw stream unless told), the answer read back
// into a set of the same class, which offers at most `capacity` bytes to the
// transport.
template <class Param, class Set = CmdSet_BinStream, class Transport>
uint32_t rawPassThrough(Transport *transport, void *handle, void *context, const CmdCryptParam *crypt,
                        const unsigned char *command, size_t length, unsigned char *answer, size_t *answerLength,
                        size_t capacity = COSAPI_TRANSPORT_BUFFER_SIZE) {
    if (!transport || !command || !answerLength) return COSAPI_BASEAPI_INVALID;
    Set request;
    uint32_t rc = request.compose(command, length);
    if (rc != COSAPI_OK) return rc;
    Set reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    if (capacity < reply.m_inLen) reply.m_inLen = capacity;
    Param param;
    rc = transport->sendCommand(handle, context, crypt, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    return deliverReply(reply, answer, answerLength);
}

// One APDU set exchanged with a fresh parameter record, its status word mapped
// with RecvParser_SKF::commandRet: transport failures, then the mapped code
// (only a fingerprint command is also ended by a finished fingerprint state).
template <class Param, class Transport>
uint32_t apduExchange(Transport &transport, void *handle, void *context, const CmdCryptParam *crypt,
                      const CmdSet_Apdu &request, CmdSet_Apdu &reply, bool fingerprintCommand = false) {
    Param param;
    const uint32_t rc = transport.sendCommand(handle, context, crypt, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    return RecvParser_SKF::commandRet(reply.m_sw, fingerprintCommand);
}

// getSupportedDevInfo of a class with a fixed mask: a null pointer
// COSAPI_ARGUMENTBAD, else the mask.
inline uint32_t storeMask(unsigned int *mask, unsigned int value) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = value;
    return COSAPI_OK;
}

// What getDeviceInfo tests after its transport and parser: a null record
// COSAPI_ARGUMENTBAD; the class's own (virtual) getSupportedDevInfo, whose
// failure is returned; a request bit outside that mask COSAPI_NOT_SUPPORTED.
inline uint32_t checkInfoRequest(DevAPI &api, unsigned int flags, const _COSAPI_DevInfo *info) {
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    const uint32_t rc = api.getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    return (flags & ~supported) ? COSAPI_NOT_SUPPORTED : COSAPI_OK;
}

// The status word that ends a raw stream's reply (its last two bytes, high
// byte first), mapped with RecvParser_SKF::commandRet for a command other than
// a fingerprint command; a reply under two bytes has none:
// COSAPI_RECEIVE_DATA_INVALID.
inline uint32_t streamStatus(const CmdSet &reply) {
    if (reply.m_inLen < 2 || !reply.m_inData) return COSAPI_RECEIVE_DATA_INVALID;
    const unsigned char *sw = reply.m_inData.get() + reply.m_inLen - 2;
    return RecvParser_SKF::commandRet(static_cast<uint16_t>((sw[0] << 8) | sw[1]), /*fingerprintCommand=*/false);
}

}  // namespace devmgmt
}  // namespace cosapi

template <class Transport, class Param>
class DevAPI_PassThrough : public DevAPI {
public:
    uint32_t getSupportedDevInfo(unsigned int *mask) override {
        if (!mask) return COSAPI_ARGUMENTBAD;
        *mask = 0;
        return COSAPI_OK;
    }
    uint32_t getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) override { return COSAPI_NOT_SUPPORTED; }
    uint32_t initdevice(void *, void *, const unsigned char *name, size_t length) override {
        if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
        return m_baseAPI->initCommunicateMutex(name, length);
    }
    // The raw pass-through (sendCommand).
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *answer, size_t *answerLength) override {
        return cosapi::devmgmt::rawPassThrough<Param>(m_baseAPI, handle, context, rawCrypt(), command, length, answer,
                                                      answerLength);
    }

protected:
    // The transport is kept, not owned.
    explicit DevAPI_PassThrough(Transport *transport) : m_baseAPI(transport) {}

    // The channel key raw commands travel with: none unless a device API says otherwise.
    virtual const CmdCryptParam *rawCrypt() const { return nullptr; }

    Transport *m_baseAPI;
};
