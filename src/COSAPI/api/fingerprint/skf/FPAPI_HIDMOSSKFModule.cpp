/*
 * Gives the HID token a single operation, abort. A keyed link over the HID transport sends the
 * fingerprint-class F4 with Le 0, and the code comes from mapping the reply's status word.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_HIDMOSSKFModule.h"

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"
#include "COSAPI/api/fingerprint/skf/SKFFingerLinks.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"
#include "COSAPI/transport/RecvParser.h"

FPAPI_HIDMOSSKFModule::FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport),
      m_link(cosapi::skffp::keyedLink<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey>(transport)),
      m_parser(new RecvParser_SKF) {}

FPAPI_HIDMOSSKFModule::~FPAPI_HIDMOSSKFModule() = default;

uint32_t FPAPI_HIDMOSSKFModule::abortFP(void *handle, void *context) {
    // The transport is checked before the parser, so a null transport reports
    // COSAPI_BASEAPI_INVALID even when the parser is also missing.
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_parser) return COSAPI_RECVPARSER_INVALID;
    // The caller's context goes through as is. FPAPI_SKFFingerSet::abortFP, by contrast,
    // substitutes its own time-out.
    return cosapi::skf::sendOnly(*m_link, handle, context,
                                 cosapi::skf::Apdu(cosapi::skffp::SKF_FP_INS_ABORT).expect(0).fingerprint());
}
