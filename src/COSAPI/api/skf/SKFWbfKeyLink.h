// The token's binding to the WBF key transport (BaseAPIEx_WBFKey), shared by
// the plain USB key (SKFAPI_SKFUKey: the APDU is the frame body) and the key
// behind a UART bridge (SKFAPI_SKFUartUKey: the APDU in a module packet): a
// fresh ProtocalParam_WBFKey per command, no channel key.
//
// The transport writes a command again when its read fails. Only commands
// that read the token or compute on what they carry may go out twice; every
// other command (a PIN try, a device authentication on a spent challenge, a
// file write, a key generated in a container, an open, a running cipher, and
// any raw command) is sent with the transport's no-repeat option: written
// once, its reply still read again.
#pragma once

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal.h"

namespace cosapi {
namespace skf {

// True for a request the token may receive twice without harm.
bool repeatableOnWbf(const CmdSet &request);

template <class ApduSet>
class WbfKeyLink final : public ApduLink<BaseAPIEx_WBFKey, ProtocalParam_WBFKey, ApduSet> {
public:
    explicit WbfKeyLink(BaseAPIEx_WBFKey *transport)
        : ApduLink<BaseAPIEx_WBFKey, ProtocalParam_WBFKey, ApduSet>(transport, RecordScope::PerExchange) {
        m_writeOnce.m_noRepeatAfterWrite = true;
    }

protected:
    const CmdControlParam *control(const CmdSet &request) const override {
        return repeatableOnWbf(request) ? nullptr : &m_writeOnce;
    }

private:
    CmdControlParam m_writeOnce;
};

}  // namespace skf
}  // namespace cosapi
