#include "COSAPI/api/skf/SKFAPI_SKFSerial.h"

#include <memory>

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/CmdProtocal_SerialFPModule.h"

using cosapi::skf::ApduLink;
using cosapi::skf::RecordScope;

namespace {

// The module packets of the serial line, under the channel key whenever one
// is installed on the transport.
class SerialTokenLink final : public ApduLink<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule> {
public:
    explicit SerialTokenLink(BaseAPIEx_SerialFPModule *transport) : ApduLink(transport, RecordScope::PerOperation) {}

protected:
    const CmdCryptParam *channelKey() const override { return transport()->activeCryptParam(); }
};

}  // namespace

SKFAPI_SKFSerial::SKFAPI_SKFSerial(BaseAPIEx_SerialFPModule *transport)
    : SKFAPI_CommandTemplate(std::make_unique<SerialTokenLink>(transport), cosapi::skf::TokenProfile()),
      m_baseAPI(transport) {}

SKFAPI_SKFSerial::~SKFAPI_SKFSerial() = default;
