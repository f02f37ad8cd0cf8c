/*
 * Binds the token command template to the SPI key transport through an ApduLink over
 * ProtocalParam_SPIKey; PerOperation lets every exchange of one operation share a single record.
 */
#include "COSAPI/api/skf/SKFAPI_SKFSPIKey.h"

#include <memory>

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/CmdProtocal_SPIKey.h"

using cosapi::skf::ApduLink;
using cosapi::skf::RecordScope;

SKFAPI_SKFSPIKey::SKFAPI_SKFSPIKey(BaseAPIEx_SPIKey *transport)
    : SKFAPI_CommandTemplate(
          std::make_unique<ApduLink<BaseAPIEx_SPIKey, ProtocalParam_SPIKey>>(transport, RecordScope::PerOperation),
          cosapi::skf::TokenProfile()),
      m_baseAPI(transport) {}

SKFAPI_SKFSPIKey::~SKFAPI_SKFSPIKey() = default;
