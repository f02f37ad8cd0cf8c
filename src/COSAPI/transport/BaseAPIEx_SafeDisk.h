// Transports of the secure disks: BaseAPIEx_SafeDisk, BaseAPIEx_Vesk and
// BaseAPIEx_VeskBV (Vesk with the SafeDisk key).
//
// A framed command travels as one 512-byte block behind the 16-byte WRITE
// BUFFER block m_thirdPartyWrite; the answer comes back as one 512-byte block
// behind the READ BUFFER block m_thirdPartyRead. In raw mode the caller's own
// command block and data travel unframed (still enciphered when keyed).
//
//   sendOutput(..., param, set):       output phase (transfer mode 1).
//   sendInputCore(..., set, buf, len): one read (transfer mode 2), no unframing.
//   sendInput(..., param, set):        reads and unframes; while the disk
//       answers busy it reads again after a pause, unless the control record's
//       wait flag is 0 (then COSAPI_DEV_RETURN_IDLE); busy for longer than the
//       secure-disk busy limit (TransportSettings.h) gives COSAPI_DEV_TIMEOUT.
//   sendCommand(..., param, cmd, reply): one framed exchange.
// Reads ask for readLength bytes (Vesk: readLength when hasReadLength is set,
// else 512); more than 102400 is refused.
//
// m_cryptParam holds the transport's channel key (AES-256, ECB), taken from the
// settings when the transport is built; callers pass it back as crypt to key
// an exchange. It is wiped when the transport goes.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdProtocal_SafeDisk.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

class BaseAPIEx_SafeDisk : public BaseAPIEx {
public:
    BaseAPIEx_SafeDisk();
    ~BaseAPIEx_SafeDisk() override;

    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_SafeDisk *param, const CmdSet *request);
    uint32_t sendInputCore(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                           ProtocalParam_SafeDisk *param, CmdSet *response, unsigned char *buffer, size_t *length);
    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_SafeDisk *param, CmdSet *response);
    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_SafeDisk *param, const CmdSet *request, CmdSet *response);

    CmdCryptParam m_cryptParam;

    static const unsigned char m_thirdPartyWrite[16];
    static const unsigned char m_thirdPartyRead[16];
};

class BaseAPIEx_Vesk : public BaseAPIEx {
public:
    BaseAPIEx_Vesk();
    ~BaseAPIEx_Vesk() override;

    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_Vesk *param, const CmdSet *request);
    uint32_t sendInputCore(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                           ProtocalParam_Vesk *param, CmdSet *response, unsigned char *buffer, size_t *length);
    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_Vesk *param, CmdSet *response);
    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_Vesk *param, const CmdSet *request, CmdSet *response);

    CmdCryptParam m_cryptParam;

    static const unsigned char m_thirdPartyWrite[16];
    static const unsigned char m_thirdPartyRead[16];
};

// The Vesk machine keyed with the SafeDisk key.
class BaseAPIEx_VeskBV : public BaseAPIEx_Vesk {
public:
    BaseAPIEx_VeskBV();
};
