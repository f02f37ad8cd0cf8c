// Framings of the crypto TF card.
//
// CmdProtocal_CCore, for its commands, adds nothing around them:
//   "CMDSET_BINSTREAM"   the set's bytes unchanged; every reply byte is data
//   "CMDSET_UKEYEX"      the extended APDU the set serialises; the reply's last
//                        two bytes are the status word (to m_sw), the rest data
//
// CmdProtocal_CCoreCryptStore, for its block store, carries no command at all:
// the block requests travel in the control record (BlockStoreRecords.h), so
// every set is refused with COSAPI_CMDSET_NOT_SUPPORT.
//
// No cipher; the crypt and parameter records are not read.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_CCore : public ProtocalParam {};
class ProtocalParam_CCoreCryptStore : public ProtocalParam {};

class CmdProtocal_CCore : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};

class CmdProtocal_CCoreCryptStore : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
