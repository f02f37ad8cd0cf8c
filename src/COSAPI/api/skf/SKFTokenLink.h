// What binds the token command template (SKFAPI_CommandTemplate) to one
// transport: the APDU set class its framing carries, the exchange itself, the
// protocol record each command gets and the channel record it is sent under.
//
// An operation of the template is one or more exchanges; what the binding
// keeps across the exchanges of one operation (its protocol record, when
// the chunks of an operation share one) lives in the operation's
// TokenOperationState, which the template makes per operation.
//
// ApduLink is the usual binding, for a transport with
//   sendCommand(handle, context, crypt, control, Param *, request, reply):
// a token class names its transport, record and set, says whether the record
// is made per exchange or per operation, and overrides newParam (records
// with other values than their constructor's), channelKey (commands under
// the transport's channel key) or control (per-command transport options)
// where it differs.
#pragma once

#include <stdint.h>

#include <memory>

#include "COSAPI/transport/CmdSet_APDU.h"

class CmdCryptParam;
struct CmdControlParam;

namespace cosapi {
namespace skf {

// What one operation keeps across its exchanges.
struct TokenOperationState {
    std::shared_ptr<void> param;  // the binding's protocol record, of the binding's own type
};

class TokenLink {
public:
    virtual ~TokenLink();

    // False when the token class was given no transport.
    virtual bool hasTransport() const = 0;
    // A new command (or reply) set of the binding's APDU class.
    virtual std::unique_ptr<CmdSet_Apdu> newApduSet() const = 0;
    // One exchange: the request (an APDU set of newApduSet's class, or a raw
    // CmdSet_BinStream) goes out, the reply set gets the status word and,
    // when it was prepared, the reply data. The transport's code as it comes.
    virtual uint32_t exchange(void *handle, void *context, TokenOperationState &state, const CmdSet &request,
                              CmdSet &reply) = 0;

protected:
    TokenLink() = default;
    TokenLink(const TokenLink &) = delete;
    TokenLink &operator=(const TokenLink &) = delete;
};

enum class RecordScope {
    PerExchange,   // every command gets a fresh record
    PerOperation,  // the commands of one operation (file chunks) share one
};

template <class Transport, class Param, class ApduSet = CmdSet_UKeyEx>
class ApduLink : public TokenLink {
public:
    ApduLink(Transport *transport, RecordScope scope) : m_transport(transport), m_scope(scope) {}

    bool hasTransport() const override { return m_transport != nullptr; }
    std::unique_ptr<CmdSet_Apdu> newApduSet() const override { return std::make_unique<ApduSet>(); }

    uint32_t exchange(void *handle, void *context, TokenOperationState &state, const CmdSet &request,
                      CmdSet &reply) override {
        if (m_scope == RecordScope::PerExchange || !state.param) state.param = newParam();
        return m_transport->sendCommand(handle, context, channelKey(), control(request),
                                        static_cast<Param *>(state.param.get()), &request, &reply);
    }

    Transport *transport() const { return m_transport; }

protected:
    // A fresh protocol record: its constructor's defaults.
    virtual std::shared_ptr<Param> newParam() const { return std::make_shared<Param>(); }
    // The channel record the commands go under: none.
    virtual const CmdCryptParam *channelKey() const { return nullptr; }
    // The transport's options for one request: none.
    virtual const CmdControlParam *control(const CmdSet & /*request*/) const { return nullptr; }

private:
    Transport *const m_transport;
    const RecordScope m_scope;
};

}  // namespace skf
}  // namespace cosapi
