/*
 * Binds the token command template to the BV206 disk transport: an ApduLink over
 * ProtocalParam_DiskBV206 with a per-exchange record and the default token profile.
 */
#include "COSAPI/api/skf/SKFAPI_DiskBV206.h"

#include <memory>

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

using cosapi::skf::ApduLink;
using cosapi::skf::RecordScope;

// The transport pointer is only borrowed; its owner keeps it alive.
SKFAPI_DiskBV206::SKFAPI_DiskBV206(BaseAPIEx_DiskBV206 *transport)
    : SKFAPI_CommandTemplate(
          std::make_unique<ApduLink<BaseAPIEx_DiskBV206, ProtocalParam_DiskBV206>>(transport, RecordScope::PerExchange),
          cosapi::skf::TokenProfile()),
      m_baseAPI(transport) {}

SKFAPI_DiskBV206::~SKFAPI_DiskBV206() = default;
