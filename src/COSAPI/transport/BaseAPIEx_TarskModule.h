// Transport of the Tarsk module edition, a fingerprint module behind a
// mass-storage interface (framing: CmdProtocal_TarskModule).
//
// sendOutput writes the write request block followed by the module packet
// (transfer mode 1). sendInput writes the 17-byte read request block and reads
// the reply in the same device I/O call (transfer mode 2), asking for the
// parameter record's read length, or for 1000 bytes when it has none; the
// bytes read are unwrapped. sendCommand is sendOutput then sendInput, with no
// pause and no repeat. The caller's parameter record is copied (a null one
// reads as zeroed) and its write flag set by the transport itself; the control
// record is not read.
//
// No locking: callers keep exchanges on one device apart.
#pragma once

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_TarskModule.h"

class COSFeature;

class BaseAPIEx_TarskModule : public BaseAPIEx {
public:
    BaseAPIEx_TarskModule();

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_TarskModule *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_TarskModule *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_TarskModule *param, const CmdSet *request, CmdSet *reply);

    // The channel key record (SM4-CBC) the device API fills, and the active key
    // it points at it while that key is in force (null: plain packets). The
    // record wipes its key and IV when they are replaced or released.
    CmdCryptParam m_commKey;
    CmdCryptParam *m_activeKey = nullptr;
    // The device API's module feature decoder; not read by the transport.
    COSFeature *m_feature = nullptr;
};
