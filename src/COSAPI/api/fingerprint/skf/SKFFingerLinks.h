// The links the SKF fingerprint classes send their APDUs over: the token
// template's ApduLink (a fresh protocol record per command, no control
// record), and its keyed form, whose commands go under the transport's active
// channel key (plain while none is set).
#pragma once

#include "COSAPI/api/skf/SKFTokenLink.h"

namespace cosapi {
namespace skffp {

template <class Transport, class Param, class ApduSet = CmdSet_UKeyEx>
class KeyedApduLink : public skf::ApduLink<Transport, Param, ApduSet> {
public:
    explicit KeyedApduLink(Transport *transport)
        : skf::ApduLink<Transport, Param, ApduSet>(transport, skf::RecordScope::PerExchange) {}

protected:
    const CmdCryptParam *channelKey() const override {
        Transport *transport = this->transport();
        return transport ? transport->activeCryptParam() : nullptr;
    }
};

template <class Transport, class Param, class ApduSet = CmdSet_UKeyEx>
std::unique_ptr<skf::TokenLink> plainLink(Transport *transport) {
    return std::make_unique<skf::ApduLink<Transport, Param, ApduSet>>(transport, skf::RecordScope::PerExchange);
}

template <class Transport, class Param, class ApduSet = CmdSet_UKeyEx>
std::unique_ptr<skf::TokenLink> keyedLink(Transport *transport) {
    return std::make_unique<KeyedApduLink<Transport, Param, ApduSet>>(transport);
}

}  // namespace skffp
}  // namespace cosapi
