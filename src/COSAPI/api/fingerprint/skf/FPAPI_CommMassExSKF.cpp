#include "COSAPI/api/fingerprint/skf/FPAPI_CommMassExSKF.h"

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

namespace {

class MassStorageLink final : public cosapi::skf::ApduLink<BaseAPIEx_CommMassEx, ProtocalParam_CommMassEx> {
public:
    explicit MassStorageLink(BaseAPIEx_CommMassEx *transport)
        : ApduLink(transport, cosapi::skf::RecordScope::PerExchange) {}

protected:
    std::shared_ptr<ProtocalParam_CommMassEx> newParam() const override {
        return std::make_shared<ProtocalParam_CommMassEx>(ProtocalParam_CommMassEx::standard());
    }
};

cosapi::skffp::FingerProfile profile() {
    cosapi::skffp::FingerProfile p;
    p.listGivesUserId = true;
    return p;
}

}  // namespace

FPAPI_CommMassExSKF::FPAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport)
    : FPAPI_SKFFingerSet(std::make_unique<MassStorageLink>(transport), profile()), m_baseAPI(transport) {}

FPAPI_CommMassExSKF::~FPAPI_CommMassExSKF() = default;

uint32_t FPAPI_CommMassExSKF::getUserID(void *handle, void *context, unsigned int, unsigned char *out) {
    return getUserID(handle, context, out);
}
