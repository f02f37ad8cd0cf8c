// The simple serial transports: wrap the request with the framing, write it,
// read the reply in the transport's own way, unwrap it. No pause, no repeat,
// no locking (callers keep exchanges on one device apart).
//
//   BaseAPIEx_Serial6801    the 6801 serial loader: a 4-byte reply head whose
//                           bytes 2 and 3 announce N more bytes; the bytes
//                           actually read are handed over
//   BaseAPIEx_SerialSimple  simple serial modules: one read for as many bytes as
//                           the reply set's receive length holds, at most
//                           COSAPI_TRANSPORT_BUFFER_SIZE
//   BaseAPIEx_SerialDPL     the DPL loader: one byte per read up to and with the
//                           line feed; COSAPI_RECEIVE_DATA_INVALID after
//                           COSAPI_TRANSPORT_BUFFER_SIZE bytes without one
//
// The handle is the DeviceIo handle, the context the caller's _cosDeviceContext
// (serial settings and time-out). The crypt, control and parameter records are
// accepted and not read. A single-byte read that brings nothing (the line is
// silent) gives COSAPI_DEV_TIMEOUT.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportChannel.h"
#include "COSAPI/transport/CmdProtocal_SerialSimple.h"

class BaseAPIEx_Serial6801 : public BaseAPIEx {
public:
    BaseAPIEx_Serial6801();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_Serial6801 *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_Serial6801 *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_Serial6801 *param, const CmdSet *request, CmdSet *reply);
};

class BaseAPIEx_SerialSimple : public BaseAPIEx, public TransportChannel {
public:
    BaseAPIEx_SerialSimple();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_SerialSimple *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_SerialSimple *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_SerialSimple *param, const CmdSet *request, CmdSet *reply);

};

class BaseAPIEx_SerialDPL : public BaseAPIEx {
public:
    BaseAPIEx_SerialDPL();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_SerialDPL *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_SerialDPL *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_SerialDPL *param, const CmdSet *request, CmdSet *reply);
};
