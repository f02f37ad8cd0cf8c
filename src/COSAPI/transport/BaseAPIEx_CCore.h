// Transports of the crypto TF card.
//
// BaseAPIEx_CCore (framing: CmdProtocal_CCore) carries its extended APDUs and
// byte streams: a command is written and answered in one DeviceIo call, in the
// transfer mode the caller's context holds.
//
// BaseAPIEx_CCoreCryptStore serves the card's block store: the disk interface
// puts the request kind (DEVIO_KIND_BLOCK_SIZE, _WRITE, _READ) and a pointer
// to its record (BlockStoreRecords.h) in the control record, and sendCommand
// hands that record to DeviceIo with no data and no reply buffer (a null
// context goes as a zeroed one). The sets, key and records are not looked at.
//
// Neither has a separate write or read: sendOutput and sendInput answer
// COSAPI_NOT_SUPPORTED. The control and parameter records are not read. No
// locking: callers keep exchanges on one card apart.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportChannel.h"
#include "COSAPI/transport/BlockStoreRecords.h"
#include "COSAPI/transport/CmdProtocal_CCore.h"

class BaseAPIEx_CCore : public BaseAPIEx, public TransportChannel {
public:
    BaseAPIEx_CCore();

    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_CCore *param, const CmdSet *request, CmdSet *reply);
    // COSAPI_NOT_SUPPORTED, nothing done.
    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_CCore *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_CCore *param, CmdSet *reply);

};

class BaseAPIEx_CCoreCryptStore : public BaseAPIEx {
public:
    BaseAPIEx_CCoreCryptStore();

    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_CCoreCryptStore *param, const CmdSet *request, CmdSet *reply);
    // COSAPI_NOT_SUPPORTED, nothing done.
    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_CCoreCryptStore *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_CCoreCryptStore *param, CmdSet *reply);
};
