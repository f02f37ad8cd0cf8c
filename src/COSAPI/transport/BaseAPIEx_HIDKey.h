// Transport of the HID devices (keys and tokens, HID fingerprint modules and
// their loaders, lock modules, the multi-card reader, FIDO keys, keyboards):
// sendCommand frames one request with CmdProtocal_HIDKey, writes the body as
// reports (HidReports.h) by the caller's ProtocalParam_HIDKey, reads the reply
// reports, joins them and unframes the reply.
//
// Once a device API has made the device's named lock (initCommunicateMutex
// with the device name), every whole exchange runs under it, so transports of
// the same device (other handles, other threads) take turns per command.
//
// activeCryptParam() is null until a device API has agreed a channel key: it
// then fills cryptParam() (whose key and IV are wiped when replaced or
// released) and makes it active; the APIs pass activeCryptParam() with every
// command (TransportChannel).
//
// As the HID binding of the module-command seam (ModuleExchange) a module
// command is one sendCommand with a default ProtocalParam_HIDKey whose
// time-out is the call's link time-out; the transport has no halves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_HIDKey.h"
#include "COSAPI/transport/HidReports.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

class BaseAPIEx_HIDKey : public BaseAPIEx, public ModuleExchange {
public:
    BaseAPIEx_HIDKey();
    // Every sendCommand first sets the parameter record's readTrailer to value
    // (0: never read a trailing report).
    explicit BaseAPIEx_HIDKey(unsigned char value);
    ~BaseAPIEx_HIDKey() override;

    uint32_t initCommunicateMutex(const unsigned char *name, size_t nameLength) override;

    // One exchange; handle is the DeviceIo handle, context the caller's
    // _cosDeviceContext (may be null); control is not used.
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_HIDKey *param, const CmdSet *request, CmdSet *reply);

    // The report layer: the body as reports, and one reply body
    // (*outLength: capacity in, length out).
    uint32_t write_report(void *handle, void *context, ProtocalParam_HIDKey *param, const unsigned char *body,
                          size_t bodyLength);
    uint32_t read_report(void *handle, void *context, ProtocalParam_HIDKey *param, unsigned char *out,
                         size_t *outLength);

    // This transport only has the whole exchange: COSAPI_NOT_SUPPORTED.
    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_HIDKey *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_HIDKey *param, CmdSet *reply);

    bool m_overrideTrailer = false;
    unsigned char m_trailerValue = 0;
    HidReports::NamedLock m_commLock;

    BaseAPIEx &transport() override { return *this; }

protected:
    uint32_t transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request, CmdSet &reply) override;
    // COSAPI_NOT_SUPPORTED, as sendOutput and sendInput.
    uint32_t transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request) override;
    uint32_t receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                     CmdSet &reply) override;
};
