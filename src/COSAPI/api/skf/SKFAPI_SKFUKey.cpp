/*
 * Binds the token command template to the WBF key transport with a WbfKeyLink over CmdSet_UKeyEx
 * and the default token profile.
 */
#include "COSAPI/api/skf/SKFAPI_SKFUKey.h"

#include <memory>

#include "COSAPI/api/skf/SKFWbfKeyLink.h"
#include "COSAPI/transport/CmdSet_APDU.h"

SKFAPI_SKFUKey::SKFAPI_SKFUKey(BaseAPIEx_WBFKey *transport)
    : SKFAPI_CommandTemplate(std::make_unique<cosapi::skf::WbfKeyLink<CmdSet_UKeyEx>>(transport),
                             cosapi::skf::TokenProfile()),
      m_baseAPI(transport) {}

SKFAPI_SKFUKey::~SKFAPI_SKFUKey() = default;
