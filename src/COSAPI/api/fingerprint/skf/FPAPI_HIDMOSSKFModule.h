// The fingerprint interface of the HID token of COS 140: only the abort
// (80 F4 on channel 0xD0 in a fresh ProtocalParam_HIDSKFKey, under the
// transport's active channel key, with the caller's context unchanged); every
// other operation keeps the FPAPI default, COSAPI_NOT_SUPPORTED.
#pragma once

#include <memory>

#include "COSAPI/api/fingerprint/FPAPI.h"

class BaseAPIEx_HIDKey;
class RecvParser_SKF;

namespace cosapi {
namespace skf {
class TokenLink;
}
}  // namespace cosapi

class FPAPI_HIDMOSSKFModule final : public FPAPI {
public:
    explicit FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey *transport);
    ~FPAPI_HIDMOSSKFModule() override;

    uint32_t abortFP(void *handle, void *context) override;
    using FPAPI::abortFP;

    BaseAPIEx_HIDKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_HIDKey *const m_baseAPI;
    std::unique_ptr<cosapi::skf::TokenLink> m_link;
    std::unique_ptr<RecvParser_SKF> m_parser;
};
