/*
 * Binds the SKF finger command set to a mass-storage link that makes a protocol record per
 * exchange, with a profile whose list fills data-type-2 records with the user identifier.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_CommMassExSKF.h"

#include "COSAPI/api/skf/SKFMassStorageLink.h"

namespace {

cosapi::skffp::FingerProfile profile() {
    cosapi::skffp::FingerProfile p;
    p.listGivesUserId = true;
    return p;
}

}  // namespace

FPAPI_CommMassExSKF::FPAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport)
    : FPAPI_SKFFingerSet(
          std::make_unique<cosapi::skf::MassStorageLink>(transport, cosapi::skf::RecordScope::PerExchange), profile()),
      m_baseAPI(transport) {}

FPAPI_CommMassExSKF::~FPAPI_CommMassExSKF() = default;

// The index is dropped: every index gets the same 32-byte identifier from the base getUserID.
uint32_t FPAPI_CommMassExSKF::getUserID(void *handle, void *context, unsigned int, unsigned char *out) {
    return getUserID(handle, context, out);
}
