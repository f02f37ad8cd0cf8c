/*
 * Binds the token command template to the HID key transport through an ApduLink over
 * ProtocalParam_HIDSKFKey, recording per exchange, with the default token profile.
 */
#include "COSAPI/api/skf/SKFAPI_SKFKey.h"

#include <memory>

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"

using cosapi::skf::ApduLink;
using cosapi::skf::RecordScope;

SKFAPI_SKFKey::SKFAPI_SKFKey(BaseAPIEx_HIDKey *transport)
    : SKFAPI_CommandTemplate(
          std::make_unique<ApduLink<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey>>(transport, RecordScope::PerExchange),
          cosapi::skf::TokenProfile()),
      m_baseAPI(transport) {}

SKFAPI_SKFKey::~SKFAPI_SKFKey() = default;
