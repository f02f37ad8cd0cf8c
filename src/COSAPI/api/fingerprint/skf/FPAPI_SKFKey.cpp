/*
 * Binds the SKF finger command set to the HID key through a plain link of ProtocalParam_HIDSKFKey
 * records, with a profile whose list gives data-type-2 records the user identifier.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFKey.h"

#include "COSAPI/api/fingerprint/skf/SKFFingerLinks.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"

namespace {

cosapi::skffp::FingerProfile profile() {
    cosapi::skffp::FingerProfile p;
    p.listGivesUserId = true;
    return p;
}

}  // namespace

FPAPI_SKFKey::FPAPI_SKFKey(BaseAPIEx_HIDKey *transport)
    : FPAPI_SKFFingerSet(cosapi::skffp::plainLink<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey>(transport), profile()),
      m_baseAPI(transport) {}

FPAPI_SKFKey::~FPAPI_SKFKey() = default;
