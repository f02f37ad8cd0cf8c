/*
 * Binds the token command template to the WBF key transport through a WbfKeyLink over
 * CmdSet_UartUKeyEx, with a profile of its own.
 */
#include "COSAPI/api/skf/SKFAPI_SKFUartUKey.h"

#include <memory>

#include "COSAPI/api/skf/SKFWbfKeyLink.h"
#include "COSAPI/transport/CmdSet_APDU.h"

namespace {

cosapi::skf::TokenProfile uartProfile() {
    cosapi::skf::TokenProfile profile;
    // With this flag cleared the wide SM4 identifiers get no block length, so they are refused
    // before sending.
    profile.wideSm4BlockIds = false;
    return profile;
}

}  // namespace

SKFAPI_SKFUartUKey::SKFAPI_SKFUartUKey(BaseAPIEx_WBFKey *transport)
    : SKFAPI_CommandTemplate(std::make_unique<cosapi::skf::WbfKeyLink<CmdSet_UartUKeyEx>>(transport), uartProfile()),
      m_baseAPI(transport) {}

SKFAPI_SKFUartUKey::~SKFAPI_SKFUartUKey() = default;
