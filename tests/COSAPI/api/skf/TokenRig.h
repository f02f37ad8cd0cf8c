// One token class over its real transport with an emulated token behind it:
// the class as its Core builds it (COSFactory, its COS type), the transport's
// fake device registered under the COS type's device type, the token's
// transcript for what reached it.
//
// The behaviour suite (test_TokenBehaviour.cpp) runs over every row of
// tokenBindings() (TokenBindings.cpp); a token class on another transport
// joins it with one row there: its name and a maker of its rig.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSInstance.h"
#include "COSAPI/api/skf/SKFAPI.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "emulator/token/SkfToken.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace skftest {

using tokentest::Bytes;

class TokenRig {
public:
    virtual ~TokenRig() = default;

    SKFAPI &api() { return *m_instance->m_skfAPI; }
    COSInstance &instance() { return *m_instance; }
    void *handle() const { return m_handle; }
    void *context() { return &m_context; }
    bvemu::token::SkfToken &token() { return m_token; }

    // The command APDUs that reached the token, in order, and their replies.
    std::vector<Bytes> commands() const {
        std::vector<Bytes> out;
        for (const auto &e : m_token.transcript()) out.push_back(e.command);
        return out;
    }
    std::vector<bvemu::token::TokenExchange> exchanges() const { return m_token.transcript(); }
    void forget() { m_token.clearTranscript(); }

    // Raw commands: what a caller hands the pass-through to send an APDU
    // over this transport, and the token's answer (data and status word)
    // in what the pass-through gives back. Both the APDU itself unless the
    // transport's raw framing differs.
    virtual Bytes rawCommand(const Bytes &apdu) const { return apdu; }
    virtual Bytes rawAnswer(const Bytes &returned) const { return returned; }
    // eccSignData refuses a digest (sign type 2) of other than 32 bytes
    // before sending; false for a class that sends it as it stands.
    virtual bool refusesShortDigestSignature() const { return true; }

protected:
    TokenRig() { std::memset(&m_context, 0, sizeof(m_context)); }

    bvemu::token::SkfToken m_token;
    std::unique_ptr<COSInstance> m_instance;
    void *m_handle = nullptr;
    _cosDeviceContext m_context;
};

struct Binding {
    std::string name;
    std::function<std::unique_ptr<TokenRig>()> make;
};

// Every token class the behaviour suite runs over.
const std::vector<Binding> &tokenBindings();

inline std::string bindingName(const ::testing::TestParamInfo<Binding> &info) { return info.param.name; }

}  // namespace skftest
