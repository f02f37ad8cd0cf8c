#include "COSAPI/api/skf/SKFAPI_6802Corvane.h"

#include <openssl/rand.h>

#include <memory>

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

using cosapi::skf::ApduLink;
using cosapi::skf::RecordScope;
using cosapi::skf::TokenOperationState;

namespace {

// The customer link: the operation's record is made at its first command
// with a fresh command id, and its other commands (file chunks) reuse it.
// The id comes from the CSPRNG, so two operations within one second carry
// different ids and the process's rand() sequence is never touched.
class CustomerLink final : public ApduLink<BaseAPIEx_6802Corvane, ProtocalParam_6802Corvane> {
public:
    explicit CustomerLink(BaseAPIEx_6802Corvane *transport) : ApduLink(transport, RecordScope::PerOperation) {}

    uint32_t exchange(void *handle, void *context, TokenOperationState &state, const CmdSet &request,
                      CmdSet &reply) override {
        if (!state.param) {
            auto record = std::make_shared<ProtocalParam_6802Corvane>();
            unsigned char id[2];
            if (RAND_bytes(id, sizeof id) != 1) return COSAPI_CRYPTO_FAIL;
            record->commandId = static_cast<uint16_t>((id[0] << 8) | id[1]);
            record->reserved = 1;
            state.param = record;
        }
        return ApduLink::exchange(handle, context, state, request, reply);
    }
};

cosapi::skf::TokenProfile customerProfile() {
    cosapi::skf::TokenProfile profile;
    profile.signedDigestIs32Bytes = false;
    return profile;
}

}  // namespace

SKFAPI_6802Corvane::SKFAPI_6802Corvane(BaseAPIEx_6802Corvane *transport)
    : SKFAPI_CommandTemplate(std::make_unique<CustomerLink>(transport), customerProfile()), m_baseAPI(transport) {}

SKFAPI_6802Corvane::~SKFAPI_6802Corvane() = default;
