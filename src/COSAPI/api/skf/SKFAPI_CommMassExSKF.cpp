/*
 * Builds the mass-storage token class from a per-operation MassStorageLink over the given
 * transport and the default TokenProfile, keeping the transport pointer for transport().
 */
#include "COSAPI/api/skf/SKFAPI_CommMassExSKF.h"

#include <memory>

#include "COSAPI/api/skf/SKFMassStorageLink.h"

using cosapi::skf::MassStorageLink;
using cosapi::skf::RecordScope;

SKFAPI_CommMassExSKF::SKFAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport)
    : SKFAPI_CommandTemplate(std::make_unique<MassStorageLink>(transport, RecordScope::PerOperation),
                             cosapi::skf::TokenProfile()),
      m_baseAPI(transport) {}

SKFAPI_CommMassExSKF::~SKFAPI_CommMassExSKF() = default;
